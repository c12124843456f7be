// The facts a case's move gathers when a runtime host is involved: whether sandboxes are
// usable here, which workers are the case's, whether the target host can publish the work
// tree, which runs wait for a person, the work tree's facts on the host that holds it, and how
// many messages must stay on this computer.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "adapters/Remote/RemoteWorkspaceGit.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/Worker.h"

#include <QSet>

#include <exception>

namespace quillmar::runtime {

namespace {

// One ssh run; none when the runner fails.
QCoro::Task<std::optional<process::CommandResult>> moveFactsRun(process::CommandRunner runner, QString program,
                                                                QStringList words, double timeout)
{
    // Only a throw from the runner becomes an empty answer. A command that ran and exited with a
    // failure status still comes back as a result, so each caller decides what the exit status
    // means to it.
    try {
        co_return co_await runner.run(program, words, timeout);
    } catch (...) {
        qCInfo(lcRuntime).noquote() << "move: the host could not be asked:" << describeFailure(std::current_exception());
        co_return std::nullopt;
    }
}

} // namespace

bool RemoteCloudService::sandboxesAvailable() const
{
    // The setting counts as off when it was never stored, and the engine provider is not called
    // unless the setting is on.
    if (!m_deps.basics.defaults.boolValue(kSandboxRuntimesEnabledKey.toString(), false) || !m_deps.engineProvider)
        return false;
    const std::optional<sandbox::ContainerEngineStatus> status =
        m_deps.engineProvider(sandbox::ContainerEngine::appleContainer);
    // A status can be present with no engine in it, and that still counts as unavailable.
    return status && status->engine.has_value();
}

bool RemoteCloudService::workerBelongsToSession(const Worker& worker, const WorkSessionID& sessionID)
{
    // A worker without a session belongs to no case, so it matches no ID.
    const std::optional<WorkSessionID> own = worker.sessionID();
    return own && *own == sessionID;
}

QCoro::Task<std::optional<bool>> RemoteCloudService::probeRemotePublish(WorkSessionID sessionID, WorkspaceLease lease,
                                                                        VerifiedRuntimeHost target)
{
    // Without the case's own facts no origin is known.
    const std::shared_ptr<ICaseWorkspaceFacts> facts = m_deps.caseWorkspaceFacts;
    // What the body needs from the dependencies is copied into locals before the first suspension.
    // After it only locals and parameters are read, so resuming does not depend on this service
    // still being alive; a later read of a member would break that.
    const process::CommandRunner runner = m_deps.moveFactsRunner.value_or(
        process::CommandRunner::live(process::CommandRunnerSettings{.outputLimit = kMoveFactsOutputLimit}));
    const QString program = m_deps.moveFactsSSHProgram;
    const QString home = m_deps.moveFactsHome;

    if (!facts)
        co_return std::nullopt;
    // An empty optional means the question could not be settled, which is different from a
    // definite false. A case without an origin URL ends that way too, because there is nothing to
    // probe against.
    const std::optional<QString> origin = co_await facts->caseOriginURL(sessionID, std::move(lease));
    if (!origin || origin->isEmpty())
        co_return std::nullopt;
    const std::optional<QStringList> words =
        RuntimeHostRegistry::sshWords(target, remote::RemoteWorkspaceGit::publishProbeCommand(*origin), home);
    if (!words) {
        qCInfo(lcRuntime).noquote() << "move: the publish probe skips a host whose ssh fields are unsafe";
        co_return std::nullopt;
    }
    const std::optional<process::CommandResult> result =
        co_await moveFactsRun(runner, program, *words, kPublishProbeTimeout);
    if (!result)
        co_return std::nullopt;
    // The answer is the marker alone; the exit status says nothing more.
    co_return remote::RemoteWorkspaceGit::readPublishProbe(result->stdout);
}

QCoro::Task<QList<MoveRunFact>> RemoteCloudService::runsAwaitingApproval(WorkSessionID sessionID)
{
    // The session source may be unset or may return null; both give an empty list.
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.sessions ? m_deps.sessions() : nullptr;
    if (!manager)
        co_return {};
    QSet<WorkerID> waiting;
    // Without a source of approvals the set stays empty, so the case's runs are still listed, none
    // of them marked as waiting.
    if (m_deps.pendingApprovals) {
        for (const ApprovalRequest& request : m_deps.pendingApprovals())
            waiting.insert(request.workerID);
    }
    QList<MoveRunFact> runs;
    for (const SessionRun& run : manager->allRuns()) {
        if (run.sessionID != sessionID)
            continue;
        // Every run of the case is returned, not only the waiting ones; the last field tells them
        // apart. With two runs, one whose worker has a pending request and one without a worker,
        // the list holds two facts, marked true and false.
        runs.append(MoveRunFact{run.id, run.executorKind, run.workerID && waiting.contains(*run.workerID)});
    }
    co_return runs;
}

QCoro::Task<WorkspaceFacts> RemoteCloudService::moveWorkspaceFacts(WorkSessionID sessionID, WorkspaceLease lease)
{
    // Without the case's own facts its folder looks empty.
    const std::shared_ptr<ICaseWorkspaceFacts> facts = m_deps.caseWorkspaceFacts;
    const std::shared_ptr<IRuntimeHosts> hosts = m_deps.runtimeHosts;
    const process::CommandRunner runner = m_deps.moveFactsRunner.value_or(
        process::CommandRunner::live(process::CommandRunnerSettings{.outputLimit = kMoveFactsOutputLimit}));
    const QString program = m_deps.moveFactsSSHProgram;
    const QString home = m_deps.moveFactsHome;

    // The local facts are the base and the fallback: each early return below hands them back
    // unchanged, so a host that cannot be asked does not make the whole call fail.
    WorkspaceFacts local;
    if (facts)
        local = co_await facts->localWorkspaceFacts(sessionID);
    if (lease.host == WorkspaceLease::kLocalHost || !hosts)
        co_return local;
    const std::optional<VerifiedRuntimeHost> host = hosts->host(lease.host);
    // Without a known host or a work tree path there is nothing to ask about over ssh.
    if (!host || !lease.worktreePath || lease.worktreePath->isEmpty())
        co_return local;
    const std::optional<QStringList> words = RuntimeHostRegistry::sshWords(
        *host,
        remote::RemoteWorkspaceGit::workTreeFactsCommand(*lease.worktreePath, WorkspaceFacts::rebuildableNames()), home);
    if (!words) {
        qCInfo(lcRuntime).noquote() << "move: the work-tree facts skip a host whose ssh fields are unsafe";
        co_return local;
    }
    const std::optional<process::CommandResult> result =
        co_await moveFactsRun(runner, program, *words, kWorkTreeFactsTimeout);
    // Unlike the publish probe, this one needs a zero exit status. After any other status the
    // output is not parsed.
    if (!result || result->exitCode != 0)
        co_return local;
    const remote::RemoteWorkspaceGit::WorkTreeFacts remote = remote::RemoteWorkspaceGit::readWorkTreeFacts(result->stdout);
    // Only these two facts come from the host that holds the work tree. The other fields keep what
    // was gathered on this computer.
    local.workTreeIsGitRepo = remote.isGitRepo;
    local.workTreeHasDurableFiles = remote.hasDurableFiles;
    co_return local;
}

QCoro::Task<qint64> RemoteCloudService::localOnlyMessageCount(WorkSessionID sessionID)
{
    const std::shared_ptr<sessions::SessionManager> manager = m_deps.sessions ? m_deps.sessions() : nullptr;
    if (!manager)
        co_return 0;
    // The count covers only the messages returned for this window.
    const QList<ChatMessage> messages = co_await manager->sessionMessages(sessionID, kMoveMessageWindow);
    qint64 count = 0;
    for (const ChatMessage& message : messages) {
        // Both conditions must hold. Of a local-only text, a portable text and a local-only
        // message with another kind of body, only the first is counted, giving 1.
        if (std::holds_alternative<ChatMessage::Body::Text>(message.body.value)
            && message.portability == ChatMessage::Portability::localOnly)
            ++count;
    }
    co_return count;
}

} // namespace quillmar::runtime
