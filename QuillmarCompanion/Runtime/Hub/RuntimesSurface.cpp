#include "QuillmarCompanion/Runtime/Hub/RuntimesSurface.h"

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Remote/RuntimeHealthCenter.h"
#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"

#include "adapters/Cloud/CloudflareSandboxClient.h"
#include "models/Foundation/Error.h"

#include <exception>

namespace quillmar::runtime {

namespace {

// The port reaches the bridge's two items and no other secret of the vault.
bool isBridgeSecret(const QString& name)
{
    return name == cloud::CloudflareSandboxConfig::kBridgeURLSecret
           || name == cloud::CloudflareSandboxConfig::kAPIKeySecret;
}

} // namespace

RuntimeRuntimesHub::RuntimeRuntimesHub(CompanionRuntime& runtime, UserDefaults& defaults, QObject* parent)
    : RuntimesHub(parent), m_runtime(&runtime), m_defaults(defaults),
      m_registry(std::dynamic_pointer_cast<RuntimeHostRegistry>(runtime.remoteCloud().ports().runtimeHosts)),
      m_vault(std::make_shared<CredentialVault>())
{
    connect(&runtime, &CompanionRuntime::gatewayPropertiesChanged, this, &RuntimesHub::ingressChanged);
    if (m_registry) {
        connect(m_registry.get(), &RuntimeHostRegistry::hostsChanged, this, &RuntimesHub::hostsChanged);
        connect(&m_registry->healthCenter(), &RuntimeHealthCenter::recordsChanged, this, &RuntimesHub::hostsChanged);
    }
    connect(&runtime, &CompanionRuntime::corrandelSurfaceRevisionChanged, this,
            &RuntimesHub::corrandelSurfaceRevisionChanged);
    connect(&runtime.remoteCloud(), &RemoteCloudService::leftCloudBoxesChanged, this,
            &RuntimesHub::leftCloudBoxesChanged);
}

QList<RuntimesHub::LeftCloudBoxRow> RuntimeRuntimesHub::leftCloudBoxes() const
{
    QList<LeftCloudBoxRow> rows;
    if (!m_runtime)
        return rows;
    for (const RemoteCloudService::LeftCloudBox& box : m_runtime->remoteCloud().leftCloudBoxes())
        rows.append(LeftCloudBoxRow{box.provider, box.instanceID, box.label, box.note, box.ending});
    return rows;
}

QCoro::Task<std::optional<QString>> RuntimeRuntimesHub::terminateLeftCloudBox(QString provider, QString instanceID)
{
    const QPointer<CompanionRuntime> runtime = m_runtime;
    if (!runtime)
        co_return std::nullopt;
    co_return co_await runtime->remoteCloud().terminateLeftCloudBox(std::move(provider), std::move(instanceID));
}

RuntimeRuntimesHub::~RuntimeRuntimesHub() = default;

std::optional<QString> RuntimeRuntimesHub::ingestEndpoint() const
{
    return m_runtime ? m_runtime->ingestEndpoint() : std::nullopt;
}

QCoro::Task<std::optional<QString>> RuntimeRuntimesHub::storedIngestToken()
{
    const QPointer<CompanionRuntime> runtime = m_runtime;
    if (!runtime)
        co_return std::nullopt;
    try {
        co_return co_await TagInstall::storedIngestToken(m_defaults);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"runtimes: the ingest token could not be read: " + messageOf(error);
    }
    co_return std::nullopt;
}

QList<VerifiedRuntimeHost> RuntimeRuntimesHub::runtimeHosts() const
{
    return m_registry ? m_registry->hosts() : QList<VerifiedRuntimeHost>{};
}

qsizetype RuntimeRuntimesHub::workerReadyHostCount() const
{
    return m_registry ? m_registry->workerReadyHosts().size() : 0;
}

std::optional<RuntimeHostHealth> RuntimeRuntimesHub::hostHealth(const QString& hostName) const
{
    if (!m_registry)
        return std::nullopt;
    const RuntimeHealthCenter::Records& records = m_registry->healthCenter().records();
    const auto found = records.constFind(hostName);
    return found == records.constEnd() ? std::nullopt : std::optional(*found);
}

QCoro::Task<RuntimesHub::HostVerification> RuntimeRuntimesHub::verifyHost(QString address, QString user, qint64 port,
                                                                          QString identityFile)
{
    const std::shared_ptr<RuntimeHostRegistry> registry = m_registry;
    if (!registry)
        co_return RuntimeHostVerifyError::scriptMissing().message();
    RuntimeHostRegistry::VerifyResult result =
        co_await registry->verify(std::move(address), std::move(user), port, std::move(identityFile));
    if (auto* host = std::get_if<VerifiedRuntimeHost>(&result))
        co_return std::move(*host);
    co_return std::get<RuntimeHostVerifyError>(result).message();
}

void RuntimeRuntimesHub::forgetHost(const QString& hostName)
{
    if (m_registry)
        m_registry->forget(hostName);
}

QCoro::Task<std::optional<QString>> RuntimeRuntimesHub::bridgeSecret(QString name)
{
    const std::shared_ptr<CredentialVault> vault = m_vault;
    if (!isBridgeSecret(name))
        co_return std::nullopt;
    co_return co_await vault->byokSecret(std::move(name));
}

QCoro::Task<void> RuntimeRuntimesHub::storeBridgeSecret(QString value, QString name)
{
    const std::shared_ptr<CredentialVault> vault = m_vault;
    if (!isBridgeSecret(name))
        co_return;
    const QString stored = name;
    const VaultWrite written = co_await vault->setBYOKSecret(std::move(value), std::move(name));
    if (written.refusal)
        qCWarning(lcRuntime).noquote() << u"runtimes: " + stored + u" was not stored: " + *written.refusal;
}

QCoro::Task<void> RuntimeRuntimesHub::removeBridgeSecret(QString name)
{
    const std::shared_ptr<CredentialVault> vault = m_vault;
    if (!isBridgeSecret(name))
        co_return;
    co_await vault->removeBYOKSecret(std::move(name));
}

std::shared_ptr<TerminalService> RuntimeRuntimesHub::terminals() const
{
    if (!m_runtime)
        return nullptr;
    return std::dynamic_pointer_cast<TerminalService>(m_runtime->router().ports().terminals.shared());
}

// Each operation holds the terminal service for as long as it runs; without one (a runtime
// gone, or composed with terminals of its own) it answers that Quillmar is not running.
QCoro::Task<CorrandelAnswer<corrandel::HostSurfaceReport>> RuntimeRuntimesHub::readLocalCorrandelSurface()
{
    const std::shared_ptr<TerminalService> service = terminals();
    if (!service)
        co_return corrandelsurfaces::kNotStarted;
    co_return co_await service->localCorrandelSurface();
}

QCoro::Task<CorrandelAnswer<corrandel::HostSurfaceReport>>
RuntimeRuntimesHub::readHostCorrandelSurface(VerifiedRuntimeHost host)
{
    const std::shared_ptr<TerminalService> service = terminals();
    if (!service)
        co_return corrandelsurfaces::kNotStarted;
    co_return co_await service->hostCorrandelSurface(std::move(host));
}

QCoro::Task<std::optional<QString>> RuntimeRuntimesHub::closeCorrandelPane(QString paneID,
                                                                           std::optional<WorkerID> worker,
                                                                           CorrandelSurfaceTarget target)
{
    const std::shared_ptr<TerminalService> service = terminals();
    if (!service)
        co_return corrandelsurfaces::kNotStarted;
    co_return co_await service->closeCorrandelPane(std::move(target), std::move(paneID), std::move(worker));
}

QCoro::Task<CorrandelAnswer<corrandel::CorrandelPaneText>> RuntimeRuntimesHub::readHostPane(VerifiedRuntimeHost host,
                                                                                           QString paneID)
{
    const std::shared_ptr<TerminalService> service = terminals();
    if (!service)
        co_return corrandelsurfaces::kNotStarted;
    co_return co_await service->readCorrandelPane(std::move(host), std::move(paneID));
}

QCoro::Task<std::optional<QString>> RuntimeRuntimesHub::sendPaneLine(QString line, QString paneID,
                                                                     CorrandelSurfaceTarget target)
{
    const std::shared_ptr<TerminalService> service = terminals();
    if (!service)
        co_return corrandelsurfaces::kNotStarted;
    co_return co_await service->sendCorrandelLine(std::move(target), std::move(paneID), std::move(line));
}

quint64 RuntimeRuntimesHub::corrandelSurfaceRevision() const
{
    const std::shared_ptr<TerminalService> service = terminals();
    return service ? service->corrandelSurfaceRevision() : 0;
}

} // namespace quillmar::runtime

#include "moc_RuntimesSurface.cpp"
