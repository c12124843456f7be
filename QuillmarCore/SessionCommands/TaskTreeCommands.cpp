// Edits of a session's task tree. Each checks that the task belongs to the command's
// session and refuses local edits of tasks that mirror an issue tracker; every command
// that gets past its checks broadcasts, whether or not anything changed.

#include "QuillmarCore/SessionCommands/SessionCommandRun.h"

#include "models/Coding/Text.h"

namespace quillmar::sessioncommands {

namespace {

// A schedule with neither an instant nor a rule is no schedule, whatever its time zone.
std::optional<TaskSchedule> normalisedSchedule(const std::optional<TaskSchedule>& schedule)
{
    if (!schedule || schedule->isEmpty())
        return std::nullopt;
    return schedule;
}

} // namespace

QCoro::Task<void> SessionCommandRun::replaceAutoMintedGoal(const QString& name)
{
    const QList<WorkTask> tasks = sessions->sessionTasks(sessionID);
    if (tasks.size() != 1 || !tasks.first().isUntouchedSpawnDraft(name))
        co_return;
    sessions->deleteTask(tasks.first().id, now);
    const QString line = QStringLiteral("taskCreate: replaced the auto-minted goal for ") + name;
    co_await log(line);
}

QCoro::Task<Outcome> SessionCommandRun::taskCreate(const Action::TaskCreate& action)
{
    const QString name = text::trimmed(action.name);
    if (name.isEmpty())
        co_return Outcome::handled();
    if (!action.parentID) {
        co_await replaceAutoMintedGoal(name);
    } else {
        const bool refused = co_await refuseTrackerMirroredEdit(*action.parentID, u"Add steps to");
        if (refused)
            co_return Outcome::handled();
    }
    // Refused by the manager for an unknown session, a taken id, or a parent that is
    // unknown or of another session.
    sessions->createTask(action.taskID, sessionID, action.parentID, name, std::nullopt, {}, std::nullopt,
                         WorkTaskStatus::draft, std::nullopt, QStringLiteral("phone"), std::nullopt, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskRename(const Action::TaskRename& action)
{
    const QString name = text::trimmed(action.name);
    if (name.isEmpty() || !taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const bool refused = co_await refuseTrackerMirroredEdit(action.taskID, u"Rename");
    if (refused)
        co_return Outcome::handled();
    sessions->renameTask(action.taskID, name, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskSetIntent(const Action::TaskSetIntent& action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const bool refused = co_await refuseTrackerMirroredEdit(action.taskID, u"Edit the description of");
    if (refused)
        co_return Outcome::handled();
    sessions->setTaskIntent(action.taskID, text::trimmedUnlessBlank(action.intent), now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskSetStatus(const Action::TaskSetStatus& action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const bool refused = co_await refuseTrackerMirroredEdit(action.taskID, u"Close or reopen");
    if (refused)
        co_return Outcome::handled();
    const auto machines = capabilities.machines;
    if (machines) {
        const WorkTaskID taskID = action.taskID;
        const WorkTaskStatus status = action.status;
        const std::optional<WorkflowTaskAnswer> answer =
            co_await attempt("answer", *machines, &SessionMachineCapability::answer, taskID, status);
        // Without an answer the task may still mirror a workflow run: leave it alone.
        if (!answer)
            co_return Outcome::handled();
        if (const auto* refused = answer->as<WorkflowTaskAnswer::Refused>()) {
            co_await showStatus(refused->sentence);
            co_await sessionsDidChange();
            co_return Outcome::handled();
        }
        if (answer->as<WorkflowTaskAnswer::Answered>()) {
            co_await sessionsDidChange();
            co_return Outcome::handled();
        }
    }
    // No error text: an error left on the task (an earlier refusal) is cleared.
    sessions->setTaskStatus(action.taskID, action.status, std::nullopt, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskSetExecutor(const Action::TaskSetExecutor& action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    sessions->setTaskExecutor(action.taskID, action.executor, now);
    // Choosing an executor always unbinds the task's catalog job.
    sessions->clearTaskJob(action.taskID, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskSetRuntime(const Action::TaskSetRuntime& action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    sessions->setTaskRuntimePreference(action.taskID, action.preference, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskReschedule(const Action::TaskReschedule& action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const std::optional<TaskSchedule> schedule = normalisedSchedule(action.schedule);
    sessions->updateTask(action.taskID, now, [&](WorkTask& task) { task.schedule = schedule; });
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskReorder(const Action::TaskReorder& action)
{
    if (action.parentID && !taskBelongsToSession(*action.parentID))
        co_return Outcome::handled();
    for (const WorkTaskID& child : action.children) {
        const bool refused = co_await refuseTrackerMirroredEdit(child, u"Reorder");
        if (refused)
            co_return Outcome::handled();
    }
    sessions->reorderTasks(sessionID, action.parentID, action.children, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskDelete(const Action::TaskDelete& action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const bool refused = co_await refuseTrackerMirroredEdit(action.taskID, u"Delete");
    if (refused)
        co_return Outcome::handled();
    sessions->deleteTask(action.taskID, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

} // namespace quillmar::sessioncommands
