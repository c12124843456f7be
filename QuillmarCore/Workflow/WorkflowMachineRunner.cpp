/*
 * Drives workflow runs through their state machines. `deliverFor` applies an event to the run,
 * journals it, tells the host and hands over to `advance`, which arms the state's timer and then
 * either dispatches a worker or asks a person; what they answer comes back as the next event,
 * until a final state leads to `finishRun`. Live runs, their timers and the map from worker to run
 * can change while a call waits. So code that goes on with a run after a `co_await` looks it up
 * again and compares its visit number, once it knows that the runner itself still exists.
 */
#include "QuillmarCore/Workflow/WorkflowMachineRunner.h"

#include "QuillmarCore/Workflow/WorkflowMachineHosting.h"
#include "QuillmarCore/Workflow/WorkflowTaskProjection.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/AutomationKit/AutomationJobDispatching.h"
#include "QuillmarCore/AutomationKit/PromptTemplate.h"
#include "QuillmarCore/AutomationKit/RuntimeSelector.h"

#include "models/Foundation/Logging.h"
#include "models/Workflow/WorkflowMachineValidator.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace quillmar::workflow {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcWorkflow, QUILLMAR_LOG_CORE, "workflow")

constexpr qsizetype kDispatchAttempts = std::size(WorkflowMachineRunner::kDispatchRetryDelays) + 1;
constexpr qsizetype kListedIssues = 3;

QSet<QString> availableRuntimeNames(const automationkit::RuntimeAvailability& availability)
{
    QSet<QString> names;
    if (availability.containerAvailable)
        names.insert(QStringLiteral("container"));
    if (!availability.nativeRuntimes.isEmpty())
        names.insert(QStringLiteral("mac"));
    if (!availability.cloudServerIDs.isEmpty())
        names.insert(QStringLiteral("cloud"));
    if (!availability.idleSolutionWorkers.isEmpty())
        names.insert(QStringLiteral("existingWorker"));
    return names;
}

// Tells a stopped wait from a failed one: a cancellation ends the run without another try, while
// any other exception counts as a failure.
bool isCancellation(const std::exception& error)
{
    const auto* async = dynamic_cast<const async::AsyncError*>(&error);
    return async && async->code() == async::AsyncErrorCode::cancelled;
}

} // namespace

// Visit numbers come from one counter shared by all runs, so a run started again under an old id
// does not match a visit of its predecessor. A pointer to a live run is good only until the next
// `co_await`, as the entry may be erased meanwhile.
struct WorkflowMachineRunner::LiveRun {
    WorkflowMachineRun run;
    // Changes each time the run moves (to another state or back into the same one).
    quint64 visit = 0;
    // The visit the pending worker was dispatched for.
    quint64 workerVisit = 0;
    // Cancelled when the run leaves the visit: ends the waits of its dispatch retries.
    async::CancellationSource visitStop;
};

struct WorkflowMachineRunner::Timer {
    async::CancellationSource stop;
};

WorkflowMachineRunner::WorkflowMachineRunner(std::shared_ptr<automationkit::AutomationJobDispatching> dispatcher,
                                             std::shared_ptr<const automationkit::AutomationClock> clock,
                                             MachineProvider machineProvider)
    : m_dispatcher(std::move(dispatcher)), m_clock(std::move(clock)), m_machineProvider(std::move(machineProvider))
{
}

// The members go after this, `m_life` among them; coroutines still waiting on the host or
// dispatcher see it expired and leave without touching the runner.
WorkflowMachineRunner::~WorkflowMachineRunner()
{
    stopAll();
}

// May be null, in which case the runs go on unannounced. Callers copy the pointer before they
// await a host call, so replacing the host here does not destroy one that is still being called.
void WorkflowMachineRunner::setHost(std::shared_ptr<WorkflowMachineHosting> host)
{
    m_host = std::move(host);
}

WorkflowMachineRunner::LiveRun* WorkflowMachineRunner::find(const QString& runID)
{
    const auto it = m_runs.find(runID);
    return it == m_runs.end() ? nullptr : &it->second;
}

const WorkflowMachineRunner::LiveRun* WorkflowMachineRunner::find(const QString& runID) const
{
    const auto it = m_runs.find(runID);
    return it == m_runs.end() ? nullptr : &it->second;
}

std::optional<WorkflowMachineRun> WorkflowMachineRunner::run(const QString& runID) const
{
    const LiveRun* live = find(runID);
    return live ? std::optional(live->run) : std::nullopt;
}

