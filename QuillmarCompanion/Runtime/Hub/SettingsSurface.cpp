/*
 * Answers the Settings panel's questions and carries out its requests, with `SettingsHub` giving
 * the plain answers of a hub that has no runtime and `RuntimeSettingsHub` asking the live
 * services. The runtime is held weakly and reads fall back to a neutral value once it is gone.
 * Coroutines copy the vault or the weak runtime pointer into their own frame before the first
 * await, because the hub may be deleted while they wait. Changes reach the panel through signals
 * that the constructor gathers from many services into a few. A saved agent key also leads to
 * advice lines for workers whose last turn failed on a key.
 */
#include "QuillmarCompanion/Runtime/Hub/SettingsSurface.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Capture/RunActionExecutor.h"
#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"
#include "QuillmarCompanion/Runtime/Hub/CatalogMirrorBinding.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"
#include "QuillmarCompanion/Runtime/Router/DeviceAnswers.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Supervisors/SupervisorService.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Support/MCPSignIn.h"
#include "QuillmarCompanion/Runtime/Terminals/ExtraTerminals.h"

#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Corrandel/CorrandelTerminal.h"

#include "adapters/Framework/HostEnvironment.h"

#include "protocol/Messages/Payload.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"
#include "models/Workers/ModelCallTrouble.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include <QDir>

#include <algorithm>
#include <exception>
#include <utility>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

namespace {

// Home folder and setting are read again on each call, so measuring and clearing both follow the
// setting as it stands at that moment.
QStringList currentTagLogs()
{
    return TagInstall::tagLogURLs(QDir::homePath(), TagInstall::tagLogSetting());
}

// The aliasing constructor with an empty owner gives a pointer that is not null but owns nothing.
// The process-wide environment can so be passed where a shared pointer is expected, and the last
// copy going away does not delete it.
std::shared_ptr<adapters::HostEnvironment> sharedHostEnvironment()
{
    return std::shared_ptr<adapters::HostEnvironment>(std::shared_ptr<adapters::HostEnvironment>{},
                                                      &adapters::HostEnvironment::shared());
}

} // namespace

std::shared_ptr<ISkillPackCenter> SettingsHub::skillPacks() const
{
    return unconfiguredSkillPacks();
}

std::shared_ptr<ISkillPackCenter> SettingsHub::unconfiguredSkillPacks()
{
    return SkillPackCenter::unconfigured();
}

std::shared_ptr<IMCPSignIn> SettingsHub::mcpSignIn() const
{
    return MCPSignIn::shared();
}

// These defaults describe a hub without supervised workers: no adoption, no rows, no pairing text.
// Forgetting a worker returns a task that is already finished, so a caller may await it as usual.
bool SettingsHub::hasWorkerAdoption() const { return false; }

QList<SupervisedWorkerRow> SettingsHub::supervisedWorkers() const { return {}; }

QCoro::Task<void> SettingsHub::forgetSupervisedWorker(QString) { co_return; }

std::optional<QString> SettingsHub::supervisorPairingBlob() const { return std::nullopt; }

std::optional<Date> SettingsHub::supervisorPairingBlobAt() const { return std::nullopt; }

std::optional<QString> SettingsHub::derivedSMTPHost(const QString& imapHost)
{
    // The user and password are fillers that let the shared mail rules work on a host alone, and
    // nothing signs in with them. What is read back is the host of the resulting account; a result
    // that holds something other than an account gives none.
    const MailConfigResult resolved = RunActionExecutor::mailConfig(
        {{u"IMAP_HOST"_s, imapHost}, {u"IMAP_USER"_s, u"user"_s}, {u"IMAP_PASSWORD"_s, u"placeholder"_s}});
    if (const auto* config = std::get_if<MailAccountConfig>(&resolved))
        return config->host;
    return std::nullopt;
}

QCoro::Task<SavedMailAccount> SettingsHub::loadSavedAccount()
{
    co_return SavedMailAccount{};
}

QCoro::Task<MailSignInResult> SettingsHub::testMailAccount(MailSignInRequest request)
{
    // The failure is worded by the same helper as a real sign-in test and names the host that was
    // asked for. `rejected` stays false because no server was contacted that could have refused
    // the account.
    co_return MailSignInResult{.failure = MailSignInTest::imapFailureText(request.imapHost,
                                                                          QStringLiteral("no mail client here")),
                               .rejected = false,
                               .details = std::nullopt};
}

QCoro::Task<std::optional<QString>> SettingsHub::saveMailAccount(QMap<QString, QString>)
{
    co_return std::nullopt;
}

QCoro::Task<void> SettingsHub::removeMailAccount()
{
    co_return;
}

QList<SettingsHub::MailboxWatch> SettingsHub::mailWatches() const
{
    return {};
}

QCoro::Task<void> SettingsHub::setBrowserCaptureEnabled(bool)
{
    co_return;
}

