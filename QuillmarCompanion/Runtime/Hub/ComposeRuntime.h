#pragma once
// The composition root of the runtime: builds every service in the initialiser's order,
// reads the settings the initialiser reads, and binds every port of every service. Nothing
// starts: no task, server or timer runs until `start`.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "models/Foundation/Paths.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::adapters {
class HostEnvironment;
}

namespace quillmar::runtime {

// The ports are only named here: whoever binds one includes its header.
class GitOps;
class IAnswerSources;
class IApprovalAsk;
class IApprovalFacts;
class IApprovalGrants;
class IApprovalIntake;
class IApprovalWaiters;
class IAutomationCentre;
class IAutomationFileReader;
class IAutomationHistory;
class IAutomationIntake;
class IAutomationJobs;
class IAutomationNotes;
class IBridgeGateway;
class IBroadcaster;
class IBuiltInSkills;
class IBulkSender;
class ICaptureCases;
class ICaptureCentre;
class ICaptureDocuments;
class ICatalogJobs;
class ICatalogMirrorFactory;
class ICatalogRecipes;
class ICredentialVault;
class ICrewCapacity;
class ICurationMemory;
class IDecisionJournal;
class IDeviceAnswers;
class IDeviceSends;
class IDocumentRestyler;
class IEventFollowUp;
class IExternalWorkers;
class IGateways;
class IHandoff;
class IHandoffActions;
class IHeldSessions;
class IHermesHome;
class IHostOCR;
class IIdentity;
class IKnowledgeActions;
class IKnowledgeCurationFactory;
class IKnowledgeFold;
class IKnowledgeStaging;
class IKnowledgeStores;
class ILaunchAttachments;
class IMacJobs;
class IMemoryContext;
class IMemoryPolicy;
class IMoveActions;
class IOutboxCenter;
class IOutboxListing;
class IOutboxSurfacing;
class IPairingCentre;
class IPeerTrust;
class IPendingApprovals;
class IPreviewCentre;
class IReasoningProvider;
class IRecoveryHelpers;
class IRemoteBoots;
class IRemoteImageProvisioning;
class IRemoteSpawn;
class IRemoteWorkers;
class IRunActionSenders;
class IRuntimeFacts;
class IRuntimeHosts;
class ISandboxJanitors;
class ISandboxSpawn;
class ISessionCommands;
class ISkillPackCenter;
class ISnapshotSources;
class ISpawnLaunch;
class ISpawnRequests;
class ISquads;
class ISupervisionActions;
class ISupervisorPeers;
class ISupervisors;
class ITagGateway;
class ITagSessions;
class ITaskActions;
class ITaskRelease;
class ITossbinCentre;
class ITrackerSync;
class IIssueSync;
class IMacJobRunner;
class IUsageLedger;
class IVisionPinIntake;
class IVoiceRouter;
class IWorkflowFetcher;
class IWorkerFolderPrep;
class IWorkerJournal;
class IWorkerMessaging;
class IWorkerSessionFiling;
class IWorkerState;
class IWorkerSupervision;
class IWorkerTerminals;

// The user-defaults key of the open cloud-box doors.
inline constexpr QStringView kOpenCloudBoxDoorsKey = u"companion.openCloudBoxDoors";

// What the runtime is built from. An owner left empty is the runtime's own; the pairing centre
// and the start-up's device steps are the program's (see `pairing`, `startup`).
struct Environment {
    ServiceBasics basics;
    QString applicationSupport = paths::applicationSupport();
    std::function<QString()> temporaryFolder = &paths::privateTemporaryFolder;
    // The deployment's catalog endpoint, used when "QUILLMAR_CATALOG_URL" is blank.
    QString defaultCatalogEndpoint = defaultCatalogEndpointSetting();
    // None: the catalog mirror over that endpoint, whose adapter answers the catalog's jobs,
    // recipes and automation jobs below when they are none too.
    std::shared_ptr<ICatalogMirrorFactory> catalogMirrors = nullptr;
    std::shared_ptr<IKnowledgeCurationFactory> knowledgeCuration = nullptr;
    // The owners the fleet and status services call. Without a broadcaster given, the device
    // link sends to the phones itself.
    std::shared_ptr<IBroadcaster> broadcaster = nullptr;
    // Without one, the supervision service keeps the books of every worker event.
    std::shared_ptr<IEventFollowUp> eventFollowUp = nullptr;
    std::shared_ptr<ICaptureCases> captureCases = nullptr;
    std::shared_ptr<ISnapshotSources> snapshotSources = nullptr;
    std::shared_ptr<IRuntimeFacts> runtimeFacts = nullptr;
    std::shared_ptr<IUsageLedger> usageLedger = nullptr;
    // None: the pairing centre's identity.
    std::shared_ptr<IIdentity> identity = nullptr;
    // The owners the device link calls. The pairing centre is needed: the program makes it over
    // the identity it loads (`WiringError` without one).
    std::shared_ptr<IPairingCentre> pairing = nullptr;
    // None: the bulk channel, found through DNS-SD.
    std::shared_ptr<IBulkSender> bulkSender = nullptr;
    std::shared_ptr<IAutomationIntake> automationIntake = nullptr;
    std::shared_ptr<ICatalogJobs> catalogJobs = nullptr;
    // None: the runtime's own conversations.
    std::shared_ptr<IWorkerMessaging> workerMessaging = nullptr;
    // What the conversations reach: tagged sessions, the memory policy (none: the session
    // service's), the workers behind the ingest gateway (none: their gateway handles in the
    // fleet).
    std::shared_ptr<ITagSessions> tagSessions = nullptr;
    std::shared_ptr<IMemoryPolicy> memoryPolicy = nullptr;
    std::shared_ptr<IExternalWorkers> externalWorkers = nullptr;
    // The start-up's identity, owners, server and probe address; its Application Support
    // folder is the one above. Its device steps are the program's (the start-up throws
    // `WiringError` without them); every other owner left empty is the runtime's.
    StartupService::Environment startup = {};
    // The owners the session service calls.
    std::shared_ptr<IRecoveryHelpers> recoveryHelpers = nullptr;
    std::shared_ptr<IHeldSessions> heldSessions = nullptr;
    std::shared_ptr<ISquads> squads = nullptr;
    std::shared_ptr<ITrackerSync> trackerSync = nullptr;
    // The GitHub issue client of the tracker sync above (none: GitHub's, at its setting).
    std::shared_ptr<IIssueSync> issueSync = nullptr;
    // The owners behind the session capabilities.
    std::shared_ptr<IApprovalGrants> approvalGrants = nullptr;
    std::shared_ptr<ITaskActions> taskActions = nullptr;
    std::shared_ptr<IKnowledgeActions> knowledgeActions = nullptr;
    std::shared_ptr<IMoveActions> moveActions = nullptr;
    std::shared_ptr<ISupervisionActions> supervisionActions = nullptr;
    std::shared_ptr<ICaptureDocuments> captureDocuments = nullptr;
    std::shared_ptr<IHandoffActions> handoffActions = nullptr;
    // The owners a paired device's messages are handed to. The crews' approval waiters are the
    // crew service's; an environment that gives `squads` gives their waiters too.
    std::shared_ptr<IAutomationCentre> automationCentre = nullptr;
    std::shared_ptr<IApprovalWaiters> crewApprovalWaiters = nullptr;
    std::shared_ptr<IApprovalWaiters> handoffApprovalWaiters = nullptr;
    // None: the approval service's own.
    std::shared_ptr<IPendingApprovals> pendingApprovals = nullptr;
    // The approvals that wait for the user, as idle-park reads them (none: the approval
    // service's pending index).
    std::shared_ptr<IApprovalFacts> approvalFacts = nullptr;
    // Without one, the supervisor service takes introductions and journals (and, without
    // `heldSessions`, the reconciliation).
    std::shared_ptr<ISupervisorPeers> supervisorPeers = nullptr;
    // What the supervisor service reaches: the supervised workers (none: no adoption centre),
    // the trusted devices (none: the pairing centre's) and the direct sends (none: the device
    // link's).
    std::shared_ptr<ISupervisors> supervisedWorkers = nullptr;
    std::shared_ptr<IPeerTrust> peerTrust = nullptr;
    std::shared_ptr<IDeviceSends> deviceSends = nullptr;
    std::shared_ptr<ISessionCommands> sessionCommands = nullptr;
    std::shared_ptr<IVisionPinIntake> visionPinIntake = nullptr;
    std::shared_ptr<IPreviewCentre> preview = nullptr;
    std::shared_ptr<ITossbinCentre> tossbin = nullptr;
    std::shared_ptr<ICaptureCentre> capture = nullptr;
    std::shared_ptr<ISandboxJanitors> sandboxJanitors = nullptr;
    std::shared_ptr<IWorkerSupervision> workerSupervision = nullptr;
    std::shared_ptr<IWorkerTerminals> workerTerminals = nullptr;
    std::shared_ptr<ILaunchAttachments> launchAttachments = nullptr;
    std::shared_ptr<IDeviceAnswers> deviceAnswers = nullptr;
    std::shared_ptr<ISpawnRequests> spawnRequests = nullptr;
    // The owners a paired device's spawn requests and questions reach, and where the digits of
    // a spawned worker's unique name come from (empty: fresh random UUIDs).
    std::shared_ptr<ISpawnLaunch> spawnLaunch = nullptr;
    std::shared_ptr<IAnswerSources> answerSources = nullptr;
    std::shared_ptr<IVoiceRouter> voiceRouter = nullptr;
    std::shared_ptr<ISkillPackCenter> skillPacks = nullptr;
    std::shared_ptr<IAutomationHistory> automationHistory = nullptr;
    // The writer of automation notes (none: the runtime's journals).
    std::shared_ptr<IAutomationNotes> automationNotes = nullptr;
    std::function<QUuid()> uuids = {};
    // The user's own agent keys and the cloud sandbox bridge's settings: the program passes the
    // keyring's (`WiringError` without one).
    std::shared_ptr<ICredentialVault> credentialVault = nullptr;
    std::shared_ptr<adapters::HostEnvironment> hostEnvironment = nullptr;
    std::shared_ptr<GitOps> git = nullptr;
    // The scheduled tasks that wait for a session's worker.
    std::shared_ptr<ITaskRelease> taskRelease = nullptr;
    // The workflow import's download and its reading of the file (none: the HTTPS fetcher, and
    // the readers of templates and workflows).
    std::shared_ptr<IWorkflowFetcher> workflowFetcher = nullptr;
    std::shared_ptr<IAutomationFileReader> automationFileReader = nullptr;
    // The owners the attach step hands a started worker to: its permission requests, its
    // folder's preparation and its filing into a session.
    std::shared_ptr<IApprovalIntake> approvalIntake = nullptr;
    // Where the approval service sends a request the policy did not decide, and the decision
    // notes of the knowledge journals (none: the runtime's journals).
    std::shared_ptr<IApprovalAsk> approvalAsk = nullptr;
    std::shared_ptr<IDecisionJournal> decisionJournal = nullptr;
    // The gateways a decided call may be held by (none: the runtime's own), and the model the
    // safety check asks (none: the saved assistant provider's).
    std::shared_ptr<IBridgeGateway> bridgeGateway = nullptr;
    std::shared_ptr<ITagGateway> tagGateway = nullptr;
    std::shared_ptr<IReasoningProvider> reasoningProvider = nullptr;
    std::shared_ptr<IWorkerFolderPrep> workerFolderPrep = nullptr;
    std::shared_ptr<IWorkerSessionFiling> sessionFiling = nullptr;
    // What the native starts reach: the gateways' endpoint and worker tokens, the spawns
    // booting in containers and on runtime hosts, Hermes profiles, the hand-off records.
    std::shared_ptr<IGateways> gateways = nullptr;
    std::shared_ptr<IRemoteBoots> remoteBoots = nullptr;
    // The crew rules a remote crew lead's brief comes from (none: the crew service's).
    std::shared_ptr<ICrewCapacity> crewCapacity = nullptr;
    // What worker removal and the reattach reach besides the services: the outbox surfacing
    // (what shows a worker's outbox files in its chat and remembers what each showed; none: the
    // capture outbox service) and listing, the
    // cloud servers, the owners of per-worker tables, and the runner of the container engines'
    // programs with the folders searched for them (none: the live runner, the usual folders).
    std::shared_ptr<IOutboxSurfacing> outboxSurfacing = nullptr;
    std::shared_ptr<IOutboxListing> outboxListing = nullptr;
    std::shared_ptr<IRemoteWorkers> remoteWorkers = nullptr;
    QList<std::shared_ptr<IWorkerState>> workerState = {};
    std::optional<process::CommandRunner> engineRunner = std::nullopt;
    std::optional<QStringList> engineSearchFolders = std::nullopt;
    std::shared_ptr<IHermesHome> hermesHome = nullptr;
    std::shared_ptr<IHandoff> handoff = nullptr;
    // What the case notebooks are written from and where they live (no memory context: the
    // sandbox service's). Without `knowledgeActions` the session commands' notebook refresh
    // reaches the runtime's knowledge service. No worker journal: the runtime's journals.
    std::shared_ptr<IMemoryContext> memoryContext = nullptr;
    std::shared_ptr<IWorkerJournal> workerJournal = nullptr;
    // What automation runs start their container workers with: the sandboxed spawn, the
    // catalog's solution of a job and the skills this application ships.
    std::shared_ptr<ISandboxSpawn> sandboxSpawn = nullptr;
    // The runtime host registry, the starts on its hosts and the health records the worker
    // events' traffic is recorded in.
    std::shared_ptr<IRuntimeHosts> runtimeHosts = nullptr;
    std::shared_ptr<IRemoteSpawn> remoteSpawn = nullptr;
    // The worker images on runtime hosts (none: the provisioner over ssh, with one coordinator
    // of its work for the whole runtime).
    std::shared_ptr<IRemoteImageProvisioning> remoteImages = nullptr;
    std::shared_ptr<IAutomationJobs> automationJobs = nullptr;
    // The host's text recognition of an automation's triggering files (none: Tesseract on a
    // thread of its own).
    std::shared_ptr<IHostOCR> hostOCR = nullptr;
    // The skills this application ships (none: the built-in catalog).
    std::shared_ptr<IBuiltInSkills> builtInSkills = nullptr;
    // The outbox centre the outbox deletions and the re-rendered documents reach (none: the
    // centre over the case workspaces under `applicationSupport`).
    std::shared_ptr<IOutboxCenter> outboxCenter = nullptr;
    // The renderers of composed case documents.
    std::shared_ptr<IDocumentRestyler> documentRestyler = nullptr;
    // The fold of workers' knowledge output at a turn's end and the solution knowledge store
    // it folds into.
    std::shared_ptr<IKnowledgeFold> knowledgeFold = nullptr;
    std::shared_ptr<IKnowledgeStores> knowledgeStores = nullptr;
    // The copies of solution knowledge into boxes (none: the knowledge library's staging into
    // the box's folders) and the curated memory notebooks workers read (none: the stores'
    // knowledge curation's).
    std::shared_ptr<IKnowledgeStaging> knowledgeStaging = nullptr;
    std::shared_ptr<ICurationMemory> curationMemory = nullptr;
    // The senders of the phone's run actions (none: Resend, Twilio and the mail account over SMTP).
    std::shared_ptr<IRunActionSenders> runActionSenders = nullptr;

