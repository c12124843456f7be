/*
 * Runs the gemini program through an inner ACP adapter and adds a local hook gateway as a second
 * source of approvals. Starting brings up the gateway, installs a hook configuration that points
 * to it, then starts the inner adapter; stopping detaches the gateway, restores the configuration
 * and stops the rest. An approval may belong to either source, so lookups and decisions try the
 * gateway's side first and then the inner adapter. The shared fields are guarded by a mutex, while
 * the gateway itself is used on the thread that started it.
 */
#include "adapters/Gemini/GeminiCLIAdapter.h"

#include "adapters/Framework/AgentLookup.h"
#include "adapters/Gemini/GeminiLogging.h"

#include <QThread>

namespace quillmar::gemini {

static_assert(adapters::AgentAdapterKind<GeminiCLIAdapter>);

using adapters::AgentLookup;

namespace {

// Made anew for each start, so a token left in an older configuration does not match the current
// gateway.
QString freshToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// The object must be owned by a shared_ptr from the beginning, because start() calls
// shared_from_this().
std::shared_ptr<GeminiCLIAdapter> GeminiCLIAdapter::create(const Clock& clock, QString recordsFolder)
{
    return std::shared_ptr<GeminiCLIAdapter>(new GeminiCLIAdapter(clock, std::move(recordsFolder)));
}

GeminiCLIAdapter::GeminiCLIAdapter(const Clock& clock, QString recordsFolder)
    : WrappingAdapter(clock), m_recordsFolder(std::move(recordsFolder))
{
}

// start() copies this map when it builds the inner adapter; a later change does not reach an
// adapter that already has its copy.
void GeminiCLIAdapter::setExtraEnvironment(QMap<QString, QString> environment)
{
    const std::lock_guard lock(m_mutex);
    m_extraEnvironment = std::move(environment);
}

QCoro::Task<std::optional<QString>> GeminiCLIAdapter::locateBinary()
{
    co_return co_await AgentLookup::locate(QStringLiteral("gemini"));
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> GeminiCLIAdapter::discover()
{
    auto path = co_await locateBinary();
    // Asked for its version, the CLI need not relaunch itself in a second Node process with a
    // larger heap: it answers the same from its one process, in a third of the time.
    AgentLookup::VersionProbe probe;
    probe.environment.insert(QStringLiteral("GEMINI_CLI_NO_RELAUNCH"), QStringLiteral("true"));
    co_return co_await discoverAt(kProvider, std::move(path), std::move(probe));
}

QStringList GeminiCLIAdapter::modelArguments()
{
    return WrappingAdapter::modelArguments("GEMINI_MODEL", QStringLiteral("-m"));
}

std::optional<adapters::PolicyInput> GeminiCLIAdapter::policyInput(const QUuid& requestID) const
{
    {
        const std::lock_guard lock(m_mutex);
        // A hook request stored with an empty policy input still counts as found: the answer is
        // then empty, and the inner adapter is not asked about a request it never issued.
        if (const auto found = m_hookPolicyInputs.constFind(requestID); found != m_hookPolicyInputs.cend())
            return *found;
    }
    const std::shared_ptr<acp::ACPAdapter> inner = innerAdapter();
    return inner ? inner->policyInput(requestID) : std::nullopt;
}

std::optional<quint16> GeminiCLIAdapter::gatewayPort() const
{
    std::shared_ptr<GeminiHookGateway> gateway;
    {
        const std::lock_guard lock(m_mutex);
        // Copies the pointer and releases the lock before the call below, which takes the same
        // mutex itself. The copy also keeps the gateway alive meanwhile.
        gateway = m_gateway;
    }
    std::optional<quint16> port;
    if (gateway)
        onGatewayThread([&] { port = gateway->port(); });
    return port;
}

std::optional<GeminiHookConfig::Installation> GeminiCLIAdapter::installation() const
{
    const std::lock_guard lock(m_mutex);
    return m_installation;
}

// Detaches the listener but keeps m_gateway and the installation, so gateHealth() still has a
// gateway to ask and stop() can still restore the configuration.
void GeminiCLIAdapter::failGatewayListener()
{
    std::shared_ptr<GeminiHookGateway> gateway;
    {
        const std::lock_guard lock(m_mutex);
        gateway = m_gateway;
    }
    if (gateway)
        onGatewayThread([&] { gateway->detach(); });
}

// Runs the work on the gateway's thread and returns once it is done. Callers must not hold
// m_mutex: it is taken here, and a hook approval handled on that thread needs it too, so waiting
// with it held could deadlock.
void GeminiCLIAdapter::onGatewayThread(const std::function<void()>& work) const
{
    QObject* context = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        context = m_gatewayContext.get();
    }
    // A blocking queued call to the current thread would wait for itself forever, so the work runs
    // directly; the same goes before start() has set a context.
    if (!context || context->thread() == QThread::currentThread()) {
        work();
        return;
    }
    // Capturing by reference is sound because this call blocks until the work has run. The target
    // thread needs a running event loop, or the wait does not end.
    QMetaObject::invokeMethod(context, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

RuntimeManifest GeminiCLIAdapter::manifest() const
{
    RuntimeManifest manifest = acp::ACPAdapter::protocolManifest(QStringLiteral("com.quillmar.runtime.gemini-cli"),
                                                                 QStringLiteral("Gemini CLI"), kProvider,
                                                                 QStringLiteral("Google"), QUrl(kHomepage),
                                                                 discoveredVersion());
    manifest.supportedProtocols.append(
        RuntimeProtocolDescriptor{QStringLiteral("gemini-hooks"), QStringLiteral("1"), QStringLiteral("http")});
    return manifest;
}

// An empty result means the gate has nothing to report: either no gateway exists yet or it is
// listening. A gateway that exists but does not listen counts as crashed.
std::optional<RuntimeHealth> GeminiCLIAdapter::gateHealth() const
{
    std::shared_ptr<GeminiHookGateway> gateway;
    {
        const std::lock_guard lock(m_mutex);
        gateway = m_gateway;
    }
    if (!gateway)
        return std::nullopt;
    bool listening = false;
    onGatewayThread([&] { listening = gateway->isListening(); });
    return listening ? std::nullopt : std::optional(RuntimeHealth::crashed);
}

void GeminiCLIAdapter::handleHookApproval(const ApprovalRequest& request,
                                          const std::optional<adapters::PolicyInput>& policyInput)
{
    std::optional<WorkerID> workerID;
    {
        const std::lock_guard lock(m_mutex);
        // Stored before the event and the callback go out, so a listener that asks policyInput()
        // for this request at once finds it. Both are sent after the lock is released, since such
        // a call takes the mutex again.
        m_hookPolicyInputs.insert(request.id, policyInput);
        if (m_worker)
            workerID = m_worker->id;
    }
    // A hook's request belongs to no task of the inner adapter's.
    m_events->emit(workerID, std::nullopt, WorkerEventKind::needsApproval(request.id), m_clock.now());
    m_callbacks.approvalRequested(request);
}

QCoro::Task<> GeminiCLIAdapter::start(Worker worker, QString folder)
{
    auto found = co_await locateBinary();
    const QString path = co_await attach(worker, std::move(found));

    const QString token = freshToken();
    auto gateway = std::make_shared<GeminiHookGateway>(token, kApprovalDeadline, m_clock);
    gateway->bind(worker.id);
    // The adapter owns the gateway and the gateway owns this callback; a strong pointer would
    // close the circle and neither would be freed. A hook that arrives after the adapter is gone
    // is dropped.
    const std::weak_ptr<GeminiCLIAdapter> weak = std::static_pointer_cast<GeminiCLIAdapter>(shared_from_this());
    gateway->setOnHookApproval([weak](const ApprovalRequest& request,
                                      const std::optional<adapters::PolicyInput>& policyInput) {
        if (const auto self = weak.lock())
            self->handleHookApproval(request, policyInput);
    });
    // The gateway must listen before the hook is installed, because the configuration needs the
    // port that is returned here.
    const quint16 port = gateway->start();
    {
        const std::lock_guard lock(m_mutex);
        m_gateway = gateway;
        // The object belongs to the thread that creates it, which is the one that has just started
        // the gateway; onGatewayThread() uses it to find the way back there.
        m_gatewayContext = std::make_unique<QObject>();
    }
    auto installation = GeminiHookConfig::install(folder, port, int(kApprovalDeadline.count()), token, m_recordsFolder,
                                                  gateway->answerKey());
    QMap<QString, QString> environment;
    {
        const std::lock_guard lock(m_mutex);
        // Recorded before the inner adapter starts, so stop() can undo the hook even if that start
        // fails.
        m_installation = installation;
        environment = m_extraEnvironment;
    }

    auto inner = acp::ACPAdapter::create(acp::ACPAgentProfile::gemini(), path, modelArguments(), m_clock);
    inner->setExtraEnvironment(std::move(environment));
    co_await startInner(std::move(inner), std::move(worker), std::move(folder));
}

// Offers the decision to the gateway first. If it held the request, the matter ends there;
// otherwise the decision goes to the inner adapter, and with no inner adapter it has no effect.
QCoro::Task<> GeminiCLIAdapter::resolveApproval(ApprovalDecision decision)
{
    std::shared_ptr<GeminiHookGateway> gateway;
    {
        const std::lock_guard lock(m_mutex);
        gateway = m_gateway;
    }
    const std::shared_ptr<acp::ACPAdapter> inner = innerAdapter();
    if (gateway) {
        bool held = false;
        onGatewayThread([&] { held = gateway->resolve(decision.requestID, decision.verdict); });
        {
            const std::lock_guard lock(m_mutex);
            // Removed whether or not the gateway still held the request, so an entry does not
            // outlive its decision.
            m_hookPolicyInputs.remove(decision.requestID);
        }
        if (held)
            co_return;
    }
    if (inner)
        co_await inner->resolveApproval(std::move(decision));
}

// Catches and logs the error so that stop() goes on to shut down the inner adapter even when the
// configuration could not be restored.
void GeminiCLIAdapter::restoreInstallation(const GeminiHookConfig::Installation& installation) const
{
    try {
        GeminiHookConfig::restore(installation);
    } catch (const Error& error) {
        // The record stays, so the next start-up sweep tries again.
        qCCritical(lcGeminiHook).noquote() << "restoring the hook failed:" << error.message();
    }
}

QCoro::Task<> GeminiCLIAdapter::stop()
{
    std::shared_ptr<GeminiHookGateway> gateway;
    std::optional<GeminiHookConfig::Installation> installation;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
            co_return;
        // Set under the same lock as the check, so of two concurrent calls one does the work. The
        // other returns at once, without waiting for the shutdown to finish.
        m_stopped = true;
        gateway = m_gateway;
        installation = m_installation;
    }
    if (gateway)
        onGatewayThread([&] { gateway->detach(); });
    if (installation)
        restoreInstallation(*installation);
    co_await WrappingAdapter::stop();
}

} // namespace quillmar::gemini