std::optional<QString> WorkflowMachineRunner::runIDForWorker(const WorkerID& worker) const
{
    const auto it = m_workerToRun.constFind(worker);
    return it == m_workerToRun.constEnd() ? std::nullopt : std::optional(*it);
}

QList<WorkflowJournalEntry> WorkflowMachineRunner::journal(const QString& runID) const
{
    const LiveRun* live = find(runID);
    return live ? live->run.journal : QList<WorkflowJournalEntry>();
}

std::optional<QString> WorkflowMachineRunner::currentMachineHash(const QString& machineID) const
{
    const std::optional<WorkflowMachine> machine = m_machineProvider ? m_machineProvider(machineID) : std::nullopt;
    return machine ? std::optional(machine->contentHash()) : std::nullopt;
}

std::optional<QString> WorkflowMachineRunner::currentState(const QString& runID) const
{
    const LiveRun* live = find(runID);
    return live ? std::optional(live->run.state.value) : std::nullopt;
}

QStringList WorkflowMachineRunner::liveRunIDs() const
{
    QStringList ids;
    ids.reserve(qsizetype(m_runs.size()));
    for (const auto& [id, live] : m_runs)
        ids.append(id);
    return ids;
}

// Returns true once a run was created, even if it has already ended by then, since the first state
// is entered and its step dispatched before this returns. Of the refusals only an invalid machine
// is told to the host.
QCoro::Task<bool> WorkflowMachineRunner::start(Automation automation, AutomationEvent event, QString runID)
{
    const std::optional<QString> machineID = automation.action.machineID;
    if (!machineID)
        co_return false;
    const std::optional<WorkflowMachine> machine = m_machineProvider ? m_machineProvider(*machineID) : std::nullopt;
    if (!machine)
        co_return false;
    // Without this the insert below would replace the live run while its worker and timer still
    // report under the same id.
    if (find(runID)) {
        qCDebug(lcWorkflow).noquote() << "start: run" << runID << "is already live; not started again";
        co_return false;
    }
    const QList<WorkflowMachineIssue> errors = WorkflowMachineValidator::errors(*machine);
    if (!errors.isEmpty()) {
        QStringList listed;
        for (qsizetype i = 0; i < std::min(errors.size(), kListedIssues); ++i)
            listed.append(errors[i].description());
        if (m_host) {
            const std::shared_ptr<WorkflowMachineHosting> host = m_host;
            co_await host->runFinished(runID, automation, WorkflowOutcome::cancelled,
                                       u"machine '" + *machineID + u"' is invalid: " + listed.join(u"; "));
        }
        co_return false;
    }
    LiveRun live;
    live.run = WorkflowMachineRun::created(runID, automation.id, *machine, std::move(event), m_clock->now());
    live.visit = ++m_nextVisit;
    m_runs.insert_or_assign(runID, std::move(live));
    co_await advance(runID, automation);
    co_return true;
}

// Turns a worker's end into `stepDone` or `stepError` for the visit it was dispatched in. An
// unknown worker, or one reported a second time, has no entry in the map and is ignored.
QCoro::Task<> WorkflowMachineRunner::workerFinished(WorkerID worker, bool succeeded, std::optional<double> costUSD,
                                                    qint64 artifactCount, Automation automation)
{
    const auto mapped = m_workerToRun.constFind(worker);
    if (mapped == m_workerToRun.constEnd())
        co_return;
    const QString runID = *mapped;
    m_workerToRun.erase(mapped);
    LiveRun* live = find(runID);
    if (!live)
        co_return;
    // Happens when the run left worker A's state and has since dispatched B: A's end must not
    // clear B.
    if (live->run.pendingWorker != worker) {
        qCDebug(lcWorkflow).noquote() << "worker: the end of" << worker.description() << "is not awaited by run"
                                      << runID << "any more; dropped";
        co_return;
    }
    // Booked before the visit is compared, so the cost of a worker that was overtaken still counts
    // towards the run. A missing cost adds 0 and a negative artifact count is taken as 0.
    live->run.pendingWorker.reset();
    live->run.costUSD += costUSD.value_or(0);
    live->run.artifactCount += std::max<qint64>(artifactCount, 0);
    // Dispatched in visit 4, and a timer then moved the run to visit 5: delivering the outcome now
    // would answer a state that did not ask for it.
    if (live->workerVisit != live->visit) {
        qCDebug(lcWorkflow).noquote() << "worker: run" << runID << "left the state of" << worker.description()
                                      << "before it ended; its outcome is dropped";
        co_return;
    }
    co_await deliverFor(succeeded ? WorkflowEvent::stepDone : WorkflowEvent::stepError, runID, automation,
                        live->workerVisit);
}

