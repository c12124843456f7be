#pragma once
// The starts of a worker natively on this computer: the adapter chosen by the agent provider
// (`startNativeAdapter`), the Claude Code start that tags its folder (`startClaudeCode`), the
// ACP harness with its own-harness fallback through Claude Code (`startACPHarness`), the start
// of a worker in a folder the user already has (`startWorkerInFolder`, `startDefaultWorker`);
// the capability environment a worker process reaches this computer's services through, the
// expiry of a spawn whose worker never registered, and the tag flag files of tagged folders.
// Every start composes the agent's environment and ends in the attach step (`launchAdapter`).
//
// Where it is stricter than the plain recipe:
// - a worker's capability token is its own, minted by the gateways for that worker alone and
//   released when the worker goes (removal, a failed start, an expired spawn); the ingest
//   gateway's own token never reaches a worker;
// - environments and tokens never reach a log line or status text: a start logs the names of
//   the variables it sets, never their values;
// - requested runtime texts shown on the status line lose their control characters and are
//   cut to 80 characters;
// - a first prompt that cannot be sent withdraws its expected turn and is logged with the
//   worker's id;
// - the tag flag is written atomically, and never through a symbolic link;
// - a start from a recipe stages the phone's files only under their safe names, each created
//   exclusively; reads and writes the notebook and memory file only as regular files reached
//   without a symbolic link; refuses a worker name that gives no folder of its own; and on a
//   false result withdraws the launch notes it filed, so a later worker of the same name does
//   not inherit this one's contract and intent (the folder and its files stay).
//
// Main thread only; the starts hold this service weakly across every wait.

#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IHandoff.h"
#include "QuillmarCompanion/Runtime/Ports/IHermesHome.h"
#include "QuillmarCompanion/Runtime/Ports/IMemoryContext.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "models/Catalog/MCPServer.h"
#include "models/Catalog/MCPServerResolution.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/ExecutionSummary.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Skills/Skill.h"
#include "models/Workers/AgentProvider.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar {
struct AgentOption;
}
namespace quillmar::adapters {
class AgentAdapter;
}

namespace quillmar::runtime {

class IFleet;
class ITagLaunchedWorkers;
class LaunchService;
class IBuiltInSkills;
class RuntimeStores;
class IStartupState;
class IStatusLine;
struct ComputerUseBlock;
struct ComputerUseStaging;
class WorkerAttach;
struct AdapterRecipe;
struct AttachRequest;

class NativeStarts final : public QObject {
    Q_OBJECT
public:
    // How long a spawn may stay unregistered, and how recent a remote boot's progress must
    // be for the wait to go on.
    static constexpr std::chrono::seconds kPendingSpawnWait{180};
    static constexpr double kRecentBootSeconds = 900;
    static constexpr QStringView kCapabilityPath = u"/v1/host/capability";
    static constexpr QStringView kCapabilityURLVariable = u"QUILLMAR_CAPABILITY_URL";
    static constexpr QStringView kIngestTokenVariable = u"QUILLMAR_INGEST_TOKEN";
    static constexpr QStringView kHermesHomeVariable = u"HERMES_HOME";
    static constexpr QStringView kSolutionIDKey = u"solutionID";
    // The most characters of a requested runtime text on the status line.
    static constexpr qsizetype kRuntimeTextCharacters = 80;
    static constexpr QStringView kDefaultRole = u"Engineer";
    static constexpr QStringView kDefaultWorkerName = u"Zedaz";

    enum class Placement { remote, sandboxed };

