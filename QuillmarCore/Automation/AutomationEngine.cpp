/*
 * Turns events into recorded runs of automations: an event is matched, checked against the rate
 * limit, queued per automation and started when a running slot is free. A run goes to the
 * dispatcher as one job or to the workflow machine runner, and its end frees the slot and drains
 * the queue again. The maps in memory are the working state; the store receives copies through
 * writes that are not awaited. Coroutines that go on using members after an await hold a weak
 * pointer to the engine's life and return once it has expired.
 */
#include "QuillmarCore/Automation/AutomationEngine.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Automation/AutomationLogging.h"
#include "QuillmarCore/Automation/AutomationResultHandling.h"
#include "QuillmarCore/Automation/AutomationScheduler.h"
#include "QuillmarCore/AutomationKit/AutomationClock.h"
#include "QuillmarCore/AutomationKit/AutomationEngineError.h"
#include "QuillmarCore/AutomationKit/AutomationJobDispatching.h"
#include "QuillmarCore/AutomationKit/ConditionEvaluator.h"
#include "QuillmarCore/AutomationKit/EventPathResolver.h"
#include "QuillmarCore/AutomationKit/PromptTemplate.h"
#include "QuillmarCore/AutomationKit/RetryLadder.h"
#include "QuillmarCore/AutomationKit/RuntimeSelector.h"
#include "QuillmarCore/AutomationKit/TriggerEngine.h"
#include "QuillmarCore/Workflow/WorkflowMachineRunner.h"
#include "QuillmarCore/Workflow/WorkflowMachineSignal.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmar::automation {

using automationkit::AutomationEngineError;
using automationkit::SelectedRuntime;
using workflow::WorkflowMachineSignal;

namespace {

QString text(QStringView view)
{
    return view.toString();
}

// Separates a wait that was stopped from a real failure, which lets `handOff` end the run as
// cancelled instead of blaming the automation.
bool isCancellation(const std::exception& error)
{
    const auto* async = dynamic_cast<const async::AsyncError*>(&error);
    return async && async->code() == async::AsyncErrorCode::cancelled;
}

// The text a run record gives a failure: the engine error's own form, else its sentence.
QString recordText(const std::exception& error)
{
    if (const auto* engine = dynamic_cast<const AutomationEngineError*>(&error))
        return engine->runRecordText();
    return messageOf(error);
}

// The id breaks ties between equal names, so the list keeps the same order from one notification
// to the next.
bool automationOrder(const Automation& a, const Automation& b)
{
    if (a.name != b.name)
        return a.name < b.name;
    return a.id < b.id;
}

// Owns the task and its description by value, because `persist` returns while the write is still
// going on. A failure ends here as a log line and never reaches the code that asked for the write.
QCoro::Task<> watchWrite(QCoro::Task<> write, QString what)
{
    try {
        co_await write;
    } catch (const std::exception& error) {
        qCWarning(lcAutomation).noquote() << "store: could not write" << what + QStringLiteral(":") << messageOf(error);
    }
}

// The scheduler's callback: nothing once the engine is gone.
QCoro::Task<> forwardEvent(std::weak_ptr<void> life, AutomationEngine* engine, AutomationEvent event)
{
    // `engine` is a raw pointer that is valid only while `life` is, so this check comes before its
    // first use. A QCoro task begins running when it is called, so nothing can come between the
    // check and the start of `ingest`.
    if (life.expired())
        co_return;
    QCoro::Task<> ingested = engine->ingest(std::move(event));
    co_await ingested;
}

// Asks the person for a machine state's approval and hands the answer to the runner; the
// answer reaches the run record through the runner's next journal entry.
QCoro::Task<> approvalGate(std::shared_ptr<AutomationResultHandling> handling,
                           std::shared_ptr<workflow::WorkflowMachineRunner> runner, Automation automation,
                           ExecutionRecord record, QString stateID, std::optional<QString> prompt, QString runID)
{
    WorkflowEvent answer = WorkflowEvent::approvalDeclined;
    try {
        QCoro::Task<WorkflowEvent> asked = handling->machineApproval(automation, std::move(record), stateID,
                                                                     std::move(prompt));
        answer = co_await asked;
    } catch (const std::exception& error) {
        // Fails closed: an approval that could not be asked is a refusal.
        qCWarning(lcAutomation).noquote() << "gate: the approval of state" << stateID << "of run" << runID
                                          << "failed, counted as declined:" << messageOf(error);
    }
    // Reached whether the question was answered or threw, so the runner always gets an answer for
    // the gate. The runner and the handling are held by shared pointers, so this step does not use
    // the engine itself.
    QCoro::Task<> resolved = runner->resolveApproval(runID, answer, std::move(automation));
    co_await resolved;
}

} // namespace

// Starts one store write and does not wait for it. `write` is called before this method returns,
// so callers may capture their locals by reference. A throw from that call is caught here, and a
// failure that comes later is logged by `watchWrite`. Dropping the task does not stop the
// coroutine behind it. Without a store the call does nothing.
template <typename Write>
void AutomationEngine::persist(Write write, const QString& what)
{
    if (!m_store)
        return;
    try {
        [[maybe_unused]] QCoro::Task<> watching = watchWrite(write(*m_store), what);
    } catch (const std::exception& error) {
        // The record did not encode; nothing reached the store.
        qCWarning(lcAutomation).noquote() << "store: could not write" << what + QStringLiteral(":") << messageOf(error);
    }
}

QCoro::Task<std::unique_ptr<AutomationEngine>>
AutomationEngine::create(QString storePath, std::shared_ptr<automationkit::AutomationJobDispatching> dispatcher,
                         std::shared_ptr<const automationkit::AutomationClock> clock, Calendar calendar)
{
    // Stays empty when opening fails, and the engine is built all the same: `persist` then skips
    // its writes and the history methods return empty results.
    std::optional<AutomationRunStore> store;
    try {
        QCoro::Task<AutomationRunStore> opened = AutomationRunStore::open(storePath);
        store.emplace(co_await opened);
    } catch (const std::exception& error) {
        qCWarning(lcAutomation).noquote() << "store: the automation store did not open; working from memory:"
                                          << messageOf(error);
    }
    co_return std::make_unique<AutomationEngine>(std::move(store), std::move(dispatcher), std::move(clock),
                                                 std::move(calendar));
}

// The clock must not be null, since it is dereferenced here for the scheduler. Members are
// initialised in the order of their declaration, whatever this list says, so the class has to keep
// `m_clock` and `m_store` ahead of `m_scheduler`.
AutomationEngine::AutomationEngine(std::optional<AutomationRunStore> store,
                                   std::shared_ptr<automationkit::AutomationJobDispatching> dispatcher,
                                   std::shared_ptr<const automationkit::AutomationClock> clock, Calendar calendar)
    : m_store(std::move(store)),
      m_dispatcher(std::move(dispatcher)),
      m_clock(std::move(clock)),
      m_scheduler(std::make_unique<AutomationScheduler>(*m_clock, m_store, std::move(calendar))),
      m_jitter(std::make_shared<automationkit::SystemJitter>()),
      m_context(std::make_unique<QObject>())
{
}

// The life goes first, so a coroutine resumed by the cancellation or by the scheduler's end
// already finds it expired and leaves the members alone. The runner may be shared with others,
// such as a pending approval gate, and survive the engine, so it must lose its pointer to this
// host. Calls still queued on `m_context` are discarded by Qt when that object is destroyed.
AutomationEngine::~AutomationEngine()
{
    m_life.reset();
    m_stopping.cancel();
    m_scheduler.reset();
    if (m_machineRunner)
        m_machineRunner->setHost(nullptr);
}

// ---------------------------------------------------------------------------------------------
// Wiring and life

void AutomationEngine::setCallbacks(std::optional<AutomationsChanged> onAutomationsChanged,
                                    std::optional<RunUpdate> onRunUpdate)
{
    // An empty optional turns the notification off. Calls already posted carry their own copy of
    // the old callback.
    m_onAutomationsChanged = std::move(onAutomationsChanged);
    m_onRunUpdate = std::move(onRunUpdate);
}

void AutomationEngine::setResultHandling(std::shared_ptr<AutomationResultHandling> resultHandling)
{
    m_resultHandling = std::move(resultHandling);
}

