#include "adapters/ACP/GrokBuildAdapter.h"

#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/AgentLookup.h"
#include "models/Coding/Text.h"

#include <QFileInfo>

namespace quillmar::acp {

static_assert(adapters::AgentAdapterKind<GrokBuildAdapter>);

using adapters::AdapterError;
using adapters::AgentLookup;

std::shared_ptr<GrokBuildAdapter> GrokBuildAdapter::create(const Clock& clock)
{
    return std::shared_ptr<GrokBuildAdapter>(new GrokBuildAdapter(clock));
}

GrokBuildAdapter::GrokBuildAdapter(const Clock& clock) : m_clock(clock) {}

GrokBuildAdapter::~GrokBuildAdapter() { m_pumpCancelled->store(true); }

void GrokBuildAdapter::setOnApprovalRequest(adapters::ApprovalRequestHandler handler)
{
    m_callbacks.setOnApprovalRequest(std::move(handler));
}

void GrokBuildAdapter::setOnChatMessage(adapters::ChatMessageHandler handler)
{
    m_callbacks.setOnChatMessage(std::move(handler));
}

std::shared_ptr<ACPAdapter> GrokBuildAdapter::innerAdapter() const
{
    const std::lock_guard lock(m_mutex);
    return m_inner;
}

QCoro::Task<std::optional<QString>> GrokBuildAdapter::locateBinary()
{
    QStringList extra;
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        extra.append(home + QStringLiteral("/.grok/bin"));
    co_return co_await AgentLookup::locate(QStringLiteral("grok"), std::move(extra));
}

QCoro::Task<std::optional<QString>> GrokBuildAdapter::probeVersion(QString path)
{
    co_return co_await AgentLookup::probeVersion(std::move(path));
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> GrokBuildAdapter::discover()
{
    const auto path = co_await locateBinary();
    if (!path)
        co_return std::nullopt;
    auto version = co_await probeVersion(*path);
    co_return adapters::DiscoveredAgent{kProvider, *path, std::move(version)};
}

QStringList GrokBuildAdapter::modelArguments()
{
    const QString model = text::trimmed(qEnvironmentVariable("XAI_MODEL"));
    if (model.isEmpty())
        return {};
    return {QStringLiteral("--model"), model};
}

RuntimeManifest GrokBuildAdapter::manifest() const
{
    std::optional<QString> version;
    {
        const std::lock_guard lock(m_mutex);
        version = m_discoveredVersion;
    }
    return ACPAdapter::protocolManifest(QStringLiteral("com.quillmar.runtime.grok-build"), QStringLiteral("Grok Build"),
                                        kProvider, QStringLiteral("xAI"), QUrl(kHomepage), version);
}

QCoro::Task<RuntimeHealth> GrokBuildAdapter::health()
{
    std::shared_ptr<ACPAdapter> inner;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_attached)
            co_return RuntimeHealth::unknown;
        inner = m_inner;
    }
    if (!inner)
        co_return RuntimeHealth::unknown;
    co_return co_await inner->health();
}

QCoro::Task<> GrokBuildAdapter::start(Worker worker, QString folder)
{
    {
        const std::lock_guard lock(m_mutex);
        m_worker = worker;
    }
    const auto path = co_await locateBinary();
    if (!path)
        throw AdapterError::binaryNotFound(kProvider);
    auto version = co_await probeVersion(*path);
    {
        const std::lock_guard lock(m_mutex);
        m_discoveredVersion = std::move(version);
    }

    auto inner = ACPAdapter::create(ACPAgentProfile::grok(), *path, modelArguments(), m_clock);
    const std::weak_ptr<GrokBuildAdapter> weak = weak_from_this();
    inner->setOnApprovalRequest([weak](const ApprovalRequest& request) {
        if (const auto self = weak.lock())
            self->m_callbacks.approvalRequested(request);
    });
    inner->setOnChatMessage([weak](const ChatMessage& message) {
        if (const auto self = weak.lock())
            self->m_callbacks.chatMessage(message);
    });
    {
        const std::lock_guard lock(m_mutex);
        m_inner = inner;
        m_attached = true;
        m_pumpStarted = true;
    }
    // The pump runs on as a task of its own; it ends with the inner stream.
    ACPAdapter::forwardEvents(inner->events(), m_events, m_pumpCancelled);
    co_await inner->start(std::move(worker), std::move(folder));
}

QCoro::Task<> GrokBuildAdapter::handle(WorkerCommand command)
{
    const std::shared_ptr<ACPAdapter> inner = innerAdapter();
    if (!inner)
        throw AdapterError::notAttached();
    co_await inner->handle(std::move(command));
}

QCoro::Task<> GrokBuildAdapter::send(QString prompt)
{
    const std::shared_ptr<ACPAdapter> inner = innerAdapter();
    if (!inner)
        throw AdapterError::notAttached();
    if (inner->queueUnlessReady(prompt))
        inner->sendPrompt(prompt);
    co_return;
}

QCoro::Task<> GrokBuildAdapter::resolveApproval(ApprovalDecision decision)
{
    if (const std::shared_ptr<ACPAdapter> inner = innerAdapter())
        co_await inner->resolveApproval(std::move(decision));
}

QCoro::Task<> GrokBuildAdapter::stop()
{
    std::shared_ptr<ACPAdapter> inner;
    bool pumping = false;
    {
        const std::lock_guard lock(m_mutex);
        inner = m_inner;
        pumping = m_pumpStarted;
    }
    if (pumping)
        m_pumpCancelled->store(true);
    if (inner)
        co_await inner->stop();
    m_events->finish();
    const std::lock_guard lock(m_mutex);
    m_attached = false;
}

} // namespace quillmar::acp
