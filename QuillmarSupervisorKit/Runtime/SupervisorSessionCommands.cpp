/*
 * Applies one session command through an executor that calls back into this same object for host
 * notices, file attachment and task runs. The apply method passes the object as host and, through
 * capabilities, as file and dispatch provider, so control comes back here while the command is
 * being carried out. Effects outside the object go through the callbacks in m_deps, the only state
 * held. Host notices with nothing to update here complete at once.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorSessionCommands.h"

#include "QuillmarCore/SessionCommands/SessionCommandExecutor.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Tasks/TaskRunPrompt.h"

#include "models/Sessions/Commands/SessionCommand.h"

namespace quillmar::supervisor {

std::shared_ptr<SupervisorSessionCommands> SupervisorSessionCommands::make(Deps deps)
{
    // The constructor is private, so std::make_shared could not reach it and new is called here.
    // The object has to be owned by a shared_ptr: without one, shared_from_this throws
    // std::bad_weak_ptr.
    return std::shared_ptr<SupervisorSessionCommands>(new SupervisorSessionCommands(std::move(deps)));
}

sessioncommands::SessionCommandCapabilities SupervisorSessionCommands::capabilities(
    std::shared_ptr<sessioncommands::SessionHandoffCapability> handoff)
{
    sessioncommands::SessionCommandCapabilities capabilities;
    // The same object fills both roles, and each pointer shares ownership of it, so a capabilities
    // value keeps the object alive for as long as it is held.
    capabilities.files = shared_from_this();
    capabilities.dispatch = shared_from_this();
    capabilities.handoff = std::move(handoff);
    return capabilities;
}

QCoro::Task<sessioncommands::Outcome> SupervisorSessionCommands::apply(
    SessionCommand command, DeviceID owner, Date now, std::shared_ptr<sessioncommands::SessionHandoffCapability> handoff)
{
    // The coroutine frame stores only a raw this. The strong reference keeps m_deps valid after
    // the wait below, even if the caller drops its last pointer meanwhile.
    const std::shared_ptr<SupervisorSessionCommands> self = shared_from_this();
    const sessioncommands::SessionCommandExecutor executor(m_deps.sessions, owner, self, capabilities(std::move(handoff)));
    // The command is moved away here, so the refusal line below takes the action's name from the
    // outcome.
    sessioncommands::Outcome outcome = co_await executor.execute(std::move(command), now);
    // The pointer is null for every outcome but a refusal. The outcome is returned unchanged
    // either way, so the caller still sees the refusal after it was logged.
    if (const sessioncommands::Outcome::Declined* declined = outcome.declined())
        self->m_deps.log(u"declining " + declined->action + u" \u2014 a supervisor holds no "
                         + rawValue(declined->reason) + u" (\u00a76.3)");
    co_return outcome;
}

std::optional<SupervisorGateway::AdoptedSession> SupervisorSessionCommands::heldWorker(
    const WorkSessionID& sessionID) const
{
    for (const SupervisorGateway::AdoptedSession& adopted : m_deps.adoptedSessions()) {
        const std::optional<WorkSessionID> mapped = m_deps.sessionByChannel(adopted.channel);
        // A mapping takes precedence over the worker's own id. Worker W on a channel mapped to
        // session S is found for S, and not for a session whose id equals W; without the mapping
        // it is the other way round.
        const WorkSessionID owning = mapped.value_or(WorkSessionID(adopted.workerID.rawValue()));
        if (owning == sessionID)
            return adopted;
    }
    return std::nullopt;
}

QCoro::Task<void> SupervisorSessionCommands::sessionsDidChange()
{
    // Awaited rather than started and left, so whoever reported the change resumes only after
    // publishing has ended.
    co_await m_deps.publishSnapshot();
}

QCoro::Task<void> SupervisorSessionCommands::showStatus(QString text)
{
    m_deps.log(text);
    co_return;
}

QCoro::Task<void> SupervisorSessionCommands::log(QString text)
{
    m_deps.log(text);
    co_return;
}

QCoro::Task<void> SupervisorSessionCommands::logError(QString text)
{
    // Errors share the one log sink with status and plain lines, so the text itself has to say
    // that it is an error.
    m_deps.log(text);
    co_return;
}

QCoro::Task<void> SupervisorSessionCommands::revokeStandingGrants(WorkSessionID sessionID)
{
    const std::shared_ptr<SupervisorSessionCommands> self = shared_from_this();
    const qsizetype dropped = co_await self->m_deps.dropHeldApprovals(sessionID);
    // Nothing held means no line, so a session closing without open approvals leaves the log
    // quiet.
    if (dropped > 0)
        self->m_deps.log(u"dropped " + QString::number(dropped) + u" held approval(s) \u2014 the session they were asked under is no longer active");
}

QCoro::Task<void> SupervisorSessionCommands::sessionVariablesDidChange(WorkSession /*session*/)
{
    // The co_return is what makes this empty body a coroutine; without it the function would have
    // to return a task itself.
    co_return;
}

QCoro::Task<void> SupervisorSessionCommands::messagesDidChangePortability(QSet<QUuid> /*messageIDs*/,
                                                                          bool /*portable*/)
{
    co_return;
}

QCoro::Task<void> SupervisorSessionCommands::sharedContextDidChange(WorkSession /*session*/)
{
    co_return;
}

QCoro::Task<void> SupervisorSessionCommands::attachItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID,
                                                        Date /*now*/)
{
    co_await m_deps.pullPeerFile(itemID, taskID, sessionID);
}

// Passes a row of checks before anything is sent. A failed check ends the call normally, so the
// caller gets no error and at most a log line tells why nothing ran.
QCoro::Task<void> SupervisorSessionCommands::runTask(WorkTaskID taskID, WorkSessionID sessionID, Date /*now*/)
{
    const std::shared_ptr<SupervisorSessionCommands> self = shared_from_this();
    const std::optional<WorkTask> task = m_deps.sessions->task(taskID);
    // An unknown task and a task with children both end silently. A parent with two subtasks is
    // not steered, and its subtasks are not started in its place.
    if (!task || !task->children.isEmpty())
        co_return;
    // A task with no executor set is turned away just like one with a deterministic executor.
    if (!task->executor || task->executor->isDeterministic()) {
        m_deps.log(u"not running " + task->name + u" \u2014 only an agent leaf can be steered from here");
        co_return;
    }
    // The worker is looked up by the session passed in, not by anything read from the task. The
    // result is a copy, so it stays usable during the send even if the adopted list changes.
    const std::optional<SupervisorGateway::AdoptedSession> worker = heldWorker(sessionID);
    if (!worker) {
        m_deps.log(u"not running " + task->name + u" \u2014 this supervisor holds no worker for that case, and it "
                   + u"may not start one (\u00a76.3.2)");
        co_return;
    }
    const std::optional<QString> prompt = tasks::TaskRunPrompt::prompt(*task);
    if (!prompt)
        co_return;
    IngestServerFrame frame{IngestServerFrame::Prompt{.workerID = worker->workerID, .text = *prompt}};
    // The frame is given away, while worker and task stay in this coroutine for the line below.
    // That line comes after the wait, so an exception from the send leaves it unwritten.
    co_await self->m_deps.sendFrame(worker->channel, std::move(frame));
    self->m_deps.log(u"steered " + worker->workerName + u": " + task->name);
}

} // namespace quillmar::supervisor
