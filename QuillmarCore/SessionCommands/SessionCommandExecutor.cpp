/*
 * Packs a command into a self-contained coroutine and routes it to the step that carries it out.
 * `execute` copies the manager, owner, host and providers into a `SessionCommandRun`, which moves
 * into the frame of `runCommand`; that frame awaits `run`, where the action's type picks one step.
 * Steps shared by the command families, such as `publish` and the tracker refusal, follow below.
 * Host calls pass through `attempt`, which logs a throw and lets the command continue, while an
 * exception from elsewhere, such as a manager call, ends the command in `runCommand` and is still
 * answered as handled.
 */
#include "QuillmarCore/SessionCommands/SessionCommandExecutor.h"

#include "models/Foundation/Error.h"

#include "QuillmarCore/SessionCommands/SessionCommandRun.h"
#include "QuillmarCore/Sessions/SessionManagerLogging.h"

#include "models/Foundation/Logging.h"

#include <utility>

QUILLMAR_LOGGING_CATEGORY(lcSessionCommands, QUILLMAR_LOG_CORE, "session-commands")

namespace quillmar::sessioncommands {

namespace {

// For a failure that ended the command, in contrast to `reportFailure`, whose command carries on.
// Only the action's name is logged beside the failure, not its payload.
void reportEscaped(const QString& action, const std::exception_ptr& error)
{
    qCCritical(lcSessionCommands).noquote() << "command:" << action << "stopped by a failure:"
                                            << describeFailure(error);
}

// Runs the command from a frame that owns its state, so the executor that started it may
// be gone by the time a step resumes.
QCoro::Task<Outcome> runCommand(SessionCommandRun run, SessionCommandAction action)
{
    // The await has to stay inside the `try`: an exception thrown after a suspension surfaces when
    // the awaited task is resumed here, not when `run` is called.
    try {
        // `run` and the steps below it hold `action` by reference across suspensions. That works
        // because both parameters are by value and so live in this frame until the command ends.
        co_return co_await run.run(action);
    } catch (...) {
        reportEscaped(run.actionName, std::current_exception());
    }
    // Reached only after a failure. Changes made before the throw stay in place, and the sender
    // gets the same answer as for a finished command, because a decline is kept for a missing
    // provider.
    co_return Outcome::handled();
}

} // namespace

// Has external linkage because the `attempt` and `settle` templates in the run's header call it
// from each source that uses them.
void reportFailure(const QString& action, const char* requirement, const std::exception_ptr& error)
{
    qCCritical(lcSessionCommands).noquote() << "command:" << action << "went on after" << requirement
                                            << "failed:" << describeFailure(error);
}

// The steps dereference the manager and the host without a null check, so both must be set. A
// provider in `capabilities` may be null; that is how a host says it lacks one.
SessionCommandExecutor::SessionCommandExecutor(std::shared_ptr<sessions::SessionManager> sessions, DeviceID owner,
                                               std::shared_ptr<SessionCommandHost> host,
                                               SessionCommandCapabilities capabilities)
    : m_sessions(std::move(sessions)), m_owner(std::move(owner)), m_host(std::move(host)),
      m_capabilities(std::move(capabilities))
{
}

QString SessionCommandExecutor::actionName(const SessionCommandAction& action)
{
    // An action that reports no kind is named "unknown", so a log line or decline has a name to
    // show.
    return action.kind().value_or(QStringLiteral("unknown"));
}

// A plain function, not a coroutine: the members are read before it returns, and nothing in the
// running command refers to `this`. Turning it into a coroutine would tie the command to the
// executor's lifetime.
QCoro::Task<Outcome> SessionCommandExecutor::execute(SessionCommand command, Date now) const
{
    SessionCommandRun run;
    run.sessions = m_sessions;
    run.owner = m_owner;
    run.host = m_host;
    // A copy, so a provider replaced later through the mutable `capabilities()` accessor does not
    // affect a command already started.
    run.capabilities = m_capabilities;
    run.sessionID = command.sessionID;
    run.now = now;
    // Must come before the return below, which moves the action away.
    run.actionName = actionName(command.action);
    return runCommand(std::move(run), std::move(command.action));
}

// At most one branch runs, since each one returns. Commands without a check here need only the
// manager and the host; `setStatus` and `taskSetStatus` look at an optional provider themselves
// and work without it.
QCoro::Task<Outcome> SessionCommandRun::run(const Action& action)
{
    using A = Action;
    // A command whose provider is absent is declined before anything else is looked at.

    if (const auto* a = action.as<A::Rename>())
        co_return co_await rename(*a);
    if (const auto* a = action.as<A::SetStatus>())
        co_return co_await setStatus(*a);
    if (const auto* a = action.as<A::SetVariable>())
        co_return co_await setVariable(*a);
    if (const auto* a = action.as<A::RemoveVariable>())
        co_return co_await removeVariable(*a);
    if (const auto* a = action.as<A::CreateSession>())
        co_return co_await createSession(*a);
    if (const auto* a = action.as<A::TaskPlan>()) {
        // This check is what lets the step use its provider without testing it again. The same
        // holds for the other guarded branches, so a new caller of such a step must check first.
        if (!capabilities.planning)
            co_return Outcome::declined(actionName, DeclineReason::planning);
        co_return co_await taskPlan(*a);
    }
    if (const auto* a = action.as<A::AttachWorkflow>()) {
        if (!capabilities.workflow)
            co_return Outcome::declined(actionName, DeclineReason::macFiles);
        co_return co_await attachWorkflow(*a);
    }
    if (const auto* a = action.as<A::TaskCreate>())
        co_return co_await taskCreate(*a);
    if (const auto* a = action.as<A::TaskRename>())
        co_return co_await taskRename(*a);
    if (const auto* a = action.as<A::TaskSetIntent>())
        co_return co_await taskSetIntent(*a);
    if (const auto* a = action.as<A::TaskSetStatus>())
        co_return co_await taskSetStatus(*a);
    if (const auto* a = action.as<A::TaskSetExecutor>())
        co_return co_await taskSetExecutor(*a);
    if (const auto* a = action.as<A::TaskSetJob>()) {
        if (!capabilities.catalog)
            co_return Outcome::declined(actionName, DeclineReason::catalog);
        co_return co_await taskSetJob(*a);
    }
    if (const auto* a = action.as<A::TaskAttach>()) {
        // Shares its reason with a missing workflow provider, so only the action name in the
        // decline tells the two apart.
        if (!capabilities.files)
            co_return Outcome::declined(actionName, DeclineReason::macFiles);
        co_return co_await taskAttach(*a);
    }
    if (const auto* a = action.as<A::TaskSetRuntime>())
        co_return co_await taskSetRuntime(*a);
    if (const auto* a = action.as<A::TaskReschedule>())
        co_return co_await taskReschedule(*a);
    if (const auto* a = action.as<A::TaskReorder>())
        co_return co_await taskReorder(*a);
    if (const auto* a = action.as<A::TaskDelete>())
        co_return co_await taskDelete(*a);
    if (const auto* a = action.as<A::TaskRun>()) {
        // Without a dispatch provider, a run request is answered with "taskRun" and `dispatch`,
        // and no task is touched.
        if (!capabilities.dispatch)
            co_return Outcome::declined(actionName, DeclineReason::dispatch);
        co_return co_await taskRun(*a);
    }
    if (const auto* a = action.as<A::MoveSession>()) {
        if (!capabilities.infrastructure)
            co_return Outcome::declined(actionName, DeclineReason::infrastructure);
        co_return co_await moveSession(*a);
    }
    if (const auto* a = action.as<A::SetAuthority>()) {
        if (!capabilities.authority)
            co_return Outcome::declined(actionName, DeclineReason::authorityHandover);
        co_return co_await setAuthority(*a);
    }
    if (const auto* a = action.as<A::Handoff>()) {
        if (!capabilities.handoff)
            co_return Outcome::declined(actionName, DeclineReason::credentialVault);
        co_return co_await handoff(*a);
    }
    if (const auto* a = action.as<A::SetHandoffPolicy>())
        co_return co_await setHandoffPolicy(*a);
    if (const auto* a = action.as<A::SetMemoryPreference>())
        co_return co_await setMemoryPreference(*a);
    if (const auto* a = action.as<A::SetSharedContext>())
        co_return co_await setSharedContext(*a);
    if (const auto* a = action.as<A::RestyleDocument>()) {
        if (!capabilities.render)
            co_return Outcome::declined(actionName, DeclineReason::infrastructure);
        co_return co_await restyleDocument(*a);
    }
    if (const auto* a = action.as<A::MarkMessagePortable>())
        co_return co_await applyPortability(*a);
    // `is` suffices because the step takes no payload. `deleteSession` dereferences the
    // infrastructure provider unconditionally, so it relies on the check below.
    if (action.is<A::Delete>()) {
        if (!capabilities.infrastructure)
            co_return Outcome::declined(actionName, DeclineReason::infrastructure);
        co_return co_await deleteSession();
    }
    if (action.is<A::TrackerSync>()) {
        if (!capabilities.tracker)
            co_return Outcome::declined(actionName, DeclineReason::credentialVault);
        co_return co_await trackerSync();
    }
    // `Unknown`: nothing to do.
    co_return Outcome::handled();
}

// -- Shared steps

QCoro::Task<Outcome> SessionCommandRun::publish(Notice notice)
{
    // Read again after the edit so the host receives the stored result. For an unknown session the
    // command ends here with no notice and no broadcast.
    const std::optional<WorkSession> session = sessions->session(sessionID);
    if (!session)
        co_return Outcome::handled();
    if (notice == Notice::variables) {
        const WorkSession updated = *session;
        co_await attempt("sessionVariablesDidChange", *host, &SessionCommandHost::sessionVariablesDidChange, updated);
    } else if (notice == Notice::sharedContext) {
        const WorkSession updated = *session;
        co_await attempt("sharedContextDidChange", *host, &SessionCommandHost::sharedContextDidChange, updated);
    }
    // Also runs when the notice above failed, because `attempt` swallows the exception.
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

bool SessionCommandRun::taskBelongsToSession(const WorkTaskID& taskID) const
{
    // False both for an unknown task and for one of another session; callers treat the two alike
    // and end handled.
    const std::optional<WorkTask> task = sessions->task(taskID);
    return task && task->sessionID == sessionID;
}

QCoro::Task<bool> SessionCommandRun::refuseTrackerMirroredEdit(WorkTaskID taskID, QStringView verb)
{
    const std::optional<WorkTask> task = sessions->task(taskID);
    // An unknown task also answers false, so "not refused" does not prove that the task exists.
    if (!task || !task->hasTrackerRef())
        co_return false;
    const QString label = task->trackerLabel().value_or(QStringLiteral("the issue tracker"));
    // Recorded before the broadcast, so the refusal is already on the task when the host refreshes
    // its view.
    sessions->recordRefusal(taskID, tasks::TaskRefusal::trackerOwnsThisPlan(verb.toString(), label), now);
    co_await sessionsDidChange();
    // With no label on the task, the line ends "tracker-mirrored task the issue tracker".
    const QString line = QStringLiteral("refused local edit to tracker-mirrored task ") + label;
    co_await log(line);
    co_return true;
}

QCoro::Task<void> SessionCommandRun::sessionsDidChange()
{
    co_await attempt("sessionsDidChange", *host, &SessionCommandHost::sessionsDidChange);
}

QCoro::Task<void> SessionCommandRun::showStatus(const QString& text)
{
    // Passing a reference is enough: `attempt` makes the call at once and the host's by-value
    // parameter keeps its own copy of the text.
    co_await attempt("showStatus", *host, &SessionCommandHost::showStatus, text);
}

QCoro::Task<void> SessionCommandRun::log(const QString& text)
{
    // If the host's own log throws, the failure goes to this library's logging category and not
    // back to the host, so it cannot loop.
    co_await attempt("log", *host, &SessionCommandHost::log, text);
}

QCoro::Task<void> SessionCommandRun::logError(const QString& text)
{
    co_await attempt("logError", *host, &SessionCommandHost::logError, text);
}

} // namespace quillmar::sessioncommands