QCoro::Task<> WorkflowMachineRunner::resolveApproval(QString runID, WorkflowEvent event, Automation automation)
{
    if (!quillmar::isApproval(event)) {
        qCDebug(lcWorkflow).noquote() << "approval: run" << runID << "was answered with" << rawValue(event)
                                      << "which is no approval; ignored";
        co_return;
    }
    co_await deliverFor(event, std::move(runID), std::move(automation), std::nullopt);
}

QCoro::Task<> WorkflowMachineRunner::resolveHuman(QString runID, bool resolved, Automation automation)
{
    co_await deliverFor(resolved ? WorkflowEvent::humanResolved : WorkflowEvent::humanCancelled, std::move(runID),
                        std::move(automation), std::nullopt);
}

QCoro::Task<> WorkflowMachineRunner::cancelRun(QString runID, Automation automation)
{
    co_await deliverFor(WorkflowEvent::runCancelled, std::move(runID), std::move(automation), std::nullopt);
}

QCoro::Task<> WorkflowMachineRunner::deliver(WorkflowEvent event, QString runID, Automation automation)
{
    co_await deliverFor(event, std::move(runID), std::move(automation), std::nullopt);
}

// A given visit ties the event to one stay in a state; without one it applies to the current
// state. An event for an unknown or already final run is dropped before it reaches the journal.
QCoro::Task<> WorkflowMachineRunner::deliverFor(WorkflowEvent event, QString runID, Automation automation, Visit visit)
{
    const std::weak_ptr<Life> life = m_life;
    LiveRun* live = find(runID);
    if (!live || live->run.state.isFinal) {
        qCDebug(lcWorkflow).noquote() << "event:" << rawValue(event) << "for run" << runID
                                      << "which is not live; ignored";
        co_return;
    }
    if (visit && *visit != live->visit) {
        qCDebug(lcWorkflow).noquote() << "event:" << rawValue(event) << "for run" << runID
                                      << "came after it left that state; dropped";
        co_return;
    }
    // Stopped before the event is applied, so the old state's time limit cannot fire while the
    // host is being told. An event that changes nothing starts the timer again further down.
    cancelTimer(runID);

    WorkflowMachineRun& run = live->run;
    WorkflowJournalEntry entry;
    entry.event = event;
    entry.facts = run.factsAt(m_clock->now());
    entry.at = m_clock->now();
    const WorkflowRunState before = run.state;
    const WorkflowRunState after = before.applying(entry, run.machine);
    run.journal.append(entry);
    run.state = after;
    // An event without a fitting edge shows as one more entry in `unhandled`: from 1 to 2 means
    // not handled, still 1 means the run moved, perhaps back into the same state.
    const bool handled = after.unhandled.size() <= before.unhandled.size();
    if (handled) {
        // Even a return to the same state is a new visit, so a worker or timer of the earlier stay
        // no longer matches.
        live->visit = ++m_nextVisit;
        live->visitStop.cancel();
        // A cancelled source stays cancelled; without a new one the next state's retry waits would
        // end at once.
        live->visitStop = async::CancellationSource();
    }
    const quint64 visitAfter = live->visit;

    if (m_host) {
        const std::shared_ptr<WorkflowMachineHosting> host = m_host;
        co_await host->runJournaled(runID, entry, after);
        if (life.expired())
            co_return;
    }

    if (handled && after.isFinal) {
        co_await finishRun(runID, automation, after.outcome.value_or(WorkflowOutcome::done), std::nullopt);
        co_return;
    }
    live = find(runID);
    // The host may have called back in, say to cancel. That inner call has already acted on the
    // new state, so going on here would act on an old one or enter the new one twice.
    if (!live || live->visit != visitAfter) {
        qCDebug(lcWorkflow).noquote() << "event:" << rawValue(event) << "for run" << runID
                                      << "was overtaken by another while the host heard of it";
        co_return;
    }
    // Of the events without an edge, a failed step or a missing runtime ends the run, since no
    // further outcome of the step is coming. The others leave it waiting where it is.
    if (handled) {
        co_await advance(runID, automation);
    } else if (event == WorkflowEvent::stepError || event == WorkflowEvent::runtimeUnavailable) {
        co_await finishRun(runID, automation, WorkflowOutcome::cancelled,
                           u"state '" + before.value + u"' has no edge for '" + rawValue(event) + u"'");
    } else {
        // The full delay starts over: with a 60 second timer, a stray event at second 50 puts the
        // timer off to second 110.
        rearmTimer(runID, automation);
    }
}