void AutomationEngine::installMachineRunner(std::shared_ptr<workflow::WorkflowMachineRunner> runner)
{
    // A replaced runner may live on elsewhere, so it is detached from this engine first.
    // Installing the same runner again skips the detaching, and installing null leaves the engine
    // without one.
    if (m_machineRunner && m_machineRunner != runner)
        m_machineRunner->setHost(nullptr);
    m_machineRunner = std::move(runner);
    // Not owning: the engine owns the runner, and takes itself back in its destructor.
    if (m_machineRunner)
        m_machineRunner->setHost(std::shared_ptr<workflow::WorkflowMachineHosting>(std::shared_ptr<void>(), this));
}

void AutomationEngine::setMachineObserver(std::weak_ptr<workflow::WorkflowMachineObserving> observer)
{
    m_machineObserver = std::move(observer);
}

void AutomationEngine::setRetryJitter(std::shared_ptr<const automationkit::RetryJitter> jitter)
{
    // `handOff` takes its own pointer to the jitter, so a change here affects later hand-offs and
    // not one that is already retrying.
    m_jitter = std::move(jitter);
}

// Restores saved state in an order the steps depend on. Pending writes settle before anything is
// read. Machine runs are read before the automations, so an automation whose run is about to
// resume keeps its running status. The scheduler is armed before old runs are closed, so a
// catch-up event may already have started a new run, which `closeInterruptedRuns` has to recognise
// and leave open. A second call while started returns at once.
QCoro::Task<> AutomationEngine::start()
{
    if (m_started)
        co_return;
    m_started = true;
    // A cancelled source stays cancelled, so a start after `stop` needs a new one; with the old
    // one the retry waits of `handOff` would end immediately.
    if (m_stopping.isCancelled())
        m_stopping = async::CancellationSource();
    const std::weak_ptr<Life> alive = m_life;

    QList<MachineRunRecord> machineRecords;
    QCoro::Task<bool> settled = settleStore();
    co_await settled;
    if (alive.expired())
        co_return;
    if (m_store) {
        try {
            QCoro::Task<QList<MachineRunRecord>> read = m_store->loadMachineRuns();
            machineRecords = co_await read;
        } catch (const std::exception& error) {
            qCWarning(lcAutomation).noquote() << "store: could not read the machine runs:" << messageOf(error);
        }
        if (alive.expired())
            co_return;
    }
    // Stays empty when no runner is installed: no machine run can resume then, so no automation
    // may keep a running status on its account.
    QSet<QString> suspended;
    if (m_machineRunner) {
        for (const MachineRunRecord& record : std::as_const(machineRecords))
            suspended.insert(record.automationID);
    }

    QList<Automation> stored;
    if (m_store) {
        try {
            QCoro::Task<QList<Automation>> read = m_store->loadAutomations();
            stored = co_await read;
        } catch (const std::exception& error) {
            qCWarning(lcAutomation).noquote() << "store: could not read the automations:" << messageOf(error);
        }
        if (alive.expired())
            co_return;
    }
    for (Automation& automation : stored) {
        // A run the previous process left is no longer running here.
        if (automation.status == AutomationStatus::running && !suspended.contains(automation.id))
            automation.status = automation.enabled ? AutomationStatus::waiting : AutomationStatus::disabled;
        m_automations.insert(automation.id, automation);
    }

    // The callback can outlast the engine in the scheduler's coroutines, so it carries the life
    // next to the raw pointer for `forwardEvent` to check.
    const std::weak_ptr<void> life = m_life;
    m_scheduler->setEmit(AutomationScheduler::Emit(
        [life, engine = this](AutomationEvent event) { return forwardEvent(life, engine, std::move(event)); }));
    QCoro::Task<> armed = m_scheduler->start(sortedAutomations());
    co_await armed;
    if (alive.expired())
        co_return;

    // Holds all the machine runs that were read, whether they resume or not. `resumeMachineRuns`
    // decides what becomes of them, so `closeInterruptedRuns` must not close them as interrupted
    // as well.
    QSet<QString> machineRunIDs;
    for (const MachineRunRecord& record : std::as_const(machineRecords))
        machineRunIDs.insert(record.id);
    QCoro::Task<> resumed = resumeMachineRuns(machineRecords);
    co_await resumed;
    if (alive.expired())
        co_return;
    QCoro::Task<> closed = closeInterruptedRuns(machineRunIDs);
    co_await closed;
    if (alive.expired())
        co_return;
    notifyAutomationsChanged();
}

// Stops the scheduler and the waits between dispatch attempts. Runs that already have a worker
// keep their entries, so a later `workerFinished` still records them. Clearing `m_started` lets
// `start` run again.
void AutomationEngine::stop()
{
    m_scheduler->stop();
    m_stopping.cancel();
    m_started = false;
}

// ---------------------------------------------------------------------------------------------
// Automations

QList<Automation> AutomationEngine::sortedAutomations() const
{
    QList<Automation> list = m_automations.values();
    std::stable_sort(list.begin(), list.end(), automationOrder);
    return list;
}

QList<Automation> AutomationEngine::automationList() const
{
    return sortedAutomations();
}

// Shared tail of the edits: the scheduler gets the new list before the listeners are told. The
// list is sorted again after the wait, so the caller also sees edits made in the meantime.
QCoro::Task<QList<Automation>> AutomationEngine::changed()
{
    const std::weak_ptr<Life> alive = m_life;
    QCoro::Task<> reloaded = m_scheduler->reload(sortedAutomations());
    co_await reloaded;
    if (alive.expired())
        co_return {};
    notifyAutomationsChanged();
    co_return sortedAutomations();
}

// Treats the automation as new: its status comes from `enabled` alone, and the last run and last
// error are cleared, even when the id already exists. `update` is the method that keeps them.
QCoro::Task<QList<Automation>> AutomationEngine::save(Automation automation)
{
    automation.status = automation.enabled ? AutomationStatus::waiting : AutomationStatus::disabled;
    automation.lastRunAt.reset();
    automation.lastError.reset();
    m_automations.insert(automation.id, automation);
    saveAutomation(automation);
    QCoro::Task<QList<Automation>> list = changed();
    co_return co_await list;
}

QCoro::Task<QList<Automation>> AutomationEngine::update(Automation automation)
{
    const auto it = m_automations.constFind(automation.id);
    if (it == m_automations.constEnd())
        throw AutomationEngineError::notFound();
    // These three fields belong to the engine. The caller's copy may be older than the last run,
    // so the held values win over whatever it carries.
    automation.status = it->status;
    automation.lastRunAt = it->lastRunAt;
    automation.lastError = it->lastError;
    // Copied out because `automation` is moved into the map below while the id is still needed.
    const QString id = automation.id;
    if (!automation.enabled)
        m_queues.remove(id);
    m_automations.insert(id, std::move(automation));
    // Saves the automation itself, but only when the status changes; the save after it makes sure
    // that the edit is written in the other case too.
    refreshStatus(id);
    saveAutomation(m_automations.value(id));
    QCoro::Task<QList<Automation>> list = changed();
    co_return co_await list;
}

QCoro::Task<QList<Automation>> AutomationEngine::setEnabled(QString automationID, bool enabled)
{
    const auto it = m_automations.find(automationID);
    if (it == m_automations.end())
        throw AutomationEngineError::notFound();
    it->enabled = enabled;
    // Disabling drops what was waiting to start. Runs in flight are not touched and end in the
    // usual way.
    if (!enabled)
        m_queues.remove(automationID);
    refreshStatus(automationID);
    saveAutomation(m_automations.value(automationID));
    QCoro::Task<QList<Automation>> list = changed();
    co_return co_await list;
}

QCoro::Task<QList<Automation>> AutomationEngine::deleteAutomation(QString automationID)
{
    if (!m_automations.contains(automationID))
        throw AutomationEngineError::notFound();
    // Runs in flight, their contexts and the running count stay: those runs finish and are
    // recorded, and their slot release finds no automation.
    m_automations.remove(automationID);
    m_queues.remove(automationID);
    m_rateLimiter.forget(automationID);
    persist([&](const AutomationRunStore& store) { return store.deleteAutomation(automationID); },
            QStringLiteral("the deletion of automation ") + automationID);
    QCoro::Task<QList<Automation>> list = changed();
    co_return co_await list;
}

// ---------------------------------------------------------------------------------------------
// Intake and admission

bool AutomationEngine::triggerMatches(const Automation& automation, const AutomationEvent& event)
{
    return automation.enabled && automationkit::TriggerEngine::matches(automation.trigger, event);
}

