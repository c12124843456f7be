#include "adapters/Gemini/GeminiCLIAdapter.h"

#include "adapters/Framework/AdapterError.h"
#include "adapters/Framework/AgentLookup.h"
#include "adapters/Gemini/GeminiLogging.h"
#include "models/Coding/Text.h"

#include <QThread>

namespace quillmar::gemini {

static_assert(adapters::AgentAdapterKind<GeminiCLIAdapter>);

using adapters::AdapterError;
using adapters::AgentLookup;

namespace {

QString freshToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

std::shared_ptr<GeminiCLIAdapter> GeminiCLIAdapter::create(const Clock& clock, QString recordsFolder)
{
    return std::shared_ptr<GeminiCLIAdapter>(new GeminiCLIAdapter(clock, std::move(recordsFolder)));
}

GeminiCLIAdapter::GeminiCLIAdapter(const Clock& clock, QString recordsFolder)
    : m_clock(clock), m_recordsFolder(std::move(recordsFolder))
{
}

GeminiCLIAdapter::~GeminiCLIAdapter()
{
    m_pumpCancelled->store(true);
}

void GeminiCLIAdapter::setExtraEnvironment(QMap<QString, QString> environment)
{
    const std::lock_guard lock(m_mutex);
    m_extraEnvironment = std::move(environment);
}

void GeminiCLIAdapter::setOnApprovalRequest(adapters::ApprovalRequestHandler handler)
{
    m_callbacks.setOnApprovalRequest(std::move(handler));
}

void GeminiCLIAdapter::setOnChatMessage(adapters::ChatMessageHandler handler)
{
    m_callbacks.setOnChatMessage(std::move(handler));
}

QCoro::Task<std::optional<QString>> GeminiCLIAdapter::locateBinary()
{
    co_return co_await AgentLookup::locate(QStringLiteral("gemini"));
}

QCoro::Task<std::optional<QString>> GeminiCLIAdapter::probeVersion(QString path)
{
    co_return co_await AgentLookup::probeVersion(std::move(path));
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> GeminiCLIAdapter::discover()
{
    const auto path = co_await locateBinary();
    if (!path)
        co_return std::nullopt;
    auto version = co_await probeVersion(*path);
    co_return adapters::DiscoveredAgent{kProvider, *path, std::move(version)};
}

QStringList GeminiCLIAdapter::modelArguments()
{
    const QString model = text::trimmed(qEnvironmentVariable("GEMINI_MODEL"));
    if (model.isEmpty())
        return {};
    return {QStringLiteral("-m"), model};
}

std::shared_ptr<acp::ACPAdapter> GeminiCLIAdapter::innerAdapter() const
{
    const std::lock_guard lock(m_mutex);
    return m_inner;
}

std::optional<QString> GeminiCLIAdapter::policyInput(const QUuid& requestID) const
{
    std::shared_ptr<acp::ACPAdapter> inner;
    {
        const std::lock_guard lock(m_mutex);
        if (const auto found = m_hookPolicyInputs.constFind(requestID); found != m_hookPolicyInputs.cend())
            return *found;
        inner = m_inner;
    }
    return inner ? inner->policyInput(requestID) : std::nullopt;
}

std::optional<quint16> GeminiCLIAdapter::gatewayPort() const
{
    std::shared_ptr<GeminiHookGateway> gateway;
    {
        const std::lock_guard lock(m_mutex);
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

void GeminiCLIAdapter::onGatewayThread(const std::function<void()>& work) const
{
    QObject* context = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        context = m_gatewayContext.get();
    }
    if (!context || context->thread() == QThread::currentThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(context, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

RuntimeManifest GeminiCLIAdapter::manifest() const
{
    std::optional<QString> version;
    {
        const std::lock_guard lock(m_mutex);
        version = m_discoveredVersion;
    }
    RuntimeManifest manifest = acp::ACPAdapter::protocolManifest(QStringLiteral("com.quillmar.runtime.gemini-cli"),
                                                                 QStringLiteral("Gemini CLI"), kProvider,
                                                                 QStringLiteral("Google"), QUrl(kHomepage), version);
    manifest.supportedProtocols.append(
        RuntimeProtocolDescriptor{QStringLiteral("gemini-hooks"), QStringLiteral("1"), QStringLiteral("http")});
    return manifest;
}

QCoro::Task<RuntimeHealth> GeminiCLIAdapter::health()
{
    std::shared_ptr<acp::ACPAdapter> inner;
    std::shared_ptr<GeminiHookGateway> gateway;
    {
        const std::lock_guard lock(m_mutex);
        if (!m_attached)
            co_return RuntimeHealth::unknown;
        inner = m_inner;
        gateway = m_gateway;
    }
    if (gateway) {
        bool listening = false;
        onGatewayThread([&] { listening = gateway->isListening(); });
        if (!listening)
            co_return RuntimeHealth::crashed;
    }
    if (!inner)
        co_return RuntimeHealth::unknown;
    co_return co_await inner->health();
}

void GeminiCLIAdapter::handleHookApproval(const ApprovalRequest& request, const std::optional<QString>& policyInput)
{
    std::optional<WorkerID> workerID;
    {
        const std::lock_guard lock(m_mutex);
        m_hookPolicyInputs.insert(request.id, policyInput);
        if (m_worker)
            workerID = m_worker->id;
    }
    if (workerID) {
        WorkerEvent event;
        event.id = QUuid::createUuid();
        event.workerID = *workerID;
        event.kind = WorkerEventKind::needsApproval(request.id);
        event.timestamp = m_clock.now();
        m_events->yield(std::move(event));
    }
    m_callbacks.approvalRequested(request);
}

QCoro::Task<> GeminiCLIAdapter::start(Worker worker, QString folder)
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

    const QString token = freshToken();
    auto gateway = std::make_shared<GeminiHookGateway>(token, kApprovalDeadline, m_clock);
    gateway->bind(worker.id);
    const std::weak_ptr<GeminiCLIAdapter> weak = weak_from_this();
    gateway->setOnHookApproval([weak](const ApprovalRequest& request, const std::optional<QString>& policyInput) {
        if (const auto self = weak.lock())
            self->handleHookApproval(request, policyInput);
    });
    const quint16 port = gateway->start();
    {
        const std::lock_guard lock(m_mutex);
        m_gateway = gateway;
        m_gatewayContext = std::make_unique<QObject>();
    }
    auto installation = GeminiHookConfig::install(folder, port, int(kApprovalDeadline.count()), token, m_recordsFolder);
    QMap<QString, QString> environment;
    {
        const std::lock_guard lock(m_mutex);
        m_installation = installation;
        environment = m_extraEnvironment;
    }

    auto inner = acp::ACPAdapter::create(acp::ACPAgentProfile::gemini(), *path, modelArguments(), m_clock);
    inner->setExtraEnvironment(std::move(environment));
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
    acp::ACPAdapter::forwardEvents(inner->events(), m_events, m_pumpCancelled);
    co_await inner->start(std::move(worker), std::move(folder));
}

QCoro::Task<> GeminiCLIAdapter::handle(WorkerCommand command)
{
    const std::shared_ptr<acp::ACPAdapter> inner = innerAdapter();
    if (!inner)
        throw AdapterError::notAttached();
    co_await inner->handle(std::move(command));
}

QCoro::Task<> GeminiCLIAdapter::send(QString prompt)
{
    const std::shared_ptr<acp::ACPAdapter> inner = innerAdapter();
    if (!inner)
        throw AdapterError::notAttached();
    if (inner->queueUnlessReady(prompt))
        inner->sendPrompt(prompt);
    co_return;
}

QCoro::Task<> GeminiCLIAdapter::resolveApproval(ApprovalDecision decision)
{
    std::shared_ptr<GeminiHookGateway> gateway;
    std::shared_ptr<acp::ACPAdapter> inner;
    {
        const std::lock_guard lock(m_mutex);
        gateway = m_gateway;
        inner = m_inner;
    }
    if (gateway) {
        bool held = false;
        onGatewayThread([&] { held = gateway->resolve(decision.requestID, decision.verdict); });
        {
            const std::lock_guard lock(m_mutex);
            m_hookPolicyInputs.remove(decision.requestID);
        }
        if (held)
            co_return;
    }
    if (inner)
        co_await inner->resolveApproval(std::move(decision));
}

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
    std::shared_ptr<acp::ACPAdapter> inner;
    std::optional<GeminiHookConfig::Installation> installation;
    bool pumping = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_stopped)
            co_return;
        m_stopped = true;
        gateway = m_gateway;
        inner = m_inner;
        installation = m_installation;
        pumping = m_pumpStarted;
    }
    if (gateway)
        onGatewayThread([&] { gateway->detach(); });
    if (installation)
        restoreInstallation(*installation);
    if (pumping)
        m_pumpCancelled->store(true);
    if (inner)
        co_await inner->stop();
    m_events->finish();
    const std::lock_guard lock(m_mutex);
    m_attached = false;
}

} // namespace quillmar::gemini