std::optional<quint16> SettingsHub::captureIngressPort() const
{
    return std::nullopt;
}

QCoro::Task<std::optional<QString>> SettingsHub::storedCaptureToken()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SettingsHub::ensureCaptureToken()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> SettingsHub::rotateCaptureToken()
{
    co_return std::nullopt;
}

std::shared_ptr<ISkillPackCenter> RuntimeSettingsHub::skillPacks() const
{
    // Both tests are needed: the runtime may be gone, or still there with its skill pack port
    // unbound. Either way the base answer, the unconfigured centre, is returned, so the panel gets
    // a centre to talk to and not a null port.
    if (m_runtime.isNull() || !m_runtime->deviceAnswers().ports().skillPacks.isBound())
        return SettingsHub::skillPacks();
    return m_runtime->deviceAnswers().ports().skillPacks.shared();
}

RuntimeSettingsHub::RuntimeSettingsHub(CompanionRuntime& runtime,
                                       std::shared_ptr<adapters::HostEnvironment> host,
                                       std::shared_ptr<ISupervisorPairingBlob> pairingBlob, QObject* parent)
    : SettingsHub(parent), m_runtime(&runtime), m_host(host ? std::move(host) : sharedHostEnvironment()),
      // The composition always makes the runtime's supervisor host centre.
      m_pairingBlob(pairingBlob ? std::move(pairingBlob)
                                : std::shared_ptr<ISupervisorPairingBlob>(runtime.supervisorHosts())),
      m_vault(std::make_shared<CredentialVault>())
{
    // Five runtime signals end in the one `statusChanged`, which carries no value, so a listener
    // reads the texts and counts again. The loop works because the five members share one signal
    // type; a signal with another signature needs its own `connect`.
    for (auto signal : {&CompanionRuntime::statusMessageChanged, &CompanionRuntime::isRunningChanged,
                        &CompanionRuntime::listeningPortChanged, &CompanionRuntime::connectedDeviceCountChanged,
                        &CompanionRuntime::gatewayPropertiesChanged})
        connect(&runtime, signal, this, &SettingsHub::statusChanged);
    // `workersChanged` is connected twice in this constructor, here for the worker count and below
    // for the cloud boxes. One change of the directory therefore raises both `statusChanged` and
    // `cloudBoxesChanged`.
    connect(&runtime.directory(), &WorkerDirectory::workersChanged, this, &SettingsHub::statusChanged);
    connect(&runtime.fleet(), &FleetService::pendingApprovalsChanged, this, &SettingsHub::statusChanged);
    connect(&runtime.status(), &StatusService::lastScheduleTickAtChanged, this, &SettingsHub::statusChanged);
    connect(&runtime.status(), &StatusService::scheduleLoopRunningChanged, this,
            &SettingsHub::statusChanged);
    // The pairing centre is looked up once for these connections, while the getters look it up on
    // each call. The port has to be bound before the hub is made, or the pairing and relay signals
    // are not passed on. The same order holds for the automation sources further down.
    if (PairingCenter* centre = pairing()) {
        for (auto signal : {&PairingCenter::pairedDeviceCountChanged, &PairingCenter::pairedDevicesChanged,
                            &PairingCenter::pairingPayloadJSONChanged, &PairingCenter::pairingPayloadURLChanged,
                            &PairingCenter::locallyConnectedChanged})
            connect(centre, signal, this, &SettingsHub::pairingChanged);
        connect(centre, &PairingCenter::hooksChanged, this, &SettingsHub::pairingChanged);
        connect(centre, &PairingCenter::relayURLStringChanged, this, &SettingsHub::relayURLChanged);
    }
    connect(&runtime, &CompanionRuntime::visionPinChanged, this, &SettingsHub::visionPinChanged);
    for (auto signal : {&CaptureOutboxService::captureIngressChanged, &CaptureOutboxService::captureIngressPortChanged})
        connect(&runtime.capture(), signal, this, &SettingsHub::browserCaptureChanged);
    connect(&runtime.directory(), &WorkerDirectory::workersChanged, this, &SettingsHub::cloudBoxesChanged);
    connect(&runtime.remoteCloud(), &RemoteCloudService::openCloudDoorGroupsChanged, this,
            &SettingsHub::cloudBoxesChanged);
    connect(&runtime, &CompanionRuntime::supervisedWorkersChanged, this, &SettingsHub::supervisorsChanged);
    if (AutomationSourceCoordinator* sources = automationSources())
        connect(sources, &AutomationSourceCoordinator::mailWatchesChanged, this, &SettingsHub::mailWatchesChanged);
    // The blob is an ordinary object with a callback, not a sender of signals, so Qt does not cut
    // this link when the hub dies. The weak pointer covers a call that arrives late, and the
    // destructor takes the callback back.
    m_pairingBlob->observe([self = QPointer<RuntimeSettingsHub>(this)] {
        if (self)
            Q_EMIT self->supervisorsChanged();
    });
}