// A parallel limit below 1 is raised to 1, as with 0 no event would ever leave the queue. Other
// kinds of concurrency also run one at a time, with the rest waiting in the queue.
qint64 AutomationEngine::concurrencyLimit(const Automation& automation)
{
    if (const auto* parallel = std::get_if<Concurrency::Parallel>(&automation.concurrency.value))
        return std::max<qint64>(parallel->max, 1);
    return 1;
}

// With a path configured, two events with different ids count as the same when that path gives the
// same text in both, for example an order number of 42. If the path finds nothing, or finds a
// value without a scalar text, the event's own id is used.
QString AutomationEngine::dedupeKey(const Automation& automation, const AutomationEvent& event) const
{
    if (const std::optional<QString>& path = automation.rateLimit.dedupeKeyPath) {
        if (const std::optional<JSONValue> value = automationkit::EventPathResolver::resolve(*path, event)) {
            if (std::optional<QString> key = automationkit::EventPathResolver::scalarText(*value))
                return *std::move(key);
        }
    }
    return event.id;
}

// Goes straight to `submit`, so neither the trigger nor the conditions are asked, while the rate
// limit, the duplicate check and the running limit still apply. The event has a new id, so two
// launches differ for the duplicate check unless a configured key path gives them the same value.
// An unknown automation is ignored.
QCoro::Task<> AutomationEngine::runNow(QString automationID)
{
    const auto it = m_automations.constFind(automationID);
    if (it == m_automations.constEnd())
        co_return;
    const Automation automation = *it;
    AutomationEvent event;
    event.id = uuidText(randomUuid());
    event.source = QStringLiteral("manual://") + automationID;
    event.type = QStringLiteral("manual.launch");
    event.time = m_clock->now();
    event.subject = automation.name;
    event.data = JSONValue(JSONValue::Object{});
    event.metadata.insert(QStringLiteral("automationID"), automationID);
    QCoro::Task<> submitted = submit(automation, std::move(event));
    co_await submitted;
}

QCoro::Task<> AutomationEngine::ingest(AutomationEvent event)
{
    const std::weak_ptr<Life> alive = m_life;
    // The candidates as they are now, ascending by id.
    QList<Automation> candidates;
    for (const Automation& automation : std::as_const(m_automations)) {
        if (triggerMatches(automation, event))
            candidates.append(automation);
    }
    // Works on copies, because `submit` waits and the map may change meanwhile. The conditions are
    // judged on the copy, but `drainQueue` looks up the current automation before it starts a run.
    // One event can start runs of several automations.
    for (const Automation& candidate : std::as_const(candidates)) {
        const bool holds = std::all_of(candidate.conditions.cbegin(), candidate.conditions.cend(),
                                       [&](const Condition& condition) {
                                           return automationkit::ConditionEvaluator::evaluate(condition, event);
                                       });
        if (!holds)
            continue;
        QCoro::Task<> submitted = submit(candidate, event);
        co_await submitted;
        if (alive.expired())
            co_return;
    }
}

QCoro::Task<> AutomationEngine::submit(Automation automation, AutomationEvent event)
{
    const std::weak_ptr<Life> alive = m_life;
    const QString id = automation.id;
    const AutomationRateLimiter::Decision decision =
        m_rateLimiter.check(id, automation.rateLimit.maxPerMinute, automation.rateLimit.dedupeWindowSeconds,
                            dedupeKey(automation, event), m_clock->now());
    // A refused event takes neither a queue place nor a slot; what remains of it is a finished
    // record that gives the reason.
    if (!decision.allowed()) {
        recordSkippedRun(automation, event, *decision.refusal);
        co_return;
    }
    m_queues[id].append(std::move(event));
    const auto current = m_automations.constFind(id);
    // Gone or switched off: the event waits in the queue (dropped when the automation goes).
    if (current == m_automations.constEnd() || !current->enabled)
        co_return;
    QCoro::Task<> drained = drainQueue(id);
    co_await drained;
    if (alive.expired())
        co_return;
    // `startRun` raises the count but does not touch the status, so this is where the automation
    // begins to show as running.
    refreshStatus(id);
    notifyAutomationsChanged();
}

// No empty queue stays in the map: an entry is created by appending an event and erased with its
// last one. That is why `takeFirst` needs no check for emptiness here.
std::optional<AutomationEvent> AutomationEngine::dequeueEvent(const QString& automationID)
{
    const auto it = m_queues.find(automationID);
    if (it == m_queues.end())
        return std::nullopt;
    AutomationEvent event = it->takeFirst();
    if (it->isEmpty())
        m_queues.erase(it);
    return event;
}

// Starts queued events one after another until the slots or the events run out. A run that fails
// before its hand-off releases its slot inside `startRun`, and that release calls this method
// again. The guard makes the inner call return at once, and the outer loop finds the freed slot on
// its next pass. Without it, a queue of failing runs would nest one drain inside another.
QCoro::Task<> AutomationEngine::drainQueue(QString automationID)
{
    if (m_draining.contains(automationID))
        co_return;
    m_draining.insert(automationID);
    const std::weak_ptr<Life> alive = m_life;
    while (true) {
        // Looked up on every pass: the automation may change or go while a run starts.
        const auto it = m_automations.constFind(automationID);
        if (it == m_automations.constEnd() || !it->enabled)
            break;
        const Automation automation = *it;
        // With a limit of 2, one run in flight and three events queued, the first pass starts one
        // run and raises the count to 2; the next pass stops here and leaves two events waiting
        // for `releaseSlot`.
        if (m_runningCount.value(automationID) >= concurrencyLimit(automation))
            break;
        std::optional<AutomationEvent> event = dequeueEvent(automationID);
        if (!event)
            break;
        try {
            QCoro::Task<> started = startRun(automation, *std::move(event), 1, std::nullopt);
            co_await started;
        } catch (const std::exception& error) {
            // Never leaves the queue without its drain.
            qCWarning(lcAutomation).noquote() << "run: a run of automation" << automationID
                                              << "failed to start:" << messageOf(error);
        }
        if (alive.expired())
            co_return;
    }
    m_draining.remove(automationID);
}

// ---------------------------------------------------------------------------------------------
// Runs

StepCheckpoint AutomationEngine::stepNow(QString step, std::optional<QString> note) const
{
    return StepCheckpoint{std::move(step), m_clock->now(), std::move(note)};
}

// Takes a slot and carries the run up to its hand-off. The slot must be given back once, by
// `releaseSlot` at the run's end or by `decrementRunning` before a retry; a path that forgets it
// leaves the automation one slot short. `retryOf` links a retry or a replay to the run it follows.
QCoro::Task<> AutomationEngine::startRun(Automation automation, AutomationEvent event, qint64 attempt,
                                         std::optional<QString> retryOf)
{
    const std::weak_ptr<Life> alive = m_life;
    // Until the first wait: the run is counted before anything else can look.
    const QString runID = uuidText(randomUuid());
    const Date startedAt = m_clock->now();
    ExecutionRecord record = ExecutionRecord::make(runID, automation.id, automation.name, event.id, startedAt,
                                                   std::nullopt, std::nullopt, QStringLiteral("container"),
                                                   std::nullopt, std::nullopt, {}, std::nullopt, attempt,
                                                   std::move(retryOf));
    record.steps.append(StepCheckpoint{QStringLiteral("trigger"), startedAt, std::nullopt});
    record.steps.append(stepNow(QStringLiteral("admitted")));
    // Kept for a possible retry. The entry also marks the run as in flight before it has a
    // context, which `closeInterruptedRuns` relies on.
    m_retryEvents.insert(runID, event);
    m_runningCount[automation.id] += 1;

    if (automation.action.machineID) {
        QCoro::Task<> machine = startMachineRun(std::move(automation), std::move(event), std::move(record));
        co_await machine;
        co_return;
    }

    automationkit::RuntimeAvailability availability;
    try {
        QCoro::Task<automationkit::RuntimeAvailability> asked = m_dispatcher->runtimeAvailability(automation);
        availability = co_await asked;
    } catch (const std::exception& error) {
        // The dispatcher promises not to throw; nothing available is the safe reading.
        qCWarning(lcAutomation).noquote() << "dispatch: the runtime availability failed, taken as none:"
                                          << messageOf(error);
    }
    if (alive.expired())
        co_return;

    const automationkit::RuntimeSelector::Selection selection =
        automationkit::RuntimeSelector::select(automation.runtime, automation.action.recipe, availability);
    // No worker exists yet, so the run can end right here. The selector's note is the reason
    // shown, with a general text when it gives none.
    if (!selection.runtime) {
        const QString reason = selection.note.value_or(text(kNoRuntime));
        QCoro::Task<> ended = endBeforeHandOff(std::move(record), RunVerdict::failed(), reason,
                                               stepNow(QStringLiteral("runtime"), reason), Ending{false, reason});
        co_await ended;
        co_return;
    }
    const QString kind = selection.runtime->label();
    record.runtime = kind;
    if (selection.note)
        record.steps.append(stepNow(QStringLiteral("runtime"), *selection.note));
    std::optional<QString> prompt;
    if (automation.action.promptTemplate)
        prompt = automationkit::PromptTemplate::render(*automation.action.promptTemplate, event);
    record.steps.append(stepNow(QStringLiteral("dispatch"), QStringLiteral("runtime=") + kind));
    QCoro::Task<> handed = handOff(std::move(automation), std::move(event), std::move(record), std::move(prompt),
                                   *selection.runtime);
    co_await handed;
}