    struct Deps {
        ServiceBasics basics;
        LateBound<LaunchService> launch{QStringLiteral("NativeStarts.launch")};
        LateBound<WorkerAttach> attach{QStringLiteral("NativeStarts.attach")};
        LateBound<IStatusLine> status{QStringLiteral("NativeStarts.status")};
        LateBound<IFleet> fleet{QStringLiteral("NativeStarts.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("NativeStarts.stores")};
        LateBound<ITagLaunchedWorkers> gatewayState{QStringLiteral("NativeStarts.gatewayState")};
        LateBound<IGateways> gateways{QStringLiteral("NativeStarts.gateways")};
        LateBound<IRemoteBoots> remoteBoots{QStringLiteral("NativeStarts.remoteBoots")};
        LateBound<IHermesHome> hermes{QStringLiteral("NativeStarts.hermes")};
        LateBound<IHandoff> handoff{QStringLiteral("NativeStarts.handoff")};
        // The screen tool's readiness, probed at start-up.
        LateBound<IStartupState> startup{QStringLiteral("NativeStarts.startup")};
        LateBound<IMemoryContext> memory{QStringLiteral("NativeStarts.memory")};
        // Empty: the launch service's.
        std::shared_ptr<IBuiltInSkills> builtInSkills = nullptr;
    };

    explicit NativeStarts(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;
    // Starts watching the worker list, to release what a started worker held once it goes.
    // Called once every port is bound.
    void watchWorkers();

    // The worker for the catalog option, by its provider; none when the provider has no
    // native start or nothing was attached. `environment` reaches the Claude Code, pi and ACP
    // starts whole, and the Codex and Gemini starts for their own keys.
    QCoro::Task<std::optional<WorkerID>> startNativeAdapter(AgentOption option, QString name, QString role,
                                                            QString folder, AgentEnvironment environment,
                                                            WorkerID workerID);
    // A Claude Code worker whose folder (symbolic links resolved) is tagged for it first.
    // `admittedMCPServers` are the MCP servers admitted for the worker, for the adapters that
    // take them (here and below).
    QCoro::Task<std::optional<WorkerID>> startClaudeCode(QString name, QString role, QString folder,
                                                         std::optional<QString> backend, AgentEnvironment environment,
                                                         std::optional<StringMap> metadata,
                                                         std::optional<WorkerID> workerID,
                                                         QList<MCPServerLaunch> admittedMCPServers = {});
    // The phone's worker from a recipe, on this Mac outside any container: the name and
    // provider settled (a computer-use request may reroute the runtime through Claude Code),
    // the folder "<worker base>/<name, "/" as "_">" made, the files sent ahead staged into its
    // "inbox" with the job contract, case, intent and placement filed for the registration, an
    // empty "outbox", the agent's MCP and skill files, the notebook and memory instructions,
    // then the provider's start and the first message. True when a worker was attached;
    // refusals are told on the status line (a computer-use one also in
    // `lastNativeFailureClause`). Never throws.
    QCoro::Task<bool> startNativeWorker(WorkerRecipe recipe, std::optional<QString> name, StringMap credentials,
                                        QList<MCPServer> mcpServers, QList<Skill> skills,
                                        std::optional<QString> prompt, LaunchIntent intent,
                                        std::optional<QString> requestName,
                                        std::optional<ExecutionSummary> execution);
    // The short clause of the last refused computer-use request, for the caller's report.
    [[nodiscard]] const std::optional<QString>& lastNativeFailureClause() const { return m_lastFailureClause; }
    // Answers and clears it.
    std::optional<QString> takeLastNativeFailureClause() { return std::exchange(m_lastFailureClause, std::nullopt); }

    // Whether computer use can be given to a worker of the agent now: over the start-up's
    // screen-tool readiness, the bridge endpoint for the worker and the built-in MCP registry.
    [[nodiscard]] ComputerUseStaging stageComputerUse(const QString& workerName, const QString& agent);
    // Gives the worker's agent computer use in its folder: the screen tool's server, gated
    // through the approval bridge under the worker's name, written into the agent's MCP
    // configuration file there. None when the file carries the server afterwards; otherwise
    // the block, `notWritten` when the file could not be written or a file of the user's that
    // is kept as it is lacks the server (the agent would run without computer use).
    [[nodiscard]] std::optional<ComputerUseBlock> stageComputerUseFiles(const QString& folder,
                                                                      const QString& workerName,
                                                                      const QString& agent);

    // The ACP agent the runtime text names (any case), else the first one installed; a named
    // agent that is not installed runs through Claude Code when the catalog offers it with
    // this backend, else the start is refused on the status line.
    QCoro::Task<std::optional<WorkerID>> startACPHarness(QString name, QString role, QString folder,
                                                         std::optional<StringMap> metadata,
                                                         std::optional<QString> runtime, std::optional<QString> backend,
                                                         AgentEnvironment environment,
                                                         std::optional<WorkerID> workerID,
                                                         QList<MCPServerLaunch> admittedMCPServers = {});
    // Starts the provider's agent in an existing folder under a default name and role when
    // blank, then sends the first prompt when there is one. The worker's outbox is the folder's
    // "outbox" (the one prompts name as ./outbox), recorded but not made: the worker makes it
    // when it writes there. Never throws.
    QCoro::Task<void> startWorkerInFolder(QString name, QString role, AgentProvider provider, QString folder,
                                          std::optional<QString> backend, AgentEnvironment credentials,
                                          std::optional<QString> acpAgentID, std::optional<QString> prompt,
                                          QList<MCPServerLaunch> admittedMCPServers = {});
    // The Claude Code worker "Zedaz", an "Engineer", in a folder the user picked.
    QCoro::Task<void> startDefaultWorker(QString folder);

    // QUILLMAR_CAPABILITY_URL on 127.0.0.1 at the ingest gateway's port, and
    // QUILLMAR_INGEST_TOKEN, a token minted for this worker alone; empty while the gateway
    // has no endpoint with a port or gives no token. The caller releases a token it got
    // (`releaseCapabilityToken`) unless a worker takes it.
    [[nodiscard]] AgentEnvironment hostCapabilityEnvironment(const QString& workerName);
    void releaseCapabilityToken(const QString& workerName);

    // Waits 180 s, then gives up on the spawn unless its worker registered meanwhile (a remote
    // one whose boot still reports recent progress waits again), releasing its tokens and
    // tunnel port.
    QCoro::Task<void> expirePendingSpawn(QString workerName, Placement placement);

    // The agent the session runs on now, as the hand-off knows it.
    [[nodiscard]] std::optional<QString> currentAgent(const WorkSession& session) const;

    // <home>/.claude/quillmar-tag/<SHA-1 of the path's UTF-8 bytes in hex>.on.
    [[nodiscard]] static QString tagFlagURL(const QString& folderPath);
    // Writes the folder's tag flag (its folder made first) holding the path and a line feed;
    // a failure is logged in one line and goes no further.
    static void writeTagFlag(const QString& resolvedFolder);
    // Removes the folder's tag flag; throws `Error` with the file system's reason, also when
    // the folder was never tagged.
    static void removeTagFlag(const QString& folder);

    // The start of one provider for every start path (an automation's native run among
    // them); `metadata` goes into the new worker's record.
    QCoro::Task<std::optional<WorkerID>> startProvider(AgentProvider provider, QString name, QString role,
                                                       QString folder, std::optional<QString> backend,
                                                       std::optional<QString> runtime, AgentEnvironment environment,
                                                       std::optional<WorkerID> workerID,
                                                       QList<MCPServerLaunch> admittedMCPServers,
                                                       std::optional<StringMap> metadata = std::nullopt);

    // The name a worker of the provider gets when none is given; none for a provider that is
    // not started in a folder.
    [[nodiscard]] static std::optional<QString> defaultWorkerName(AgentProvider provider);

    // Whether the worker's agent was started here through `startProvider`, and so can be
    // started again as it was, with the keys stored at that time.
    [[nodiscard]] bool startsAgainWithSavedKeys(const WorkerID& worker) const;
    // When a key of the worker's agent's own was saved, changed or removed in the keyring since
    // that agent started here, stops that agent and starts it again in the same folder under
    // the same worker, reading the keys stored now. True when the agent came up again; false
    // when none of its keys changed (a key of another agent's is not its), the keyring did not
    // answer (the agent keeps the keys it has), the worker was not started here, or the new
    // start failed.
    QCoro::Task<bool> restartIfKeysChanged(WorkerID worker);
    // The stored key variables an agent of `provider` (its ACP `runtime`, its `backend`) started
    // here is handed.
    [[nodiscard]] static QStringList ownKeyVariables(AgentProvider provider, const std::optional<QString>& runtime,
                                                     const std::optional<QString>& backend);

private:
    // What a start through `startProvider` was asked, to start the agent again as it was; the
    // caller's environment without the stored key variables, which are read again.
    struct ProviderStart {
        AgentProvider provider = AgentProvider::claudeCode;
        QString name;
        QString role;
        QString folder;
        std::optional<QString> backend;
        std::optional<QString> runtime;
        AgentEnvironment environment;
        QList<MCPServerLaunch> admittedMCPServers;
        std::optional<StringMap> metadata;
        // The key variables this agent is handed from the keyring (`ownKeyVariables`), and
        // `LaunchService::storedKeysPrintOf` them, read before the start composed its environment.
        QStringList keyVariables;
        QByteArray keysPrint;
    };
    struct StartedWorker {
        // The name its capability token was minted under, when it got one.
        std::optional<QString> tokenName;
        bool listed = false;
        std::optional<ProviderStart> start;
    };

    QCoro::Task<std::optional<WorkerID>> startProviderOnce(AgentProvider provider, QString name, QString role,
                                                           QString folder, std::optional<QString> backend,
                                                           std::optional<QString> runtime, AgentEnvironment environment,
                                                           std::optional<WorkerID> workerID,
                                                           QList<MCPServerLaunch> admittedMCPServers,
                                                           std::optional<StringMap> metadata);
    // The agent's own keys from the stored ones and `entries`, over the launch environment.
    QCoro::Task<AgentEnvironment> keysEnvironment(QString agent, std::optional<QString> backend,
                                                  AgentEnvironment entries);

    // The environment of an agent process up to its capability layer: the credentials for the
    // agent and backend over the launch environment of `entries`, the agent's spawn extras
    // when asked, then the capability environment. `base` gets the launch environment.
    QCoro::Task<AgentEnvironment> composeEnvironment(QString agent, std::optional<QString> backend,
                                                     AgentEnvironment entries, bool spawnExtras, QString workerName,
                                                     AgentEnvironment* base);
    // Sends a started worker its first message with an expected turn, which is withdrawn when
    // the send fails; the failure is logged and goes no further. `shown`, the user's task
    // within the message, is kept in the worker's chat first.
    QCoro::Task<void> sendFirstMessage(WorkerID worker, QString message, QString shown);
    // Records "<folder>/outbox" as the outbox of a worker started in `folder`.
    void recordFolderOutbox(const WorkerID& worker, const QString& folder);
    // Whether a listed worker's inbox or outbox, or one a start under way filed, lies in the
    // folder.
    [[nodiscard]] bool folderHeld(const QString& folder) const;
    // Launches the adapter and keeps what the worker holds until it goes.
    QCoro::Task<std::optional<WorkerID>> launch(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                AttachRequest request, QString agent, QStringList variables);
    // The recipe's environment with the login shell's PATH, then `launch`.
    QCoro::Task<std::optional<WorkerID>> launchWithLoginPath(AdapterRecipe recipe, AttachRequest request,
                                                             QString agent);
    QCoro::Task<AgentEnvironment> hermesProfile(StringMap metadata, AgentEnvironment base,
                                                AgentEnvironment extra);
    // A requested runtime text as the status line may show it.
    [[nodiscard]] static QString shownRuntimeText(const QString& text);
    void setStatus(const QString& line);
    void workersChanged();

    Deps m_deps;
    QHash<WorkerID, StartedWorker> m_started;
    bool m_noTokenLogged = false;
    std::optional<QString> m_lastFailureClause;
};

} // namespace quillmar::runtime