RuntimeSettingsHub::~RuntimeSettingsHub()
{
    // The blob is shared and may live longer than the hub, so the callback must not stay behind.
    // This also means that one observer is expected for a blob: a hub going away clears whatever
    // `observe` holds.
    m_pairingBlob->observe(nullptr);
}

PairingCenter* RuntimeSettingsHub::pairing() const
{
    // An unbound port and a port bound to something other than a `PairingCenter` both end as null.
    // The cast is made on a pointer for this reason, since a failed cast of a reference would
    // throw. Callers must test the result.
    if (m_runtime.isNull() || !m_runtime->devices().ports().pairing.isBound())
        return nullptr;
    return dynamic_cast<PairingCenter*>(&m_runtime->devices().ports().pairing.get());
}

QString RuntimeSettingsHub::statusText() const
{
    // A gone runtime reads as one that has stopped, and the getters below follow the same rule
    // with zero, none or a fixed phrase, so the panel needs no state of its own for this case.
    return m_runtime ? m_runtime->statusText() : QStringLiteral("Stopped");
}

std::optional<quint16> RuntimeSettingsHub::listeningPort() const
{
    return m_runtime ? m_runtime->listeningPort() : std::nullopt;
}

int RuntimeSettingsHub::connectedDeviceCount() const
{
    return m_runtime ? m_runtime->connectedDeviceCount() : 0;
}

int RuntimeSettingsHub::workerCount() const
{
    return m_runtime ? int(m_runtime->directory().workers().size()) : 0;
}

int RuntimeSettingsHub::pendingApprovalCount() const
{
    return m_runtime ? int(m_runtime->fleet().pendingApprovals().size()) : 0;
}

QString RuntimeSettingsHub::schedulerStatusText() const
{
    return m_runtime ? m_runtime->status().scheduleTickHealth() : QStringLiteral("not running");
}

std::optional<QString> RuntimeSettingsHub::ingestEndpoint() const
{
    return m_runtime ? m_runtime->ingestEndpoint() : std::nullopt;
}

std::optional<QString> RuntimeSettingsHub::statusMessage() const
{
    return m_runtime ? m_runtime->statusMessage() : std::nullopt;
}

void RuntimeSettingsHub::setStatusMessage(QString message)
{
    if (m_runtime)
        m_runtime->status().setStatusMessage(std::move(message));
}

int RuntimeSettingsHub::pairedDeviceCount() const
{
    const PairingCenter* centre = pairing();
    return centre ? centre->pairedDeviceCount() : 0;
}

QList<PairedDeviceRow> RuntimeSettingsHub::pairedDevices() const
{
    // The centre's devices are copied into plain rows. The panel can keep them without holding on
    // to the centre, but they do not follow later changes; `pairingChanged` tells when to read
    // again.
    QList<PairedDeviceRow> rows;
    if (const PairingCenter* centre = pairing()) {
        for (const PairingCenter::PairedDevice& device : centre->pairedDevices())
            rows.append({device.id, device.name, device.pairedAt, device.isConnected});
    }
    return rows;
}

std::optional<QString> RuntimeSettingsHub::pairingPayloadJSON() const
{
    const PairingCenter* centre = pairing();
    return centre ? centre->pairingPayloadJSON() : std::nullopt;
}

std::optional<QString> RuntimeSettingsHub::pairingPayloadURL() const
{
    const PairingCenter* centre = pairing();
    return centre ? centre->pairingPayloadURL() : std::nullopt;
}

QCoro::Task<void> RuntimeSettingsHub::startPairing()
{
    // The task gives back no payload. The refreshed text is read through `pairingPayloadJSON` and
    // `pairingPayloadURL`, whose changes arrive as `pairingChanged`.
    QPointer<PairingCenter> centre = pairing();
    if (!centre)
        co_return;
    co_await centre->refreshPairingPayload();
}

QCoro::Task<void> RuntimeSettingsHub::unpair(DeviceID device)
{
    QPointer<PairingCenter> centre = pairing();
    if (!centre)
        co_return;
    co_await centre->unpair(device);
}

bool RuntimeSettingsHub::hasStopQUICListener() const
{
    const PairingCenter* centre = pairing();
    return centre && bool(centre->hooks().stopQUICListener);
}

QCoro::Task<void> RuntimeSettingsHub::stopQUICListener()
{
    const PairingCenter* centre = pairing();
    if (!centre || !centre->hooks().stopQUICListener)
        co_return;
    // The hook is copied into this frame before it is called. If it is a coroutine lambda, its
    // body uses captures that live in the function object, and replacing the centre's hooks during
    // the await would otherwise destroy them under the running call.
    const std::function<QCoro::Task<void>()> stop = centre->hooks().stopQUICListener;
    co_await stop();
}

QString RuntimeSettingsHub::relayURLString() const
{
    const PairingCenter* centre = pairing();
    return centre ? centre->relayURLString() : QString();
}