// Ends a run that has no worker. The event kept for a retry is dropped, and the final record is
// saved before the slot is released, because the release may start the next queued run straight
// away. An empty `ending` frees the slot without changing the automation's last run time or last
// error.
QCoro::Task<> AutomationEngine::endBeforeHandOff(ExecutionRecord record, RunVerdict verdict,
                                                 std::optional<QString> error, std::optional<StepCheckpoint> step,
                                                 std::optional<Ending> ending)
{
    record.verdict = std::move(verdict);
    record.error = std::move(error);
    record.finishedAt = m_clock->now();
    if (step)
        record.steps.append(*std::move(step));
    m_retryEvents.remove(record.id);
    saveRunRecord(record);
    QCoro::Task<> released = releaseSlot(record.automationID, std::move(ending));
    co_await released;
}

QCoro::Task<> AutomationEngine::handOff(Automation automation, AutomationEvent event, ExecutionRecord record,
                                        std::optional<QString> prompt, SelectedRuntime runtime)
{
    const std::weak_ptr<Life> alive = m_life;
    std::optional<WorkerID> worker;
    bool cancelled = false;
    QString failure;
    // Three calls at most, after waits of up to 0.5 s and 1 s; held here, so the waits outlive
    // nothing they use.
    const std::shared_ptr<const automationkit::AutomationClock> clock = m_clock;
    const std::shared_ptr<const automationkit::RetryJitter> jitter = m_jitter;
    const automationkit::RetryLadder ladder{2, 0.5, 30};
    try {
        // The callable owns copies of all it needs, so repeated attempts send the same run under
        // the same id and do not reach into the engine. The token of `m_stopping` lets `stop` and
        // the destructor end the waits.
        QCoro::Task<WorkerID> dispatched = ladder.run(
            *clock, *jitter,
            [dispatcher = m_dispatcher, automation, event, runID = record.id, prompt, runtime] {
                return dispatcher->dispatchRun(automation, event, runID, prompt, runtime);
            },
            m_stopping.token());
        worker = co_await dispatched;
    } catch (const std::exception& error) {
        cancelled = isCancellation(error);
        failure = recordText(error);
    }
    if (alive.expired())
        co_return;
    // From here on the run is found through its worker. Its slot stays taken and no verdict is set
    // until `workerFinished` reports the end.
    if (worker) {
        record.workerID = *worker;
        m_workerToRun.insert(*worker, record.id);
        m_runContexts.insert(record.id, RunContext{automation.id, record, std::nullopt});
        saveRunRecord(record);
        co_return;
    }
    if (cancelled) {
        // Not the automation's failure: its last run time and last error stay.
        QCoro::Task<> ended = endBeforeHandOff(std::move(record), RunVerdict::cancelled(), std::nullopt, std::nullopt,
                                               std::nullopt);
        co_await ended;
        co_return;
    }
    QCoro::Task<> ended = endBeforeHandOff(std::move(record), RunVerdict::failed(), failure,
                                           stepNow(QStringLiteral("dispatch-failed"), failure), Ending{false, failure});
    co_await ended;
}

// Sorts a worker's report into one of three cases. A step of a machine run goes to the runner,
// which decides how the machine continues. A worker that serves no run is logged and ignored.
// Otherwise the report ends a plain run: a success passes through the result handlers, a first
// transient failure starts one retry, and any other failure is final.
QCoro::Task<> AutomationEngine::workerFinished(WorkerID worker, WorkerOutcome outcome)
{
    const std::weak_ptr<Life> alive = m_life;
    // A machine step's worker lives in the runner's map only.
    if (const std::shared_ptr<workflow::WorkflowMachineRunner> runner = m_machineRunner) {
        const std::optional<QString> runID = runner->runIDForWorker(worker);
        const QString automationID = runID ? m_machineRuns.value(*runID) : QString();
        const auto automation = m_automations.constFind(automationID);
        if (runID && m_machineRuns.contains(*runID) && automation != m_automations.constEnd()) {
            // A machine run may use several workers, so their costs add up, with a missing cost
            // counted as 0: steps of 0.10, none and 0.25 make 0.35.
            if (const auto held = m_runContexts.find(*runID); held != m_runContexts.end())
                held->record.costUSD = held->record.costUSD.value_or(0) + outcome.costUSD.value_or(0);
            QCoro::Task<> delivered = runner->workerFinished(worker, outcome.success, outcome.costUSD,
                                                             artifactCount(outcome.output), *automation);
            co_await delivered;
            co_return;
        }
    }
    const auto mapped = m_workerToRun.find(worker);
    if (mapped == m_workerToRun.end()) {
        qCDebug(lcAutomation).noquote() << "worker: ignored the end of worker" << worker.description()
                                        << "that serves no run";
        co_return;
    }
    const QString runID = mapped.value();
    m_workerToRun.erase(mapped);
    const auto held = m_runContexts.find(runID);
    if (held == m_runContexts.end())
        co_return;
    // Both entries go before any wait, so a second report for the worker finds nothing.
    RunContext context = held.value();
    m_runContexts.erase(held);
    ExecutionRecord record = std::move(context.record);
    const QString automationID = context.automationID;

    record.finishedAt = m_clock->now();
    record.costUSD = outcome.costUSD;
    record.steps.append(stepNow(QStringLiteral("finished"), outcome.summary));

    if (outcome.success) {
        RunVerdict verdict = RunVerdict::succeeded();
        // The automation may have been deleted while the run was out. Its handlers are then gone
        // with it and the success stands as it is.
        const auto automation = m_automations.constFind(automationID);
        if (automation != m_automations.constEnd() && !automation->resultHandlers.isEmpty()) {
            QCoro::Task<HandlerOutcome> handled =
                applyResultHandlers(*automation, std::move(record),
                                    JobResult{true, outcome.summary, outcome.output, outcome.costUSD,
                                              outcome.producedNothing});
            HandlerOutcome applied = co_await handled;
            if (alive.expired())
                co_return;
            record = std::move(applied.record);
            verdict = std::move(applied.verdict);
        }
        QCoro::Task<> finished = finishJob(std::move(record), automationID, std::move(verdict), outcome.summary);
        co_await finished;
        co_return;
    }

    record.error = outcome.summary;
    // One retry at most, and only if the report calls the failure transient and both the
    // automation and the event are still there. A first attempt that is not retried ends as
    // failed; a second attempt that fails ends as exhausted, even if it was transient again.
    const bool retry = outcome.retryable.value_or(false) && record.attempt <= 1 && m_automations.contains(automationID)
        && m_retryEvents.contains(runID);
    if (!retry) {
        const RunVerdict verdict = record.attempt >= 2 ? RunVerdict::exhausted() : RunVerdict::failed();
        QCoro::Task<> finished = finishJob(std::move(record), automationID, verdict, outcome.summary);
        co_await finished;
        co_return;
    }
    record.verdict = RunVerdict::failed();
    record.steps.append(stepNow(QStringLiteral("retrying"),
                                QStringLiteral("attempt %1 failed transiently").arg(record.attempt)));
    // Taken out, not copied: the retry is a run with an id of its own, and `startRun` stores the
    // event again under that id.
    AutomationEvent event = m_retryEvents.take(runID);
    saveRunRecord(record);
    // The retry takes the slot straight back; its own start and end drain the queue.
    decrementRunning(automationID);
    QCoro::Task<> retried = startRun(m_automations.value(automationID), std::move(event), record.attempt + 1,
                                     record.id);
    co_await retried;
}