QCoro::Task<> WorkflowMachineRunner::advance(QString runID, Automation automation)
{
    const std::weak_ptr<Life> life = m_life;
    LiveRun* live = find(runID);
    if (!live)
        co_return;
    const auto definition = live->run.machine.states.constFind(live->run.state.value);
    if (definition == live->run.machine.states.constEnd())
        co_return;
    const WorkflowMachine::State state = *definition;
    const QString stateID = live->run.state.value;
    const quint64 visit = live->visit;

    if (m_host) {
        const std::shared_ptr<WorkflowMachineHosting> host = m_host;
        co_await host->runEnteredState(runID, automation, stateID, live->run.state);
        if (life.expired())
            co_return;
        live = find(runID);
        if (!live || live->visit != visit) {
            qCDebug(lcWorkflow).noquote() << "state: run" << runID << "moved on from" << stateID
                                          << "while the host heard of it";
            co_return;
        }
    }

    // Reached when a machine's initial state is already final; `deliverFor` finishes the runs that
    // an event brings to a final state.
    if (state.isFinal) {
        co_await finishRun(runID, automation, state.outcome.value_or(WorkflowOutcome::done), std::nullopt);
        co_return;
    }
    // Armed before the dispatch, so the time limit also covers the dispatch and its retries.
    armTimer(runID, state, automation);
    // The executor decides: an `invoke` with only a prompt still waits for a person, and its
    // prompt goes to the host.
    if (state.invoke && state.invoke->executor) {
        co_await dispatchStep(runID, automation, visit, state.invoke);
        co_return;
    }
    const bool isApproval = WorkflowTaskProjection::isApprovalState(state);
    std::optional<QString> prompt;
    if (state.invoke && state.invoke->promptTemplate)
        prompt = automationkit::PromptTemplate::render(*state.invoke->promptTemplate, live->run.event);
    if (m_host) {
        const std::shared_ptr<WorkflowMachineHosting> host = m_host;
        co_await host->runNeedsHuman(runID, automation, stateID, prompt, isApproval);
    }
}