void RuntimeSettingsHub::setRelayURLString(QString text)
{
    if (PairingCenter* centre = pairing())
        centre->setRelayURLString(std::move(text));
}

QCoro::Task<relay::RelayHealth::Result> RuntimeSettingsHub::checkRelay(QString text)
{
    // Checks the text it is given, not the stored relay address, and needs no runtime. An address
    // can thus be tried before it is saved.
    co_return co_await relay::RelayHealth::check(std::move(text));
}

std::shared_ptr<ICatalogMirror> RuntimeSettingsHub::mirror() const
{
    if (m_runtime.isNull())
        return nullptr;
    // Opening the catalog may throw. The exception is logged and becomes a null pointer here, so
    // the four catalog methods below share one test for a gone runtime and for a catalog that
    // cannot be had.
    try {
        return m_runtime->stores().catalog();
    } catch (const std::exception& failure) {
        qCWarning(lcRuntime).noquote() << u"settings: no catalog mirror: " + messageOf(failure);
    }
    return nullptr;
}

QCoro::Task<std::optional<CatalogSnapshot>> RuntimeSettingsHub::catalogSnapshot()
{
    const std::shared_ptr<ICatalogMirror> catalog = mirror();
    if (!catalog)
        co_return std::nullopt;
    co_return co_await catalog->snapshot();
}

QCoro::Task<std::optional<CatalogSnapshot>> RuntimeSettingsHub::refreshCatalog()
{
    const std::shared_ptr<ICatalogMirror> catalog = mirror();
    if (!catalog)
        co_return std::nullopt;
    // The order matters: the refresh has to finish before the snapshot is taken, or the answer
    // would show the catalog as it was before. The local shared pointer keeps the mirror alive
    // over both awaits.
    co_await catalog->ensureFresh();
    co_return co_await catalog->snapshot();
}

QCoro::Task<QMap<QString, QList<ProviderModelSeed>>> RuntimeSettingsHub::catalogProviderModels()
{
    // The catalog's per-provider lists; a mirror other than the runtime's hands out none.
    const std::shared_ptr<MirrorCatalog> catalog = std::dynamic_pointer_cast<MirrorCatalog>(mirror());
    // Casting a null shared pointer gives null again, so this one test covers both a missing
    // mirror and a mirror of another kind.
    if (!catalog)
        co_return QMap<QString, QList<ProviderModelSeed>>{};
    co_return co_await catalog->freshProviderModels();
}

QCoro::Task<QList<ModelInfo>> RuntimeSettingsHub::freshModels()
{
    const std::shared_ptr<ICatalogMirror> catalog = mirror();
    if (!catalog)
        co_return QList<ModelInfo>{};
    co_return co_await catalog->freshModels();
}

std::optional<RoutePick> RuntimeSettingsHub::visionPin() const
{
    return m_runtime ? m_runtime->visionPin() : std::nullopt;
}

QCoro::Task<void> RuntimeSettingsHub::publishVisionPin(std::optional<RoutePick> pin)
{
    if (m_runtime.isNull())
        co_return;
    // The runtime gets its copy of the pin first, and the original is moved into the message
    // afterwards. Swapping the two would store a moved-from value. It also means this computer
    // already holds the new pin when the paired devices hear of it. An empty pin is sent on like a
    // chosen one.
    m_runtime->setVisionPin(pin);
    // Made before the await: GCC 12 destroys a temporary of a co_await expression twice.
    Payload message = Payload::VisionPinCase{._0 = std::move(pin)};
    co_await m_runtime->devices().broadcast(std::move(message));
}

QCoro::Task<std::optional<eventstore::EventStore::StorageCounts>> RuntimeSettingsHub::storageCounts()
{
    if (m_runtime.isNull())
        co_return std::nullopt;
    const std::optional<eventstore::EventStore> store = m_runtime->stores().store();
    if (!store)
        co_return std::nullopt;
    try {
        // The await stands inside the `try`, so a read that fails after suspension is caught as
        // well. Returning the store's task without awaiting it would let such a failure past the
        // handler. The caller sees none both for a failed read and for a missing store; the log
        // tells them apart.
        co_return co_await store->storageCounts();
    } catch (const std::exception& failure) {
        qCWarning(lcRuntime).noquote() << u"settings: the storage counts could not be read: " + messageOf(failure);
    }
    co_return std::nullopt;
}

QCoro::Task<void> RuntimeSettingsHub::clearApprovalDecisions()
{
    if (m_runtime.isNull())
        co_return;
    const std::optional<eventstore::EventStore> store = m_runtime->stores().store();
    if (!store)
        co_return;
    // The failure ends in the log and the task finishes normally, so a caller cannot conclude from
    // its end that the decisions are gone.
    try {
        (void)co_await store->clearApprovalDecisions();
    } catch (const std::exception& failure) {
        qCWarning(lcRuntime).noquote() << u"settings: the approval history could not be cleared: "
                                                        + messageOf(failure);
    }
}