QCoro::Task<> AutomationEngine::finishJob(ExecutionRecord record, QString automationID, RunVerdict verdict,
                                          QString summary)
{
    // An exhausted run failed as surely as a failed one and shows its error; a declined gate
    // is the person's choice, not an error.
    const bool isError = verdict.kind() == RunVerdict::Kind::failed || verdict.kind() == RunVerdict::Kind::exhausted;
    record.verdict = std::move(verdict);
    m_retryEvents.remove(record.id);
    saveRunRecord(record);
    // Any verdict that is not an error, a declined gate included, is passed on as succeeded, so it
    // also clears the automation's last error.
    QCoro::Task<> released =
        releaseSlot(automationID, Ending{!isError, isError ? std::optional<QString>(summary) : std::nullopt});
    co_await released;
}

// Runs the handlers of a successful job in their configured order and returns the extended record
// with the verdict. A failing notification or knowledge note is logged and leaves the verdict as
// it is; only an approval gate can change it. After a declined gate the remaining handlers are
// recorded as skipped and not run. The caller must check the engine's life before using the
// result, since an early return hands back a record that is only partly processed.
QCoro::Task<AutomationEngine::HandlerOutcome> AutomationEngine::applyResultHandlers(Automation automation,
                                                                                    ExecutionRecord record,
                                                                                    JobResult result)
{
    const std::weak_ptr<Life> alive = m_life;
    // One value for three uses: writing the step, finding it so that it is not written twice, and
    // leaving it out of the count of finished handlers.
    const QString notInstalled = QStringLiteral("handler:skipped (no handler installed)");
    const std::shared_ptr<AutomationResultHandling> handling = m_resultHandling;
    if (!handling) {
        const bool noted = std::any_of(record.steps.cbegin(), record.steps.cend(),
                                       [&](const StepCheckpoint& step) { return step.step == notInstalled; });
        if (!noted) {
            record.steps.append(stepNow(notInstalled));
            saveRunRecord(record);
        }
        co_return HandlerOutcome{std::move(record), RunVerdict::succeeded()};
    }
    // Handlers already done (a record that passed some of them before) are not run again.
    const qsizetype done = std::count_if(record.steps.cbegin(), record.steps.cend(), [&](const StepCheckpoint& step) {
        // The count works as a position because a handler branch below adds one step with this
        // prefix, whatever its result. A record with "handler:notify" and "handler:knowledge"
        // gives 2, so indexes 0 and 1 are passed over. The step for a missing handler belongs to
        // no index and would shift the count by one.
        return step.step.startsWith(u"handler:") && step.step != notInstalled;
    });
    RunVerdict verdict = RunVerdict::succeeded();
    bool declined = false;
    // Saves after each step, so the stored record shows how far the handlers got.
    const auto recordStep = [&](const QString& step, std::optional<QString> note = std::nullopt) {
        record.steps.append(stepNow(step, std::move(note)));
        saveRunRecord(record);
    };
    const QList<ResultHandler> handlers = automation.resultHandlers;
    for (qsizetype index = 0; index < handlers.size(); ++index) {
        if (index < done)
            continue;
        if (declined) {
            // Recorded one by one, so the history still accounts for the handlers that a declined
            // gate held back.
            recordStep(QStringLiteral("handler:skipped (gate declined)"));
            continue;
        }
        const ResultHandler& handler = handlers[index];
        if (const auto* notify = std::get_if<ResultHandler::Notify>(&handler.value)) {
            if (notify->condition && !automationkit::ConditionEvaluator::evaluateOutput(*notify->condition, result.output)) {
                recordStep(QStringLiteral("handler:notify"), QStringLiteral(u"skipped — nothing worth reporting"));
                continue;
            }
            // Applies only without a condition. When there is one, it alone decides, and a job
            // that produced nothing can still notify if its output meets it.
            if (!notify->condition && result.producedNothing) {
                recordStep(QStringLiteral("handler:notify"),
                           QStringLiteral(u"silent tick — the job ran and had nothing to report"));
                continue;
            }
            try {
                QCoro::Task<> told = handling->notifyRunFinished(automation, record, notify->title);
                co_await told;
            } catch (const std::exception& error) {
                qCWarning(lcAutomation).noquote() << "handler: the notification of run" << record.id
                                                  << "failed:" << messageOf(error);
            }
            if (alive.expired())
                co_return HandlerOutcome{std::move(record), std::move(verdict)};
            // Recorded after a failed notification too: the handler counts as done and the run
            // stays successful.
            recordStep(QStringLiteral("handler:notify"));
        } else if (std::holds_alternative<ResultHandler::WriteKnowledge>(handler.value)) {
            try {
                QCoro::Task<> written = handling->writeKnowledge(automation, record, result);
                co_await written;
            } catch (const std::exception& error) {
                qCWarning(lcAutomation).noquote() << "handler: the knowledge note of run" << record.id
                                                  << "failed:" << messageOf(error);
            }
            if (alive.expired())
                co_return HandlerOutcome{std::move(record), std::move(verdict)};
            recordStep(QStringLiteral("handler:knowledge"));
        } else if (const auto* gate = std::get_if<ResultHandler::RequireApproval>(&handler.value)) {
            if (gate->condition && !automationkit::ConditionEvaluator::evaluateOutput(*gate->condition, result.output)) {
                recordStep(QStringLiteral("handler:gate not triggered"));
                continue;
            }
            // Shows the automation as waiting for a person while the run keeps its slot, which is
            // freed only by `finishJob`. With a limit of 1, no queued event can start until the
            // gate is answered.
            setStatus(automation.id, AutomationStatus::waiting);
            if (m_onRunUpdate) {
                QMetaObject::invokeMethod(
                    m_context.get(), [callback = *m_onRunUpdate, copy = record] { callback(copy); },
                    Qt::QueuedConnection);
            }
            // Fails closed: only a true answer approves.
            bool approved = false;
            try {
                QCoro::Task<bool> asked = handling->requireApproval(automation, record, result);
                approved = co_await asked;
            } catch (const std::exception& error) {
                qCWarning(lcAutomation).noquote() << "gate: the approval of run" << record.id
                                                  << "failed, counted as declined:" << messageOf(error);
            }
            if (alive.expired())
                co_return HandlerOutcome{std::move(record), std::move(verdict)};
            // A refusal changes the verdict but is not an error, so `finishJob` will not show it
            // as the automation's failure.
            if (approved) {
                recordStep(QStringLiteral("handler:gate approved"));
            } else {
                recordStep(QStringLiteral("handler:gate declined (fail closed)"));
                verdict = RunVerdict::gateDeclined();
                declined = true;
            }
        }
    }
    co_return HandlerOutcome{std::move(record), std::move(verdict)};
}

// ---------------------------------------------------------------------------------------------
// Machine runs

QCoro::Task<> AutomationEngine::startMachineRun(Automation automation, AutomationEvent event, ExecutionRecord record)
{
    const std::weak_ptr<Life> alive = m_life;
    // Dereferenced without a check, as `startRun` calls this method only when the automation names
    // a machine.
    const QString machineID = *automation.action.machineID;
    const std::shared_ptr<workflow::WorkflowMachineRunner> runner = m_machineRunner;
    if (!runner) {
        const QString message =
            u"automation names workflow machine '" + machineID + u"' but no runner is installed";
        QCoro::Task<> ended = endBeforeHandOff(std::move(record), RunVerdict::failed(), message,
                                               stepNow(QStringLiteral("machine"), message), Ending{false, message});
        co_await ended;
        co_return;
    }
    const QString runID = record.id;
    record.steps.append(stepNow(QStringLiteral("machine"), machineID));
    // Stores the hash of the machine as it is now, so that `resumeMachineRuns` can tell after a
    // restart whether the definition has changed. The journal starts empty and grows in
    // `runJournaled`.
    const MachineRunRecord machineRun{runID,   automation.id, machineID, runner->currentMachineHash(machineID).value_or(QString()),
                                      event,   {},            record.startedAt, false};
    const RunContext context{automation.id, record, machineRun};
    // Both entries must exist before the runner starts, because it may call the host methods
    // during `start`, and those ignore a run without a context.
    m_runContexts.insert(runID, context);
    m_machineRuns.insert(runID, automation.id);
    saveMachineRun(context);
    saveRunRecord(record);
    QCoro::Task<bool> started = runner->start(automation, std::move(event), runID);
    const bool live = co_await started;
    if (alive.expired())
        co_return;
    // A machine the runner does not know: nothing would ever end the run, and it would hold
    // its slot until the next launch. It ends now as a failed finish.
    if (!live && m_machineRuns.contains(runID) && !runner->run(runID)) {
        QCoro::Task<> finished = runFinished(runID, std::move(automation), WorkflowOutcome::done,
                                             u"machine '" + machineID + u"' is not in the catalog");
        co_await finished;
    }
}

