#pragma once
// The launch notes that earlier phone messages and the launch paths leave for a worker not
// started yet: the files sent with it, the session it is to join, the launch intent it is to
// start with, how it was placed, its inbox files, its job contract and its first request. Each
// map is keyed by the worker name's key (`Worker::nameSlug`), never by the name itself, which
// is peer text. Main thread only; every map announces its changes, an in-place edit once
// around the edit. A registering worker's notes become its session's state
// (`fileWorkerIntoSession`).
//
// It also composes what an agent process starts with (its environment, the git runs of its
// folder, whether its program is installed), over the credential vault, the start-up's agent
// discovery and the host environment; and it serves the phone's request for a worker in a
// folder on this Mac (`spawnLocalWorker`, in LocalWorkerRequest.cpp).

#include "QuillmarCompanion/Runtime/Support/AgentDiscovery.h"
#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Support/ContractReaders.h"
#include "QuillmarCompanion/Runtime/Launch/GitOps.h"
#include "QuillmarCompanion/Runtime/Support/LaunchHints.h"
#include "QuillmarCompanion/Runtime/Support/Placement.h"
#include "QuillmarCompanion/Runtime/Ports/RegistrationNotes.h"
#include "QuillmarCompanion/Runtime/Support/WorkerBase.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IHandoffLaunch.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/ILaunchEnvironment.h"
#include "QuillmarCompanion/Runtime/Ports/IInstallEvals.h"
#include "QuillmarCompanion/Runtime/Ports/ILaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/ISkillCatalog.h"
#include "QuillmarCompanion/Runtime/Ports/IPendingLaunchNotes.h"
#include "QuillmarCompanion/Runtime/Ports/ISpawnLaunch.h"
#include "QuillmarCompanion/Runtime/Ports/ITaskRelease.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerMessaging.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "adapters/ACP/ACPAgentProfile.h"

#include "models/Catalog/MCPServerResolution.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/ExecutionSummary.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Sessions/SpawnAttachment.h"
#include "models/Skills/Skill.h"
#include "models/Workers/AgentProvider.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <map>

namespace quillmar {
struct AgentOption;
struct SessionPlan;
struct Worker;
}
namespace quillmar::adapters {
class AgentAdapter;
class HostEnvironment;
}
namespace quillmar::async {
class LaunchedTasks;
class ClockTimer;
}

namespace quillmar::runtime {

class IAgentDiscovery;
class IBuiltInSkills;
class IGateways;
class IRemoteSpawn;
class ICloudServers;
class ISandboxSpawn;
class ISkillPackCenter;
class IWorkerTerminals;
class NativeStarts;
class RuntimeStores;
class IStatusLine;

// The user-defaults key of the most bytes all buffered attachments and the declared sizes of
// transfers under way may take together.
inline constexpr QStringView kMaxBufferedAttachmentBytesKey = u"companion.maxBufferedAttachmentBytes";
inline constexpr qint64 kDefaultMaxBufferedAttachmentBytes = qint64(100) * 1024 * 1024;

// What a native start asks the launch to create: the adapter of `provider` (for `acp`, with
// the preset or none), its extra environment where the adapter takes one, and the MCP servers
// admitted for the worker where the adapter takes them. The approval and chat callbacks are
// installed by the attach step.
struct AdapterRecipe {
    AgentProvider provider = AgentProvider::claudeCode;
    std::optional<acp::ACPAgentProfile> profile = std::nullopt;
    AgentEnvironment environment = {};
    QList<MCPServerLaunch> admittedMCPServers = {};
};

// One attachment transfer being received.
struct PartialAttachment {
    // The worker name and the file name as sent.
    QString workerName;
    QString name;
    qint64 totalBytes = 0;
    QByteArray data;

