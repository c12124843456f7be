// Creating, renaming, closing and deleting a session, and editing its variables.

#include "QuillmarCore/SessionCommands/SessionCommandRun.h"

#include "models/Coding/Text.h"

namespace quillmar::sessioncommands {

QCoro::Task<Outcome> SessionCommandRun::rename(const Action::Rename& action)
{
    // Trimmed before the test, so a name of spaces counts as empty and changes nothing, while "
    // Plan " is stored as "Plan".
    const QString name = text::trimmed(action.name);
    if (name.isEmpty())
        co_return Outcome::handled();
    sessions->renameSession(sessionID, name, now);
    co_return co_await publish(Notice::none);
}

QCoro::Task<Outcome> SessionCommandRun::setStatus(const Action::SetStatus& action)
{
    sessions->setSessionStatus(sessionID, action.status, now);
    // Grants go whenever the session stops being active, even when it already had stopped.
    if (action.status != WorkSessionStatus::active)
        co_await attempt("revokeStandingGrants", *host, &SessionCommandHost::revokeStandingGrants, sessionID);
    // An archived session is also not active, so its grants were revoked just above.
    // Infrastructure is optional here: without it the status still changes and only the workspace
    // release is skipped.
    if (action.status == WorkSessionStatus::archived && capabilities.infrastructure) {
        const auto infrastructure = capabilities.infrastructure;
        const QString reason = QStringLiteral("archived");
        co_await attempt("releaseWorkspace", *infrastructure, &SessionInfrastructureCapability::releaseWorkspace,
                         sessionID, reason);
    }
    co_return co_await publish(Notice::none);
}

QCoro::Task<Outcome> SessionCommandRun::setVariable(const Action::SetVariable& action)
{
    const QString key = text::trimmed(action.key);
    if (key.isEmpty())
        co_return Outcome::handled();
    // Only the key is trimmed; the value is passed on as sent.
    sessions->setSessionVariable(sessionID, key, action.value, now);
    co_return co_await publish(Notice::variables);
}

QCoro::Task<Outcome> SessionCommandRun::removeVariable(const Action::RemoveVariable& action)
{
    // The key is taken as sent: only a key stored exactly so is removed.
    sessions->setSessionVariable(sessionID, action.key, std::nullopt, now);
    // The notice goes out even if the key was not there, provided the session exists.
    co_return co_await publish(Notice::variables);
}

QCoro::Task<Outcome> SessionCommandRun::createSession(const Action::CreateSession& action)
{
    const QString name = text::trimmed(action.name);
    if (name.isEmpty())
        co_return Outcome::handled();
    // An existing session keeps its name and owner.
    sessions->sessionOrCreate(sessionID, name, owner, std::nullopt, {}, now);
    // Runs after the session has been found or created, since the task is seeded into it.
    sessions->seedSpawnTask(sessionID, name, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::deleteSession()
{
    // Not null here: `run` declines a delete when the provider is absent.
    const auto infrastructure = capabilities.infrastructure;
    const QString reason = QStringLiteral("deleted");
    // Two layers of optional: the outer is empty when the call threw, the inner when the provider
    // had nothing to report. Only a note in both layers is logged, and the delete goes on in each
    // case.
    const std::optional<std::optional<QString>> note = co_await attempt(
        "releaseWorkspace", *infrastructure, &SessionInfrastructureCapability::releaseWorkspace, sessionID, reason);
    if (note && *note) {
        const QString line = QStringLiteral("workspace: deleting session ") + sessionID.description()
                             + QStringLiteral(" strands its worktree: ") + **note;
        co_await logError(line);
    }
    co_await attempt("revokeStandingGrants", *host, &SessionCommandHost::revokeStandingGrants, sessionID);
    const std::optional<WorkSession> session = sessions->session(sessionID);
    // Taken before the session is deleted, as the list is lost with it. The loop walks a copy, so
    // changes to the session while a removal is suspended do not disturb it.
    const QList<WorkerID> workers = session ? session->workerIDs : QList<WorkerID>();
    for (const WorkerID& worker : workers)
        co_await attempt("removeWorker", *infrastructure, &SessionInfrastructureCapability::removeWorker, worker);
    sessions->deleteSession(sessionID);
    // Called directly because `publish` would no longer find the session and would skip the
    // broadcast.
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

} // namespace quillmar::sessioncommands