// Replaces a run record that could not be read. It restores the identity and the start time from
// the machine run, but the earlier steps are missing and the attempt is taken as the first.
ExecutionRecord AutomationEngine::rebuiltRecord(const MachineRunRecord& machineRun, const QString& automationName) const
{
    return ExecutionRecord::make(machineRun.id, machineRun.automationID, automationName, machineRun.event.id,
                                 machineRun.startedAt, std::nullopt, std::nullopt, QStringLiteral("container"),
                                 std::nullopt, std::nullopt, {}, std::nullopt, 1, std::nullopt);
}

// Takes up the machine runs left in the store. A run continues only if a runner is installed, the
// automation still exists and names the same machine, and the machine's hash equals the saved one;
// otherwise it is closed as failed with the reason. A run that continues takes a slot again, even
// above the automation's current limit, and is brought forward by replaying its journal.
QCoro::Task<> AutomationEngine::resumeMachineRuns(QList<MachineRunRecord> records)
{
    const std::weak_ptr<Life> alive = m_life;
    for (MachineRunRecord& machineRun : records) {
        // A start after a stop finds this process's own live runs in the store: they go on.
        if (m_runContexts.contains(machineRun.id) || m_machineRuns.contains(machineRun.id))
            continue;
        const QString machineID = machineRun.machineID;
        std::optional<QString> reason;
        const std::shared_ptr<workflow::WorkflowMachineRunner> runner = m_machineRunner;
        const auto automation = m_automations.constFind(machineRun.automationID);
        if (!runner) {
            reason = QStringLiteral("machine run cannot resume: no runner is installed");
        } else if (automation == m_automations.constEnd()) {
            reason = QStringLiteral("automation was deleted while its machine run was suspended");
        } else {
            const std::optional<QString> hash = runner->currentMachineHash(machineID);
            if (!hash) {
                reason = u"machine '" + machineID + u"' is no longer in the catalog";
            } else if (*hash != machineRun.machineHash || automation->action.machineID != machineID) {
                // The automation naming another machine now is as much a change as a new
                // definition: the run is never re-shaped.
                reason = u"machine '" + machineID + u"' changed while the run was "
                    + u"suspended; a run is not re-shaped by a catalog update";
            }
        }
        if (reason) {
            // Passes false because this run has not been counted since the launch, so there is no
            // slot to give back.
            QCoro::Task<> abandoned = abandonMachineRun(std::move(machineRun), *reason, false);
            co_await abandoned;
            if (alive.expired())
                co_return;
            continue;
        }

        // Copied before the waits below, after which the iterator into the map may no longer be
        // valid.
        const Automation resumed = *automation;
        const QString runID = machineRun.id;
        QCoro::Task<std::optional<ExecutionRecord>> read = loadRunRecord(runID);
        std::optional<ExecutionRecord> stored = co_await read;
        if (alive.expired())
            co_return;
        ExecutionRecord record = stored ? *std::move(stored) : rebuiltRecord(machineRun, resumed.name);
        record.steps.append(stepNow(QStringLiteral("machine:rehydrated"),
                                    QStringLiteral("%1 event(s) replayed").arg(machineRun.journal.size())));
        const RunContext context{resumed.id, record, machineRun};
        m_runContexts.insert(runID, context);
        m_machineRuns.insert(runID, resumed.id);
        m_runningCount[resumed.id] += 1;
        saveRunRecord(record);
        QCoro::Task<> replayed = runner->resume(resumed, machineRun.event, runID, machineRun.journal,
                                                machineRun.startedAt, machineRun.dispatchPending);
        co_await replayed;
        if (alive.expired())
            co_return;
        // The replay may already have finished the run, and `runFinished` then removed it from
        // `m_machineRuns`. Only a run that is still listed here but unknown to the runner is stuck
        // and has to be abandoned, this time with its slot.
        if (m_machineRuns.contains(runID) && !runner->run(runID)) {
            QCoro::Task<> abandoned =
                abandonMachineRun(std::move(machineRun), u"machine '" + machineID + u"' could not be resumed", true);
            co_await abandoned;
            if (alive.expired())
                co_return;
        } else {
            refreshStatus(resumed.id);
        }
    }
}

// Closes a machine run that cannot go on: the record gets a failed verdict, the saved machine run
// is deleted so that no later launch tries it again, and the observer is told last. `counted` says
// whether the run holds a slot.
QCoro::Task<> AutomationEngine::abandonMachineRun(MachineRunRecord machineRun, QString reason, bool counted)
{
    const std::weak_ptr<Life> alive = m_life;
    const QString runID = machineRun.id;
    const QString automationID = machineRun.automationID;
    QCoro::Task<std::optional<ExecutionRecord>> read = loadRunRecord(runID);
    std::optional<ExecutionRecord> stored = co_await read;
    if (alive.expired())
        co_return;
    const auto automation = m_automations.constFind(automationID);
    ExecutionRecord record = stored ? *std::move(stored)
                                    : rebuiltRecord(machineRun, automation != m_automations.constEnd() ? automation->name
                                                                                                        : automationID);
    record.verdict = RunVerdict::failed();
    record.error = reason;
    record.finishedAt = m_clock->now();
    record.steps.append(stepNow(QStringLiteral("machine:unresumable"), reason));
    m_runContexts.remove(runID);
    m_machineRuns.remove(runID);
    persist([&](const AutomationRunStore& store) { return store.deleteMachineRun(runID); },
            QStringLiteral("the end of machine run ") + runID);
    saveRunRecord(record);
    if (counted) {
        // It held a slot: given back like any other end, which starts what queued meanwhile.
        QCoro::Task<> released = releaseSlot(automationID, Ending{false, reason});
        co_await released;
        if (alive.expired())
            co_return;
    } else {
        // Without a slot only the automation's last run and error are noted. Lowering the count
        // here would take the slot of another run that is still going.
        noteRunEnded(automationID, false, reason, m_clock->now());
    }
    if (const auto observer = m_machineObserver.lock()) {
        QCoro::Task<> observed = observer->observe(WorkflowMachineSignal{WorkflowMachineSignal::Abandoned{runID, reason}});
        co_await observed;
    }
}

// Starts a new run of the automation as it is now, linked to the old one. The original event is
// not used again: the new one carries just the old run's id, so a prompt template sees that
// instead of the first data. It calls `startRun` directly, so the rate limit, the queue and the
// running limit do not hold it back, although it counts as running. True means that a start was
// made, not that the run succeeded.
QCoro::Task<bool> AutomationEngine::replay(QString runID)
{
    const std::weak_ptr<Life> alive = m_life;
    if (!m_store)
        co_return false;
    QCoro::Task<std::optional<ExecutionRecord>> read = loadRunRecord(runID);
    const std::optional<ExecutionRecord> stored = co_await read;
    if (alive.expired() || !stored)
        co_return false;
    const auto automation = m_automations.constFind(stored->automationID);
    if (automation == m_automations.constEnd())
        co_return false;
    AutomationEvent event;
    event.id = uuidText(randomUuid());
    event.source = QStringLiteral("quillmar://replay");
    event.type = QStringLiteral("manual.replay");
    event.time = m_clock->now();
    JSONValue::Object data;
    data.insert(QStringLiteral("replayOf"), JSONValue(runID));
    event.data = JSONValue(std::move(data));
    QCoro::Task<> started = startRun(*automation, std::move(event), 1, runID);
    co_await started;
    co_return true;
}