    QUILLMAR_RECORD_FIELDS(PartialAttachment, workerName, name, totalBytes, data)
};

class LaunchService final : public QObject,
                            public ILaunchAttachments,
                            public ISpawnLaunch,
                            public IPendingLaunchNotes,
                            public ILaunchEnvironment,
                            public IHandoffLaunch,
                            public ILaunchNotes,
                            public ISkillCatalog {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kTransferExpiry{300};
    static constexpr std::chrono::seconds kAttachmentExpiry{180};

    using PartialsByTransfer = QHash<QUuid, PartialAttachment>;
    using AttachmentsByName = QHash<QString, QList<SpawnAttachment>>;
    using SessionHintsByName = QHash<QString, PendingSessionHint>;
    using LaunchHintsByName = QHash<QString, LaunchIntent>;
    using ExecutionsByName = QHash<QString, ExecutionSummary>;
    using InboxNamesByName = QHash<QString, QStringList>;
    using NativeContractsByName = QHash<QString, QByteArray>;
    using IntentsByName = QHash<QString, QString>;

    struct Deps {
        ServiceBasics basics;
        LateBound<ICredentialVault> vault{QStringLiteral("LaunchService.vault")};
        // The start-up's dispatch to each adapter's discovery.
        LateBound<IAgentDiscovery> agents{QStringLiteral("LaunchService.agents")};
        // Empty: the application's own.
        std::shared_ptr<adapters::HostEnvironment> host = nullptr;
        // Empty: the settings' git program, run by the live command runner.
        std::shared_ptr<GitOps> git = nullptr;
        // The launch roads of an owner not given above (install checks, remote spawns, cloud
        // servers): empty, the absent stand-in, which the program never uses, as it gives
        // every owner.
        std::shared_ptr<ISpawnLaunch> otherPaths = nullptr;
        // The install checks a phone asks for (none: `otherPaths`).
        std::shared_ptr<IInstallEvals> installEvals = nullptr;
        // What filing a registered worker into its session reads and calls: the Application
        // Support folder (empty: the system lists none, so no staged plan and no workspace),
        // the session manager and catalog, this Mac's device id, the chats, the scheduled
        // tasks waiting for a worker and where their release is launched.
        QString applicationSupport = {};
        LateBound<RuntimeStores> stores{QStringLiteral("LaunchService.stores")};
        LateBound<IIdentity> identity{QStringLiteral("LaunchService.identity")};
        LateBound<IWorkerMessaging> messaging{QStringLiteral("LaunchService.messaging")};
        LateBound<ITaskRelease> taskRelease{QStringLiteral("LaunchService.taskRelease")};
        LateBound<async::LaunchedTasks> tasks{QStringLiteral("LaunchService.tasks")};
        // What the phone's local worker request reaches: the direct start in a folder, the
        // status line, the bridge endpoint of a worker, the terminal workers and the skills
        // of installed packs.
        LateBound<NativeStarts> nativeStarts{QStringLiteral("LaunchService.nativeStarts")};
        LateBound<IStatusLine> status{QStringLiteral("LaunchService.status")};
        LateBound<IGateways> gateways{QStringLiteral("LaunchService.gateways")};
        LateBound<IWorkerTerminals> terminals{QStringLiteral("LaunchService.terminals")};
        LateBound<ISkillPackCenter> skillPacks{QStringLiteral("LaunchService.skillPacks")};
        // The skills this application ships (empty: none).
        std::shared_ptr<IBuiltInSkills> builtInSkills = nullptr;
        // What placement reads and where a phone's worker is started (empty: the stand-ins:
        // no engine, no host, no remote or sandboxed start).
        std::shared_ptr<IRuntimeFacts> runtimeFacts = nullptr;
        std::shared_ptr<IRuntimeHosts> runtimeHosts = nullptr;
        std::shared_ptr<IRemoteSpawn> remoteSpawn = nullptr;
        std::shared_ptr<ISandboxSpawn> sandboxSpawn = nullptr;
        // The creation of a cloud box for a phone's worker (empty: the other paths').
        std::shared_ptr<ICloudServers> cloudServers = nullptr;
    };

    // The user-defaults key of the folder on-Mac workers get their folders under.
    static constexpr QStringView kNativeWorkspaceBaseKey = kNativeWorkspaceBaseSetting;

    explicit LaunchService(Deps deps, QObject* parent = nullptr);
    ~LaunchService() override;

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    [[nodiscard]] GitOps& git() const { return *m_git; }

    // Binds the ports of the local worker request in one step.
    void bindLocalWorkerPorts(NativeStarts& starts, IStatusLine& status, std::shared_ptr<IGateways> gateways,
                              std::shared_ptr<IWorkerTerminals> terminals, std::shared_ptr<ISkillPackCenter> skillPacks);
    // The folder under which on-Mac workers get their own folders: the stored
    // `kNativeWorkspaceBaseKey` when it is not blank (spaces and tabs; a line feed counts),
    // with a leading "~" expanded, else <home>/Quillmar. Nothing is created.
    [[nodiscard]] QString nativeWorkspaceBase() const;

    // The host environment, the stored keys and `extra`, composed.
    [[nodiscard]] QCoro::Task<AgentEnvironment> workerLaunchEnvironment(AgentEnvironment extra = {}) override;
    [[nodiscard]] std::optional<QString> keyringTrouble() const override;
    // A keyed digest of the stored keys a worker receives, as the keyring holds them now: two
    // reads give the same digest only when no key was saved, changed or removed in between.
    // The key of the digest is this process's own, so the digest says nothing of the keys.
    [[nodiscard]] QCoro::Task<QByteArray> storedKeysPrint() override;
    // The same digest over the stored values of `variables` alone, so a key saved for another
    // agent leaves it as it was.
    [[nodiscard]] QCoro::Task<QByteArray> storedKeysPrintOf(QStringList variables);
    // The extras every agent process of `kind` gets (with the user's git identity).
    [[nodiscard]] QCoro::Task<AgentEnvironment> agentSpawnEnvironment(QString kind) override;
    // `environment` with the login shell's PATH entries appended to its own.
    [[nodiscard]] QCoro::Task<AgentEnvironment> withLoginShellPath(AgentEnvironment environment);
    // A new adapter of the landed kinds (Claude Code, ACP, Codex, Gemini CLI, Grok Build,
    // OpenCode, pi) made from the recipe, ready for `launchAdapter`; none for any other
    // provider.
    [[nodiscard]] std::shared_ptr<adapters::AgentAdapter> createAdapter(const AdapterRecipe& recipe) const;
    [[nodiscard]] QCoro::Task<bool> discoverAgent(AgentProvider provider);
    // The absolute path of the provider's program as discovery finds it; none when it is not
    // found or the provider has no program to find.
    [[nodiscard]] QCoro::Task<std::optional<QString>> agentProgramPath(AgentProvider provider);
    [[nodiscard]] QCoro::Task<bool> agentInstalled(AgentOption option);
    // Over the environment of an agent process without extra entries.
    [[nodiscard]] QCoro::Task<BackendReadiness> backendReadiness() override;
    [[nodiscard]] QCoro::Task<QMap<QString, QString>> handoffMetadata();

    // --- Files sent with a spawn. Refusals are logged, never answered.
    QCoro::Task<void> acceptSpawnAttachment(QString name, QByteArray data, QString workerName) override;
    QCoro::Task<void> beginAttachmentTransfer(QString workerName, QUuid transferID, QString name,
                                              qint64 totalBytes) override;
    QCoro::Task<void> appendAttachmentChunk(QUuid transferID, QByteArray data) override;
    QCoro::Task<void> endAttachmentTransfer(QUuid transferID, bool cancelled) override;
    // Forgets the files buffered under the name's key once the first expiry started for it
    // fires.
    void scheduleAttachmentExpiry(QString name) override;
    void scheduleTransferExpiry(const QUuid& transferID);
    // The buffered files and the declared sizes of transfers under way.
    [[nodiscard]] qint64 bufferedBytes() const;

    // --- A registered worker filed into its session. Turns the notes recorded under the name's
    // key into the session's state and updates the worker's session facts in place (the
    // caller stores the record); without a session manager nothing changes. `name` is absent
    // for a tagged session, whose session falls back to `fallbackTitle`. The worker must
    // outlive the call.
    QCoro::Task<void> fileWorkerIntoSession(Worker& worker, std::optional<QString> name,
                                            std::optional<QString> fallbackTitle);
    // How the start of a worker filed above ended (`IWorkerSessionFiling::settleStart`).
    void settleStart(const Worker& filed, const std::optional<QString>& failure, bool programMissing);
    // The first task a start hands its worker, kept in the worker's chat as the user's message
    // (written as given) unless its filing into the session posted it already; a blank one
    // is not kept.
    QCoro::Task<void> postFirstTask(WorkerID worker, QString text);
    // The job a worker of the session runs and its contract: the session workspace's staged
    // contract when it reads, else `native`.
    [[nodiscard]] QCoro::Task<std::optional<StagedJob>> stageJobContract(WorkSessionID sessionID,
                                                                         std::optional<QString> contractID,
                                                                         std::optional<QByteArray> native);

    // --- Skills for a worker, by id.
    // The built-in skills overlaid by the catalog mirror's fresh ones (a catalog skill replaces
    // the built-in skill of its id), looked up in the order asked: an unknown id is skipped, a
    // repeated id gives its skill again.
    [[nodiscard]] QCoro::Task<QList<Skill>> catalogSkills(QStringList ids) override;
    [[nodiscard]] const IBuiltInSkills& builtInSkills() const override;

    // --- Placement and the phone's worker (PhoneSpawnRoads.cpp).
    // The placement over the runtime facts and hosts bound now.
    [[nodiscard]] Placement placement();
    QCoro::Task<RuntimePlace> decidePlace(RuntimePreference preference) override;
    // The roads in order: the place's host (when the worker has a name), then this Mac:
    // natively for the stated preference `mac`, else in a container. A failed remote start
    // falls back to this Mac with its clause; a failed native start under `mac` starts
    // nothing else. A started worker's execution summary is filed under its name's key.
    QCoro::Task<bool> launchPhoneSpawn(PhoneSpawn spawn, RuntimePlace place) override;
    // Records each runtime host's worker count and starts the host health pass; once per
    // schedule tick.
    void noteHostAgentCounts(const QList<Worker>& workers);

    // --- The other launch paths, passed on.
    QCoro::Task<void> startInstallEval(InstallEvalStart start) override;
    // The phone's worker in a folder on this Mac: the folder chosen (always inside the home
    // folder or the worker base, never either itself) and created, the repository cloned
    // into it when it is empty, the agent's configuration written, then the terminal or the
    // direct start. Reports only on the status line.
    QCoro::Task<void> spawnLocalWorker(LocalSpawn spawn) override;
    QCoro::Task<bool> spawnRemoteWorker(RemoteSpawn spawn) override;
    QCoro::Task<bool> createCloudServer(CloudServerSpawn spawn) override;

    [[nodiscard]] const PartialsByTransfer& pendingAttachmentPartials() const { return m_partials.get(); }

    [[nodiscard]] const AttachmentsByName& pendingAttachmentsByName() const override { return m_attachments.get(); }
    template <typename Edit>
    void editPendingAttachmentsByName(Edit&& edit) { m_attachments.edit(std::forward<Edit>(edit)); }
    void editPendingAttachmentsByName(const std::function<void(AttachmentsByName&)>& edit) override { m_attachments.edit(edit); }

    [[nodiscard]] const SessionHintsByName& pendingSessionHintByName() const override { return m_sessionHints.get(); }
    template <typename Edit>
    void editPendingSessionHintByName(Edit&& edit) { m_sessionHints.edit(std::forward<Edit>(edit)); }
    void editPendingSessionHintByName(const std::function<void(SessionHintsByName&)>& edit) override { m_sessionHints.edit(edit); }
    void notePendingSessionHint(const QString& nameKey, PendingSessionHint hint) override;

    [[nodiscard]] const LaunchHintsByName& pendingLaunchHintByName() const override { return m_launchHints.get(); }
    template <typename Edit>
    void editPendingLaunchHintByName(Edit&& edit) { m_launchHints.edit(std::forward<Edit>(edit)); }
    void editPendingLaunchHintByName(const std::function<void(LaunchHintsByName&)>& edit) override { m_launchHints.edit(edit); }

    [[nodiscard]] const ExecutionsByName& pendingExecutionByName() const { return m_executions.get(); }
    template <typename Edit>
    void editPendingExecutionByName(Edit&& edit) { m_executions.edit(std::forward<Edit>(edit)); }

    [[nodiscard]] const InboxNamesByName& pendingInboxNamesByName() const { return m_inboxNames.get(); }
    template <typename Edit>
    void editPendingInboxNamesByName(Edit&& edit) { m_inboxNames.edit(std::forward<Edit>(edit)); }
    void editPendingInboxNamesByName(const std::function<void(InboxNamesByName&)>& edit) override { m_inboxNames.edit(edit); }

    [[nodiscard]] const NativeContractsByName& pendingNativeContractByName() const { return m_nativeContracts.get(); }
    template <typename Edit>
    void editPendingNativeContractByName(Edit&& edit) { m_nativeContracts.edit(std::forward<Edit>(edit)); }

    [[nodiscard]] const IntentsByName& pendingIntentByName() const { return m_intents.get(); }
    template <typename Edit>
    void editPendingIntentByName(Edit&& edit) { m_intents.edit(std::forward<Edit>(edit)); }
    void editPendingIntentByName(const std::function<void(IntentsByName&)>& edit) override { m_intents.edit(edit); }

    // The notes of a remote launch (PendingLaunchNotes.cpp); the runtime host is the
    // registration notes' `runtimeHost`, which the registration turns into "runtimeHostID",
    // and the recipe's runtime their `runtime`.
    void notePendingRemoteLaunch(const QString& workerName, const PendingRemoteLaunch& launch) override;
    void notePendingRuntimeHost(const QString& workerName, const QString& hostID) override;
    void notePendingRuntime(const QString& workerName, const QString& runtime) override;
    void notePendingHostRecord(const QString& workerName, const StringMap& record) override;
    void notePendingPrompt(const QString& workerName, const std::optional<QString>& prompt) override;
    void forgetPendingRemoteLaunch(const QString& workerName) override;

    // Removes and answers the launch hint recorded under the name's key; none when there is
    // none (and then nothing is announced).
    std::optional<LaunchIntent> takeLaunchHint(const QString& name);

    // The inbox and outbox folders launchers staged for a worker not attached yet.
    using FoldersByName = QHash<QString, QString>;
    [[nodiscard]] const FoldersByName& pendingInboxByName() const { return m_pendingInboxes.get(); }
    [[nodiscard]] const FoldersByName& pendingOutboxByName() const { return m_pendingOutboxes.get(); }
    void setPendingInbox(const QString& name, QString folder) override;
    void setPendingOutbox(const QString& name, QString folder) override;
    // Remove and answer the folder recorded under the name's key; none when there is none.
    std::optional<QString> takePendingInbox(const QString& name) override;
    std::optional<QString> takePendingOutbox(const QString& name) override;

    // The session whose workspace lease each holder took, by holder name, as the container
    // spawn path records it when it takes the lease; the lease upkeep forgets a refused one.
    using HeldWorkspacesByName = QHash<QString, WorkSessionID>;
    [[nodiscard]] const HeldWorkspacesByName& heldWorkspaceByName() const override { return m_heldWorkspaces.get(); }
    template <typename Edit>
    void editHeldWorkspaceByName(Edit&& edit) { m_heldWorkspaces.edit(std::forward<Edit>(edit)); }
    void editHeldWorkspaceByName(const std::function<void(HeldWorkspacesByName&)>& edit) override { m_heldWorkspaces.edit(edit); }

    // What launchers leave for a worker that registers through the ingest gateway (its
    // dispatch task among them), taken by its registration.
    [[nodiscard]] RegistrationNotes& registrationNotes() override { return m_registrationNotes; }

Q_SIGNALS:
    // A registering worker was filed into its case; `nameKey` is the slug of the name it
    // registered with.
    void workerFiled(const QString& nameKey);
    void pendingAttachmentPartialsChanged();
    void pendingAttachmentsByNameChanged();
    void pendingSessionHintByNameChanged();
    void pendingLaunchHintByNameChanged();
    void pendingExecutionByNameChanged();
    void pendingInboxNamesByNameChanged();
    void pendingNativeContractByNameChanged();
    void pendingIntentByNameChanged();
    void pendingInboxByNameChanged();
    void pendingOutboxByNameChanged();
    void heldWorkspaceByNameChanged();

private:
    // The keyed digest of the vault's values, of `variables` alone when given.
    static QCoro::Task<QByteArray> keysPrint(std::shared_ptr<ICredentialVault> vault,
                                             std::optional<QStringList> variables);

    // The workers whose first task their filing posted in their chat, until their start asks.
    QSet<WorkerID> m_firstTaskPosted;
    // The sessions the filing made for one worker alone, until its start settles.
    QHash<WorkerID, WorkSessionID> m_sessionsMadeForStart;
    // Removes and answers the note under `key`; nothing is announced when there is none.
    template <typename Map>
    static std::optional<typename Map::mapped_type> takeNote(Tracked<Map>& notes, const QString& key)
    {
        if (!notes->contains(key))
            return std::nullopt;
        std::optional<typename Map::mapped_type> note;
        notes.edit([&](Map& byName) { note = byName.take(key); });
        return note;
    }
    // The staged plan of the raw name, when it names a multi-step plan, with the SHA-256
    // (lower-case hex) of the bytes it was read from: the worker's plan must still be those
    // bytes when its step ends for the plan to hand on. The file is read without following a
    // link, and only when its digest is `stagedDigest`, recorded when the program wrote it;
    // a plan the box changed or replaced, or one the program did not stage, is refused with a
    // line (`refuseStagedPlan`).
    struct StagedPlan {
        SessionPlan plan;
        QString digest;
    };
    [[nodiscard]] std::optional<StagedPlan> stagedPlan(const QString& name, const std::optional<QString>& stagedDigest);
    void refuseStagedPlan(const QString& name, const QString& why);
    // Starts the release of the session's waiting scheduled tasks on a later turn.
    void releasePendingSchedule(const WorkSession& session);
    void setLocalStatus(const QString& line);
    // Files the started worker's execution summary under its name's key.
    void fileExecution(const QString& workerName, ExecutionSummary summary);

    Deps m_deps;
    std::shared_ptr<adapters::HostEnvironment> m_host;
    std::shared_ptr<GitOps> m_git;
    std::shared_ptr<ISpawnLaunch> m_otherPaths;
    qint64 m_maxBufferedBytes = kDefaultMaxBufferedAttachmentBytes;
    std::map<QString, std::unique_ptr<async::ClockTimer>> m_attachmentExpiries;
    std::map<QUuid, std::unique_ptr<async::ClockTimer>> m_transferExpiries;
    Tracked<PartialsByTransfer> m_partials{[this] { Q_EMIT pendingAttachmentPartialsChanged(); }};
    Tracked<AttachmentsByName> m_attachments{[this] { Q_EMIT pendingAttachmentsByNameChanged(); }};
    Tracked<SessionHintsByName> m_sessionHints{[this] { Q_EMIT pendingSessionHintByNameChanged(); }};
    Tracked<LaunchHintsByName> m_launchHints{[this] { Q_EMIT pendingLaunchHintByNameChanged(); }};
    Tracked<ExecutionsByName> m_executions{[this] { Q_EMIT pendingExecutionByNameChanged(); }};
    Tracked<InboxNamesByName> m_inboxNames{[this] { Q_EMIT pendingInboxNamesByNameChanged(); }};
    Tracked<NativeContractsByName> m_nativeContracts{[this] { Q_EMIT pendingNativeContractByNameChanged(); }};
    Tracked<IntentsByName> m_intents{[this] { Q_EMIT pendingIntentByNameChanged(); }};
    Tracked<FoldersByName> m_pendingInboxes{[this] { Q_EMIT pendingInboxByNameChanged(); }};
    Tracked<FoldersByName> m_pendingOutboxes{[this] { Q_EMIT pendingOutboxByNameChanged(); }};
    Tracked<HeldWorkspacesByName> m_heldWorkspaces{[this] { Q_EMIT heldWorkspaceByNameChanged(); }};
    RegistrationNotes m_registrationNotes;
};

} // namespace quillmar::runtime