qint64 RuntimeSettingsHub::tagLogBytes() const
{
    return TagInstall::tagLogBytes(currentTagLogs());
}

void RuntimeSettingsHub::clearTagLogs()
{
    TagInstall::clearTagLogs(currentTagLogs());
}

QCoro::Task<void> RuntimeSettingsHub::clearEventHistory()
{
    // The pointer is copied out of the member because the hub may be deleted during the await.
    // Nothing of the hub is touched after it, so the clearing can finish on its own.
    if (const QPointer<CompanionRuntime> runtime = m_runtime)
        co_await runtime->clearEventHistory();
}

QCoro::Task<void> RuntimeSettingsHub::clearAllData()
{
    if (const QPointer<CompanionRuntime> runtime = m_runtime)
        co_await runtime->clearAllData();
}

bool RuntimeSettingsHub::terminalProgramInstalled() const
{
    return corrandel::CorrandelTerminalBridge::isInstalled();
}

bool RuntimeSettingsHub::terminalServerAvailable() const
{
    // The installed test comes first and stops the expression when it fails, so no server is
    // looked for on a computer without the program. Both have to hold before the terminal server
    // counts as available.
    return corrandel::CorrandelTerminalBridge::isInstalled()
           && corrandel::CorrandelSocket::isServerRunning(extraterminals::kCorrandelSession);
}

QCoro::Task<void> RuntimeSettingsHub::setRelayWorkers(bool enabled)
{
    if (const QPointer<CompanionRuntime> runtime = m_runtime)
        co_await runtime->remoteCloud().setRelayWorkers(enabled);
}

namespace {

// Finds a box by its worker's name and returns a copy, the first one on a match. The copy matters
// to the callers: they await with it, and the cloud service's own list may change in the meantime.
std::optional<RemoteCloudService::SealedCloudBox> boxOf(const CompanionRuntime& runtime, const QString& workerName)
{
    for (const RemoteCloudService::SealedCloudBox& box : runtime.remoteCloud().workerCloudBoxes())
        if (box.workerName == workerName)
            return box;
    return std::nullopt;
}

} // namespace

QList<CloudBoxRow> RuntimeSettingsHub::workerCloudBoxes() const
{
    QList<CloudBoxRow> rows;
    if (m_runtime.isNull())
        return rows;
    for (const RemoteCloudService::SealedCloudBox& box : m_runtime->remoteCloud().workerCloudBoxes())
        rows.append({.workerName = box.workerName, .instanceID = box.instanceID, .isOpen = box.isOpen});
    return rows;
}

QCoro::Task<void> RuntimeSettingsHub::sealCloudBoxNow(QString workerName)
{
    const QPointer<CompanionRuntime> runtime = m_runtime;
    if (!runtime)
        co_return;
    // The panel passes a name and not a box, so the box is looked up when the request runs. If the
    // worker has lost its box since the row was drawn, nothing is found and the request ends
    // without effect.
    if (const std::optional<RemoteCloudService::SealedCloudBox> box = boxOf(*runtime, workerName))
        co_await runtime->remoteCloud().shutCloudBoxDoor(*box);
}

QCoro::Task<void> RuntimeSettingsHub::reopenCloudBoxDoor(QString workerName)
{
    const QPointer<CompanionRuntime> runtime = m_runtime;
    if (!runtime)
        co_return;
    // The answer to the reopening is dropped here; whether the door opened shows in `isOpen` when
    // the rows are read again.
    if (const std::optional<RemoteCloudService::SealedCloudBox> box = boxOf(*runtime, workerName))
        (void)co_await runtime->remoteCloud().reopenCloudBoxDoor(*box);
}

bool RuntimeSettingsHub::hasWorkerAdoption() const
{
    // The supervisor port may be unbound while the runtime is there, so it is tested before
    // `get()`. Both cases read as no adoption.
    if (m_runtime.isNull() || !m_runtime->supervisors().ports().supervisors.isBound())
        return false;
    return m_runtime->supervisors().ports().supervisors.get().hasWorkerAdoption();
}

QList<SupervisedWorkerRow> RuntimeSettingsHub::supervisedWorkers() const
{
    QList<SupervisedWorkerRow> rows;
    if (m_runtime.isNull())
        return rows;
    for (const SupervisedWorker& worker : m_runtime->supervisedWorkers())
        rows.append({.name = worker.name, .containerName = worker.supervision.containerName});
    return rows;
}

QCoro::Task<void> RuntimeSettingsHub::forgetSupervisedWorker(QString workerName)
{
    if (const QPointer<CompanionRuntime> runtime = m_runtime)
        co_await runtime->remoteCloud().forgetSupervisedWorker(std::move(workerName));
}

std::optional<QString> RuntimeSettingsHub::supervisorPairingBlob() const
{
    // Read from the shared blob and not through the runtime, so the pairing text and its time can
    // still be answered after the runtime is gone.
    return m_pairingBlob->blob();
}