QCoro::Task<> WorkflowMachineRunner::dispatchStep(QString runID, Automation automation, quint64 visit,
                                                  std::optional<WorkflowMachine::Invoke> invoke)
{
    const std::weak_ptr<Life> life = m_life;
    // The run is looked up again after every wait; one that ended or moved on gets nothing more.
    const auto current = [&]() -> LiveRun* {
        if (life.expired())
            return nullptr;
        LiveRun* live = find(runID);
        return live && live->visit == visit ? live : nullptr;
    };
    if (!current())
        co_return;
    const std::shared_ptr<automationkit::AutomationJobDispatching> dispatcher = m_dispatcher;
    const automationkit::RuntimeAvailability availability = co_await dispatcher->runtimeAvailability(automation);
    LiveRun* live = current();
    if (!live)
        co_return;
    live->run.lastAvailableRuntimes = availableRuntimeNames(availability);

    // The step's own runtime and prompt come before the automation's. With neither prompt the
    // dispatcher gets none, not an empty text.
    const RuntimePreference preference = invoke && invoke->runtime ? *invoke->runtime : automation.runtime;
    const automationkit::RuntimeSelector::Selection selection =
        automationkit::RuntimeSelector::select(preference, automation.action.recipe, availability);
    if (!selection.runtime) {
        co_await deliverFor(WorkflowEvent::runtimeUnavailable, runID, automation, visit);
        co_return;
    }
    std::optional<QString> prompt;
    const std::optional<QString> text = invoke && invoke->promptTemplate ? invoke->promptTemplate
                                                                         : automation.action.promptTemplate;
    if (text)
        prompt = automationkit::PromptTemplate::render(*text, live->run.event);
    const WorkflowStep step{runID, live->run.state.value, invoke ? invoke->executor : std::nullopt,
                            live->run.state.attempts()};
    const AutomationEvent event = live->run.event;

    // There is one attempt more than there are delays. With three delays, attempts 0 to 2 are each
    // followed by a wait and attempt 3 gives up before an index past the end is read.
    for (qsizetype attempt = 0;; ++attempt) {
        bool cancelled = false;
        std::optional<WorkerID> worker;
        // The outcome is kept in flags because C++ allows no `co_await` inside a catch block. A
        // dispatch that returns no worker is treated like one that threw an ordinary error.
        try {
            worker = co_await dispatcher->dispatchWorkflowStep(automation, event, step, prompt, *selection.runtime);
        } catch (const std::exception& error) {
            cancelled = isCancellation(error);
            if (!cancelled)
                qCDebug(lcWorkflow).noquote() << "dispatch: step" << step.stateID << "of run" << runID << "failed:"
                                              << QString::fromUtf8(error.what());
        } catch (...) {
            qCDebug(lcWorkflow).noquote() << "dispatch: step" << step.stateID << "of run" << runID << "failed";
        }
        live = current();
        if (!live) {
            qCDebug(lcWorkflow).noquote() << "dispatch: run" << runID << "ended or moved on during the dispatch of"
                                          << step.stateID << "; its worker is not recorded";
            co_return;
        }
        if (worker) {
            // `workerFinished` compares these three, so they are set together with no wait between
            // them.
            live->run.pendingWorker = *worker;
            live->workerVisit = visit;
            m_workerToRun.insert(*worker, runID);
            co_return;
        }
        if (cancelled) {
            co_await finishRun(runID, automation, WorkflowOutcome::cancelled, std::nullopt);
            co_return;
        }
        // The last failure becomes an event, so the machine can have an edge for it; `deliverFor`
        // ends the run if it has none.
        if (attempt + 1 >= kDispatchAttempts) {
            co_await deliverFor(WorkflowEvent::stepError, runID, automation, visit);
            co_return;
        }
        const async::CancellationToken stop = live->visitStop.token();
        bool sleepFailed = false;
        try {
            co_await m_clock->sleep(kDispatchRetryDelays[attempt], stop);
        } catch (const std::exception& error) {
            cancelled = isCancellation(error);
            sleepFailed = !cancelled;
        } catch (...) {
            sleepFailed = true;
        }
        // Checked before `cancelled`: leaving the visit is what cancels this wait, and such a run
        // must not be finished from here. A cancellation with the visit unchanged came from
        // elsewhere and ends the run.
        if (!current()) {
            qCDebug(lcWorkflow).noquote() << "dispatch: run" << runID << "ended or moved on before step"
                                          << step.stateID << "was tried again";
            co_return;
        }
        if (cancelled) {
            co_await finishRun(runID, automation, WorkflowOutcome::cancelled, std::nullopt);
            co_return;
        }
        if (sleepFailed) {
            co_await deliverFor(WorkflowEvent::stepError, runID, automation, visit);
            co_return;
        }
    }
}

// Ends the run once: a second call finds no entry and tells the host nothing.
QCoro::Task<> WorkflowMachineRunner::finishRun(QString runID, Automation automation, WorkflowOutcome outcome,
                                               std::optional<QString> error)
{
    cancelTimer(runID);
    const auto it = m_runs.find(runID);
    if (it == m_runs.end())
        co_return;
    LiveRun& live = it->second;
    live.run.state.isFinal = true;
    live.run.state.outcome = outcome;
    if (live.run.pendingWorker)
        m_workerToRun.remove(*live.run.pendingWorker);
    live.visitStop.cancel();
    // Erased before the host is told, so the host can start or resume the same id from within
    // `runFinished`. `live` is invalid from here on.
    m_runs.erase(it);
    if (m_host) {
        const std::shared_ptr<WorkflowMachineHosting> host = m_host;
        co_await host->runFinished(runID, automation, outcome, error);
    }
}

void WorkflowMachineRunner::cancelTimer(const QString& runID)
{
    const auto it = m_timers.find(runID);
    if (it == m_timers.end())
        return;
    it->second.stop.cancel();
    m_timers.erase(it);
}

void WorkflowMachineRunner::armTimer(const QString& runID, const WorkflowMachine::State& state,
                                     const Automation& automation)
{
    cancelTimer(runID);
    const std::optional<WorkflowMachine::Timer> timer = state.firstTimer();
    const LiveRun* live = find(runID);
    if (!timer || !live)
        return;
    Timer armed;
    const async::CancellationToken token = armed.stop.token();
    m_timers.insert_or_assign(runID, std::move(armed));
    // Owned by its cancellation source in `m_timers`; the task itself is let go.
    auto task = timerTask(m_life, this, m_clock, double(timer->delay), token, runID, automation, live->visit);
    Q_UNUSED(task);
}

