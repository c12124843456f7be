#pragma once
// The runtime's remote and cloud state: the workers started on runtime hosts and cloud boxes
// that have not registered yet (their names, boot progress, reverse-tunnel ports, first
// prompts and the boxes still being created), the provider clients of cloud boxes, the
// reachability diagnosis of a box ssh could not reach with its firewall repair, and the launch
// facts a remote worker's registration binds it with. It is the remote half of the pending
// spawns the boot watchdog reads (`IRemoteBoots`).
//
// Where it is stricter than the plain recipe:
// - a provider client built here for a new box admits SSH from this computer's /32 alone, as
//   the address lookup gives it; without an address no client is built for a creation
//   (`creationClient`); other uses of a client open nothing;
// - the firewall repair runs unless "companion.repairCloudFirewall" holds false, adds only
//   this computer's /32 and revokes only rules that carry this computer's label;
// - a box named by worker metadata is taken only when its provider, instance ID and region
//   are plain identifiers (the region becomes part of a provider's host name);
// - tunnel ports come from the secure random source, each checked free on 127.0.0.1; a range
//   with no free port fails the draw instead of drawing for ever;
// - provider credentials are read from the keychain afresh for each use and never logged; a
//   failed read counts as no stored credentials.
//
// Main thread only; every observed map announces its changes. The provider calls and the
// address lookup are awaited; no coroutine touches this service after a wait once it is gone.

#include "QuillmarCompanion/Runtime/Ports/IBootWatch.h"
#include "QuillmarCompanion/Runtime/Ports/ICaseWorkspaceFacts.h"
#include "QuillmarCompanion/Runtime/Ports/ICloudServers.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/ICrewCapacity.h"
#include "QuillmarCompanion/Runtime/Ports/IEventPublisher.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IPendingLaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawnSteps.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteWorkers.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "adapters/Cloud/CloudHostProvider.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "models/Runtime/PendingCloudInstance.h"
#include "QuillmarCore/Reachability/RemoteDiagnosis.h"
#include "QuillmarCore/Reachability/SSHFailureSignature.h"

#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Runtime/CloudBoxDoor.h"
#include "models/Runtime/CloudCatalog.h"
#include "models/Automation/RuntimePreference.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Sessions/MoveRunFact.h"
#include "models/Sessions/WorkspaceFacts.h"
#include "models/Sessions/WorkspaceLease.h"
#include "adapters/Sandbox/ContainerEngineStatus.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Runtime/VerifiedRuntimeHost.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "QuillmarCore/Async/CancellationToken.h"
#include "adapters/Cloud/CloudHostFactory.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar::cloud {
class CloudHostDoorman;
class CloudHostIngressRepairer;
}

namespace quillmar {
struct Automation;
struct AutomationEvent;
struct Worker;
}

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::remote {
struct VPSRuntimeProvider;
}