// The time runs from the record's start, so waits between dispatch attempts use it up as well: a
// run started at 12:00:00 with 600 seconds ends at 12:10:00. There is no deadline for an unknown
// worker, a deleted automation or one without a maximum. Workers of machine steps are not in
// `m_workerToRun`, so they get none here either.
std::optional<Date> AutomationEngine::deadlineForWorker(const WorkerID& worker) const
{
    const auto mapped = m_workerToRun.constFind(worker);
    if (mapped == m_workerToRun.constEnd())
        return std::nullopt;
    const auto context = m_runContexts.constFind(mapped.value());
    if (context == m_runContexts.constEnd())
        return std::nullopt;
    const auto automation = m_automations.constFind(context->automationID);
    if (automation == m_automations.constEnd() || !automation->action.maxRuntimeSeconds)
        return std::nullopt;
    return context->record.startedAt.addingSeconds(*automation->action.maxRuntimeSeconds);
}

// Waits for writes begun by `persist`, which nobody awaited, so that a read sees them. The result
// says whether there is a store at all, not whether the writes succeeded.
QCoro::Task<bool> AutomationEngine::settleStore()
{
    if (!m_store)
        co_return false;
    try {
        QCoro::Task<> settled = m_store->settled();
        co_await settled;
    } catch (const std::exception&) {
        // The read that follows says whatever there is to say.
    }
    co_return true;
}

QCoro::Task<std::optional<ExecutionRecord>> AutomationEngine::loadRunRecord(QString runID)
{
    QCoro::Task<bool> settled = settleStore();
    if (!co_await settled)
        co_return std::nullopt;
    try {
        QCoro::Task<std::optional<ExecutionRecord>> read = m_store->loadRun(runID);
        co_return co_await read;
    } catch (const std::exception& error) {
        qCWarning(lcAutomation).noquote() << "store: could not read run" << runID + QStringLiteral(":")
                                          << messageOf(error);
    }
    co_return std::nullopt;
}

// Without an automation id the runs of all automations are asked for. A missing store and a failed
// read both give an empty list, so a caller cannot tell them from a history with no runs.
QCoro::Task<QList<ExecutionRecord>> AutomationEngine::runHistory(std::optional<QString> automationID, qint64 limit)
{
    QCoro::Task<bool> settled = settleStore();
    if (!co_await settled)
        co_return {};
    try {
        QCoro::Task<QList<ExecutionRecord>> read = m_store->recentRuns(std::move(automationID), limit);
        co_return co_await read;
    } catch (const std::exception& error) {
        qCWarning(lcAutomation).noquote() << "store: could not read the run history:" << messageOf(error);
    }
    co_return {};
}

QCoro::Task<QList<ExecutionRecord>> AutomationEngine::failedRuns(QString automationID, qint64 limit)
{
    if (limit <= 0)
        co_return {};
    // The store is asked for runs of any verdict, so four times as many are read before filtering.
    // For a limit of 10 that is the latest 40, and fewer than 10 come back when older runs hold
    // the other failures.
    QCoro::Task<QList<ExecutionRecord>> read = runHistory(automationID, limit * 4);
    QList<ExecutionRecord> records = co_await read;
    records.removeIf([](const ExecutionRecord& record) {
        return !record.verdict
            || (record.verdict->kind() != RunVerdict::Kind::failed && record.verdict->kind() != RunVerdict::Kind::exhausted);
    });
    std::stable_sort(records.begin(), records.end(), [](const ExecutionRecord& a, const ExecutionRecord& b) {
        // Newest end first; a record without an end time is placed by its start.
        return a.finishedAt.value_or(a.startedAt) > b.finishedAt.value_or(b.startedAt);
    });
    if (records.size() > limit)
        records.resize(limit);
    co_return records;
}

// Closes the runs that an earlier process left without a verdict, as no report for them can be
// matched to a run here. It looks at the latest 500 runs. `keep` names the machine runs, which
// have already been resumed or closed.
QCoro::Task<> AutomationEngine::closeInterruptedRuns(QSet<QString> keep)
{
    const std::weak_ptr<Life> alive = m_life;
    QCoro::Task<QList<ExecutionRecord>> read = runHistory(std::nullopt, 500);
    const QList<ExecutionRecord> recent = co_await read;
    if (alive.expired())
        co_return;
    for (ExecutionRecord record : recent) {
        // A run started since this launch (a catch-up event's) is in flight here, before or
        // after its hand-off.
        if (record.verdict || keep.contains(record.id) || m_runContexts.contains(record.id)
            || m_retryEvents.contains(record.id))
            continue;
        record.verdict = RunVerdict::exhausted();
        record.finishedAt = m_clock->now();
        record.error = text(kInterruptedError);
        record.steps.append(stepNow(QStringLiteral("interrupted"), text(kInterruptedNote)));
        saveRunRecord(record);
    }
}

