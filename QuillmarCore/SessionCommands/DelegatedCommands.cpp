// Commands a provider carries out. The dispatch has already declined those whose provider
// is absent; here the executor checks what only it can check (the task's or the worker's
// session, an empty template) and passes the command on with the session and the time.

#include "QuillmarCore/SessionCommands/SessionCommandRun.h"

#include "models/Coding/Text.h"

namespace quillmar::sessioncommands {

QCoro::Task<Outcome> SessionCommandRun::taskPlan(Action::TaskPlan action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const auto planning = capabilities.planning;
    co_await attempt(QStringLiteral("planTask"), [&] { return planning->planTask(action.taskID, sessionID, now); });
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::attachWorkflow(Action::AttachWorkflow action)
{
    const auto workflow = capabilities.workflow;
    co_await attempt(QStringLiteral("attachWorkflow"),
                     [&] { return workflow->attachWorkflow(action.name, action.rawURL, sessionID, now); });
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskSetJob(Action::TaskSetJob action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const auto catalog = capabilities.catalog;
    co_await attempt(QStringLiteral("bindJob"),
                     [&] { return catalog->bindJob(action.taskID, action.jobID, action.contractID, now); });
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskAttach(Action::TaskAttach action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const auto files = capabilities.files;
    co_await attempt(QStringLiteral("attachItem"),
                     [&] { return files->attachItem(action.itemID, action.taskID, sessionID, now); });
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskRun(Action::TaskRun action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const auto dispatch = capabilities.dispatch;
    co_await attempt(QStringLiteral("runTask"), [&] { return dispatch->runTask(action.taskID, sessionID, now); });
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::moveSession(Action::MoveSession action)
{
    const auto infrastructure = capabilities.infrastructure;
    co_await attempt(QStringLiteral("moveSession"),
                     [&] { return infrastructure->moveSession(sessionID, action.targetHostID, now); });
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::setAuthority(Action::SetAuthority action)
{
    // The root endorsement is not passed on.
    const auto authority = capabilities.authority;
    co_await attempt(QStringLiteral("handOverAuthority"),
                     [&] { return authority->handOverAuthority(sessionID, action.targetMachineID, now); });
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::handoff(Action::Handoff action)
{
    const std::optional<WorkSession> session = sessions->session(sessionID);
    if (!session || !session->workerIDs.contains(action.workerID)) {
        co_await log(QStringLiteral("refused handoff: worker ") + action.workerID.description()
                     + QStringLiteral(" is not in session ") + sessionID.description());
        co_return Outcome::handled();
    }
    const auto provider = capabilities.handoff;
    const StringMap credentials = action.credentials.value_or(StringMap());
    co_await attempt(QStringLiteral("handoffWorker"), [&] {
        return provider->handoffWorker(action.workerID, action.agent, credentials, sessionID, now);
    });
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::restyleDocument(Action::RestyleDocument action)
{
    const QString templateName = text::trimmed(action.template_);
    if (templateName.isEmpty())
        co_return Outcome::handled();
    const auto render = capabilities.render;
    const std::optional<std::optional<QString>> sentence = co_await attempt(
        QStringLiteral("restyleDocument"), [&] { return render->restyleDocument(sessionID, templateName, now); });
    if (sentence && *sentence)
        co_await showStatus(**sentence);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::trackerSync()
{
    const auto tracker = capabilities.tracker;
    co_await attempt(QStringLiteral("syncTracker"), [&] { return tracker->syncTracker(sessionID); });
    co_return Outcome::handled();
}

} // namespace quillmar::sessioncommands