namespace quillmar::runtime {

class ICatalogMirror;
class IPairingCentre;
class IStatusLine;
class ISupervisors;
class IRuntimeHosts;
class AutomationSpawnContinuation;
class IAutomationJobs;
class ISkillCatalog;

// Which box the reachability diagnosis is about.
struct CloudBoxHint {
    QString providerID;
    std::optional<QString> instanceID;
    QString region;
    // A client already at hand (the creation's own); none otherwise.
    std::shared_ptr<const cloud::CloudHostProvider> client;
};

// The worker metadata keys of a cloud-box worker, written at its registration.
namespace CloudWorkerKeys {
inline constexpr QStringView kProvider = u"cloudProvider";
inline constexpr QStringView kInstanceID = u"cloudInstanceID";
inline constexpr QStringView kRegion = u"cloudRegion";
inline constexpr QStringView kDoorGroup = u"cloudDoorGroup";
inline constexpr QStringView kDoorName = u"cloudDoorName";
} // namespace CloudWorkerKeys

// The provider credentials stored after a creation, one secret per variable.
namespace CloudCredentialNames {
inline constexpr QStringView kHetznerToken = u"HCLOUD_TOKEN";
inline constexpr QStringView kAWSAccessKeyID = u"AWS_ACCESS_KEY_ID";
inline constexpr QStringView kAWSSecretAccessKey = u"AWS_SECRET_ACCESS_KEY";
inline constexpr QStringView kAWSSessionToken = u"AWS_SESSION_TOKEN";
} // namespace CloudCredentialNames

// "aws" is AWS; any other identifier has its first character upper-cased.
[[nodiscard]] QString providerDisplayName(QStringView providerID);

class RemoteCloudService final : public QObject, public IRemoteBoots, public IRemoteSpawn, public IRemoteWorkers,
                                 public ICloudServers {
    Q_OBJECT
public:
    // The settings the provider clients and the address lookup are pointed at.
    static constexpr QStringView kPublicAddressEndpointKey = u"publicAddressEndpoint";
    static constexpr QStringView kDefaultPublicAddressEndpoint = u"https://checkip.amazonaws.com/";
    // Empty: each region's public EC2 endpoint; the Hetzner API's own address.
    static constexpr QStringView kEC2EndpointKey = u"companion.ec2Endpoint";
    static constexpr QStringView kHetznerAPIBaseKey = u"companion.hetznerAPIBase";
    // The public address lookup's time-out.
    static constexpr std::chrono::seconds kAddressLookupTimeout{5};
    // Reverse-tunnel ports, both ends included.
    static constexpr int kFirstTunnelPort = 20000;
    static constexpr int kLastTunnelPort = 60000;
    // What a creation's caller says when no client could be built for lack of an address.
    static constexpr QStringView kNoPublicAddress =
        u"Quillmar couldn’t find this computer’s public address, so it can’t open SSH on a new box to it alone.";

    // What the spawns on registered hosts, the live-vision watcher and the relay switch reach;
    // each left empty is absent: no registered host, no remote or sandboxed start, no status
    // line, no worker adoption centre, no list shown.
    struct HostSpawnPorts {
        std::shared_ptr<IRuntimeHosts> hosts = nullptr;
        std::shared_ptr<IRemoteSpawn> remote = nullptr;
        std::shared_ptr<ISandboxSpawn> sandbox = nullptr;
        std::shared_ptr<IStatusLine> status = nullptr;
        std::shared_ptr<ISupervisors> supervisors = nullptr;
        // Shows the supervised workers' list (the settings panel's).
        std::function<void(QList<SupervisedWorker>)> showSupervisedWorkers = nullptr;
    };

    struct Deps {
        ServiceBasics basics;
        LateBound<ICredentialVault> vault{QStringLiteral("RemoteCloudService.vault")};
        LateBound<IFleet> fleet{QStringLiteral("RemoteCloudService.fleet")};
        LateBound<IEventPublisher> events{QStringLiteral("RemoteCloudService.events")};
        LateBound<IGateways> gateways{QStringLiteral("RemoteCloudService.gateways")};
        LateBound<IPendingLaunchNotes> launchNotes{QStringLiteral("RemoteCloudService.launchNotes")};
        LateBound<IBootWatch> bootWatch{QStringLiteral("RemoteCloudService.bootWatch")};
        // The catalog mirror job contracts are looked up in (empty or none: no contract).
        std::function<std::shared_ptr<ICatalogMirror>()> catalog = nullptr;
        // Empty: the stand-in, which writes no crew brief.
        std::shared_ptr<ICrewCapacity> crew = nullptr;
        // This computer's host name (empty: the system's).
        std::function<QString()> machineName = nullptr;
        // A uniform integer below the bound (empty: the secure random source) and whether a
        // port is free on 127.0.0.1 (empty: a listen there).
        std::function<quint32(quint32)> uniformBelow = nullptr;
        std::function<bool(int)> portIsFree = nullptr;
        // The remote spawn and cloud box creation: the status line, the runtime's side of its steps, the supervisors
        // of relay workers (none: no adoption centre) and the relay token's owner (none: no
        // token); the programs and the tunnels' control folder (empty: the standard ones).
        LateBound<IStatusLine> status{QStringLiteral("RemoteCloudService.status")};
        LateBound<IRemoteSpawnSteps> spawnSteps{QStringLiteral("RemoteCloudService.spawnSteps")};
        std::shared_ptr<ISupervisors> supervisors = nullptr;
        std::shared_ptr<IPairingCentre> pairing = nullptr;
        QString sshPath{};
        QString scpPath{};
        QString controlDirectory{};
        process::CommandRunner runner = process::CommandRunner::live();
        // Case-move facts. The case's origin and local facts (empty: the stand-in, no origin and
        // empty facts); the registered hosts (empty: none); the session manager (none: not up
        // yet); the pending approvals; the container engine of a kind (empty: none); the ssh
        // runs (empty: a live runner keeping 64 KiB of each stream), their program, and the
        // home folder a key path's "~" means (empty: the user's).
        std::shared_ptr<ICaseWorkspaceFacts> caseWorkspaceFacts = nullptr;
        std::shared_ptr<IRuntimeHosts> runtimeHosts = nullptr;
        std::function<std::shared_ptr<sessions::SessionManager>()> sessions = nullptr;
        std::function<QList<ApprovalRequest>()> pendingApprovals = nullptr;
        std::function<std::optional<sandbox::ContainerEngineStatus>(sandbox::ContainerEngine)> engineProvider = nullptr;
        std::optional<process::CommandRunner> moveFactsRunner = std::nullopt;
        QString moveFactsSSHProgram = QStringLiteral("/usr/bin/ssh");
        QString moveFactsHome = {};
        // --- Cloud box creation and doors (the status line: `status` above).
        // The remote start of a new box's worker (none: the stand-in, which starts nothing).
        std::shared_ptr<IRemoteSpawn> remoteSpawn = nullptr;
        // Runs a task nobody awaits (the timed reseals); empty: such tasks are not started.
        std::function<void(QString, QCoro::Task<void>)> launch = nullptr;
        // Runs ssh-keygen and ssh for a new box (empty: real child processes).
        std::optional<process::CommandRunner> boxRunner = std::nullopt;
        // The worker image build context, holding "containers/agent-shim/Dockerfile" and
        // "containers/supervisor/Dockerfile" (empty or none: no base images to fetch).
        std::function<std::optional<QString>()> buildContext = nullptr;
        // Spawns on registered hosts, the live-vision watcher and the relay switch.
        HostSpawnPorts hostSpawns = {};
    };

    explicit RemoteCloudService(Deps deps, QObject* parent = nullptr);
    ~RemoteCloudService() override;

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // --- Provider clients (CloudProviders.cpp). A client is built afresh for each use.
    // From a request's credentials: "hetzner" with the trimmed token (a blank one is refused
    // by the provider later), "aws" only with a secret that is not blank; none for any other
    // provider. `sshSourceCIDR` is the single host a new box admits SSH from; without one the
    // client refuses to create a box.
    [[nodiscard]] std::shared_ptr<const cloud::CloudHostProvider>
    cloudHostProvider(const CloudServerRequest& request, const std::optional<QString>& sshSourceCIDR = std::nullopt) const;
    // From the credentials stored for the provider; none when they are missing or blank.
    [[nodiscard]] QCoro::Task<std::shared_ptr<const cloud::CloudHostProvider>> cloudHostProvider(QString providerID);
    // A client for creating a box: the request's, admitting SSH from this computer's /32.
    struct CreationClient {
        std::shared_ptr<const cloud::CloudHostProvider> client;
        // When there is no client: why, for the user.
        QString refusal;
    };
    [[nodiscard]] QCoro::Task<CreationClient> creationClient(CloudServerRequest request);
    // This computer's public IPv4 address from the lookup endpoint; none on any failure.
    [[nodiscard]] QCoro::Task<std::optional<QString>> publicAddress();

    // --- Boxes still being created, by worker name.
    [[nodiscard]] const QHash<QString, PendingCloudInstance>& pendingCloudInstanceByName() const
    {
        return m_pendingCloudInstances.get();
    }
    // A second record for one name replaces the first.
    void setPendingCloudInstance(const QString& workerName, PendingCloudInstance instance);
    void removePendingCloudInstance(const QString& workerName);
    // The metadata keys a registering worker gets from its box's record: provider, instance
    // and region always, the door's group and name for a doorless box.
    [[nodiscard]] static StringMap cloudWorkerMetadata(const PendingCloudInstance& instance);

    // --- Diagnosis and firewall repair (CloudDiagnosis.cpp).
    struct ProviderFindings {
        reachability::ProviderEvidence evidence;
        // The client the repairer belongs to, kept for as long as the repairer is used.
        std::shared_ptr<const cloud::CloudHostProvider> repairClient;
        const cloud::CloudHostIngressRepairer* repairer = nullptr;
        QString displayName;
        QString region;
    };
    // The box behind the worker name: a box still being created, else the first worker whose
    // container name is the name and whose metadata names the box.
    [[nodiscard]] std::optional<CloudBoxHint> cloudBoxHint(const std::optional<QString>& workerName) const;
    // Never throws.
    [[nodiscard]] QCoro::Task<reachability::RemoteDiagnosis>
    diagnoseUnreachableBox(reachability::SSHFailureSignature signature, QString host, int port, QString user,
                           std::optional<CloudBoxHint> hint);
    [[nodiscard]] QCoro::Task<ProviderFindings> gatherProviderEvidence(QString host, std::optional<CloudBoxHint> hint);
    [[nodiscard]] QCoro::Task<reachability::RemoteDiagnosis>
    applyIngressRepair(reachability::IngressRepairPlan plan, std::shared_ptr<const cloud::CloudHostProvider> client,
                       const cloud::CloudHostIngressRepairer* repairer, QString region, QString displayName,
                       QString address, reachability::RemoteDiagnosis diagnosis);
    // Whether a repair may run: only while the setting holds true.
    [[nodiscard]] bool repairCloudFirewallEnabled() const;
    // The label every rule written for this computer carries.
    [[nodiscard]] QString machineLabel() const;
    // What the runtime host registry's verification asks to explain an ssh failure: the
    // sentence and clause of the diagnosis; two empty texts once this service is gone.
    using HostDiagnosis = std::function<QCoro::Task<std::pair<QString, QString>>(QString host, int port, QString user,
                                                                                 QString sshError)>;
    [[nodiscard]] HostDiagnosis hostDiagnosisHandler();

    // --- Pending launch facts (PendingRemoteLaunch.cpp).
    // The first prompt each remote worker is sent at its registration.
    [[nodiscard]] const QHash<QString, QString>& pendingPromptByName() const { return m_pendingPrompts.get(); }
    void setPendingPrompt(const QString& workerName, QString prompt);
    void removePendingPrompt(const QString& workerName);
    // Files what the registration binds the worker with; with a crew contract the first prompt
    // becomes the lead's brief. Nothing without an intent.
    QCoro::Task<void> recordPendingRemoteLaunch(std::optional<LaunchIntent> intent, QString workerName,
                                                std::optional<QString> prompt);
    void forgetPendingRemoteLaunch(const QString& workerName);
    void notePendingRuntimeHost(const QString& workerName, const QString& hostID);
    void notePendingRuntime(const QString& workerName, const QString& runtime);

    // --- Tokens, tunnel ports and boots (TunnelPorts.cpp).
    [[nodiscard]] std::optional<QString> mintIngestToken(const QString& workerName);
    void releaseIngestToken(const QString& workerName);
    // A port of 20000-60000 no worker holds and free on 127.0.0.1, stored under the name
    // (replacing its former port); none when the range has none.
    [[nodiscard]] std::optional<int> allocateTunnelPort(const QString& workerName);
    // The key the port of a worker's egress proxy forward is held under, beside its own; its
    // removal goes with the worker's.
    [[nodiscard]] static QString egressTunnelKey(const QString& workerName);
    void addPendingRemoteName(const QString& workerName);
    void setRemoteBoot(RemoteBootProgress progress);
    void removeRemoteBoot(const QString& workerName) override;
    // Starts the boot watchdog of a remote spawn.
    void watchRemoteBoot(const QString& workerName);

    // --- Case-move facts (CaseMoveFacts.cpp): what a move's preflight and execution ask when a
    // runtime host is involved. None fails: a host that cannot be asked gives unknown or the
    // local answer. The hosts' output is outside text: only whole-line markers are read.
    static constexpr QStringView kSandboxRuntimesEnabledKey = u"companion.sandboxRuntimesEnabled";
    // Seconds.
    static constexpr double kPublishProbeTimeout = 60;
    static constexpr double kWorkTreeFactsTimeout = 30;
    static constexpr qint64 kMoveMessageWindow = 120;
    static constexpr qsizetype kMoveFactsOutputLimit = 64 * 1024;
    // Sandboxes are switched on and the container engine is there.
    [[nodiscard]] bool sandboxesAvailable() const;
    [[nodiscard]] static bool workerBelongsToSession(const Worker& worker, const WorkSessionID& sessionID);
    // Whether the target host could publish the case's work tree to its origin; none: unknown.
    [[nodiscard]] QCoro::Task<std::optional<bool>> probeRemotePublish(WorkSessionID sessionID, WorkspaceLease lease,
                                                                      VerifiedRuntimeHost target);
    // Why a worker of `recipe` moved to the host `hostLabel` could not be given the model
    // servers of this computer its environment names: one only the egress proxy reaches (on
    // this computer's loopback or its local network) while no egress proxy runs here; none when
    // it can, or names none. Asked before a move stops anything.
    [[nodiscard]] QCoro::Task<std::optional<QString>> modelServerForwardingProblem(WorkerRecipe recipe,
                                                                                   QString hostLabel);
    // The session's in-flight runs, each marked as awaiting a human when its worker has a
    // pending approval.
    [[nodiscard]] QCoro::Task<QList<MoveRunFact>> runsAwaitingApproval(WorkSessionID sessionID);
    // The local facts, with the work-tree facts asked of the lease's host when it is a
    // registered one.
    [[nodiscard]] QCoro::Task<WorkspaceFacts> moveWorkspaceFacts(WorkSessionID sessionID, WorkspaceLease lease);
    // Of the session's newest 120 messages, the text ones marked local-only.
    [[nodiscard]] QCoro::Task<qint64> localOnlyMessageCount(WorkSessionID sessionID);

    // --- IRemoteBoots: the remote members. Sandboxed spawns are the sandbox service's: none
    // is pending here.
    QHash<QString, sandbox::ContainerEngine> pendingSandboxNames() const override { return {}; }
    QSet<QString> pendingRemoteNames() const override { return m_pendingRemoteNames.get(); }
    QHash<QString, RemoteBootProgress> remoteBootsByName() const override { return m_remoteBoots.get(); }
    QHash<QString, int> remoteTunnelPorts() const override { return m_tunnelPorts.get(); }
    void removePendingSandboxName(const QString&) override {}
    void removePendingRemoteName(const QString& workerName) override;
    void removeRemoteTunnelPort(const QString& workerName) override;
    std::optional<PendingCloudInstance> takePendingCloudInstance(const QString& workerName) override;

    // --- Remote spawn on a runtime host (RemoteSpawn.cpp, RemoteSpawnFailures.cpp).
    // The worker's container started on the server over SSH; false, with the reason on the
    // status line, when it was not. The host and user are checked before anything runs.
    QCoro::Task<bool> spawnOnServer(RemoteWorkerStart start) override;
    // The phone's recipe on a registered host (its key read from the host's key file).
    QCoro::Task<bool> spawnRecipeOnHost(HostRecipeSpawn spawn) override;
    QCoro::Task<bool> spawnRemoteWorker(HostTaskSpawn spawn) override;
    // The phone's recipe on a cloud box just rented for it, its supervisor on the box.
    QCoro::Task<bool> spawnOnCloudBox(CloudBoxSpawn spawn) override;
    std::optional<QString> takeLastRemoteFailureClause() override;
    [[nodiscard]] const std::optional<QString>& lastRemoteFailureClause() const { return m_lastRemoteFailureClause; }
    // Whether the worker's box was started on a host through its tunnel by this run and still
    // runs the agent it started with, and so can be handed the keys stored now.
    [[nodiscard]] bool startsAgainWithSavedKeys(const WorkerID& worker) const;
    // When a key the worker's box on its host was given (or would be given now) changed in the
    // keyring since that box started, hands the box its agent's keys as stored now over its
    // ingest channel, as a switch of agents hands them: the box starts its agent again with them
    // at its next prompt. True when they were handed; false when none changed, the keyring did
    // not answer (the box keeps the keys it has), or the worker's box is not one of these.
    QCoro::Task<bool> restartIfKeysChanged(WorkerID worker);
    // The sentence of a failed Docker check or container start: a diagnosis for a host ssh
    // could not reach (its clause kept as the last failure clause), else "Remote start
    // failed: " and the error's text.
    [[nodiscard]] QCoro::Task<QString> describeRemoteStartFailure(std::exception_ptr error, RemoteHost host,
                                                                  QString workerName);
    // Asks the host to remove the supervisor container of a worker that never started.
    QCoro::Task<void> removeSupervisorIfNeverStarted(std::optional<QString> containerName, QString workerName,
                                                     RemoteHost host);

    // --- Cloud box creation (CloudCreation.cpp), doors and termination (CloudDoors.cpp).
    // Both settings are false when absent.
    static constexpr QStringView kDoorlessCloudBoxesKey = u"companion.doorlessCloudBoxes";
    static constexpr QStringView kRelayWorkersKey = u"companion.relayWorkers";
    // The sorted list of door groups open on the user's request.
    static constexpr QStringView kOpenCloudBoxDoorsKey = u"companion.openCloudBoxDoors";
    // How long a reopened door stays open.
    static constexpr std::chrono::seconds kDoorReopenTime{900};
    // The factory's waits and poll interval, in seconds.
    static constexpr double kBoxAddressTimeout = 180;
    static constexpr double kBoxSSHTimeout = 300;
    static constexpr double kBoxPollInterval = 5;
    // One doorless box of the fleet as the settings list shows it.
    struct SealedCloudBox {
        QString workerName;
        QString instanceID;
        CloudBoxDoor door;
        bool isOpen = false;
        friend bool operator==(const SealedCloudBox&, const SealedCloudBox&) = default;
    };
    // A worker on a new box; never throws, every outcome ends in one status sentence.
    QCoro::Task<bool> createCloudServer(CloudServerSpawn spawn) override;
    // Shows a creation stage on the status line.
    void showCreationStage(cloud::CloudHostFactory::Stage stage);
    // The doorless boxes of the worker directory, in its order.
    [[nodiscard]] QList<SealedCloudBox> workerCloudBoxes() const;
    // None unless the metadata names the provider, instance, door group and door name, each a
    // plain identifier.
    [[nodiscard]] std::optional<SealedCloudBox> sealedCloudBox(const Worker& worker) const;
    [[nodiscard]] const QSet<QString>& openCloudDoorGroups() const { return m_openCloudDoorGroups.get(); }
    // Records the door as open or shut (cancelling its timed reseal) and writes the setting.
    void setCloudDoorOpen(const QString& groupID, bool isOpen);
    // The outcome sentence; the caller shows it. A failed seal leaves the open set as it is.
    [[nodiscard]] QCoro::Task<QString> sealCloudBoxDoor(CloudBoxDoor door,
                                                       std::shared_ptr<const cloud::CloudHostProvider> client,
                                                       QString instanceID);
    QCoro::Task<void> shutCloudBoxDoor(SealedCloudBox box);
    // Opens the door to this computer's /32 for 15 minutes; whether it was opened.
    QCoro::Task<bool> reopenCloudBoxDoor(SealedCloudBox box);
    // Replaces the box's pending reseal by one 15 minutes from now.
    void scheduleDoorReseal(const SealedCloudBox& box);
    // Whether a timed reseal is pending for the group.
    [[nodiscard]] bool hasPendingReseal(const QString& groupID) const { return m_cloudDoorSealTasks.contains(groupID); }
    QCoro::Task<std::optional<QString>> terminateCloudBox(QString provider, QString instanceID,
                                                          std::optional<QString> region,
                                                          std::optional<CloudBoxDoor> door) override;
    [[nodiscard]] QCoro::Task<std::optional<QString>> deleteCloudDoorGroup(CloudBoxDoor door,
                                                                          const cloud::CloudHostDoorman* doorman);
    // Once after each launch: seals every listed box whose door is open, silently.
    QCoro::Task<void> sealOpenDoorsAtStartup();

    // --- Cloud boxes no worker holds (LeftCloudBoxes.cpp): a box whose worker did not start,
    // and one whose termination left something at the provider. Kept in
    // "companion.leftCloudBoxes" (a JSON array) across restarts and listed in the Runtimes
    // panel with "Terminate".
    static constexpr QStringView kLeftCloudBoxesKey = u"companion.leftCloudBoxes";
    // How long after a termination that left something behind it is tried again.
    static constexpr std::chrono::seconds kLeftBoxRetryDelay{120};
    struct LeftCloudBox {
        QString provider;
        QString instanceID;
        QString region;
        std::optional<CloudBoxDoor> door;
        // The server name, for the row.
        QString label;
        // What the row says of it.
        QString note;
        // Its termination was asked for and did not finish: a sweep tries again. Otherwise it
        // waits for the user's Terminate.
        bool ending = false;
        friend bool operator==(const LeftCloudBox&, const LeftCloudBox&) = default;
    };
    [[nodiscard]] const QList<LeftCloudBox>& leftCloudBoxes() const { return m_leftCloudBoxes.get(); }
    // Adds the box, or replaces the one with its provider and instance, and writes the setting.
    void keepLeftCloudBox(LeftCloudBox box);
    void forgetLeftCloudBox(const QString& provider, const QString& instanceID);
    [[nodiscard]] std::optional<LeftCloudBox> leftCloudBox(const QString& provider, const QString& instanceID) const;
    // The row's Terminate: the box terminated with its door; the sentence, none when all is gone.
    [[nodiscard]] QCoro::Task<std::optional<QString>> terminateLeftCloudBox(QString provider, QString instanceID);
    // Tries again, silently, every box whose termination was asked for.
    QCoro::Task<void> sweepLeftCloudBoxes();
    // The keychain item of a doorless box's private key.
    [[nodiscard]] static QString boxSecretAccount(const QString& instanceID);

    // --- Spawns on registered hosts and the live-vision watcher (RemoteHostSpawns.cpp).
    // The most bytes a host's key file may hold.
    static constexpr qint64 kMaxIdentityFileBytes = 64 * 1024;
    static constexpr QStringView kLiveVisionRecipeID = u"live-vision";
    static constexpr QStringView kLiveVisionDisplayName = u"Live Vision";
    // The registered host a worker's requested place means: for `cloud` without a server id
    // (or an empty one) the first worker-ready host, with one the worker-ready host of that
    // name; none for every other place or when no such host is ready.
    [[nodiscard]] std::optional<VerifiedRuntimeHost> remoteHostForTarget(const RuntimePreference& target) const;
    // The host's private key: its identity file with "~" expanded, read as UTF-8 text only
    // when it is a regular file (no link followed) of 1 byte to 64 KiB; none otherwise.
    [[nodiscard]] static std::optional<QString> readHostKey(const QString& expandedPath);
    // The start on a registered host with the key's text (read once, by `readHostKey`): the
    // host's address, port and user, its name as the runtime host, no mounts.
    [[nodiscard]] static RemoteWorkerStart hostRecipeStart(HostRecipeSpawn spawn, QString key);
    // Starts the phone's recipe on a registered host and records the outcome in the host's
    // health: `launched`, or `failed` with the remote start's clause ("it couldn't start a
    // worker" without one), the clause then left for the caller to take. An unreadable key
    // puts "Couldn't read the SSH key at <path>." on the status line and starts nothing.
    [[nodiscard]] QCoro::Task<bool> spawnOnRuntimeHost(HostRecipeSpawn spawn) override;
    // The capture centre's watcher for a live session: the built-in "live-vision" worker on the
    // host the target names, else (no host, an unreadable key, a failed start) in a container
    // here. Nothing once this service is gone or without the recipe.
    [[nodiscard]] QCoro::Task<void> startLiveVisionWatcher(WorkSessionID session, RuntimePreference target,
                                                           StringMap credentials);

    // --- The relay switch (`kRelayWorkersKey` above) and forgetting a relay worker
    // (RelayWorkers.cpp).
    // Stores the switch; with a worker adoption centre, on reopens the relay channel of every
    // trusted worker, off drops every relay channel with "relay workers turned off".
    [[nodiscard]] QCoro::Task<void> setRelayWorkers(bool enabled);
    // With an adoption centre: the worker's relay channel dropped ("worker deleted") and its
    // trust record (that exact name only) removed and the rest saved. Always: the supervised
    // workers' list shown afresh.
    [[nodiscard]] QCoro::Task<void> forgetSupervisedWorker(QString workerName);

Q_SIGNALS:
    void pendingCloudInstanceByNameChanged();
    void pendingPromptByNameChanged();
    void pendingRemoteNamesChanged();
    void remoteBootsByNameChanged();
    void remoteTunnelPortsChanged();
    void openCloudDoorGroupsChanged();
    void leftCloudBoxesChanged();

private:
    [[nodiscard]] QUrl publicAddressEndpoint() const;
    [[nodiscard]] std::optional<QUrl> ec2Endpoint() const;
    [[nodiscard]] QUrl hetznerAPIBase() const;
    [[nodiscard]] quint32 drawBelow(quint32 bound) const;
    [[nodiscard]] bool portIsFree(int port) const;
    static QCoro::Task<std::pair<QString, QString>> diagnoseForRegistry(QPointer<RemoteCloudService> self, QString host,
                                                                       int port, QString user, QString sshError);

    Deps m_deps;
    std::shared_ptr<ICrewCapacity> m_crew;
    Tracked<QHash<QString, PendingCloudInstance>> m_pendingCloudInstances{
        [this] { Q_EMIT pendingCloudInstanceByNameChanged(); }};
    Tracked<QHash<QString, QString>> m_pendingPrompts{[this] { Q_EMIT pendingPromptByNameChanged(); }};
    Tracked<QSet<QString>> m_pendingRemoteNames{[this] { Q_EMIT pendingRemoteNamesChanged(); }};
    Tracked<QHash<QString, RemoteBootProgress>> m_remoteBoots{[this] { Q_EMIT remoteBootsByNameChanged(); }};
    Tracked<QHash<QString, int>> m_tunnelPorts{[this] { Q_EMIT remoteTunnelPortsChanged(); }};

    // --- Remote spawn on a runtime host.
    struct RemoteSpawnRun;
    // The worker's own folder made on the registered host `host` and mounted as its work, and
    // what its record is to keep of it noted for its registration; a path no mount can carry
    // leaves the start as it was.
    QCoro::Task<void> keepFolderOnHost(const remote::VPSRuntimeProvider& provider, VerifiedRuntimeHost host,
                                       RemoteWorkerStart& start);
    QCoro::Task<void> reportRemoteBoot(const RemoteSpawnRun& run, RemoteBootStage stage);
    QCoro::Task<void> clearRemoteBoot(QString workerName);
    QCoro::Task<void> undoRemoteSpawn(const RemoteSpawnRun& run);
    void setRemoteSpawnStatus(const QString& sentence);
    std::optional<QString> m_lastRemoteFailureClause;
    // What a box started on a host through its tunnel was given its agent's keys from: its
    // recipe, the caller's entries without their key variables (read again), the key variables
    // it was given, and a keyed digest of their values.
    struct HostBoxKeys {
        WorkerRecipe recipe;
        StringMap credentials;
        QStringList given;
        QByteArray print;
    };
    void noteHostBoxKeys(const QString& name, const WorkerRecipe& recipe, const StringMap& credentials,
                         const StringMap& environment);
    // By box name.
    QHash<QString, HostBoxKeys> m_hostBoxKeys;
    // --- Cloud box creation and doors.
    void setStatus(const QString& sentence);
    [[nodiscard]] std::optional<QString> currentStatus() const;
    QCoro::Task<void> publishCloudNotice(QString sentence);
    static QCoro::Task<void> resealLater(QPointer<RemoteCloudService> self, SealedCloudBox box, quint64 serial,
                                         async::CancellationToken token);
    // A pending timed reseal; the serial tells a replaced one from the current one.
    struct DoorReseal {
        quint64 serial = 0;
        async::CancellationSource source;
    };
    Tracked<QSet<QString>> m_openCloudDoorGroups{[this] { Q_EMIT openCloudDoorGroupsChanged(); }};
    QHash<QString, DoorReseal> m_cloudDoorSealTasks;
    quint64 m_nextResealSerial = 0;
    Tracked<QList<LeftCloudBox>> m_leftCloudBoxes{[this] { Q_EMIT leftCloudBoxesChanged(); }};
    void loadLeftCloudBoxes();
    // Writes the setting (removed when empty) and sets the list.
    void storeLeftCloudBoxes(QList<LeftCloudBox> boxes);
    // "provider/instance" of the boxes a delayed retry is running for.
    QSet<QString> m_leftBoxRetries;
    // What a termination that left something behind records, and its later retry.
    void noteUnfinishedTermination(const QString& provider, const QString& instanceID, const QString& region,
                                   const std::optional<CloudBoxDoor>& door, const QString& sentence);
    static QCoro::Task<void> retryLeftCloudBoxLater(QPointer<RemoteCloudService> self, QString provider,
                                                    QString instanceID);

    // --- Automations on remote machines (AutomationCloud.cpp).
public:
    // How long a dispatch waits for its worker to register, on the continuous clock.
    static constexpr std::chrono::seconds kAutomationCloudRegistrationWait{600};
    // What the dispatch reaches besides the spawns on registered hosts: the automation runs a
    // worker's registration answers (the automation service's pending runs and waiting
    // dispatches, by worker name), the catalog's solution of a job and the skills. A dispatch
    // with any of them (or `launch`) missing is refused.
    struct AutomationCloudPorts {
        std::function<void(const QString& name, const QString& automationID, const QString& runID)> recordRun = nullptr;
        std::function<void(const QString& name)> forgetRun = nullptr;
        std::function<void(const QString& name, std::shared_ptr<AutomationSpawnContinuation> wait)> storeWait = nullptr;
        std::function<std::shared_ptr<AutomationSpawnContinuation>(const QString& name)> takeWait = nullptr;
        std::shared_ptr<IAutomationJobs> jobs = nullptr;
        std::shared_ptr<ISkillCatalog> skills = nullptr;
        // The program's stop, which ends the registration waits (a default token: never).
        async::CancellationToken stop = {};
    };
    [[nodiscard]] AutomationCloudPorts& automationCloudPorts() { return m_automationCloud; }
    // The slug of the job's name (at most 40 characters, "job" when nothing is left), "-" and
    // the first five characters of the run id, lower-cased, without its dashes.
    [[nodiscard]] static QString automationCloudWorkerName(const QString& jobName, const QString& runID);
    // An automation run's worker on a registered host, answered with the worker's id once it
    // registers, or failed with `AutomationEngineError::invalid` and one sentence: the run
    // cannot go to a remote machine, no host is usable, the start failed or the worker did not
    // register within 600 s. Exactly one answer; a started container is left running.
    [[nodiscard]] QCoro::Task<WorkerID> dispatchAutomationCloud(Automation automation, AutomationEvent event,
                                                                QString runID, std::optional<QString> prompt,
                                                                std::optional<QString> serverID);

private:
    struct AutomationCloudStart;
    QCoro::Task<void> startAutomationCloudWorker(AutomationCloudStart start);
    QCoro::Task<void> expireAutomationCloudWait(QString name, std::shared_ptr<AutomationSpawnContinuation> wait,
                                                async::CancellationToken gone, async::CancellationToken stop);
    // When the name's waiting dispatch is still `wait`, takes it, forgets the run and fails it.
    void failAutomationCloudWait(const QString& name, const std::shared_ptr<AutomationSpawnContinuation>& wait,
                                 const QString& sentence);
    // Cancels the registration waits when the service goes (declared last: it goes first).
    struct AutomationCloudStop {
        async::CancellationSource source;
        AutomationCloudStop() = default;
        AutomationCloudStop(const AutomationCloudStop&) = delete;
        AutomationCloudStop& operator=(const AutomationCloudStop&) = delete;
        ~AutomationCloudStop() { source.cancel(); }
    };
    AutomationCloudPorts m_automationCloud;
    AutomationCloudStop m_automationCloudStop;
};

} // namespace quillmar::runtime