void WorkflowMachineRunner::rearmTimer(const QString& runID, const Automation& automation)
{
    const LiveRun* live = find(runID);
    if (!live)
        return;
    const auto definition = live->run.machine.states.constFind(live->run.state.value);
    if (definition == live->run.machine.states.constEnd())
        return;
    const WorkflowMachine::State state = *definition;
    armTimer(runID, state, automation);
}

// May outlive the runner, so it takes its data by value and uses `runner` only after `life` shows
// that it still exists.
QCoro::Task<> WorkflowMachineRunner::timerTask(std::weak_ptr<Life> life, WorkflowMachineRunner* runner,
                                               std::shared_ptr<const automationkit::AutomationClock> clock,
                                               double seconds, async::CancellationToken token, QString runID,
                                               Automation automation, quint64 visit)
{
    try {
        co_await clock->sleep(seconds, token);
    } catch (...) {
        // A cancelled sleep and a failed one both end the timer without an event.
        co_return;
    }
    // A sleep can end just as its timer is cancelled, so the token is asked again.
    if (token.isCancelled() || life.expired())
        co_return;
    // No one awaits this task, so an exception would be lost if it were not logged here.
    try {
        co_await runner->deliverFor(WorkflowEvent::timerFired, runID, std::move(automation), visit);
    } catch (const std::exception& error) {
        qCWarning(lcWorkflow).noquote() << "timer: run" << runID << "could not take its timer:"
                                        << QString::fromUtf8(error.what());
    } catch (...) {
        qCWarning(lcWorkflow).noquote() << "timer: run" << runID << "could not take its timer";
    }
}

// Drops the runs without finishing them: the host hears nothing, and a run can be taken up again
// with `resume` from its journal.
void WorkflowMachineRunner::stopAll()
{
    for (auto& [id, timer] : m_timers)
        timer.stop.cancel();
    for (auto& [id, live] : m_runs)
        live.visitStop.cancel();
    m_timers.clear();
    m_runs.clear();
    m_workerToRun.clear();
}

// Rebuilds the run's state from its journal and carries on from there. `dispatchPending` matters
// only for a state with a job step: when set, that step is reported as failed; otherwise the state
// is entered again and the step dispatched anew.
QCoro::Task<> WorkflowMachineRunner::resume(Automation automation, AutomationEvent event, QString runID,
                                            QList<WorkflowJournalEntry> journal, Date startedAt, bool dispatchPending)
{
    const std::optional<QString> machineID = automation.action.machineID;
    if (!machineID)
        co_return;
    std::optional<WorkflowMachine> machine = m_machineProvider ? m_machineProvider(*machineID) : std::nullopt;
    if (!machine)
        co_return;
    if (find(runID)) {
        qCDebug(lcWorkflow).noquote() << "resume: run" << runID << "is already live; not resumed again";
        co_return;
    }
    LiveRun fresh;
    fresh.run = WorkflowMachineRun::rebuilt(runID, automation.id, std::move(*machine), std::move(event), startedAt,
                                            std::move(journal));
    fresh.visit = ++m_nextVisit;
    const quint64 visit = fresh.visit;
    const WorkflowRunState state = fresh.run.state;
    const QMap<QString, WorkflowMachine::State> states = fresh.run.machine.states;
    m_runs.insert_or_assign(runID, std::move(fresh));

    // The journal can already end in a final state; the run is then closed and the host hears of
    // it.
    if (state.isFinal) {
        co_await finishRun(runID, automation, state.outcome.value_or(WorkflowOutcome::done), std::nullopt);
        co_return;
    }
    const auto definition = states.constFind(state.value);
    if (definition == states.constEnd()) {
        // Held as it is: acting on a state the machine no longer has could only guess.
        qCDebug(lcWorkflow).noquote() << "resume: run" << runID << "stands in state" << state.value
                                      << "which machine" << *machineID << "no longer has; held";
        if (m_host) {
            const std::shared_ptr<WorkflowMachineHosting> host = m_host;
            co_await host->runNeedsHuman(runID, automation, state.value,
                                         u"This run is held: machine '" + *machineID + u"' no longer has its state '"
                                             + state.value + u"'.",
                                         false);
        }
        co_return;
    }
    if (definition->invoke && definition->invoke->executor && dispatchPending) {
        co_await deliverFor(WorkflowEvent::stepError, runID, automation, visit);
        co_return;
    }
    co_await advance(runID, automation);
}

} // namespace quillmar::workflow