// Reads a count from a worker's output. An "artifacts" array wins: with two entries the result is
// 2, even if "artifactCount" says 5. If "artifacts" is not an array, the number is used with its
// fraction cut off, so 3.9 gives 3. Output that is missing, not an object or without a finite
// number gives 0.
qint64 AutomationEngine::artifactCount(const std::optional<JSONValue>& output)
{
    if (!output)
        return 0;
    const JSONValue::Object* object = output->objectValue();
    if (!object)
        return 0;
    const auto artifacts = object->constFind(QStringLiteral("artifacts"));
    if (artifacts != object->constEnd()) {
        if (const JSONValue::Array* array = artifacts->arrayValue())
            return array->size();
    }
    const auto count = object->constFind(QStringLiteral("artifactCount"));
    if (count == object->constEnd())
        return 0;
    const std::optional<double> number = count->numberValue();
    if (!number || !std::isfinite(*number))
        return 0;
    // As a double, the largest 64-bit integer rounds up to 2^63, one more than fits. The upper
    // test therefore has to include equality, because casting a value out of range is undefined
    // behaviour.
    const double whole = std::trunc(*number);
    // Clamped to what 64 bits hold.
    if (whole >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (whole <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(whole);
}

qint64 AutomationEngine::runningCount(const QString& automationID) const
{
    return m_runningCount.value(automationID);
}

qsizetype AutomationEngine::queuedCount(const QString& automationID) const
{
    return m_queues.value(automationID).size();
}

// ---------------------------------------------------------------------------------------------
// Bookkeeping

void AutomationEngine::recordSkippedRun(const Automation& automation, const AutomationEvent& event,
                                        const QString& reason)
{
    // One time serves as start and end, because the run never began. The running count and the
    // automation's last run stay unchanged.
    const Date now = m_clock->now();
    ExecutionRecord record = ExecutionRecord::make(uuidText(randomUuid()), automation.id, automation.name, event.id,
                                                   now, now, RunVerdict::skipped(reason), QStringLiteral("container"),
                                                   std::nullopt, std::nullopt, {}, std::nullopt, 1, std::nullopt);
    record.steps.append(StepCheckpoint{QStringLiteral("skipped"), now, reason});
    saveRunRecord(record);
}

// Sets a status directly, without deriving it, so it holds until the next `refreshStatus`. An
// unchanged status is neither saved nor announced.
void AutomationEngine::setStatus(const QString& automationID, AutomationStatus status)
{
    const auto it = m_automations.find(automationID);
    if (it == m_automations.end() || it->status == status)
        return;
    it->status = status;
    saveAutomation(*it);
    notifyAutomationsChanged();
}

void AutomationEngine::decrementRunning(const QString& automationID)
{
    qint64& count = m_runningCount[automationID];
    // The floor at 0 matters for admission: a negative count would let more runs start than the
    // limit allows.
    count = std::max<qint64>(0, count - 1);
}

void AutomationEngine::noteRunEnded(const QString& automationID, bool succeeded, const std::optional<QString>& error,
                                    Date at)
{
    const auto it = m_automations.find(automationID);
    if (it == m_automations.end())
        return;
    // Set before `refreshStatus`, which derives the error status from `lastError`. A success
    // clears the old error, even if a text was passed in.
    it->lastRunAt = at;
    it->lastError = succeeded ? std::nullopt : error;
    refreshStatus(automationID);
    saveAutomation(m_automations.value(automationID));
}

// Derives the status in a fixed order: disabled, then running, then error, then waiting. An
// enabled automation with an old error and one run in flight shows running; when the count falls
// to 0 and the error is still set, it shows error. It saves a change but does not announce it,
// which is left to the callers.
void AutomationEngine::refreshStatus(const QString& automationID)
{
    const auto it = m_automations.find(automationID);
    if (it == m_automations.end())
        return;
    AutomationStatus status = AutomationStatus::waiting;
    if (!it->enabled)
        status = AutomationStatus::disabled;
    else if (m_runningCount.value(automationID) >= 1)
        status = AutomationStatus::running;
    else if (it->lastError)
        status = AutomationStatus::error;
    if (status == it->status)
        return;
    it->status = status;
    saveAutomation(*it);
}

// The count goes down first, so both the status and the drain see the free slot. A deleted or
// disabled automation stops here, since nothing more may start for it.
QCoro::Task<> AutomationEngine::releaseSlot(QString automationID, std::optional<Ending> ending)
{
    const std::weak_ptr<Life> alive = m_life;
    decrementRunning(automationID);
    if (ending)
        noteRunEnded(automationID, ending->succeeded, ending->error, m_clock->now());
    const auto it = m_automations.constFind(automationID);
    if (it == m_automations.constEnd() || !it->enabled)
        co_return;
    QCoro::Task<> drained = drainQueue(automationID);
    co_await drained;
    if (alive.expired())
        co_return;
    refreshStatus(automationID);
    notifyAutomationsChanged();
}

void AutomationEngine::saveMachineRun(const RunContext& context)
{
    if (!context.machineRun)
        return;
    persist([&](const AutomationRunStore& store) { return store.saveMachineRun(*context.machineRun); },
            QStringLiteral("machine run ") + context.machineRun->id);
}

void AutomationEngine::saveRunRecord(const ExecutionRecord& record)
{
    persist([&](const AutomationRunStore& store) { return store.saveRun(record); }, QStringLiteral("run ") + record.id);
    // Posted with a copy of both callback and record, so the listener runs on a later turn of the
    // event loop and cannot call into the engine in the middle of a change. It sees the record as
    // it was at this save.
    if (m_onRunUpdate) {
        QMetaObject::invokeMethod(
            m_context.get(), [callback = *m_onRunUpdate, record] { callback(record); }, Qt::QueuedConnection);
    }
}

void AutomationEngine::saveAutomation(const Automation& automation)
{
    persist([&](const AutomationRunStore& store) { return store.saveAutomation(automation); },
            QStringLiteral("automation ") + automation.id);
}

void AutomationEngine::notifyAutomationsChanged()
{
    if (!m_onAutomationsChanged)
        return;
    // The list is built now and travels with the call, so several changes in one turn give several
    // snapshots in order.
    QMetaObject::invokeMethod(
        m_context.get(), [callback = *m_onAutomationsChanged, list = sortedAutomations()] { callback(list); },
        Qt::QueuedConnection);
}

// ---------------------------------------------------------------------------------------------
// Host of the workflow machine runner

QCoro::Task<> AutomationEngine::runEnteredState(QString runID, Automation automation, QString stateID,
                                                WorkflowRunState state)
{
    const auto it = m_runContexts.find(runID);
    if (it == m_runContexts.end())
        co_return;
    it->record.steps.append(
        stepNow(QStringLiteral("state:") + stateID, QStringLiteral("attempt %1").arg(state.attempts())));
    // Marks that the state was entered while nothing has come of it yet. `runJournaled` and
    // `runNeedsHuman` clear the mark, and after a restart `resume` receives it along with the
    // journal.
    if (it->machineRun)
        it->machineRun->dispatchPending = true;
    // A copy, so that what follows does not depend on an iterator that a change to the map could
    // invalidate.
    const RunContext context = *it;
    saveMachineRun(context);
    saveRunRecord(context.record);
    if (const auto observer = m_machineObserver.lock()) {
        QList<WorkflowJournalEntry> journal = context.machineRun ? context.machineRun->journal
                                                                 : QList<WorkflowJournalEntry>{};
        QCoro::Task<> observed = observer->observe(WorkflowMachineSignal{WorkflowMachineSignal::Entered{
            runID, std::move(automation), stateID, std::move(state), std::move(journal)}});
        co_await observed;
    }
}

QCoro::Task<> AutomationEngine::runJournaled(QString runID, WorkflowJournalEntry entry, WorkflowRunState state)
{
    const auto it = m_runContexts.find(runID);
    if (it == m_runContexts.end())
        co_return;
    if (it->machineRun) {
        // The journal is what a restart replays, so the entry is added and the pending mark
        // cleared together, and both reach the store in one save.
        it->machineRun->journal.append(entry);
        it->machineRun->dispatchPending = false;
    }
    it->record.steps.append(StepCheckpoint{QStringLiteral("event:") + rawValue(entry.event), entry.at, state.value});
    const RunContext context = *it;
    saveMachineRun(context);
    saveRunRecord(context.record);
    co_return;
}

QCoro::Task<> AutomationEngine::runNeedsHuman(QString runID, Automation automation, QString stateID,
                                              std::optional<QString> prompt, bool isApproval)
{
    const auto it = m_runContexts.find(runID);
    if (it == m_runContexts.end())
        co_return;
    // The prefix separates a question with a yes or no answer from other work for a person. Only
    // the first kind is asked through `approvalGate` below.
    it->record.steps.append(stepNow((isApproval ? QStringLiteral("gate:") : QStringLiteral("human:")) + stateID, prompt));
    if (it->machineRun)
        it->machineRun->dispatchPending = false;
    const RunContext context = *it;
    saveMachineRun(context);
    // Waiting for a person, in memory only: the next save of the automation writes it.
    if (const auto held = m_automations.find(automation.id); held != m_automations.end()) {
        held->status = AutomationStatus::waiting;
        notifyAutomationsChanged();
    }
    saveRunRecord(context.record);
    if (isApproval && m_resultHandling && m_machineRunner) {
        // A task of its own, begun on a later turn: the runner hears the answer after this call.
        QMetaObject::invokeMethod(
            m_context.get(),
            [handling = m_resultHandling, runner = m_machineRunner, automation, record = context.record, stateID,
             prompt, runID] {
                [[maybe_unused]] QCoro::Task<> gate =
                    approvalGate(handling, runner, automation, record, stateID, prompt, runID);
            },
            Qt::QueuedConnection);
    }
    if (const auto observer = m_machineObserver.lock()) {
        QCoro::Task<> observed = observer->observe(WorkflowMachineSignal{
            WorkflowMachineSignal::NeedsHuman{runID, std::move(automation), stateID, std::move(prompt), isApproval}});
        co_await observed;
    }
}

QCoro::Task<> AutomationEngine::runFinished(QString runID, Automation automation, WorkflowOutcome outcome,
                                            std::optional<QString> error)
{
    const std::weak_ptr<Life> alive = m_life;
    // Removed before the observer is awaited, so a worker report that arrives meanwhile is no
    // longer taken for a step of this run. The context stays for now, because its journal goes
    // into the signal.
    m_machineRuns.remove(runID);
    if (const auto observer = m_machineObserver.lock()) {
        const auto held = m_runContexts.constFind(runID);
        QList<WorkflowJournalEntry> journal;
        if (held != m_runContexts.constEnd() && held->machineRun)
            journal = held->machineRun->journal;
        QCoro::Task<> observed = observer->observe(
            WorkflowMachineSignal{WorkflowMachineSignal::Finished{runID, automation, outcome, error, std::move(journal)}});
        co_await observed;
        if (alive.expired())
            co_return;
    }
    persist([&](const AutomationRunStore& store) { return store.deleteMachineRun(runID); },
            QStringLiteral("the end of machine run ") + runID);
    m_retryEvents.remove(runID);
    // The context is looked up again after the wait. If it is gone, the run has already been ended
    // and its slot must not be released a second time.
    const auto held = m_runContexts.find(runID);
    if (held == m_runContexts.end())
        co_return;
    const RunContext context = held.value();
    m_runContexts.erase(held);
    ExecutionRecord record = context.record;
    record.finishedAt = m_clock->now();
    record.error = error;
    QString note;
    // An error outweighs the outcome: `startMachineRun` reports an unknown machine as done with an
    // error text, and the run ends as failed.
    if (error) {
        record.verdict = RunVerdict::failed();
        note = *error;
    } else if (outcome == WorkflowOutcome::cancelled) {
        record.verdict = RunVerdict::cancelled();
        note = QStringLiteral("cancelled");
    } else {
        record.verdict = RunVerdict::succeeded();
        note = QStringLiteral("done");
    }
    record.steps.append(stepNow(QStringLiteral("machine:finished"), note));
    saveRunRecord(record);
    // Success here means that there is no error, so a cancelled machine run without one also
    // updates the last run time and clears the last error.
    QCoro::Task<> released = releaseSlot(context.automationID, Ending{!error.has_value(), error});
    co_await released;
}

} // namespace quillmar::automation