std::optional<Date> RuntimeSettingsHub::supervisorPairingBlobAt() const
{
    return m_pairingBlob->startedAt();
}

QCoro::Task<QSet<QString>> RuntimeSettingsHub::storedKeyNames()
{
    // The vault is copied into the frame before the await; reading `m_vault` after it could reach
    // into a deleted hub. The key methods below follow the same pattern.
    const std::shared_ptr<CredentialVault> vault = m_vault;
    co_return co_await vault->storedBYOKNames();
}

QCoro::Task<QSet<QString>> RuntimeSettingsHub::shellKeyNames(QStringList names)
{
    const std::shared_ptr<adapters::HostEnvironment> host = m_host;
    const QMap<QString, QString> environment = co_await host->current();
    QSet<QString> present;
    // A variable that is set but empty counts as absent. With names A, B and C and an environment
    // of A=x and B= (empty), the result is A alone. Names are returned and values are not, so no
    // secret leaves this method.
    for (const QString& name : names) {
        if (!environment.value(name).isEmpty())
            present.insert(name);
    }
    co_return present;
}

QCoro::Task<QSet<QString>> RuntimeSettingsHub::storedNames(QStringList names)
{
    const std::shared_ptr<CredentialVault> vault = m_vault;
    QSet<QString> stored;
    // The names are asked one after another, each lookup awaited before the next. `names` is a
    // parameter by value and lives in the frame, so the loop's references stay valid across the
    // awaits.
    for (const QString& name : names) {
        if (co_await vault->byokSecret(name))
            stored.insert(name);
    }
    co_return stored;
}

QCoro::Task<VaultWrite> RuntimeSettingsHub::storeAgentKey(QString secret, AgentCredential credential)
{
    QPointer<RuntimeSettingsHub> self(this);
    const std::shared_ptr<CredentialVault> vault = m_vault;
    // The secret is moved because it is not needed again, but the credential is copied, since the
    // advice below still has to know which variable was saved.
    const VaultWrite write = co_await vault->storeAgentCredential(std::move(secret), credential);
    // Advice follows a key that was really stored, and the hub must still exist because the call
    // is made on it. The result of the write is returned in either case, so a refusal reaches the
    // panel.
    if (self && write.stored)
        co_await self->adviseSavedKey(std::move(credential));
    co_return write;
}

QCoro::Task<void> RuntimeSettingsHub::adviseSavedKey(AgentCredential credential)
{
    const QPointer<CompanionRuntime> runtime = m_runtime;
    if (!runtime)
        co_return;
    // The providers of the agents this credential is for.
    QList<AgentProvider> providers;
    // Several agents can read the same variable, so the match is made on `envVar` and may give
    // more than one provider. An option without a credential is passed over.
    for (const AgentOption& option : AgentCatalog::keyedOptions()) {
        if (const std::optional<AgentCredential> own = option.credential(); own && own->envVar == credential.envVar)
            providers.append(option.provider);
    }
    const std::shared_ptr<sessions::SessionManager> manager = runtime->stores().sessions();
    const QList<WorkTask> caseTasks = manager ? manager->allTasks() : QList<WorkTask>{};
    // The advice is collected completely before the first line is published. The loop below walks
    // references into the fleet's events and workers, and an await in the middle would let those
    // lists change under it.
    QList<std::pair<WorkerID, QString>> advice;
    const QList<WorkerEvent>& recent = runtime->fleet().recentEvents();
    for (const Worker& worker : runtime->fleet().directory().workers()) {
        // A worker qualifies when it stands in error and its provider uses the saved key. Others
        // are left alone, even if an old event of theirs mentions a key.
        if (worker.status != WorkerStatus::error || !providers.contains(worker.provider))
            continue;
        // The key refused in the worker's last turn: a line of its since that turn began
        // that leads to Agent keys (the turn's own end may word it otherwise).
        bool keyRefused = false;
        // Walks from the newest event back to the start of the worker's last turn. For started,
        // error naming "Agent keys", finished without success with summary "exit 1", the finish
        // gives false, the error then gives true and the loop ends. If a newer start follows the
        // refusal, the loop breaks there and the old refusal does not count. The match hangs on
        // the words "Agent keys" in the message, so rewording those messages must keep them.
        for (auto at = recent.crbegin(); at != recent.crend() && !keyRefused; ++at) {
            if (at->workerID != worker.id)
                continue;
            if (at->kind.is<WorkerEventKind::StartedTask>())
                break;
            if (const auto* error = at->kind.as<WorkerEventKind::Error>())
                keyRefused = error->message.contains(u"Agent keys");
            else if (const auto* finished = at->kind.as<WorkerEventKind::FinishedTask>(); finished && !finished->success)
                keyRefused = finished->summary.value_or(QString()).contains(u"Agent keys");
        }
        if (!keyRefused)
            continue;
        // A step of a case the worker works in: its Run or Retry runs on this worker.
        const bool caseStep = std::any_of(caseTasks.cbegin(), caseTasks.cend(), [&](const WorkTask& task) {
            // Finished and cancelled tasks are skipped first, because there is nothing left in
            // them to run again. An open task counts through its own worker or, failing that,
            // through the workers of its session.
            if (task.status == WorkTaskStatus::done || task.status == WorkTaskStatus::cancelled)
                return false;
            if (task.workerID == worker.id)
                return true;
            // `manager` needs no test here: without one `caseTasks` is empty and this lambda is
            // not called.
            const std::optional<WorkSession> session = manager->session(task.sessionID);
            return session && session->workerIDs.contains(worker.id);
        });
        // Retrying is offered when two things hold: an open case step to run, and one of the three
        // ways of starting workers saying this worker starts again with the saved keys. Otherwise
        // the line advises starting a new worker, since a retry could not be relied on to pick up
        // the key.
        const bool retries = caseStep
                             && (runtime->nativeStarts().startsAgainWithSavedKeys(worker.id)
                                 || runtime->sandbox().startsAgainWithSavedKeys(worker.id)
                                 || runtime->remoteCloud().startsAgainWithSavedKeys(worker.id));
        advice.append({worker.id, (retries ? ModelCallTrouble::kKeySavedRetry : ModelCallTrouble::kKeySavedStartNew)
                                      .toString()});
    }
    // From here on the code suspends, so it works on its own list of ids and texts and tests the
    // runtime again before each publish. If the runtime goes away halfway, the remaining lines are
    // dropped.
    for (const auto& [worker, line] : std::as_const(advice)) {
        if (!runtime)
            co_return;
        const std::optional<WorkerEvent> stored =
            co_await runtime->stores().publishNew(worker, WorkerEventKind::error(line), SystemClock::shared().now());
        Q_UNUSED(stored);
    }
    // The roster, the chat and the phones read the lines from the registry's snapshot.
    if (runtime && !advice.isEmpty())
        (void)co_await runtime->fleet().syncRegistry(true);
}

