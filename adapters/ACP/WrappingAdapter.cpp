/*
 * Implements the part of an adapter's life that is the same for agents driven through an inner
 * ACPAdapter. attach records the worker and the program's version, startInner wires callbacks and
 * events and then starts the inner adapter, and the other verbs take a copy of the inner pointer
 * under the mutex and await outside it. stop reverses this: it silences the pump, stops the inner
 * adapter and closes the stream.
 */
#include "adapters/ACP/WrappingAdapter.h"

#include "adapters/Framework/AgentLookup.h"
#include "models/Coding/Text.h"

namespace quillmar::acp {

using adapters::AdapterError;

// The pump shares ownership of this flag, so it can still read it after the adapter is gone.
WrappingAdapter::~WrappingAdapter() { m_pumpCancelled->store(true); }

std::shared_ptr<ACPAdapter> WrappingAdapter::innerAdapter() const
{
    const std::lock_guard lock(m_mutex);
    return m_inner;
}

std::optional<QString> WrappingAdapter::discoveredVersion() const
{
    const std::lock_guard lock(m_mutex);
    return m_discoveredVersion;
}

QCoro::Task<std::optional<QString>> WrappingAdapter::probeVersion(QString path)
{
    co_return co_await adapters::AgentLookup::probeVersion(std::move(path), process::CommandRunner::live(),
                                                           adapters::AgentLookup::VersionProbe::mayServe());
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>>
WrappingAdapter::discoverAt(AgentProvider provider, std::optional<QString> path,
                            adapters::AgentLookup::VersionProbe probe)
{
    if (!path)
        co_return std::nullopt;
    auto version = co_await adapters::AgentLookup::probeVersion(*path, process::CommandRunner::live(),
                                                                std::move(probe));
    co_return adapters::DiscoveredAgent{provider, *path, std::move(version)};
}

QStringList WrappingAdapter::modelArguments(const char* variable, const QString& flag)
{
    const QString model = text::trimmed(qEnvironmentVariable(variable));
    if (model.isEmpty())
        return {};
    return {flag, model};
}

QCoro::Task<RuntimeHealth> WrappingAdapter::health()
{
    std::shared_ptr<ACPAdapter> inner;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_attached)
            co_return RuntimeHealth::unknown;
        inner = m_inner;
    }
    // The gate is asked after the lock is released, so an override may take m_mutex itself without
    // deadlock.
    if (const auto gate = gateHealth())
        co_return *gate;
    if (!inner)
        co_return RuntimeHealth::unknown;
    co_return co_await inner->health();
}

QCoro::Task<QString> WrappingAdapter::attach(Worker worker, std::optional<QString> path)
{
    {
        // The worker is stored before the path is checked, so it stays recorded even when the
        // start fails with binaryNotFound.
        const std::lock_guard lock(m_mutex);
        m_worker = std::move(worker);
    }
    if (!path)
        throw AdapterError::binaryNotFound(provider());
    auto version = co_await probeVersion(*path);
    {
        const std::lock_guard lock(m_mutex);
        m_discoveredVersion = std::move(version);
    }
    co_return *path;
}

QCoro::Task<> WrappingAdapter::startInner(std::shared_ptr<ACPAdapter> inner, Worker worker, QString folder)
{
    // This adapter owns the inner one, so a strong capture in the callbacks would form a cycle and
    // keep both alive.
    const std::weak_ptr<WrappingAdapter> weak = weak_from_this();
    inner->setOnApprovalRequest([weak](const ApprovalRequest& request) {
        if (const auto self = weak.lock())
            self->m_callbacks.approvalRequested(request);
    });
    inner->setOnChatMessage([weak](const ChatMessage& message) {
        if (const auto self = weak.lock())
            self->m_callbacks.chatMessage(message);
    });
    {
        // Published before the inner start is awaited, so that health, handle or stop called
        // during a slow start already finds the inner adapter.
        const std::lock_guard lock(m_mutex);
        m_inner = inner;
        m_attached = true;
        m_pumpStarted = true;
    }
    // The pump runs on as a task of its own; it ends with the inner stream.
    ACPAdapter::forwardEvents(inner->events(), m_events, m_pumpCancelled);
    co_await inner->start(std::move(worker), std::move(folder));
}

QCoro::Task<> WrappingAdapter::handle(WorkerCommand command)
{
    const std::shared_ptr<ACPAdapter> inner = innerAdapter();
    if (!inner)
        throw AdapterError::notAttached();
    co_await inner->handle(std::move(command));
}

QCoro::Task<> WrappingAdapter::send(QString prompt)
{
    const std::shared_ptr<ACPAdapter> inner = innerAdapter();
    if (!inner)
        throw AdapterError::notAttached();
    // True means the session is ready and the prompt was not queued, so it must be sent here;
    // false means the inner adapter kept it for later.
    if (inner->queueUnlessReady(prompt))
        inner->sendPrompt(prompt);
    co_return;
}

QCoro::Task<> WrappingAdapter::stop()
{
    std::shared_ptr<ACPAdapter> inner;
    bool pumping = false;
    {
        const std::lock_guard lock(m_mutex);
        inner = m_inner;
        pumping = m_pumpStarted;
    }
    // Set before the inner stop, so that events raised while the agent shuts down are not
    // forwarded to a stream about to finish.
    if (pumping)
        m_pumpCancelled->store(true);
    if (inner)
        co_await inner->stop();
    m_events->finish();
    // Locked only now, after the last await, since the mutex must not be held while the coroutine
    // is suspended.
    const std::lock_guard lock(m_mutex);
    m_attached = false;
}

} // namespace quillmar::acp
