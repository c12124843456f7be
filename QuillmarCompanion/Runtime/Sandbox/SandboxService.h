#pragma once
// The runtime's picture of this machine's container engines, and the containers it parked.
// The engine picture is redrawn by each refresh (start-up step 31, the start-a-worker sheet,
// an engine start or stop) and sent to the phones; the engine a container operation uses is
// chosen from it by `engineProvider`. Main thread only; every change of the picture is
// announced once.
//
// Engine control: the engine started or stopped on the user's word, started quietly when
// sandboxes are wanted (start-up step 32, the phone's runtime status request), and the
// sandboxed-runtimes switch, which stops and makes again the ingest gateway and the egress
// proxy. Where it is stricter than the plain rules:
// - every write of the picture takes a number when its work begins, and the results of work
//   begun before the last applied write are dropped: a slow refresh cannot overwrite the
//   "running" of a start made meanwhile with its stale answer;
// - a probe that cannot run or passes `probeLimit` leaves the engine unknown, never stopped;
// - an engine's own text reaches the status line cleaned of control characters and cut;
// - status checks of one engine program that overlap (a panel's refresh during start-up's)
//   share one run, and a check asked for after it ended runs again;
// - starts when needed that arrive while one runs join it; flips of the switch run one after
//   the other in the order they came, each stop and start awaited.
//
// Idle-park: the sweep stops the containers of local-container workers idle for longer than
// the user's time to live, and `wakeIfParked` starts one again before its worker is handed
// work. A name is parked before its stop is issued, so a census taken meanwhile counts the
// container as present.
//
// Janitors: the disk janitor deletes this program's stopped worker containers, the orphan
// reaper removes its containers no known worker owns after a grace period, and the offline
// marking marks workers offline whose container is gone. Every container and image this
// program makes carries its owner labels; the janitors select by the owner label alone, so a
// container or image without it (a user's own, of whatever image) is never touched. Where
// they are stricter than the plain rules:
// - a removal of the reaper counts only when it succeeded; a failed one keeps its clock;
// - reaper passes run one at a time: an unforced pass during another returns at once, a
//   forced one waits for it and then runs, so no pass overwrites another's clocks.
//
// Spawn staging (SpawnStaging.cpp): the folders boxes get their caches and staged inputs
// under, the binding of a new box to its session and the lease on that session's workspace,
// the knowledge pages and the workflow file copied into a box's folders, and the memory text
// a worker starts with (this service is the runtime's memory context). Every write into a
// folder a box can write to goes through `BoxFolder`, and every folder built from a name must
// be a direct child of its root, or nothing is staged.

#include "QuillmarCompanion/Runtime/Ports/IApprovalFacts.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IEngineProviders.h"
#include "QuillmarCompanion/Runtime/Ports/ICurationMemory.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStaging.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStores.h"
#include "QuillmarCompanion/Runtime/Ports/LaunchRecords.h"
#include "QuillmarCompanion/Runtime/Ports/IMemoryContext.h"
#include "QuillmarCompanion/Runtime/Ports/IParkedBoxes.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkspaceLeases.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxJanitors.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisedBoxes.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Workspaces/MemberWorkspace.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "adapters/Sandbox/ContainerEngineStatus.h"
#include "adapters/Sandbox/ContainerRunSpec.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/WorkerPlacement.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::sandbox {
struct ContainerRuntimeProvider;
}

namespace quillmar::sandboxrules {
class ImageBakeCoordinator;
struct DerivedRecipeImage;
class RecipeInstallManifest;
}