    // Tagged sessions: the home their hooks and discovery file go to (empty: the user's), and
    // the jobs on this computer a cancelled task stops (none: the task service's). The tag gateway
    // and the tagged sessions above are the gateway service's when none are given, the session
    // commands the session service's.
    QString tagHome = {};
    std::shared_ptr<IMacJobs> macJobs = nullptr;
    // What runs a command job on this computer (none: the job runner).
    std::shared_ptr<IMacJobRunner> macJobRunner = nullptr;
    // The catalog's worker recipes the /tag hand-off boots from (none: the catalog mirror's).
    std::shared_ptr<ICatalogRecipes> catalogRecipes = nullptr;

    // The endpoint this build was configured with (empty: none, nothing is fetched).
    [[nodiscard]] static QString defaultCatalogEndpointSetting();
};

// Throws `WiringError` when the environment lacks what only the program gives (the pairing
// centre, the start-up's device steps, the keyring's vault, the approval waiters of crews it
// gives) or a port stays
// unbound (a fault of this function, never of input).
// The environment is moved from, as a parameter taken by value would be; taken by reference,
// its move (a hundred members) is built once in ComposeRuntime.cpp and not at every caller.
[[nodiscard]] std::unique_ptr<CompanionRuntime> composeRuntime(Environment&& environment);

} // namespace quillmar::runtime
