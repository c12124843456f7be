// Commands a provider carries out. The dispatch has already declined those whose provider
// is absent; here the executor checks what only it can check (the task's or the worker's
// session, an empty template) and passes the command on with the session and the time.

#include "QuillmarCore/SessionCommands/SessionCommandRun.h"

#include "models/Coding/Text.h"

namespace quillmar::sessioncommands {

// `handled` means that the command needs no further treatment, not that it succeeded: a task of
// another session gets the same answer, without reaching the provider.
QCoro::Task<Outcome> SessionCommandRun::taskPlan(const Action::TaskPlan& action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    // Copying the shared pointer into the coroutine frame keeps the provider alive while the call
    // below is suspended. The dereference relies on the dispatch having declined the command when
    // the pointer is empty.
    const auto planning = capabilities.planning;
    co_await attempt("planTask", *planning, &SessionPlanningCapability::planTask, action.taskID, sessionID, now);
    // Runs after the awaited provider call, so whoever reacts to it does not look before the call
    // is over.
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::attachWorkflow(const Action::AttachWorkflow& action)
{
    // No task is named here, so there is no ownership to check; the workflow is attached to the
    // session itself.
    const auto workflow = capabilities.workflow;
    co_await attempt("attachWorkflow", *workflow, &SessionWorkflowCapability::attachWorkflow,
                     action.name, action.rawURL, sessionID, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskSetJob(const Action::TaskSetJob& action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const auto catalog = capabilities.catalog;
    // `bindJob` takes no session ID, so the provider is not told which session asked. The
    // ownership check above therefore has to come first.
    co_await attempt("bindJob", *catalog, &SessionCatalogCapability::bindJob,
                     action.taskID, action.jobID, action.contractID, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskAttach(const Action::TaskAttach& action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const auto files = capabilities.files;
    // The item comes before the task in this call, unlike the other task calls, which start with
    // the task ID.
    co_await attempt("attachItem", *files, &SessionFileCapability::attachItem,
                     action.itemID, action.taskID, sessionID, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::taskRun(const Action::TaskRun& action)
{
    if (!taskBelongsToSession(action.taskID))
        co_return Outcome::handled();
    const auto dispatch = capabilities.dispatch;
    co_await attempt("runTask", *dispatch, &SessionDispatchCapability::runTask, action.taskID, sessionID, now);
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::moveSession(const Action::MoveSession& action)
{
    const auto infrastructure = capabilities.infrastructure;
    // The session ID comes from the executor and only the target host from the action, so a
    // command can move no session but its own.
    co_await attempt("moveSession", *infrastructure, &SessionInfrastructureCapability::moveSession,
                     sessionID, action.targetHostID, now);
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::setAuthority(const Action::SetAuthority& action)
{
    // The root endorsement is not passed on.
    const auto authority = capabilities.authority;
    co_await attempt("handOverAuthority", *authority, &SessionAuthorityCapability::handOverAuthority,
                     sessionID, action.targetMachineID, now);
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::handoff(const Action::Handoff& action)
{
    const std::optional<WorkSession> session = sessions->session(sessionID);
    // The missing session is tested first because the worker lookup dereferences it. A worker
    // outside the session is refused with a log line, before any credentials are read.
    if (!session || !session->workerIDs.contains(action.workerID)) {
        const QString line = QStringLiteral("refused handoff: worker ") + action.workerID.description()
                             + QStringLiteral(" is not in session ") + sessionID.description();
        co_await log(line);
        co_return Outcome::handled();
    }
    const auto provider = capabilities.handoff;
    // The provider takes a plain map, so absent credentials become an empty one. The values are
    // secret and must stay out of log and status text.
    const StringMap credentials = action.credentials.value_or(StringMap());
    co_await attempt("handoffWorker", *provider, &SessionHandoffCapability::handoffWorker,
                     action.workerID, action.agent, credentials, sessionID, now);
    co_return Outcome::handled();
}

QCoro::Task<Outcome> SessionCommandRun::restyleDocument(const Action::RestyleDocument& action)
{
    // The trimmed name is both tested and passed on, so a template of blanks ends here without a
    // render.
    const QString templateName = text::trimmed(action.template_);
    if (templateName.isEmpty())
        co_return Outcome::handled();
    const auto render = capabilities.render;
    // Two layers of optional: the inner one is the provider's own "no sentence", the outer one is
    // added by `attempt`. Both must hold a value before the double dereference below.
    const std::optional<std::optional<QString>> sentence = co_await attempt(
        "restyleDocument", *render, &SessionRenderCapability::restyleDocument, sessionID, templateName, now);
    if (sentence && *sentence)
        co_await showStatus(**sentence);
    // Runs whether or not there was a sentence to show.
    co_await sessionsDidChange();
    co_return Outcome::handled();
}

// The command carries no data, and `syncTracker` takes just the session, without the time the
// other providers receive.
QCoro::Task<Outcome> SessionCommandRun::trackerSync()
{
    const auto tracker = capabilities.tracker;
    co_await attempt("syncTracker", *tracker, &SessionTrackerCapability::syncTracker, sessionID);
    co_return Outcome::handled();
}

} // namespace quillmar::sessioncommands