QCoro::Task<void> RuntimeSettingsHub::removeAgentKey(AgentCredential credential)
{
    const std::shared_ptr<CredentialVault> vault = m_vault;
    co_await vault->removeAgentCredential(std::move(credential));
}

QCoro::Task<VaultWrite> RuntimeSettingsHub::storeToken(QString value, QString name)
{
    const std::shared_ptr<CredentialVault> vault = m_vault;
    // The vault's answer is returned unchanged, so a refusal and its reason reach the caller. The
    // value goes first and the name second; both are strings, so swapped arguments would still
    // compile.
    co_return co_await vault->setBYOKSecret(std::move(value), std::move(name));
}

QCoro::Task<void> RuntimeSettingsHub::removeToken(QString name)
{
    const std::shared_ptr<CredentialVault> vault = m_vault;
    co_await vault->removeBYOKSecret(std::move(name));
}

namespace {

// The keyring service the capture server keeps its token under (the companion's).
QString captureTokenService()
{
    // The name is taken from default options and not written out again, so the panel and the
    // capture server keep to one entry if the default changes.
    const CaptureIngressServer::Options options;
    return options.keychainService;
}

} // namespace

QCoro::Task<SavedMailAccount> RuntimeSettingsHub::loadSavedAccount()
{
    const AgentEnvironment stored = co_await storedMailEnvironment();
    // An empty stored value is turned into none, so the form can tell a missing item from a filled
    // one without testing for empty strings. The password is not passed through this helper: the
    // result says merely whether one is stored.
    const auto item = [&](const QString& name) -> std::optional<QString> {
        const QString value = stored.value(name);
        if (value.isEmpty())
            return std::nullopt;
        return value;
    };
    co_return SavedMailAccount{.imapHost = item(u"IMAP_HOST"_s),
                               .imapUser = item(u"IMAP_USER"_s),
                               .smtpHost = item(u"SMTP_HOST"_s),
                               .smtpPort = item(u"SMTP_PORT"_s),
                               .smtpFrom = item(u"SMTP_FROM"_s),
                               .hasPassword = !stored.value(u"IMAP_PASSWORD"_s).isEmpty()};
}

QCoro::Task<MailSignInResult> RuntimeSettingsHub::testMailAccount(MailSignInRequest request)
{
    // The options are copied into the frame, so the sign-in test does not depend on the hub while
    // it waits on the network. It tests the account in the request, not the stored one.
    const MailSignInOptions options = m_mailSignIn;
    const MailSignInResult result = co_await MailSignInTest::run(std::move(request), options, SystemClock::shared());
    co_return result;
}