namespace quillmar::runtime {

class BoxFolder;
class IFleet;
class IGateways;
class ISandboxGateways;
class ISolutionNames;
class IBoxSupervision;
class ILaunchNotes;
class RuntimeStores;
struct SandboxSpawnPorts;
struct SandboxSpawnRun;

// Wakes the callers that wait for a run of the sandbox service to end (a start when needed,
// a flip of the switch). Shared with them, so that a wait ends also once the service is gone.
class SandboxWakeups final : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

// The user-defaults key of the idle time, in seconds, after which a container is parked.
inline constexpr QStringView kContainerIdleTTLKey = u"companion.containerIdleTTLSeconds";

class SandboxService final : public QObject, public IMemoryContext, public IWorkspaceLeases, public ISandboxSpawn,
                             public IParkedBoxes, public IEngineProviders, public ISupervisedBoxes {
    Q_OBJECT
public:
    // The engine commands' own limit for the running probe.
    static constexpr std::chrono::milliseconds kProbeLimit{10000};

    struct Deps {
        // Runs the engines' programs; the live runner unless a test gives another.
        process::CommandRunner runner = process::CommandRunner::live();
        // Searched for the engines' programs before the command lookup; none: the default folders.
        std::optional<QStringList> searchFolders;
        // The clock and the settings (none: the idle-park sweep does nothing and the
        // sandboxed-runtimes switch reads off), the workers and the approvals that wait for the user.
        std::optional<ServiceBasics> basics = std::nullopt;
        LateBound<IFleet> fleet{QStringLiteral("SandboxService.fleet")};
        LateBound<IApprovalFacts> approvals{QStringLiteral("SandboxService.approvals")};
        // The phones told of each refresh, the status line, and the ingest gateway and egress
        // proxy the switch restarts.
        LateBound<IBroadcaster> broadcaster{QStringLiteral("SandboxService.broadcaster")};
        LateBound<IStatusLine> status{QStringLiteral("SandboxService.status")};
        LateBound<ISandboxGateways> gateways{QStringLiteral("SandboxService.gateways")};
        // This computer's device identifier, the owner label of its containers and images.
        LateBound<IIdentity> identity{QStringLiteral("SandboxService.identity")};
        // The containers of workers removed moments ago, whose tear-down runs.
        LateBound<IBoxSupervision> supervision{QStringLiteral("SandboxService.supervision")};
        // The base of the agent image version files and the staging folders (empty: the
        // temporary folder) and of the session workspaces (empty: none are leased).
        QString applicationSupport;
        // How long an engine is given to say whether it runs.
        std::chrono::milliseconds probeLimit = kProbeLimit;
        // Spawn staging: the session manager, the launch notes (session hints, inbox names,
        // held workspaces), the solutions' names and knowledge folders, the knowledge copies
        // and the curated memory.
        LateBound<RuntimeStores> stores{QStringLiteral("SandboxService.stores")};
        LateBound<ILaunchNotes> launch{QStringLiteral("SandboxService.launch")};
        LateBound<ISolutionNames> knowledge{QStringLiteral("SandboxService.knowledge")};
        LateBound<IKnowledgeStores> knowledgeStores{QStringLiteral("SandboxService.knowledgeStores")};
        LateBound<IKnowledgeStaging> knowledgeStaging{QStringLiteral("SandboxService.knowledgeStaging")};
        LateBound<ICurationMemory> curation{QStringLiteral("SandboxService.curation")};
        // The session a launcher left for a worker name (the name itself, unchanged); none
        // when no launcher did.
        std::function<std::optional<WorkSessionID>(const QString& name)> pendingSession;
        // Replaces the search for the worker-image build context (tests).
        std::optional<QString> agentBuildContext;
        // Image builds (SandboxImages.cpp): the free space that decides whether a build may
        // run (none: `HostResources::availableDiskCapacity`), the folder the derived build
        // contexts are staged under (none: `paths::privateTemporaryFolder()`), and the
        // gateways whose ingest token a refused spawn gives back.
        std::function<std::optional<qint64>()> freeSpace;
        std::optional<QString> derivedImagesBase;
        LateBound<IGateways> ingestTokens{QStringLiteral("SandboxService.ingestTokens")};
        // The sandboxed spawn's environment and launch-note steps and its boot watchdog
        // (SandboxSpawn.h); none: the environment has no catalog, vault or profiles, and no
        // watchdog runs.
        std::shared_ptr<SandboxSpawnPorts> spawnPorts = nullptr;
        // The ingest gateway's main token a spawn needs before it starts (none: the gateway
        // service's own).
        std::function<QString()> ingestMainToken = {};
    };

    // The user-defaults key of the sandboxed-runtimes switch.
    static constexpr QStringView kSandboxRuntimesEnabledKey = u"companion.sandboxRuntimesEnabled";

    // How long a woken container is given to come up before its worker is handed work.
    static constexpr std::chrono::seconds kWakeSettle{2};

    explicit SandboxService(Deps deps, QObject* parent = nullptr);
    ~SandboxService() override;

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The engine used for sandboxed workers: Apple Container when installed, else the
    // Docker family; none until detected or when nothing is installed.
    [[nodiscard]] const std::optional<sandbox::ContainerEngineStatus>& containerEngine() const override
    {
        return m_containerEngine.get();
    }
    // The Docker-family engine; none when absent.
    [[nodiscard]] const std::optional<sandbox::ContainerEngineStatus>& dockerEngine() const { return m_dockerEngine.get(); }
    [[nodiscard]] const std::optional<bool>& containerEngineRunning() const { return m_containerEngineRunning.get(); }
    [[nodiscard]] const std::optional<bool>& dockerEngineRunning() const { return m_dockerEngineRunning.get(); }
    // Either setter makes the picture known: a start no longer detects the engines first.
    void setContainerEngine(std::optional<sandbox::ContainerEngineStatus> status)
    {
        m_enginesKnown = true;
        m_containerEngine.set(std::move(status));
    }
    void setDockerEngine(std::optional<sandbox::ContainerEngineStatus> status)
    {
        m_enginesKnown = true;
        m_dockerEngine.set(std::move(status));
    }
    // An equal value (two absent ones included) is stored without an announcement.
    void setContainerEngineRunning(std::optional<bool> running) { m_containerEngineRunning.set(running); }
    void setDockerEngineRunning(std::optional<bool> running) { m_dockerEngineRunning.set(running); }

    // The status to use for an engine kind: for Docker or Colima the Docker-family engine when
    // one is known, else (and for Apple Container) the container engine; none when neither.
    [[nodiscard]] std::optional<sandbox::ContainerEngineStatus> engineProvider(sandbox::ContainerEngine kind) const override;

    // Detection and probing: the engines found, then whether each runs (one engine is not
    // asked twice), the picture written at once and the runtime status sent to every paired
    // device. A refresh begun before the last applied write changes nothing and sends nothing.
    // Never throws.
    QCoro::Task<void> refreshContainerEngines();
    // A refresh when no picture was written yet (a start asked for before the start-up's own
    // detection ended), so such a start is not told that no engine is installed. Never throws.
    QCoro::Task<void> detectEnginesIfUnknown();
    // The Runtimes panel's button: the engine started or stopped, the outcome on the status
    // line ("No container engine installed." for a start without an engine, "<engine> is
    // managed externally." for the Docker family, which is never started here), then a
    // refresh. A stop without an engine does nothing. Neither throws.
    QCoro::Task<void> startContainerEngine();
    QCoro::Task<void> stopContainerEngine();
    // With sandboxes on, the engine started when it does not answer that it runs; a failed
    // start after which it still does not run says so on the status line. Never throws.
    QCoro::Task<void> startContainerEngineIfNeeded();
    // The switch stored, then the ingest gateway stopped and made again, then the egress proxy
    // (every worker's proxy token dropped), each listening by the bind rule of the gateway
    // service. Never throws.
    QCoro::Task<void> setSandboxRuntimesEnabled(bool enabled);
    // Apple Container is the engine and a Docker-family engine is known beside it; never on
    // this system, where Apple Container is not detected.
    [[nodiscard]] bool hasDockerBesideAppleContainer() const;

    // What the placement rules judge, from the engine picture, the switch (read afresh on
    // each call) and the ingest gateway: ready when it has an address for boxes and a token
    // that is not blank.
    [[nodiscard]] PlacementFacts placementFacts() const;

    // Containers stopped while idle; the census counts them as present.
    [[nodiscard]] const QSet<QString>& parkedContainers() const { return m_parked.get(); }
    void addParkedContainer(const QString& name);
    // Removing a name not parked changes nothing and announces nothing.
    void removeParkedContainer(const QString& name) override;

    // The boxes whose creation is under way, by name, with their engine.
    [[nodiscard]] QHash<QString, sandbox::ContainerEngine>& pendingSandboxNames() { return m_pendingSandboxNames; }
    // A pending box given up for never reporting back: its name let go, the status line saying
    // so, and the case its spawn made gone when nothing joined it, else failed, as a box refused
    // before it ran leaves it; whether that case went or was failed.
    bool abandonPendingBox(const QString& name);

    // The box of the case while it is being started: from its launch until its worker
    // registers, whether its container is made yet or not; none otherwise.
    [[nodiscard]] std::optional<QString> startingBoxOf(const WorkSessionID& session) const;
    // Stops the start of the case's box, from any road that shows the case. A start that has
    // not made its container yet is cancelled as closing the start sheet cancels it (it refuses
    // itself before the container runs); a container made for a worker that has not registered
    // yet loses its ingest token first, so that it never registers, and is then removed, the
    // case let go as a refused start leaves it. False when the case's box is not being started.
    QCoro::Task<bool> cancelBoxLaunch(WorkSessionID session);

    // One listing per known engine; an engine that fails or does not answer in `probeLimit`
    // leaves its workers unchecked (`kCensusProbeLimit` by default). Never throws.
    QCoro::Task<ContainerCensus> containerCensus(std::chrono::milliseconds probeLimit = kCensusProbeLimit) override;

    // --- Providers and labels.
    // One provider per known engine: the container engine, then the Docker-family engine
    // unless it is the same engine and program. Runs no command.
    [[nodiscard]] QList<sandbox::ContainerRuntimeProvider> containerRuntimeProviders() const;
    static constexpr QStringView kOwnerLabel = u"io.quillmar.owner";
    static constexpr QStringView kKindLabel = u"io.quillmar.kind";
    enum class OwnedKind { worker, image };
    // The labels every container ("worker") or image ("image") this program makes carries.
    [[nodiscard]] sandbox::ContainerLabels ownerLabels(OwnedKind kind) const;
    // The selection of this program's own containers and images: the owner label alone. Its
    // value is this computer's device id as the first start that had one saw it, kept in
    // "Quillmar/box-owner" below the application-support folder (it is no secret): a start
    // whose identity is its own (no keyring) still finds the boxes an earlier start made.
    [[nodiscard]] sandbox::ContainerLabels ownerSelection() const;
    static constexpr QStringView kOwnerFile = u"Quillmar/box-owner";
    // Where the version of the agent image last built for the engine is kept: below the
    // application-support folder (the temporary folder when there is none)
    // "Quillmar/agent-image-version", with "-" and the engine's raw value for every engine
    // but Apple Container.
    [[nodiscard]] QString agentImageVersionFile(sandbox::ContainerEngine engine) const;
    // The worker-image build context folder: the one the deps name when set; else the installed
    // resource folder ("<prefix>/share/quillmar/build-context") when it holds the agent
    // Dockerfile; else the first of this program's folder and up to 10 of its parents that
    // holds it (a build tree inside the source tree); none otherwise.
    static constexpr QStringView kAgentDockerfile = u"containers/agent-shim/Dockerfile";
    [[nodiscard]] std::optional<QString> agentBuildContext() const;
    // The search itself, from a resource folder and the folder the parent search starts at.
    [[nodiscard]] static std::optional<QString> findAgentBuildContext(const QString& resourceFolder, const QString& start);

    // --- Janitors. None throws; each returns at once without a known engine.
    static constexpr std::chrono::seconds kDiskJanitorSpacing{600};
    static constexpr std::chrono::seconds kOrphanGrace{900};
    // The disk janitor: unless forced, runs only more than `kDiskJanitorSpacing` after the
    // last pass. Deletes this program's stopped containers (exited, or never started) that are
    // neither parked nor being created: a spawn's box is listed as created until its start.
    QCoro::Task<void> reclaimStoppedContainers(ISandboxJanitors::Sweep sweep);
    // The orphan reaper: this program's containers that no known worker owns and that are not
    // being created, parked or torn down are removed once unowned for `kOrphanGrace` (at once
    // when forced).
    QCoro::Task<void> reapOrphanContainers(ISandboxJanitors::Sweep sweep);
    // Marks offline, in one registry change sent to the phones, the unfinished workers whose
    // container the census finds neither running nor protected.
    QCoro::Task<void> markContainerlessWorkersOffline();
    // The start-up pass: the disk janitor forced, the reaper not forced, the offline marking.
    QCoro::Task<void> runSandboxJanitors();
    // The quit: every running box this program started for a worker on this computer is
    // stopped, all at once, as the program's own stop ends its native workers; the disk
    // janitor removes them at the next start. A box whose stop fails is logged and left.
    QCoro::Task<void> stopBoxesAtQuit();
    // When the disk janitor last ran; the distant past before its first pass.
    [[nodiscard]] Date lastSandboxReclaimAt() const { return m_lastReclaimAt.get(); }
    // Each unowned container with the time the reaper first found it so.
    [[nodiscard]] const QHash<QString, Date>& unownedContainersSince() const { return m_unownedSince.get(); }

    // One pass of the idle-park loop: each idle local-container worker past the time to live
    // has its container stopped, one at a time. Never throws.
    QCoro::Task<void> sweepIdleContainers();
    // Starts the worker's container again when it is parked, then gives it `kWakeSettle`;
    // returns at once when it is not parked. Never throws.
    QCoro::Task<void> wakeIfParked(WorkerID worker) override;
    // Whether the worker's box still exists: false without a "containerName"; true for a box
    // that is not a local container; for a local one, true when no engine answered the
    // census or the census finds the name running, parked or being created. Never throws.
    QCoro::Task<bool> isBoxAlive(Worker worker) override;
    // The engine status for a worker's placement, usable (engine and program known), or none
    // when the worker runs in no local container or no usable status is known.
    [[nodiscard]] std::optional<sandbox::ContainerEngineStatus> engineForPlacement(
        const std::optional<QString>& backend) const override;

    // --- Spawn staging (SpawnStaging.cpp). Main thread; none throws.
    // How long a box's workspace lease lasts between renewals.
    static constexpr double kWorkspaceLeaseTTL = 900;
    // Application Support (the temporary folder when there is none) + "Quillmar/Cache" and
    // + "Quillmar/Automation/staging". Neither is created here.
    [[nodiscard]] QString workerCacheRoot() const;
    [[nodiscard]] QString stagingRoot() const;
    // The staging root + "workflow-" + the session's upper-case UUID + "__brief".
    [[nodiscard]] QString workflowBriefFolder(const WorkSessionID& sessionID) const;
    // The solution's folder in the knowledge store; none for an empty id or without a store.
    [[nodiscard]] std::optional<QString> solutionProjectFolder(const QString& solutionID);
    // The session a new box joins: the one a launcher left for the name while the manager
    // knows it, else an ad-hoc session (the open one of the solution, or the one the name
    // always gives), remembered in the name's session hint. None without a session manager.
    // An ad-hoc session is remembered as made for the spawn (a failed one taken again is active
    // anew).
    QCoro::Task<std::optional<WorkSessionID>> bindSpawnSession(QString name, std::optional<QString> solutionID,
                                                               std::optional<QString> displayName);
    // The case a box's spawn made, when no worker ever joined it and it is still active: its
    // open tasks and itself failed with `reason`, so it asks for attention instead of reading
    // as running. A launcher's own session is left as it is.
    bool failUnstartedCase(const QString& name, const QString& reason);
    // The case of a box refused before it ran: gone when this start made it and nothing joined
    // it (the start's caller says why, and its next try makes it again); otherwise failed as
    // above. True when the cases changed.
    bool dropUnstartedCase(const QString& name, const QString& reason);
    // Drops the name's session hint when it names `id`.
    void forgetSessionHint(const QString& name, const WorkSessionID& id);
    // The session's durable workspace leased to the box `name`, with the live holders read
    // from the container census; recorded in the held workspaces. None for a crew member's
    // own tree, without a session, Application Support or session manager, for a session the
    // manager does not know, and when another live holder keeps the lease.
    QCoro::Task<std::optional<workspaces::SessionWorkspace>> leaseSandboxWorkspace(
        std::optional<workspaces::MemberWorkspace::Realization> member, std::optional<WorkSessionID> sessionID,
        QString name);
    // The other solutions the box also knows: the spawn's "knowledge.alsoKnows", then the
    // session's, each cleaned, then the whole cleaned again without `solutionID`; at most five.
    QCoro::Task<QStringList> sharedKnowledgeSolutions(std::optional<StringMap> spawnMetadata,
                                                      std::optional<WorkSessionID> sessionID,
                                                      std::optional<QString> solutionID);
    // Copies the named knowledge base (else the worker's solution) into the staging folder's
    // "knowledge" when the base was named or the staged contract asks for knowledge.
    void stageSolutionKnowledge(const BoxFolder& staging, const std::optional<QString>& solutionID,
                                const std::optional<QString>& knowledgeBaseID);
    // Copies each solution's knowledge into "knowledge/shared/<slug>" and writes its README.
    void stageSharedKnowledge(const BoxFolder& staging, const QList<QPair<QString, QString>>& named);
    // Copies the session's "workflow.json" (a regular file of at most `kMaxWorkflowBytes`)
    // into the name's staging folder with the session's workflow id stamped in, and notes it
    // among the name's inbox files.
    void stageWorkflow(const QString& name);
    static constexpr qint64 kMaxWorkflowBytes = 1024 * 1024;

    // --- Worker images (SandboxImages.cpp). Main thread; none throws.
    // The build time-out of every image, and the free-space floors of base builds and recipe
    // bakes and of the largest packs, in bytes.
    static constexpr double kImageBuildTimeout = 1800;
    static constexpr qint64 kImageFreeSpaceFloor = 4'000'000'000;
    // The floor of a pack image: 60 GB for "math", 30 GB for "docs" and "transcribe", else 4 GB.
    [[nodiscard]] static qint64 packFreeSpaceFloor(const QString& image);
    // A version or stamp file longer than this reads as no value.
    static constexpr qint64 kImageRecordMaxBytes = 4096;
    // Ends a sandboxed spawn at `stage`: the name's pending box, display name and launch hint
    // forgotten, its ingest token released, the refusal logged with the status line. False.
    bool refuseSandboxedSpawn(const QString& name, const QString& stage);
    // The readiness waits: one build per engine, kind and subject however many launches wait
    // for it; a launch whose `cancellation` fires stops waiting (false, with its status line)
    // while the build goes on. The recipe wait's false means the box installs at boot.
    QCoro::Task<bool> awaitBaseImage(QString image, sandbox::ContainerRuntimeProvider provider,
                                     async::CancellationToken cancellation = {});
    QCoro::Task<bool> awaitPackImage(QString image, QString dockerfile, sandbox::ContainerRuntimeProvider provider,
                                     async::CancellationToken cancellation = {});
    QCoro::Task<bool> awaitRecipeImage(sandboxrules::DerivedRecipeImage derived,
                                       sandbox::ContainerRuntimeProvider provider,
                                       async::CancellationToken cancellation = {});
    // The build context's "containers/agent-" + tag + "/Dockerfile" of a pack image, when the
    // tag is letters, digits, "-" and "_" and the file exists; none otherwise.
    [[nodiscard]] std::optional<QString> packDockerfile(const QString& image) const;
    // The work behind the waits.
    QCoro::Task<bool> ensureAgentImage(QString image, sandbox::ContainerRuntimeProvider provider);
    QCoro::Task<bool> ensurePackImage(QString image, QString dockerfile, sandbox::ContainerRuntimeProvider provider);
    QCoro::Task<bool> bakeRecipeImage(sandboxrules::DerivedRecipeImage derived,
                                      sandbox::ContainerRuntimeProvider provider);
    void markAgentImageEnsured(std::optional<sandbox::ContainerEngine> engine);
    // The version the engine's base image was last built from; none when the file is missing,
    // empty, a link, not a regular file or over `kImageRecordMaxBytes`. Without an engine the
    // file of Apple Container (no suffix) is used.
    [[nodiscard]] std::optional<QString> readAgentImageVersion(std::optional<sandbox::ContainerEngine> engine) const;
    bool writeAgentImageVersion(std::optional<sandbox::ContainerEngine> engine, const QString& version);
    // Application Support (else the temporary folder) + "Quillmar/derived-image-" + the cleaned
    // tag + "-docker" or "-colima" (nothing for Apple Container or no engine).
    [[nodiscard]] QString bakeStampFile(const QString& tag, std::optional<sandbox::ContainerEngine> engine) const;
    [[nodiscard]] std::optional<QString> readBakeStamp(const QString& tag,
                                                       std::optional<sandbox::ContainerEngine> engine) const;
    bool writeBakeStamp(const QString& tag, std::optional<sandbox::ContainerEngine> engine, const QString& stamp);
    // The derived image's Dockerfile written afresh (never through a link) into the private
    // temporary folder + "derived-images/" + the tag piece; its path, or none.
    [[nodiscard]] std::optional<QString> stageDerivedBuildContext(const sandboxrules::DerivedRecipeImage& derived) const;
    // The hosts a pack build or a recipe bake may reach through the egress proxy: the base
    // image's apt sources (deb.debian.org, deb.nodesource.com) for Debian packages and
    // toolchains (and the Chromium of a playwright entry), pypi.org and
    // files.pythonhosted.org for pip, registry.npmjs.org for npm; a pack build (no manifest)
    // all of them.
    [[nodiscard]] static QStringList imageBuildHosts(const sandboxrules::RecipeInstallManifest* manifest);
    // Ends one running build; the phones are told at every end, from a later turn.
    void finishImageBuild();
    [[nodiscard]] sandboxrules::ImageBakeCoordinator& imageBakes();
    [[nodiscard]] const QSet<sandbox::ContainerEngine>& didEnsureAgentImage() const { return m_didEnsureAgentImage; }
    // True while at least one image build runs.
    [[nodiscard]] bool agentImageBuildInProgress() const { return m_runningImageBuilds > 0; }

    // --- The sandboxed spawn (SandboxSpawn.cpp, SandboxSpawnStart.cpp). Main thread; none throws.
    // How long a running state of the engine picture stands in for the spawn's engine check.
    static constexpr std::chrono::seconds kEngineCheckReuse{30};
    // The longest worker name a box is given (its container and host name).
    static constexpr qsizetype kMaxSpawnNameLength = 64;
    // ISandboxSpawn. A name no engine takes as a container name, and a name whose spawn is
    // still pending, are refused before any state is written.
    [[nodiscard]] QSet<QString> deterministicSpawnNames() const override { return m_deterministicSpawnNames; }
    [[nodiscard]] QCoro::Task<bool> spawnSandboxedWorker(SandboxedSpawn spawn) override;
    [[nodiscard]] QCoro::Task<bool> spawnFromRecipe(RecipeSpawn spawn) override;
    [[nodiscard]] QCoro::Task<PackImageState> packImageState(QString image, sandbox::ContainerEngine engine) override;
    [[nodiscard]] QCoro::Task<bool> buildPackImage(QString image, sandbox::ContainerEngine engine) override;
    [[nodiscard]] std::optional<QString> packImageBuildCommand(const QString& image,
                                                               sandbox::ContainerEngine engine) const override;
    // The engine was seen running now (a refresh's probe or a spawn's check).
    void noteEngineRunning(const sandbox::ContainerEngineStatus& engine);

    // --- A box's agent and the keys stored since its box started (SandboxSpawnStart.cpp).
    // Whether the worker runs in a local box this service started, whose agent can be started
    // again in that box with the keys stored now.
    [[nodiscard]] bool startsAgainWithSavedKeys(const WorkerID& worker) const;
    // When a key was saved, changed or removed in the keyring since the worker's local box
    // started, hands the box the agent keys stored now over its ingest channel, as a switch of
    // agents hands them over, and has it stop its agent, which its next prompt starts again
    // with them: the same box, worker and case. True when the keys went out; false when nothing
    // changed, the worker runs in no local box of this service, or its box cannot be reached.
    QCoro::Task<bool> restartIfKeysChanged(WorkerID worker);

    // IMemoryContext.
    QCoro::Task<std::optional<QString>> workerMemoryContext(std::optional<QString> solutionID,
                                                            std::optional<WorkSessionID> sessionID) override;
    QCoro::Task<QList<QPair<QString, QString>>> solutionDisplayNames(QStringList ids) override;
    // IWorkspaceLeases: a sandbox terminal's lease, recorded for its container and worker.
    QCoro::Task<std::optional<workspaces::SessionWorkspace>> leaseWorkspace(WorkSessionID sessionID, QString holder,
                                                                            std::optional<WorkerID> worker) override;

Q_SIGNALS:
    void enginesChanged();
    void parkedContainersChanged();
    // `lastSandboxReclaimAt` or `unownedContainersSince` changed.
    void janitorStateChanged();
    // A build asked for by `buildPackImage` began or ended.
    void packImageBuildsChanged();
    // A box began or ended being started.
    void startingBoxesChanged();

private:
    // The owner label's value (`ownerSelection`), read or written once.
    [[nodiscard]] QString ownerID() const;
    mutable std::optional<QString> m_ownerID;
    // The time to live when it is a finite positive number of seconds; none turns parking off.
    [[nodiscard]] std::optional<double> idleTimeToLive() const;
    [[nodiscard]] QSet<QString> protectedContainerNames() const;
    [[nodiscard]] bool sandboxesEnabled() const;
    // The runner for detection and the running probe: each run stopped at `probeLimit`, which
    // then fails it (an unknown answer); status checks of one engine that overlap share one run.
    [[nodiscard]] process::CommandRunner probeRunner() const;
    // The number the next write of the picture is judged by, and whether the work numbered
    // `ticket` may write now (false: newer work wrote first; logged).
    [[nodiscard]] quint64 takePictureTicket() { return ++m_pictureTickets; }
    [[nodiscard]] bool mayWritePicture(quint64 ticket, const QString& what);
    void setEngineStatusLine(QString line);
    QCoro::Task<void> startEngineOnce();
    QCoro::Task<void> applySandboxSwitch(bool enabled);
    QCoro::Task<void> reapOnce(bool force);
    [[nodiscard]] Date now() const;
    // The base the staging folders hang from: Application Support, else the temporary folder.
    [[nodiscard]] QString stagingBase() const;
    // The lease for `holder` over the census's live holders; none as for `leaseWorkspace`.
    QCoro::Task<std::optional<workspaces::SessionWorkspace>> leaseForHolder(WorkSessionID sessionID, QString holder);
    void setStagingStatus(const QString& line);
    // Counts a build as running and, when it is the first, tells the phones and waits for it.
    QCoro::Task<void> beginImageBuild();
    QCoro::Task<void> broadcastImageBuildState();
    [[nodiscard]] std::optional<qint64> imageFreeSpace() const;
    void setImageStatus(const QString& line);
    // A pack build or recipe bake that downloads: held to the egress proxy with `hosts` on
    // its allow list where the engine can build that way (Podman, and Docker where its boxes
    // reach the proxy: `buildProxyHostAddress`), else on the engine's own network. None when it
    // built; else the failure's text, naming the hosts the proxy refused it first.
    QCoro::Task<std::optional<QString>> buildDownloadingImage(sandbox::ContainerRuntimeProvider provider, QString tag,
                                                              QString context, QString dockerfile, QStringList hosts);
    // The address a build held to the egress proxy reaches it at: Podman's box host address;
    // for Docker's held builds the sandbox host address, where the proxy listens, unless that
    // is this computer's loopback (which no Docker box reaches). None where a build cannot be
    // held to the proxy.
    [[nodiscard]] std::optional<QString> buildProxyHostAddress(const sandbox::ContainerRuntimeProvider& provider) const;
    // ", outside the egress policy" words of the first-build status where the engine builds
    // on its own network; empty where its builds go through the egress proxy.
    [[nodiscard]] QString buildNetworkClause(const sandbox::ContainerRuntimeProvider& provider) const;
    // The sandboxed spawn's halves: the staging up to the engine check, then the image step
    // and the start; and whether the engine picture saw the engine running lately.
    QCoro::Task<bool> stageSandboxedWorker(std::shared_ptr<SandboxSpawnRun> run);
    QCoro::Task<bool> startSandboxedWorker(std::shared_ptr<SandboxSpawnRun> run);
    [[nodiscard]] bool engineRecentlyRunning(const sandbox::ContainerEngineStatus& engine) const;
    // A start that failed: the egress token released, `line` (the failure said whole) on the
    // status line, refused as below.
    QCoro::Task<bool> refuseFailedStart(std::shared_ptr<SandboxSpawnRun> run, QString line);
    // A refusal before the container runs: the workspace lease the staging took and the
    // name's hold on its session are let go at once, then `refuseSandboxedSpawn`, and the case
    // the spawn made removed or failed with the status line (`dropUnstartedCase`), the fleet's
    // cases read again so the window shows it.
    QCoro::Task<bool> refuseBeforeStart(std::shared_ptr<SandboxSpawnRun> run, QString stage);
    // A launch its caller cancelled: refused at "container start (launch cancelled)".
    QCoro::Task<bool> refuseCancelledStart(std::shared_ptr<SandboxSpawnRun> run);
    // The earlier box of the run's name, which this one replaces: its tokens refused at the
    // ingest gateway (which ends the session they registered) and its container removed.
    QCoro::Task<void> endEarlierBox(std::shared_ptr<SandboxSpawnRun> run);
    // A box whose launch was cancelled after its container was made: its tokens let go (so that
    // its worker never registers), the start refused as a cancelled one, and its container removed.
    QCoro::Task<void> removeCancelledBox(QString name, std::shared_ptr<SandboxSpawnRun> run);

    // What a box's agent keys were read from at its start: its agent, backend and the
    // caller's extra entries without their key variables (read again), the key variables it
    // was given, and `ILaunchNotes::storedKeysPrint` read before its environment was made.
    struct BoxKeys {
        QString runtime;
        std::optional<QString> backend;
        AgentEnvironment extra;
        QStringList given;
        QByteArray print;
    };
    // The key variables a box of the agent and backend is handed.
    [[nodiscard]] static QStringList boxKeyVariables(const QString& runtime, const std::optional<QString>& backend);

    Deps m_deps;
    process::CommandRunner m_probeRunner;
    std::shared_ptr<SandboxWakeups> m_wakeups = std::make_shared<SandboxWakeups>();
    quint64 m_pictureTickets = 0;
    quint64 m_pictureWritten = 0;
    bool m_startingIfNeeded = false;
    quint64 m_startsIfNeededDone = 0;
    quint64 m_switchFlipsTaken = 0;
    quint64 m_switchFlipsDone = 0;
    Tracked<std::optional<sandbox::ContainerEngineStatus>> m_containerEngine{[this] { Q_EMIT enginesChanged(); }};
    // Set by the first picture written (a refresh's or a setter's). Until then no engine is
    // known because none was looked for yet, not because none is installed.
    bool m_enginesKnown = false;
    Tracked<std::optional<sandbox::ContainerEngineStatus>> m_dockerEngine{[this] { Q_EMIT enginesChanged(); }};
    Tracked<std::optional<bool>> m_containerEngineRunning{[this] { Q_EMIT enginesChanged(); }};
    Tracked<std::optional<bool>> m_dockerEngineRunning{[this] { Q_EMIT enginesChanged(); }};
    Tracked<QSet<QString>> m_parked{[this] { Q_EMIT parkedContainersChanged(); }};
    QHash<QString, sandbox::ContainerEngine> m_pendingSandboxNames;
    // By box name, the boxes started here.
    QHash<QString, BoxKeys> m_boxKeys;
    // The ad-hoc session each pending box's spawn made, by name, and those of them that did not
    // exist before their spawn.
    QHash<QString, WorkSessionID> m_spawnMadeSessions;
    QSet<WorkSessionID> m_spawnNewSessions;
    // The box launches, by name: the one cancel of each (which the caller's cancellation also
    // fires) and its working state, kept until its worker registers or the start is refused.
    struct BoxLaunch {
        async::CancellationSource cancel;
        std::shared_ptr<SandboxSpawnRun> run;
        // Still in the spawn: its container not made yet.
        bool starting = true;
    };
    QHash<QString, BoxLaunch> m_boxLaunches;
    Tracked<Date> m_lastReclaimAt{[this] { Q_EMIT janitorStateChanged(); }, Date::distantPast()};
    Tracked<QHash<QString, Date>> m_unownedSince{[this] { Q_EMIT janitorStateChanged(); }};
    bool m_reaping = false;
    sandboxrules::ImageBakeCoordinator* m_imageBakes = nullptr;
    QSet<sandbox::ContainerEngine> m_didEnsureAgentImage;
    int m_runningImageBuilds = 0;
    // The holder boxes whose network a running build joins: never reclaimed or reaped.
    QSet<QString> m_buildHolders;
    // The coordinator keys of the pack builds `buildPackImage` runs, from its first step (the
    // engine, the base image) to its end.
    QSet<QString> m_packBuildsAsked;
    // The sandboxed spawn: the names started to run a deterministic command, and when each
    // engine (by program) was last seen running.
    QSet<QString> m_deterministicSpawnNames;
    QHash<QString, Date> m_engineSeenRunningAt;
};

// The runtime facts: the engine members from the sandbox service while it lives, every other
// member from `rest` (the later owners' facts, or their stand-in).
class ForwardedRuntimeFacts final : public IRuntimeFacts {
public:
    ForwardedRuntimeFacts(SandboxService* sandbox, std::shared_ptr<IRuntimeFacts> rest)
        : m_sandbox(sandbox), m_rest(std::move(rest))
    {
    }
    std::optional<ContainerEngineStatus> containerEngine() const override;
    std::optional<bool> containerEngineRunning() const override;
    std::optional<ContainerEngineStatus> dockerEngine() const override;
    std::optional<bool> dockerEngineRunning() const override;
    bool hasDockerBesideAppleContainer() const override;
    bool captureIngressExists() const override { return m_rest->captureIngressExists(); }
    // The sandbox service's builds while it lives, else `rest`.
    bool agentImageBuildInProgress() const override;
    bool cloudRuntimeConnected() const override { return m_rest->cloudRuntimeConnected(); }

private:
    QPointer<SandboxService> m_sandbox;
    std::shared_ptr<IRuntimeFacts> m_rest;
};

// The start-up's sandbox steps: the refresh (step 31) and the engine start when needed
// (step 32) by the sandbox service while it lives; once it is gone, nothing.
class SandboxStartupSteps final : public IStartupSandboxes {
public:
    explicit SandboxStartupSteps(SandboxService* sandbox) : m_sandbox(sandbox) {}
    QCoro::Task<void> redetectContainerEngines() override;
    QCoro::Task<void> startContainerEngine() override;
    // Start-up step 34: the sandbox service's start-up pass of the janitors.
    QCoro::Task<void> runContainerJanitors() override;
    QCoro::Task<void> stopBoxesAtQuit() override;

private:
    QPointer<SandboxService> m_sandbox;
};

// The janitors the phone's clean-up request and the turn-end chain reach: the sandbox
// service's while it lives, nothing after.
class SandboxJanitors final : public ISandboxJanitors {
public:
    explicit SandboxJanitors(SandboxService* sandbox) : m_sandbox(sandbox) {}
    QCoro::Task<void> reapOrphanContainers(Sweep sweep) override;
    QCoro::Task<void> reclaimStoppedContainers(Sweep sweep) override;
    QCoro::Task<void> markContainerlessWorkersOffline() override;

private:
    QPointer<SandboxService> m_sandbox;
};

} // namespace quillmar::runtime
