/*
 * Gives the agent switch its launch-side operations and its approval cards. HandoffStarts forwards
 * to services that may be gone and answers with an empty or default result then; StartedFolders
 * remembers where workers were started; HandoffCards ties a card to the worker status it
 * interrupted. A raise notes that status, and the matching retract uses it up.
 */
#include "QuillmarCompanion/Runtime/Hub/HandoffStarts.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Support/AgentDiscovery.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Support/McpConfig.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Ports/IConnectors.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerFolderPrep.h"

#include "QuillmarCompanion/Runtime/Handoff/HandoffService.h"

#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Workers/WorkerStatus.h"

namespace quillmar::runtime {

namespace {

// The workspace of a worker off this computer, which its own side fills in.
const QString kRemoteWorkspace = QStringLiteral("${QUILLMAR_WORKSPACE}");

} // namespace

// The folder is noted before the inner preparation runs, so it is known even if that fails or
// there is no inner preparation. A second start of the same worker replaces the earlier folder.
QCoro::Task<void> StartedFolders::prepareWorkerFolder(Worker worker, QString folder)
{
    m_folders.insert(worker.id, folder);
    if (const std::shared_ptr<IWorkerFolderPrep> inner = m_inner)
        co_await inner->prepareWorkerFolder(std::move(worker), std::move(folder));
}

// A worker noted with an empty folder gets the same answer as an unknown one, so a caller never
// receives an empty path.
std::optional<QString> StartedFolders::folder(const WorkerID& worker) const
{
    const auto found = m_folders.constFind(worker);
    return found == m_folders.cend() || found->isEmpty() ? std::nullopt : std::optional<QString>(*found);
}

HandoffStarts::HandoffStarts(Deps deps)
    : m_launch(deps.launch), m_nativeStarts(deps.nativeStarts), m_folders(std::move(deps.folders)),
      m_startedFolders(std::move(deps.startedFolders)), m_vault(std::move(deps.vault)),
      m_connectors(std::move(deps.connectors))
{
}

std::optional<QString> HandoffStarts::startedFolder(const WorkerID& worker) const
{
    return m_startedFolders ? m_startedFolders->folder(worker) : std::nullopt;
}

void HandoffStarts::forgetStartedFolder(const WorkerID& worker)
{
    if (m_startedFolders)
        m_startedFolders->forget(worker);
}

QCoro::Task<HandoffReadiness> HandoffStarts::readiness()
{
    if (!m_launch)
        co_return HandoffReadiness{};
    const BackendReadiness readiness = co_await m_launch->backendReadiness();
    co_return HandoffReadiness{.ready = readiness.ready, .notReady = readiness.notReady};
}

QCoro::Task<bool> HandoffStarts::agentInstalled(AgentOption option)
{
    if (!m_launch)
        co_return false;
    co_return co_await m_launch->agentInstalled(std::move(option));
}

QCoro::Task<AgentEnvironment> HandoffStarts::credentialBase()
{
    if (!m_launch)
        co_return AgentEnvironment{};
    co_return co_await m_launch->workerLaunchEnvironment({});
}

QCoro::Task<std::optional<WorkerID>> HandoffStarts::startNativeAdapter(AgentOption option, QString name, QString role,
                                                                       QString folder, AgentEnvironment environment,
                                                                       WorkerID workerID)
{
    if (!m_nativeStarts)
        co_return std::nullopt;
    co_return co_await m_nativeStarts->startNativeAdapter(std::move(option), std::move(name), std::move(role),
                                                          std::move(folder), std::move(environment),
                                                          std::move(workerID));
}

// The folder is found by startedFolder later only if m_folders leads to the same StartedFolders
// object as m_startedFolders; the two are passed in separately.
QCoro::Task<void> HandoffStarts::prepareWorkerFolder(Worker worker, QString folder)
{
    const std::shared_ptr<IWorkerFolderPrep> folders = m_folders;
    if (folders)
        co_await folders->prepareWorkerFolder(std::move(worker), std::move(folder));
}

// Builds what a swapped-in agent needs to reach the connected servers. The caller's environment is
// moved into the result first, so the early exits still return it, with no workspace files.
QCoro::Task<SwapExtras> HandoffStarts::swapExtras(QString runtime, QMap<QString, QString> environment)
{
    SwapExtras extras{.environment = std::move(environment), .workspaceFiles = {}};
    const std::shared_ptr<IConnectors> connectors = m_connectors;
    // Awaited in a statement of its own: GCC 12 destroys a class-typed result awaited inside a
    // conditional expression once too often.
    QList<MCPServer> servers;
    if (connectors)
        servers = co_await connectors->connectedServers();
    if (servers.isEmpty())
        co_return extras;
    if (const std::shared_ptr<ICredentialVault> vault = m_vault) {
        // The headers must be in the environment before the servers are resolved, since
        // resolveMCPServers reads it. A header with the same key as a caller's entry replaces that
        // entry.
        const StringMap headers = co_await mcpOAuthHeaders(servers, extras.environment, *vault);
        for (auto entry = headers.cbegin(); entry != headers.cend(); ++entry)
            extras.environment.insert(entry.key(), entry.value());
    }
    QList<MCPServerLaunch> resolved;
    for (const MCPServer& server : servers) {
        // A server that does not resolve is left out without failing the others: with three
        // connected and one unresolved, the file lists two. If none resolves, no file is written.
        if (std::optional<MCPServerLaunch> launch =
                resolveMCPServers(server, extras.environment, false, std::nullopt, kRemoteWorkspace,
                                  connectorScope(server)))
            resolved.append(std::move(*launch));
    }
    if (resolved.isEmpty())
        co_return extras;
    const QString path = mcpConfigPath(runtime);
    // The runtime decides the path, and the path's ending decides the format. When mcpJSONConfig
    // gives nothing, the environment is returned without a file.
    if (path.endsWith(u".toml")) {
        extras.workspaceFiles.insert(path, codexMCPConfig(resolved));
    } else if (const std::optional<QString> json = mcpJSONConfig(resolved)) {
        extras.workspaceFiles.insert(path, *json);
    }
    co_return extras;
}

// The worker's status is noted before the card is raised, because a listed card changes it. A
// worker missing from the directory leaves no note, and retract then restores nothing. The card is
// moved last, after its ids have been read.
QCoro::Task<void> HandoffCards::raise(ApprovalRequest card, WorkSessionID sessionID)
{
    if (m_fleet) {
        for (const Worker& worker : m_fleet->directory().workers()) {
            if (worker.id == card.workerID)
                m_heldFrom.insert(card.id, {worker.id, worker.status});
        }
    }
    if (m_approvals)
        co_await m_approvals->raiseInAppApproval(std::move(card), PendingApprovalRecord::Origin::authority, sessionID);
}

// The note is taken out before the first await, so a second retract of the same card finds none
// and cannot restore the status twice. A status that was already mid-turn is not restored.
QCoro::Task<void> HandoffCards::retract(QUuid cardID)
{
    const std::optional<std::pair<WorkerID, WorkerStatus>> heldFrom =
        m_heldFrom.contains(cardID) ? std::optional(m_heldFrom.take(cardID)) : std::nullopt;
    const QPointer<FleetService> fleet = m_fleet;
    if (m_approvals)
        co_await m_approvals->retractInAppApproval(cardID);
    if (!heldFrom || !fleet || isMidTurn(heldFrom->second))
        co_return;
    IFleet::RegistryChange restore = [held = *heldFrom](registry::WorkerRegistry& registry) {
        // The worker is read again when the change runs, as it may have been removed or have moved
        // on during the await. Only a worker that reads as working gets its old status back;
        // otherwise false reports that nothing changed.
        std::optional<Worker> worker = registry.worker(held.first);
        if (!worker || worker->status != WorkerStatus::working)
            return false;
        worker->status = held.second;
        registry.upsertWorker(*worker);
        return true;
    };
    co_await fleet->updateRegistry(true, std::move(restore));
}

} // namespace quillmar::runtime