QCoro::Task<std::optional<QString>> RuntimeSettingsHub::saveMailAccount(QMap<QString, QString> items)
{
    const QPointer<RuntimeSettingsHub> self(this);
    const std::shared_ptr<CredentialVault> vault = m_vault;
    std::optional<QString> refused;
    // The loop runs over the known variable names, so an unknown name in `items` is ignored. A
    // known name that is missing there keeps its stored value, while a blank one is removed. If
    // `items` holds a host and an SMTP port of two spaces, the host is written, the port deleted
    // and the rest left as it was.
    for (const QString& name : mailVariableNames()) {
        const auto found = items.constFind(name);
        if (found == items.constEnd())
            continue;
        if (found->trimmed().isEmpty()) {
            co_await vault->removeBYOKSecret(name);
        } else {
            const VaultWrite written = co_await vault->setBYOKSecret(*found, name);
            // The first refusal is kept for the answer, but the loop goes on, so later items are
            // still written. A returned sentence therefore means that at least one item was
            // refused, not that nothing was saved.
            if (!written.stored && !refused)
                refused = written.refusal.value_or(QStringLiteral("the keyring did not store ") + name);
        }
    }
    // The watchers sign in with what is stored now, not at their next poll a minute on.
    if (self) {
        if (AutomationSourceCoordinator* sources = automationSources())
            sources->restartMailWatchers();
    }
    co_return refused;
}

QCoro::Task<void> RuntimeSettingsHub::removeMailAccount()
{
    const QPointer<RuntimeSettingsHub> self(this);
    const std::shared_ptr<CredentialVault> vault = m_vault;
    // The items are removed before the watchers are restarted below, so the restart finds the
    // account already gone. The restart needs the hub and is left out when it was deleted
    // meanwhile; the removal itself does not.
    for (const QString& name : mailVariableNames())
        co_await vault->removeBYOKSecret(name);
    if (self) {
        if (AutomationSourceCoordinator* sources = automationSources())
            sources->restartMailWatchers();
    }
}

QList<SettingsHub::MailboxWatch> RuntimeSettingsHub::mailWatches() const
{
    const AutomationSourceCoordinator* sources = automationSources();
    return sources ? sources->mailWatches() : QList<MailboxWatch>();
}

AutomationSourceCoordinator* RuntimeSettingsHub::automationSources() const
{
    const QPointer<CompanionRuntime> runtime = m_runtime;
    if (!runtime)
        return nullptr;
    // The automation centre may not exist although the runtime does, so null is a normal answer.
    // The pointer belongs to that centre: callers fetch it when they need it and do not keep it
    // across an await.
    AutomationCenter* center = runtime->automation().center();
    return center ? &center->sources() : nullptr;
}

QCoro::Task<void> RuntimeSettingsHub::setBrowserCaptureEnabled(bool enabled)
{
    if (const QPointer<CompanionRuntime> runtime = m_runtime)
        co_await runtime->setBrowserCaptureEnabled(enabled);
}

std::optional<quint16> RuntimeSettingsHub::captureIngressPort() const
{
    if (!m_runtime)
        return std::nullopt;
    return m_runtime->capture().captureIngressPort();
}

QCoro::Task<std::optional<QString>> RuntimeSettingsHub::storedCaptureToken()
{
    QString service = captureTokenService();
    // Reads without creating: none tells the panel that no token is stored. `ensureCaptureToken`
    // is the call for a caller that needs one to exist.
    const std::optional<QString> token = co_await CaptureIngressServer::storedTokenUnder(std::move(service));
    co_return token;
}

QCoro::Task<std::optional<QString>> RuntimeSettingsHub::ensureCaptureToken()
{
    QString service = captureTokenService();
    const std::optional<QString> token = co_await CaptureIngressServer::ensureTokenUnder(std::move(service));
    co_return token;
}

QCoro::Task<std::optional<QString>> RuntimeSettingsHub::rotateCaptureToken()
{
    const QString service = captureTokenService();
    // The old token is deleted before a token is ensured under the same name, so the ensure step
    // does not find the old one in its place. `service` is passed to both calls and is therefore
    // not moved.
    co_await CaptureIngressServer::deleteTokenUnder(service);
    const std::optional<QString> token = co_await CaptureIngressServer::ensureTokenUnder(service);
    // The running server (the one there after the awaits) takes the new token at once.
    if (const QPointer<CompanionRuntime> runtime = m_runtime) {
        // There may be no capture server, for instance with browser capture off. The new token is
        // then just stored and returned. A server that is there reloads after the token is stored,
        // since a reload before that would not see it.
        if (CaptureIngressServer* server = runtime->capture().captureIngress())
            co_await server->reloadToken();
    }
    co_return token;
}

void RuntimeSettingsHub::openInTerminal(QString folder, QString command)
{
    // A terminal that cannot be opened is logged and not thrown on to the panel, which gets no
    // sign of it from this call.
    try {
        (void)TagInstall::openInTerminal(folder, command);
    } catch (const std::exception& failure) {
        qCWarning(lcRuntime).noquote() << u"settings: the terminal could not be opened: " + messageOf(failure);
    }
}

} // namespace quillmar::runtime

#include "moc_SettingsSurface.cpp"
