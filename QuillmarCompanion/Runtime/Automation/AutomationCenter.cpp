/*
 * Builds the automation engine, feeds it events and carries its lists, run records and results
 * back out. `configure` makes the engine in a local, wires sources, callbacks, results and machine
 * runner to it, starts it, and only then stores it in `m_engine`, the pointer the other methods
 * test before they use the engine. Events come in from the sources, `handleWebhook` and
 * `submitEvent` and go to the engine's `ingest`; answers return through the callbacks and
 * `CenterResults`. A coroutine that still needs the centre after an await tests a `QPointer`
 * first, as the centre may be gone by then.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"
#include "QuillmarCompanion/Runtime/Automation/JobDispatcher.h"
#include "QuillmarCompanion/Runtime/Automation/WorkflowMachineIndex.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Automation/AutomationEngine.h"
#include "QuillmarCore/Automation/AutomationResultHandling.h"
#include "QuillmarCore/AutomationKit/AutomationClock.h"
#include "QuillmarCore/AutomationKit/AutomationEngineError.h"
#include "QuillmarCore/Workflow/WorkflowMachineRunner.h"
#include "QuillmarCore/Workflow/WorkflowTaskProjector.h"

#include "protocol/Messages/Payload.h"

#include "models/AutomationRules/AutomationSourceDescriptor.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/UserDefaults.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

using automation::AutomationEngine;
using automationkit::AutomationEngineError;
using automationkit::AutomationEngineErrorCode;

namespace {

// The engine's result handler and job dispatcher, each holding the centre weakly so the
// engine, which the centre owns, holds nothing of it.
class CenterResults final : public automation::AutomationResultHandling {
public:
    explicit CenterResults(AutomationCenter* center) : m_center(center) {}

    // The arguments are taken by value and moved on, so they live in the coroutine's frame for as
    // long as the call is suspended.
    QCoro::Task<> notifyRunFinished(Automation automation, ExecutionRecord record,
                                    std::optional<QString> title) override
    {
        // The weak pointer is copied into the frame before the await, so nothing after it reads
        // this handler's own member. With the centre gone the notification is dropped.
        const QPointer<AutomationCenter> center = m_center;
        if (center)
            co_await center->notifyRunFinished(std::move(automation), std::move(record), std::move(title));
    }
    QCoro::Task<> writeKnowledge(Automation automation, ExecutionRecord record, JobResult result) override
    {
        const QPointer<AutomationCenter> center = m_center;
        if (center)
            co_await center->writeKnowledge(std::move(automation), std::move(record), std::move(result));
    }
    // Once the centre is gone a gate fails closed.
    QCoro::Task<bool> requireApproval(Automation automation, ExecutionRecord record, JobResult result) override
    {
        const QPointer<AutomationCenter> center = m_center;
        if (!center)
            co_return false;
        co_return co_await center->requireApproval(std::move(automation), std::move(record), std::move(result));
    }
    // With the centre gone the machine gets `approvalExpired` and not an exception, so its gate
    // ends as one nobody answered in time.
    QCoro::Task<WorkflowEvent> machineApproval(Automation automation, ExecutionRecord record, QString stateID,
                                               std::optional<QString> prompt) override
    {
        const QPointer<AutomationCenter> center = m_center;
        if (!center)
            co_return WorkflowEvent::approvalExpired;
        co_return co_await center->machineApproval(std::move(automation), std::move(record), std::move(stateID),
                                                   std::move(prompt));
    }

private:
    QPointer<AutomationCenter> m_center;
};

// A JSON text of any value, a bare scalar included: the body must be exactly one value.
std::optional<JSONValue> decodeJSON(const QByteArray& bytes)
{
    QJsonParseError error{};
    // Older `QJsonDocument` parsing takes only an array or object at the top, so the body is
    // wrapped in brackets and the single element taken out. `5` becomes `[5]` and passes; an empty
    // body becomes `[]` with size 0, and `1,2` becomes `[1,2]` with size 2, so both give none.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + bytes + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return JSONValue::fromQJsonValue(document.array().first());
}

// Whether the value can be written without loss: Qt writes an infinite or NaN number as null, so
// one such number at any depth makes the whole value unfit. Empty arrays and objects pass, since
// `all_of` over nothing is true.
bool encodable(const QJsonValue& value)
{
    if (value.isDouble())
        return std::isfinite(value.toDouble());
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::all_of(array.begin(), array.end(), [](const QJsonValue& item) { return encodable(item); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        return std::all_of(object.begin(), object.end(), [](const QJsonValue& item) { return encodable(item); });
    }
    return true;
}

} // namespace

// The initialisers read `m_deps`, not `deps`, which has been moved from by then; this works
// because `m_deps` is declared first and so built first.
AutomationCenter::AutomationCenter(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)),
      m_sources(std::make_unique<AutomationSourceCoordinator>(
          m_deps.clock,
          m_deps.applicationSupport.isEmpty() ? QString() : m_deps.applicationSupport + u'/' + kStoreFolder + u"/spool")),
      m_gates(std::make_unique<AutomationGates>(m_deps.clock)),
      m_machineIndex(std::make_shared<WorkflowMachineIndex>())
{
    // This must come before the dispatch centre is made, as that takes a reference to the defaults
    // and dereferences the pointer at once. The owned object is kept in `m_ownDefaults`, while
    // `m_deps.defaults` only points to it.
    if (!m_deps.defaults) {
        m_ownDefaults = std::make_unique<UserDefaults>(m_deps.applicationSupport + u'/' + kStoreFolder + u"/defaults.ini");
        m_deps.defaults = m_ownDefaults.get();
    }
    m_dispatch = std::make_shared<JobDispatchCentre>(
        JobDispatchCentre::Deps{.defaults = *m_deps.defaults, .machines = m_machineIndex, .gates = *m_gates});
}

AutomationCenter::~AutomationCenter()
{
    // Tells the catalog refresh loop to end, through the token `configure` gave it.
    m_stopRefresh.cancel();
    // The running command steps stop first; then the waiting gates fail closed while the
    // engine they resume is still here. `reset` empties each pointer before the object goes.
    m_dispatch.reset();
    // The gates go after the dispatch centre because that was built with a reference to them. A
    // gate call that comes in during this reset finds `m_gates` already null and gets the refusing
    // answer of `requireApproval` or `machineApproval`.
    m_gates.reset();
}

// The pointer is null only once the destructor has reset it; a late caller then gets an empty set.
QSet<WorkerID> AutomationCenter::inFlightAutomationWorkers() const
{
    return m_dispatch ? m_dispatch->inFlightAutomationWorkers() : QSet<WorkerID>{};
}

void AutomationCenter::removeInFlightAutomationWorker(const WorkerID& workerID)
{
    if (m_dispatch)
        m_dispatch->workerEnded(workerID);
}

// False is the refusal, so a run that asks while the centre is being torn down isn't let through.
QCoro::Task<bool> AutomationCenter::requireApproval(Automation automation, ExecutionRecord record, JobResult result)
{
    if (!m_gates)
        co_return false;
    co_return co_await m_gates->requireApproval(std::move(automation), std::move(record), std::move(result));
}

QCoro::Task<WorkflowEvent> AutomationCenter::machineApproval(Automation automation, ExecutionRecord record,
                                                             QString stateID, std::optional<QString> prompt)
{
    if (!m_gates)
        co_return WorkflowEvent::approvalExpired;
    co_return co_await m_gates->machineApproval(std::move(automation), std::move(record), std::move(stateID),
                                                std::move(prompt));
}

// Asking for the path also creates the folder, though the method is const. `mkpath` succeeds on a
// folder that is already there, so repeated calls do no harm; `configure` turns a throw into a
// status line.
QString AutomationCenter::automationStoreURL() const
{
    if (m_deps.applicationSupport.isEmpty())
        throw PathError(PathErrorCode::noApplicationSupport, QStringLiteral("There is no Application Support folder."));
    const QString folder = m_deps.applicationSupport + u'/' + kStoreFolder;
    if (!QDir().mkpath(folder))
        throw PathError(PathErrorCode::cannotCreate, u"The folder " + folder + u" could not be created.");
    return folder + u'/' + kStoreFile;
}

void AutomationCenter::configureAutomation(AutomationSetup setup)
{
    // The hooks are copied, not moved, so `m_hooks` stays filled for a later call. The setup's
    // time-to-live and catalog replace whatever the hooks held for these two.
    Configuration configuration = m_hooks;
    configuration.gateTTLSeconds = setup.gateTimeToLiveSeconds;
    configuration.machineCatalog = std::move(setup.catalog);
    // The method returns before the engine exists; callers in between meet a null `m_engine`.
    m_tasks.launch(QStringLiteral("automation configure"), configure(std::move(configuration)));
}

// The order matters: the engine is created, given its callbacks, result handler, runner and
// observer, then started, and stored last. Until then it belongs to this coroutine's frame, so if
// the centre goes during an await the engine goes with the frame.
QCoro::Task<void> AutomationCenter::configure(Configuration configuration)
{
    // `m_engine` covers a finished configuration and `m_configuring` one that is suspended;
    // without the second a call arriving during an await would build another engine over the same
    // store.
    if (m_engine || m_configuring)
        co_return;
    const QPointer<AutomationCenter> self(this);
    m_configuration = std::move(configuration);

    QString storePath;
    try {
        storePath = automationStoreURL();
    } catch (const std::exception& error) {
        onStatus(u"Couldn't open the automation store: " + messageOf(error));
        // The flag isn't set yet here, so a later call may try again after a store path failure.
        co_return;
    }
    m_configuring = true;
    // Zero or a negative time-to-live falls back to the gates' default. Only the gates get the
    // corrected value: `gateTTLSeconds()` still returns the configured one.
    m_gates->setGateTTLSeconds(m_configuration.gateTTLSeconds > 0 ? m_configuration.gateTTLSeconds
                                                                   : AutomationGates::kDefaultTTLSeconds);
    m_gates->setPresenter(gatePresenter);
    m_dispatch->setSpawnJob(m_configuration.spawnJob);
    m_dispatch->setAvailabilityProbe(m_configuration.availabilityProbe);
    const auto clock = std::make_shared<automationkit::SystemAutomationClock>(m_deps.clock);
    std::unique_ptr<AutomationEngine> engine =
        co_await AutomationEngine::create(storePath, std::make_shared<JobDispatcher>(m_dispatch), clock);
    if (!self)
        co_return;

    // This is a plain lambda that returns a task, not a coroutine. A coroutine lambda would reach
    // its captures through the closure object, which might be gone after a suspension. An event
    // that comes before the engine is stored gets an already finished task and is dropped.
    m_sources->emit = [self](AutomationEvent event) -> QCoro::Task<void> {
        if (!self || !self->m_engine)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->m_engine->ingest(std::move(event));
    };
    m_sources->onStatus = [self](QString line) {
        if (self)
            self->onStatus(line);
    };
    m_sources->sourceCredential = m_configuration.sourceCredential;
    m_sources->tossbinFolderPath = m_configuration.tossbinFolderPath;

    engine->setCallbacks(
        [self](QList<Automation> automations) {
            if (self)
                self->automationsChanged(std::move(automations));
        },
        [self](ExecutionRecord record) {
            if (self)
                self->runUpdated(std::move(record));
        });
    // The handler is given a raw pointer but keeps it as a `QPointer`, so the engine's shared
    // ownership of the handler doesn't keep the centre alive.
    engine->setResultHandling(std::make_shared<CenterResults>(this));

    // The machines come from the index: the catalog's, else the built-in ones.
    m_runner = std::make_shared<workflow::WorkflowMachineRunner>(
        std::make_shared<JobDispatcher>(m_dispatch), clock,
        [index = m_machineIndex](const QString& machineID) { return index->lookupMachine(machineID); });
    // The runner's lookup captures the shared index and not the centre, so each lookup sees what
    // the latest refresh put there.
    engine->installMachineRunner(m_runner);
    // The projector hears the runner's signals from before the engine starts.
    if (const auto& source = m_configuration.machineProjector) {
        // The hook may be unset or may return null; either way the machines run without an
        // observer.
        if (const std::shared_ptr<workflow::WorkflowTaskProjector> projector = source()) {
            projector->setRunner(m_runner);
            engine->setMachineObserver(projector);
        }
    }
    // A command step's finish is a worker's finish to the engine.
    m_dispatch->setWorkerFinished([self](WorkerID worker, AutomationEngine::WorkerOutcome outcome) {
        if (!self || !self->m_engine)
            return []() -> QCoro::Task<void> { co_return; }();
        return self->m_engine->workerFinished(worker, std::move(outcome));
    });
    // The cached catalog is read before the loop starts, so the machines are known at `start`
    // without waiting for a first refresh. The loop's task is kept in `m_machineRefresh` and ended
    // through the destructor's cancel.
    if (const std::shared_ptr<ICatalogMirror>& catalog = m_configuration.machineCatalog) {
        m_machineIndex->fillFromCache(*catalog);
        m_machineRefresh.emplace(
            WorkflowMachineIndex::refreshLoop(m_machineIndex, catalog, m_deps.clock, m_stopRefresh.token()));
    }

    // `m_engine` is still null during this await, so the public methods behave as if there were no
    // engine until the start is complete.
    QCoro::Task<> started = engine->start();
    co_await started;
    if (!self)
        co_return;
    // The engine must be stored before the sources are armed, since `emit` drops events while
    // `m_engine` is null. The sweep is launched last because it returns at once without an engine.
    m_engine = std::move(engine);
    m_configuring = false;
    m_sources->sync(m_engine->automationList());
    m_tasks.launch(QStringLiteral("automation run folders sweep"), sweepRunFolders());
}

void AutomationCenter::automationsChanged(QList<Automation> automations)
{
    // The sources are re-armed before the phone hears of the list.
    m_sources->sync(automations);
    m_tasks.launch(QStringLiteral("automation list broadcast"), broadcastAutomations(std::move(automations)));
}

void AutomationCenter::runUpdated(ExecutionRecord record)
{
    // The folder check saves a store read for runs that left no folder. The two ids are copied
    // into the task here, before the next statement moves the record away.
    if (record.finishedAt && m_dispatch && m_dispatch->runFolderNames().contains(record.id))
        m_tasks.launch(QStringLiteral("automation run folder"), clearRunFolder(record.automationID, record.id));
    m_tasks.launch(QStringLiteral("automation run broadcast"), broadcastRunUpdate(std::move(record)));
}

// Deletes nothing on the callback's word alone: the folder is let go only if the stored record has
// a finish time. A run that isn't among the at most `kHistoryLimit` records read keeps its folder
// until a start-up sweep.
QCoro::Task<void> AutomationCenter::clearRunFolder(QString automationID, QString runID)
{
    if (!m_engine)
        co_return;
    const QPointer<AutomationCenter> self(this);
    // The store reads after its writes: a finished record read back is on disk.
    QCoro::Task<QList<ExecutionRecord>> read = m_engine->runHistory(automationID, kHistoryLimit);
    const QList<ExecutionRecord> records = co_await read;
    if (!self || !m_dispatch)
        co_return;
    for (const ExecutionRecord& stored : records) {
        if (stored.id == runID && stored.finishedAt)
            m_dispatch->runEnded(runID);
    }
}

QCoro::Task<void> AutomationCenter::sweepRunFolders()
{
    // The folders are listed before the read, so one created while the read is suspended isn't
    // considered by this sweep.
    const QStringList folders = m_dispatch ? m_dispatch->runFolderNames() : QStringList{};
    if (folders.isEmpty() || !m_engine)
        co_return;
    const QPointer<AutomationCenter> self(this);
    QCoro::Task<QList<ExecutionRecord>> read = m_engine->runHistory(std::nullopt, kSweptRunsLimit);
    const QList<ExecutionRecord> records = co_await read;
    if (!self || !m_dispatch)
        co_return;
    // Maps a run id to whether it finished; a missing key means that no record read names the
    // folder, which is a third case and not the same as unfinished.
    QHash<QString, bool> finished;
    for (const ExecutionRecord& record : records)
        finished.insert(record.id, record.finishedAt.has_value());
    // Unknown folders must be more than 86,400 seconds old. One last modified 90,000 seconds ago
    // lies before the cutoff and goes; one modified 3,600 seconds ago stays.
    const Date cutoff = Date::fromUnixSeconds(m_deps.clock.now().unixSeconds() - kUnknownRunFolderAge);
    for (const QString& folder : folders) {
        const auto known = finished.constFind(folder);
        // A run still going (resumed after the restart) keeps its folder; one no record names
        // goes only once it is old, so a run whose record is still being written keeps it.
        if (known != finished.cend() ? *known : m_dispatch->runFolderModified(folder) < cutoff)
            m_dispatch->runEnded(folder);
    }
}

// After the await the coroutine touches no member, so it needs no weak pointer, unlike the store
// reads above.
QCoro::Task<void> AutomationCenter::broadcastAutomations(QList<Automation> automations)
{
    if (!sendPayload)
        co_return;
    // The hook is copied into the frame, so the function being run stays alive even if the member
    // is replaced or the centre goes while the send is suspended.
    const SendPayload send = sendPayload;
    // Named, not a temporary of the awaited expression.
    Payload payload = Payload::AutomationsCase{._0 = std::move(automations)};
    QCoro::Task<void> sending = send(std::move(payload));
    co_await sending;
}

QCoro::Task<void> AutomationCenter::broadcastRunUpdate(ExecutionRecord record)
{
    if (!sendPayload)
        co_return;
    const SendPayload send = sendPayload;
    Payload payload = Payload::AutomationRunUpdateCase{._0 = std::move(record)};
    QCoro::Task<void> sending = send(std::move(payload));
    co_await sending;
}

// Without a status hook the line is dropped, so error reports that end here are then silent.
void AutomationCenter::onStatus(const QString& line)
{
    if (statusLine)
        statusLine(line);
}

void AutomationCenter::collectStepOutput(const WorkerID& workerID, const QString& outbox)
{
    if (m_dispatch)
        m_dispatch->collectStepOutput(workerID, outbox);
}

void AutomationCenter::reportChangeError(const std::exception& error)
{
    onStatus(automationkit::automationChangeStatusLine(error));
}

// Gives the refusal's text, or none when the trigger may go on. It concerns only globs that carry
// the scheme of a source whose trailing slashes are trimmed; others are left to the engine.
std::optional<QString> AutomationCenter::globRefusal(const Automation& automation)
{
    const std::optional<QString>& glob = automation.trigger.sourceGlob;
    const std::optional<AutomationSourceDescriptor> folder =
        AutomationSourceDescriptor::forEventType(automation.trigger.eventType);
    if (!glob || !folder || !folder->trimsTrailingSlashes || !glob->startsWith(folder->scheme))
        return std::nullopt;
    // The scheme is cut off first and the rest compared piece by piece, so only a whole `..` piece
    // counts: `a/../b` splits into `a`, `..` and `b` and is refused, while `a..b` is one piece and
    // passes.
    const QStringList pieces = glob->mid(folder->scheme.size()).split(u'/');
    if (pieces.contains(u".."_s))
        return kStepOutGlob.toString();
    return std::nullopt;
}

// The caller isn't told of a failure: a refused glob and an engine error both end as a status line
// and the task completes normally. The list the engine returns is unused, because the list
// callback leads to `automationsChanged`, which re-arms the sources and broadcasts.
QCoro::Task<void> AutomationCenter::save(Automation automation)
{
    if (!m_engine)
        co_return;
    if (const std::optional<QString> refusal = globRefusal(automation)) {
        reportChangeError(AutomationEngineError::invalid(*refusal));
        co_return;
    }
    const QPointer<AutomationCenter> self(this);
    try {
        QCoro::Task<QList<Automation>> saved = m_engine->save(std::move(automation));
        co_await saved;
    } catch (const std::exception& error) {
        if (self)
            reportChangeError(error);
    }
}

// The glob is checked here as well as in `save`, since an edit can bring in a path that the first
// save never saw.
QCoro::Task<void> AutomationCenter::update(Automation automation)
{
    if (!m_engine)
        co_return;
    if (const std::optional<QString> refusal = globRefusal(automation)) {
        reportChangeError(AutomationEngineError::invalid(*refusal));
        co_return;
    }
    const QPointer<AutomationCenter> self(this);
    try {
        QCoro::Task<QList<Automation>> updated = m_engine->update(std::move(automation));
        co_await updated;
    } catch (const std::exception& error) {
        if (self)
            reportChangeError(error);
    }
}

// Carries only an id and a flag, so there is no glob to check; an engine error goes to the status
// line as in `save`.
QCoro::Task<void> AutomationCenter::setEnabled(QString id, bool enabled)
{
    if (!m_engine)
        co_return;
    const QPointer<AutomationCenter> self(this);
    try {
        QCoro::Task<QList<Automation>> switched = m_engine->setEnabled(std::move(id), enabled);
        co_await switched;
    } catch (const std::exception& error) {
        if (self)
            reportChangeError(error);
    }
}

QCoro::Task<void> AutomationCenter::deleteAutomation(QString id)
{
    if (!m_engine)
        co_return;
    const QPointer<AutomationCenter> self(this);
    try {
        QCoro::Task<QList<Automation>> deleted = m_engine->deleteAutomation(std::move(id));
        co_await deleted;
    } catch (const std::exception& error) {
        if (self)
            reportChangeError(error);
    }
}

// Errors thrown by the engine's call are reported here, while the run's own progress arrives
// through `runUpdated`.
QCoro::Task<void> AutomationCenter::runNow(QString id)
{
    if (!m_engine)
        co_return;
    const QPointer<AutomationCenter> self(this);
    try {
        QCoro::Task<> ran = m_engine->runNow(std::move(id));
        co_await ran;
    } catch (const std::exception& error) {
        if (self)
            reportChangeError(error);
    }
}

// An empty list can mean no automations or no engine yet; `hasEngine` tells the two apart.
QCoro::Task<QList<Automation>> AutomationCenter::automationList()
{
    co_return m_engine ? m_engine->automationList() : QList<Automation>{};
}

QCoro::Task<bool> AutomationCenter::resolveApproval(ApprovalDecision decision)
{
    if (!m_gates)
        co_return false;
    co_return co_await m_gates->resolveApproval(std::move(decision));
}

// Replies even when there is no engine, with an empty list, so the device isn't left waiting; only
// a centre that went during the read leaves it without an answer. The id is passed to the read as
// a copy because the answer needs it afterwards.
QCoro::Task<void> AutomationCenter::sendHistory(std::optional<QString> automationID, DeviceReply reply)
{
    QList<ExecutionRecord> records;
    if (m_engine) {
        const QPointer<AutomationCenter> self(this);
        QCoro::Task<QList<ExecutionRecord>> read = m_engine->runHistory(automationID, kHistoryLimit);
        records = co_await read;
        if (!self)
            co_return;
    }
    Payload answer = Payload::AutomationHistoryCase{.automationID = std::move(automationID), .records = std::move(records)};
    QCoro::Task<void> replying = reply(std::move(answer));
    co_await replying;
}

// Compares UTF-8 bytes without stopping at the first difference, so the time taken doesn't show
// how much of the token was right. Two empty strings match, which is why the caller rules out an
// empty stored token itself.
bool AutomationCenter::tokensMatch(const QString& stored, const QString& presented)
{
    const QByteArray a = stored.toUtf8();
    const QByteArray b = presented.toUtf8();
    const qsizetype length = std::max(a.size(), b.size());
    // Unequal lengths count as a difference from the start: the shorter text is read as zero bytes
    // past its end, so a longer one ending in a zero byte would otherwise match. For `ab` and
    // `abc` the value begins at 1 and can't return to 0, as bits are only added.
    unsigned difference = a.size() == b.size() ? 0U : 1U;
    for (qsizetype i = 0; i < length; ++i) {
        const auto left = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
        const auto right = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
        difference |= static_cast<unsigned>(left ^ right);
    }
    return difference == 0;
}

// A sliding window for each automation: the times of admitted posts are kept, and those 60 seconds
// old or more are dropped on each call. The call itself uses up a place, so it must be made once
// per post.
bool AutomationCenter::admitWebhookPost(const QString& automationID, Date now)
{
    const Date cutoff = Date::fromUnixSeconds(now.unixSeconds() - 60.0);
    QList<Date> kept;
    for (const Date& at : m_webhookPostTimes.value(automationID)) {
        if (at > cutoff)
            kept.append(at);
    }
    // The count is taken before this post is added. With 29 kept the post is recorded and admitted
    // as the 30th; with 30 it is refused and not recorded, so refused posts don't push back the
    // moment a place frees up.
    const qsizetype admitted = kept.size();
    if (admitted < kMaxWebhookPostsPerMinute)
        kept.append(now);
    m_webhookPostTimes.insert(automationID, kept);
    return admitted < kMaxWebhookPostsPerMinute;
}

// The checks run in a fixed order: automation (404), token (403), size (413), JSON (415), rate
// (429). The token comes before the body, so a caller without it learns nothing about the body,
// and the rate comes last, so a post refused earlier uses no place.
QCoro::Task<int> AutomationCenter::handleWebhook(QString automationID, QString presentedToken, QByteArray body)
{
    if (!m_engine)
        co_return 404;
    // This local list must outlive the checks, as `found` points into it and `stored` refers to a
    // field of it.
    const QList<Automation> automations = m_engine->automationList();
    const auto found = std::find_if(automations.cbegin(), automations.cend(),
                                    [&](const Automation& automation) { return automation.id == automationID; });
    // Another trigger type and a switched-off automation answer like an unknown id.
    if (found == automations.cend() || found->trigger.eventType != kWebhookEventType || !found->enabled)
        co_return 404;
    const std::optional<QString>& stored = found->trigger.webhookToken;
    // A webhook without a token, or with an empty one, refuses each post; without the `isEmpty`
    // test an empty presented token would match an empty stored one.
    if (!stored || stored->isEmpty() || !tokensMatch(*stored, presentedToken))
        co_return 403;
    if (body.size() > kMaxWebhookBodyBytes)
        co_return 413;
    std::optional<JSONValue> data = decodeJSON(body);
    if (!data)
        co_return 415;
    if (!admitWebhookPost(automationID, m_deps.clock.now()))
        co_return 429;
    AutomationEvent event{
        .id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
        .source = u"webhook://" + automationID,
        .type = kWebhookEventType.toString(),
        .time = m_deps.clock.now(),
        .subject = std::nullopt,
        .data = std::move(*data),
        .attachments = {},
        .metadata = {},
    };
    const QPointer<AutomationCenter> self(this);
    QCoro::Task<> ingested = m_engine->ingest(std::move(event));
    co_await ingested;
    // 202 says that the engine took the event in, not how a run it may have started ends.
    co_return 202;
}

std::optional<JSONValue> AutomationCenter::structuredOutput(const QString& output) const
{
    // A cheap first test on UTF-16 units, which never outnumber the UTF-8 bytes, so an oversized
    // text is refused without converting it. The exact test follows: 600,000 letters `é` pass here
    // but make 1,200,000 bytes, over the cap of 1,048,576.
    if (output.size() > kMaxStructuredOutputBytes)
        return std::nullopt;
    const QByteArray bytes = output.toUtf8();
    if (bytes.size() > kMaxStructuredOutputBytes)
        return std::nullopt;
    return decodeJSON(bytes);
}

// No text at all is the normal case of a worker without a result block and gives no status line. A
// text over the size cap gives the same line as one that isn't JSON.
std::optional<JSONValue> AutomationCenter::parseResultBlock(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    std::optional<JSONValue> decoded = structuredOutput(*text);
    if (!decoded)
        onStatus(kInvalidResultBlock.toString());
    return decoded;
}

std::optional<QString> AutomationCenter::prettyJSON(const JSONValue& value)
{
    QJsonValue json;
    try {
        json = value.toQJsonValue();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Tested before writing, because `QJsonDocument` would turn a non-finite number into null
    // without an error.
    if (!encodable(json))
        return std::nullopt;
    if (json.isObject())
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented)).trimmed();
    if (json.isArray())
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented)).trimmed();
    // A scalar: written inside an array, then taken out of it.
    const QByteArray wrapped = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QString AutomationCenter::noteDate(Date date)
{
    const QLocale locale = QLocale::system();
    // The date is made from milliseconds, with fractions below one cut off, and is read in the
    // computer's local time zone.
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0));
    return locale.toString(at.date(), QStringLiteral("MMM d, yyyy")) + u", "
        + locale.toString(at.time(), QLocale::ShortFormat);
}

QCoro::Task<void> AutomationCenter::notifyRunFinished(Automation automation, ExecutionRecord record,
                                                      std::optional<QString> title)
{
    // A given title replaces the whole heading. The record's error, when there is one, becomes the
    // body, but the default heading says finished for a failed run too.
    const QString heading = title ? *title : automation.name + u" finished";
    const QString body = record.error ? *record.error : QStringLiteral("Run completed.");
    if (userNotification)
        userNotification(heading, body);
    else
        onStatus(heading + u": " + body);
    co_return;
}

QCoro::Task<void> AutomationCenter::writeKnowledge(Automation automation, ExecutionRecord record, JobResult result)
{
    // An automation that names no solution writes no note, and neither does a centre configured
    // without a note writer.
    const QString& solutionID = automation.action.solutionID;
    if (solutionID.isEmpty() || !m_configuration.writeSolutionNote)
        co_return;
    const QString title = automation.name + u": " + noteDate(record.startedAt);
    QString body = result.summary;
    // The structured output is added below the summary as a fenced JSON block; if it can't be
    // encoded the note is still written, with the summary alone.
    if (result.output) {
        if (const std::optional<QString> json = prettyJSON(*result.output))
            body += u"\n\n```json\n" + *json + u"\n```";
    }
    m_configuration.writeSolutionNote(solutionID, title, body);
    co_return;
}

QCoro::Task<std::optional<Date>> AutomationCenter::deadlineForWorker(WorkerID workerID)
{
    co_return m_engine ? m_engine->deadlineForWorker(workerID) : std::nullopt;
}

// A turn that ends before the engine is stored is dropped. The cost is left unset because the
// turn's report isn't read for one.
QCoro::Task<void> AutomationCenter::workerFinished(WorkerTurnEnd turnEnd)
{
    if (!m_engine)
        co_return;
    AutomationEngine::WorkerOutcome outcome{
        .success = turnEnd.success,
        .summary = turnEnd.summary,
        .costUSD = std::nullopt,
        .output = turnEnd.structuredOutput,
        .retryable = turnEnd.retryable,
        .producedNothing = turnEnd.producedNothing,
    };
    QCoro::Task<> finished = m_engine->workerFinished(turnEnd.workerID, std::move(outcome));
    co_await finished;
}

QCoro::Task<void> AutomationCenter::submitEvent(AutomationEvent event)
{
    if (!m_engine)
        co_return;
    QCoro::Task<> ingested = m_engine->ingest(std::move(event));
    co_await ingested;
}

// Throws when the coordinator has no spool, so callers can ask `hasAttachmentSpool` first; the
// exception reaches them when they await the task.
QCoro::Task<EventAttachment> AutomationCenter::spool(QString filePath)
{
    automationsources::AttachmentSpool* spool = m_sources->spool();
    if (!spool)
        throw CaptureSpoolError::unavailable();
    co_return spool->spool(filePath);
}

} // namespace quillmar::runtime

#include "moc_AutomationCenter.cpp"
