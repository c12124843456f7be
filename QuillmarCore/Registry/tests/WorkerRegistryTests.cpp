/*
 * Drives a worker registry over a real event store in a temporary SQLite file, with a manual clock
 * and a fixed time zone. Tests change the registry through its public operations, then check three
 * things: the worker and task state in memory, how far the snapshot version moved, and the rows in
 * the store. Registry writes are asynchronous, so the stored rows are read only after `flush`,
 * which also reports how many changes are still unsaved. Opening a second registry on the same
 * store plays the part of a restart. Triggers installed over a side connection make the store
 * refuse writes.
 */
#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Coding/Uuid.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <mutex>

using namespace quillmar;
using namespace quillmar::database;
using namespace quillmar::eventstore;
using namespace quillmar::registry;
using quillmar::tests::runTask;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace registry_tests {

const Date kStart = Date::fromUnixMilliseconds(1'700'000'000'000);

// Collects the error lines logged while it lives, from any thread.
class ErrorLog {
public:
    ErrorLog() : m_previous(qInstallMessageHandler(&ErrorLog::handle)) { lines().clear(); }
    ~ErrorLog() { qInstallMessageHandler(m_previous); }
    QString joined() const
    {
        std::lock_guard lock(mutex());
        return lines().join(u'\n');
    }

private:
    // Static because Qt calls the handler as a plain function with no instance to reach; the lock
    // is needed because the registry's writes are handled off the test's thread.
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static QStringList& lines()
    {
        static QStringList l;
        return l;
    }
    // Only critical messages are kept. Others are dropped while an instance lives, as nothing is
    // forwarded to the previous handler.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type == QtCriticalMsg) {
            std::lock_guard lock(mutex());
            lines().append(text);
        }
    }
    QtMessageHandler m_previous;
};

// Offline by default, so that a status set by an event shows as a change. The fixed runtime
// matters too: the "same runtime" case below relies on it.
Worker makeWorker(const QString& name, WorkerStatus status = WorkerStatus::offline)
{
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = name;
    worker.wakeName = name;
    worker.status = status;
    worker.runtime = QStringLiteral("claude");
    return worker;
}

// The caller supplies the time, so tests decide the order and the day of events independently of
// the registry's clock.
WorkerEvent event(const Worker& worker, WorkerEventKind kind, Date at)
{
    return WorkerEvent{randomUuid(), worker.id, std::nullopt, std::move(kind), at, 0};
}

class WorkerRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("quillmar.sqlite"));
        m_store = runTask(EventStore::open(m_path));
        m_registry = openRegistry();
    }
    // Each call loads a separate registry from the shared store. Call `flush` on the live one
    // first, or its queued writes may not be in the rows yet.
    std::unique_ptr<WorkerRegistry> openRegistry()
    {
        Machine machine;
        machine.id = *parseUuid(u"00000000-0000-0000-0000-0000000000AA");
        machine.name = QStringLiteral("desk");
        return runTask(WorkerRegistry::open(machine, *m_store, m_clock, m_calendar));
    }
    WorkerRegistry& registry() { return *m_registry; }
    // Uses a separate connection to the same file, opened on first use, so that triggers can be
    // added and dropped while the store stays open.
    void sql(QStringView statement)
    {
        if (!m_side)
            m_side = Database::open(m_path);
        m_side->write([&](WriteTransaction& tx) { tx.execute(statement); });
    }
    // Returns the number of changes the store has not taken. Zero means that memory and rows
    // should agree, which is why tests call it before `storedWorkers` and `storedTasks`.
    qsizetype flush() { return runTask(registry().flushPending()); }
    QList<Worker> storedWorkers() { return runTask(m_store->loadWorkers()); }
    QList<WorkerTask> storedTasks() { return runTask(m_store->loadTasks()); }

    QTemporaryDir m_dir;
    QString m_path;
    // The registry keeps a reference to this clock, so it must be declared before `m_registry` to
    // outlive it.
    ManualClock m_clock{kStart};
    // A zone away from UTC, so that a day boundary wrongly taken in UTC would show in the usage
    // test.
    Calendar m_calendar{QTimeZone("America/New_York")};
    std::optional<EventStore> m_store;
    // Declared after the directory, clock and store, and so destroyed before them; its destructor
    // still waits for writes that are under way.
    std::unique_ptr<WorkerRegistry> m_registry;
    std::optional<Database> m_side;
};

// ---------------------------------------------------------------------------------------
// Folding events

TEST_F(WorkerRegistryTest, everyKindFoldsItsStatusTaskAndTime)
{
    // What the event does to the worker's current task, or to its task list when a new one starts.
    enum class TaskEffect { none, created, finished, progressed };
    struct Case {
        WorkerEventKind kind;
        std::optional<WorkerStatus> status; // none: unchanged (the worker starts offline)
        TaskEffect task;
    };
    const std::vector<Case> cases = {
        {WorkerEventKind::startedTask(QStringLiteral("Build")), WorkerStatus::working, TaskEffect::created},
        {WorkerEventKind::finishedTask(true, QStringLiteral("done")), WorkerStatus::idle, TaskEffect::finished},
        {WorkerEventKind::needsApproval(randomUuid()), WorkerStatus::waitingApproval, TaskEffect::none},
        {WorkerEventKind::needsClarification(QStringLiteral("Which?")), WorkerStatus::waitingClarification, TaskEffect::none},
        {WorkerEventKind::paused(), WorkerStatus::paused, TaskEffect::none},
        {WorkerEventKind::resumed(), WorkerStatus::working, TaskEffect::none},
        {WorkerEventKind::searching(QStringLiteral("q")), WorkerStatus::searching, TaskEffect::none},
        {WorkerEventKind::deploying(), WorkerStatus::deploying, TaskEffect::none},
        {WorkerEventKind::reviewProgress(0.5), WorkerStatus::reviewing, TaskEffect::none},
        {WorkerEventKind::reviewComplete(3), std::nullopt, TaskEffect::none},
        {WorkerEventKind::screenshotAvailable(QStringLiteral("shot")), std::nullopt, TaskEffect::none},
        {WorkerEventKind::progress(0.25, QStringLiteral("label")), WorkerStatus::working, TaskEffect::progressed},
        {WorkerEventKind::error(QStringLiteral("boom")), WorkerStatus::error, TaskEffect::none},
        {WorkerEventKind::idle(), WorkerStatus::idle, TaskEffect::none},
        {WorkerEventKind::unknown(QStringLiteral("odd")), std::nullopt, TaskEffect::none},
        {WorkerEventKind::toolInvoked(QStringLiteral("t1"), QStringLiteral("Bash")), WorkerStatus::working, TaskEffect::none},
        {WorkerEventKind::toolFinished(QStringLiteral("t1"), std::nullopt, true), std::nullopt, TaskEffect::none},
        {WorkerEventKind::usageUpdated(WorkerUsage{1, 2, 3, 4, 0.5, std::nullopt}), std::nullopt, TaskEffect::none},
        {WorkerEventKind::contextChanged(100, 200), std::nullopt, TaskEffect::none},
        {WorkerEventKind::sessionUpdated(SessionInfo{}), std::nullopt, TaskEffect::none},
    };
    // Ties the table to the event variant: a kind added there without a row here fails the test
    // instead of going unchecked.
    ASSERT_EQ(cases.size(), std::variant_size_v<WorkerEventKind::Value>);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.caseName().toStdString());
        // A worker with a running task, then put back offline so that every status change shows.
        Worker worker = makeWorker(QStringLiteral("w"));
        registry().upsertWorker(worker);
        registry().apply(event(worker, WorkerEventKind::startedTask(QStringLiteral("first")), kStart));
        const TaskID first = *registry().worker(worker.id)->currentTaskID;
        // `upsertWorker` replaces the whole record. Without this copy the second upsert would
        // clear the current task, and the finish and progress cases would have nothing to act on.
        worker.currentTaskID = first;
        registry().upsertWorker(worker);

        // Taken after the preparation, so that the difference below belongs to the one event under
        // test.
        const std::uint64_t version = registry().snapshotVersion();
        const Date at = kStart.addingSeconds(60);
        registry().apply(event(worker, c.kind, at));
        const Worker after = *registry().worker(worker.id);
        // Holds for every kind, also those that leave status and tasks alone, because
        // `lastEventAt` moves with each of them.
        EXPECT_EQ(registry().snapshotVersion(), version + 1);
        EXPECT_EQ(after.status, c.status.value_or(WorkerStatus::offline));
        EXPECT_EQ(after.lastEventAt, at);

        // The registry is shared by all cases and each adds its own worker, so tasks of earlier
        // cases have to be filtered out.
        QList<WorkerTask> mine;
        for (const WorkerTask& task : registry().tasks())
            if (task.workerID == worker.id)
                mine.append(task);
        const auto firstTask = std::find_if(mine.begin(), mine.end(), [&](const WorkerTask& t) { return t.id == first; });
        ASSERT_NE(firstTask, mine.end());
        switch (c.task) {
        case TaskEffect::created: {
            ASSERT_EQ(mine.size(), 2);
            ASSERT_TRUE(after.currentTaskID.has_value());
            EXPECT_NE(*after.currentTaskID, first);
            // The order of `tasks()` is not assumed: of the two tasks, take the one that is not
            // the first.
            const WorkerTask& created = mine[mine[0].id == first ? 1 : 0];
            EXPECT_EQ(created.title, u"Build");
            EXPECT_EQ(created.startedAt, at);
            EXPECT_EQ(created.riskLevel, RiskLevel::safe);
            EXPECT_FALSE(created.finishedAt || created.progress || created.detail || created.etaSeconds);
            // A new start moves the worker's current task on but does not finish the one before
            // it.
            EXPECT_FALSE(firstTask->finishedAt.has_value());
            break;
        }
        case TaskEffect::finished:
            EXPECT_EQ(firstTask->finishedAt, at);
            // The finished task stays in the list; only the worker's link to it is cleared.
            EXPECT_FALSE(after.currentTaskID.has_value());
            break;
        case TaskEffect::progressed:
            EXPECT_EQ(firstTask->progress, 0.25);
            EXPECT_EQ(after.currentTaskID, first);
            break;
        case TaskEffect::none:
            EXPECT_EQ(mine.size(), 1);
            EXPECT_FALSE(firstTask->finishedAt || firstTask->progress);
            EXPECT_EQ(after.currentTaskID, first);
            break;
        }
    }

    // Statistics come from the three statistics kinds only, and every change reached the store.
    const RegistrySnapshot snapshot = registry().snapshot();
    ASSERT_TRUE(snapshot.runtimeStats.has_value());
    // Each case has its own worker, so the three entries belong to the workers that got
    // `usageUpdated`, `contextChanged` and `sessionUpdated`.
    EXPECT_EQ(snapshot.runtimeStats->size(), 3);
    EXPECT_EQ(flush(), 0);
    // Compared without regard to order, since rows and memory need only hold the same records.
    EXPECT_THAT(storedWorkers(), ::testing::UnorderedElementsAreArray(snapshot.workers));
    EXPECT_THAT(storedTasks(), ::testing::UnorderedElementsAreArray(registry().tasks()));
}

TEST_F(WorkerRegistryTest, eventsOfAnUnknownWorkerChangeNothing)
{
    const Worker stranger = makeWorker(QStringLiteral("stranger"));
    registry().apply(event(stranger, WorkerEventKind::startedTask(QStringLiteral("x")), kStart));
    registry().apply(event(stranger, WorkerEventKind::usageUpdated(WorkerUsage{0, 0, 0, 0, 1.0, {}}), kStart));
    // Nothing was upserted in this test, so a version of 0 shows that neither event touched the
    // registry.
    EXPECT_EQ(registry().snapshotVersion(), 0u);
    EXPECT_TRUE(registry().tasks().isEmpty());
    EXPECT_FALSE(registry().snapshot().runtimeStats.has_value());
}

TEST_F(WorkerRegistryTest, twoStartsKeepTheFirstTaskActiveAndAFinishWithoutTaskStillFolds)
{
    const Worker worker = makeWorker(QStringLiteral("w"), WorkerStatus::idle);
    registry().upsertWorker(worker);
    registry().apply(event(worker, WorkerEventKind::startedTask(QStringLiteral("one")), kStart));
    registry().apply(event(worker, WorkerEventKind::startedTask(QStringLiteral("two")), kStart.addingSeconds(1)));
    const QList<WorkerTask> active = registry().snapshot().activeTasks;
    ASSERT_EQ(active.size(), 2);
    const auto second = std::find_if(active.begin(), active.end(), [](const WorkerTask& t) { return t.title == u"two"; });
    ASSERT_NE(second, active.end());
    // The later start wins the link: "two" is current, while "one" stays active with no worker
    // pointing to it.
    EXPECT_EQ(registry().worker(worker.id)->currentTaskID, second->id);

    registry().apply(event(worker, WorkerEventKind::finishedTask(true), kStart.addingSeconds(2)));
    registry().apply(event(worker, WorkerEventKind::error(QStringLiteral("x")), kStart.addingSeconds(3)));
    const std::uint64_t version = registry().snapshotVersion();
    // No current task now: the status, the time and the version still move.
    registry().apply(event(worker, WorkerEventKind::finishedTask(false), kStart.addingSeconds(4)));
    const Worker after = *registry().worker(worker.id);
    EXPECT_EQ(after.status, WorkerStatus::error);
    EXPECT_EQ(after.lastEventAt, kStart.addingSeconds(4));
    EXPECT_EQ(registry().snapshotVersion(), version + 1);
    const QList<WorkerTask> stillActive = registry().snapshot().activeTasks;
    // Only the current task, "two", was finished. The later finish had no task to close and did
    // not fall back to "one".
    ASSERT_EQ(stillActive.size(), 1);
    EXPECT_EQ(stillActive[0].title, u"one");
}

// An agent says it is idle right after its turn ends, a failed one too: the worker stays in
// error until its next turn starts, and only a worker not in error goes idle.
TEST_F(WorkerRegistryTest, anIdleAfterAFailedTurnLeavesTheWorkerInErrorUntilItsNextTurn)
{
    const Worker worker = makeWorker(QStringLiteral("w"));
    registry().upsertWorker(worker);
    // Folds one event and reads the status it leaves. The calls below build on each other, so
    // their order is part of the test.
    const auto statusAfter = [&](WorkerEventKind kind, double second) {
        registry().apply(event(worker, std::move(kind), kStart.addingSeconds(second)));
        return registry().worker(worker.id)->status;
    };
    EXPECT_EQ(statusAfter(WorkerEventKind::startedTask(QStringLiteral("one")), 0), WorkerStatus::working);
    EXPECT_EQ(statusAfter(WorkerEventKind::finishedTask(false), 1), WorkerStatus::error);
    EXPECT_EQ(statusAfter(WorkerEventKind::idle(), 2), WorkerStatus::error);
    EXPECT_EQ(statusAfter(WorkerEventKind::startedTask(QStringLiteral("two")), 3), WorkerStatus::working);
    EXPECT_EQ(statusAfter(WorkerEventKind::finishedTask(true), 4), WorkerStatus::idle);
    EXPECT_EQ(statusAfter(WorkerEventKind::idle(), 5), WorkerStatus::idle);
}

TEST_F(WorkerRegistryTest, the51stFinishedTaskPrunesTheOldestFromMemoryAndStore)
{
    const Worker worker = makeWorker(QStringLiteral("busy"));
    const Worker other = makeWorker(QStringLiteral("other"));
    registry().upsertWorker(worker);
    registry().upsertWorker(other);
    // This task finishes before all the others. It must still survive, because the limit counts
    // per worker and `other` has only one finished task.
    registry().apply(event(other, WorkerEventKind::startedTask(QStringLiteral("theirs")), kStart));
    registry().apply(event(other, WorkerEventKind::finishedTask(true), kStart));
    // Never finished, so it is outside the limit although it started before every pruned or kept
    // task of this worker.
    registry().apply(event(worker, WorkerEventKind::startedTask(QStringLiteral("left running")), kStart));
    // Finish times rise strictly, from 1.5 s for t1 to 51.5 s for t51, so the oldest is
    // unambiguous. Finishing t51 makes 51 finished tasks, one over the limit of 50, and t1 goes.
    for (int i = 1; i <= 51; ++i) {
        registry().apply(event(worker, WorkerEventKind::startedTask(QStringLiteral("t%1").arg(i)), kStart.addingSeconds(i)));
        registry().apply(event(worker, WorkerEventKind::finishedTask(true), kStart.addingSeconds(i + 0.5)));
    }
    const auto titles = [&](const QList<WorkerTask>& tasks) {
        QStringList out;
        for (const WorkerTask& task : tasks)
            out.append(task.title);
        return out;
    };
    const QStringList inMemory = titles(registry().tasks());
    // 50 finished tasks of `worker`, its running one and the one of `other` make 52.
    EXPECT_EQ(inMemory.size(), 52);
    EXPECT_FALSE(inMemory.contains(u"t1"));
    EXPECT_TRUE(inMemory.contains(u"t2"));
    EXPECT_TRUE(inMemory.contains(u"left running"));
    EXPECT_TRUE(inMemory.contains(u"theirs"));
    EXPECT_EQ(flush(), 0);
    const QStringList inStore = titles(storedTasks());
    // The same count in the store shows that pruning deletes the row as well as the entry in
    // memory.
    EXPECT_EQ(inStore.size(), 52);
    EXPECT_FALSE(inStore.contains(u"t1"));
}

// ---------------------------------------------------------------------------------------
// Usage today

TEST_F(WorkerRegistryTest, usageTodayFollowsTheUsersDayAcrossMidnight)
{
    const Worker worker = makeWorker(QStringLiteral("w"));
    registry().upsertWorker(worker);
    // Reads the time in the user's zone, the one the registry's calendar uses.
    const auto at = [&](int day, int hour, int minute) { return *m_calendar.date(2026, 3, day, hour, minute); };
    struct Step {
        const char* what;
        Date at;
        std::optional<double> cost;
        std::optional<double> today;
    };
    // Each step depends on the one before it. After 1.5 on the 10th, a session cost of 2.0 on the
    // 11th adds only 2.0 - 1.5 = 0.5 to the new day. The drop to 0.4 means the session total
    // started over, so all of it is added: 0.5 + 0.4 = 0.9.
    const Step steps[] = {
        {"the first usage of a worker counts whole", at(10, 19, 30), 1.0, 1.0},
        // 20:30 in New York is already the next day in UTC: still the same day here.
        {"the session cost grew", at(10, 20, 30), 1.5, 1.5},
        {"the first usage after midnight starts from its increment", at(11, 0, 10), 2.0, 0.5},
        {"a lower session cost adds the whole new cost", at(11, 0, 20), 0.4, 0.9},
        {"no cost on the same day keeps today's cost", at(11, 0, 30), std::nullopt, 0.9},
        {"no cost on a later day clears it", at(12, 1, 0), std::nullopt, std::nullopt},
        {"a cost after a usage without one counts whole", at(12, 2, 0), 0.3, 0.3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const WorkerUsage usage{10, 20, 0, 0, step.cost, QStringLiteral("model")};
        const std::uint64_t version = registry().snapshotVersion();
        registry().apply(event(worker, WorkerEventKind::usageUpdated(usage), step.at));
        // Folding a usage event counts as a change of the snapshot, even when today's cost stays
        // the same.
        EXPECT_EQ(registry().snapshotVersion(), version + 1);
        const QList<WorkerRuntimeStats> stats = *registry().snapshot().runtimeStats;
        ASSERT_EQ(stats.size(), 1);
        // Fatal on a mismatch, because the cost is dereferenced right after.
        ASSERT_EQ(stats[0].usageTodayCostUSD.has_value(), step.today.has_value());
        if (step.today) {
            EXPECT_NEAR(*stats[0].usageTodayCostUSD, *step.today, 1e-9);
        }
        // The session usage is replaced whole, a missing cost included. That is why the last step
        // has no earlier cost to subtract and counts 0.3 in full.
        EXPECT_EQ(stats[0].sessionUsage, usage);
        EXPECT_EQ(stats[0].updatedAt, step.at);
    }
}

// ---------------------------------------------------------------------------------------
// Changed operations, approvals and snapshots

TEST_F(WorkerRegistryTest, changedOperationsReportExactlyTheirChanges)
{
    // `setUp` alters the worker before it is stored, and `check` looks at it after the operation.
    // `check` may stay empty only where `changed` is false, since it is not called there.
    struct Case {
        const char* what;
        std::function<void(Worker&)> setUp;
        std::function<bool(WorkerRegistry&, const WorkerID&)> operation;
        bool changed;
        std::function<void(const Worker&)> check;
    };
    const auto none = [](Worker&) {};
    // Builds a `setUp` that replaces all metadata with a single entry.
    const auto meta = [](const char* key, const char* value) {
        return [=](Worker& w) {
            w.metadata = StringMap{{QString::fromLatin1(key), QString::fromLatin1(value)}};
        };
    };
    // The manual clock is not advanced in this test, so a reconnect must record exactly this time.
    const Date now = m_clock.now();
    // Covers both the no-op and the real change. A stored value that cannot be read counts as
    // absent: clearing a port of "abc", or setting empty facts over "{broken", reports no change
    // and leaves the old text in place.
    const std::vector<Case> cases = {
        {"rename to the same name", none, [](auto& r, auto& id) { return r.renameWorker(id, QStringLiteral("w")); }, false, {}},
        {"rename", none, [](auto& r, auto& id) { return r.renameWorker(id, QStringLiteral("W")); }, true,
         [](const Worker& w) { EXPECT_EQ(w.name, u"W"); }},
        {"no port over a non-numeric port", meta("previewPort", "abc"),
         [](auto& r, auto& id) { return r.setPreviewPort(std::nullopt, id); }, false, {}},
        {"the same port", meta("previewPort", "3000"), [](auto& r, auto& id) { return r.setPreviewPort(3000, id); }, false, {}},
        {"a new port", none, [](auto& r, auto& id) { return r.setPreviewPort(5173, id); }, true,
         [](const Worker& w) { EXPECT_EQ(w.previewPort(), 5173); }},
        {"removing the port", meta("previewPort", "3000"), [](auto& r, auto& id) { return r.setPreviewPort(std::nullopt, id); },
         true, [](const Worker& w) { EXPECT_FALSE(w.metadata->contains(QStringLiteral("previewPort"))); }},
        {"finishing a finished worker", meta("finished", "true"), [](auto& r, auto& id) { return r.markFinished(id); }, false, {}},
        {"finishing", none, [](auto& r, auto& id) { return r.markFinished(id); }, true,
         [](const Worker& w) {
             // Finishing also takes the worker offline, although it was working before.
             EXPECT_TRUE(w.isFinished());
             EXPECT_EQ(w.status, WorkerStatus::offline);
         }},
        {"empty facts over unreadable facts", meta("sessionFacts", "{broken"),
         [](auto& r, auto& id) { return r.setSessionFacts({}, id); }, false, {}},
        {"new facts", none,
         [](auto& r, auto& id) { return r.setSessionFacts(StringMap{{QStringLiteral("k"), QStringLiteral("v")}}, id); }, true,
         [](const Worker& w) { EXPECT_EQ(w.metadata->value(QStringLiteral("sessionFacts")), uR"({"k":"v"})"); }},
        {"the same runtime", none, [](auto& r, auto& id) { return r.setRuntime(QStringLiteral("claude"), id); }, false, {}},
        {"a new runtime", none, [](auto& r, auto& id) { return r.setRuntime(QStringLiteral("codex"), id); }, true,
         [](const Worker& w) { EXPECT_EQ(w.runtime, u"codex"); }},
        {"offline when finished", meta("finished", "true"), [](auto& r, auto& id) { return r.markOffline(id); }, false, {}},
        {"offline when offline", [](Worker& w) { w.status = WorkerStatus::offline; },
         [](auto& r, auto& id) { return r.markOffline(id); }, false, {}},
        {"offline", none, [](auto& r, auto& id) { return r.markOffline(id); }, true,
         [](const Worker& w) { EXPECT_EQ(w.status, WorkerStatus::offline); }},
        {"a reconnect revives a finished, offline worker",
         [](Worker& w) {
             w.status = WorkerStatus::offline;
             // The negative count checks the lower bound: it is taken as 0 and the reconnect makes
             // it 1, where plain counting would give -3.
             w.metadata = StringMap{{QStringLiteral("finished"), QStringLiteral("true")},
                                    {QStringLiteral("reconnects"), QStringLiteral("-4")}};
         },
         [](auto& r, auto& id) { return r.noteReconnected(id); }, true,
         [now](const Worker& w) {
             EXPECT_FALSE(w.isFinished());
             EXPECT_EQ(w.status, WorkerStatus::idle);
             EXPECT_EQ(w.reconnects(), 1);
             EXPECT_EQ(w.lastReconnectAt(), now);
         }},
        {"a reconnect keeps a working status and counts on", meta("reconnects", "2"),
         [](auto& r, auto& id) { return r.noteReconnected(id); }, true,
         [](const Worker& w) {
             // Only an offline worker is moved to idle by a reconnect; this one keeps working
             // while its count goes from 2 to 3.
             EXPECT_EQ(w.status, WorkerStatus::working);
             EXPECT_EQ(w.reconnects(), 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as working, so that going offline is a visible change unless the case's `setUp`
        // says otherwise.
        Worker worker = makeWorker(QStringLiteral("w"), WorkerStatus::working);
        c.setUp(worker);
        registry().upsertWorker(worker);
        const std::uint64_t version = registry().snapshotVersion();
        // The result and the version have to agree: true goes with one step, false with none.
        EXPECT_EQ(c.operation(registry(), worker.id), c.changed);
        EXPECT_EQ(registry().snapshotVersion(), version + (c.changed ? 1 : 0));
        const Worker after = *registry().worker(worker.id);
        // Calling an empty `std::function` throws, so the check runs only for cases that expect a
        // change.
        if (c.changed) {
            c.check(after);
        } else {
            // Compares the whole worker, so a false result also rules out a silent edit of another
            // field.
            EXPECT_EQ(after, worker);
        }
        // An unknown worker is never changed.
        EXPECT_FALSE(c.operation(registry(), WorkerID::random()));
        EXPECT_EQ(registry().snapshotVersion(), version + (c.changed ? 1 : 0));
    }
    EXPECT_EQ(flush(), 0);
    // Runs once over the workers of all cases, which shows that each reported change was also
    // written.
    EXPECT_THAT(storedWorkers(), ::testing::UnorderedElementsAreArray(registry().snapshot().workers));
}

TEST_F(WorkerRegistryTest, approvalsRemovalsAndSnapshots)
{
    const Worker worker = makeWorker(QStringLiteral("w"));
    registry().upsertWorker(worker);
    ApprovalRequest request;
    request.id = randomUuid();
    request.workerID = worker.id;
    request.title = QStringLiteral("rm -rf build");
    request.createdAt = kStart;
    registry().addPendingApproval(request);
    // The upsert made version 1 and the request version 2.
    EXPECT_EQ(registry().snapshotVersion(), 2u);
    registry().removePendingApproval(randomUuid());
    EXPECT_EQ(registry().snapshotVersion(), 3u);

    // Moves the clock on from the opening time, so `generatedAt` can only match if it is read when
    // the snapshot is built.
    m_clock.advanceSeconds(30);
    const QList<WorkerEvent> recent{event(worker, WorkerEventKind::idle(), kStart)};
    const RegistrySnapshot snapshot = registry().snapshot(recent, std::nullopt, QList<WorkSession>{});
    EXPECT_EQ(snapshot.machine.name, u"desk");
    EXPECT_EQ(snapshot.workers, QList<Worker>{worker});
    EXPECT_EQ(snapshot.pendingApprovals, QList<ApprovalRequest>{request});
    EXPECT_EQ(snapshot.recentEvents, recent);
    EXPECT_EQ(snapshot.generatedAt, m_clock.now());
    EXPECT_EQ(snapshot.version, 3u);
    EXPECT_FALSE(snapshot.runtimeStats.has_value());
    // An empty session list was passed in, and it is reported as absent rather than as an empty
    // list.
    EXPECT_FALSE(snapshot.sessions.has_value());
    EXPECT_FALSE(snapshot.outboxDocuments || snapshot.tasks || snapshot.runtimeHosts || snapshot.moves ||
                 snapshot.supervisors || snapshot.bots || snapshot.schedules);
    // Building a snapshot reads the state only and leaves the version alone.
    EXPECT_EQ(registry().snapshotVersion(), 3u);

    registry().removePendingApproval(request.id);
    EXPECT_TRUE(registry().snapshot().pendingApprovals.isEmpty());

    // Removing an unknown worker leaves everything; removing a known one takes its rows.
    registry().removeWorker(WorkerID::random());
    // Removing the listed request made version 4, and the unknown worker added nothing. An unknown
    // request id, by contrast, did count above.
    EXPECT_EQ(registry().snapshotVersion(), 4u);
    registry().apply(event(worker, WorkerEventKind::startedTask(QStringLiteral("t")), kStart));
    registry().apply(event(worker, WorkerEventKind::contextChanged(1, 2), kStart));
    registry().removeWorker(worker.id);
    // Start, context change and removal each add one: 4 + 3 = 7.
    EXPECT_EQ(registry().snapshotVersion(), 7u);
    const RegistrySnapshot empty = registry().snapshot();
    // The removal also takes the running task and the statistics, so no entry is left that names a
    // missing worker.
    EXPECT_TRUE(empty.workers.isEmpty() && empty.activeTasks.isEmpty() && !empty.runtimeStats);
    EXPECT_EQ(flush(), 0);
    EXPECT_TRUE(storedWorkers().isEmpty());
    EXPECT_TRUE(storedTasks().isEmpty());
}

TEST_F(WorkerRegistryTest, theCurrentTasksRiskOnlyRisesAndIsStored)
{
    const Worker worker = makeWorker(QStringLiteral("w"), WorkerStatus::idle);
    registry().upsertWorker(worker);
    EXPECT_FALSE(registry().raiseCurrentTaskRisk(worker.id, RiskLevel::critical)) << "no current task";
    registry().apply(event(worker, WorkerEventKind::startedTask(QStringLiteral("RUN:rm -rf important")), kStart));
    const std::uint64_t version = registry().snapshotVersion();
    EXPECT_TRUE(registry().raiseCurrentTaskRisk(worker.id, RiskLevel::critical));
    EXPECT_FALSE(registry().raiseCurrentTaskRisk(worker.id, RiskLevel::caution)) << "it never falls";
    EXPECT_FALSE(registry().raiseCurrentTaskRisk(WorkerID::random(), RiskLevel::critical));
    // Of the three calls after `version` was read, only the first changed anything.
    EXPECT_EQ(registry().snapshotVersion(), version + 1);
    const QList<WorkerTask> active = registry().snapshot().activeTasks;
    ASSERT_EQ(active.size(), 1);
    EXPECT_EQ(active[0].riskLevel, RiskLevel::critical);
    EXPECT_EQ(flush(), 0);
    // A freshly opened registry sees only the rows, so this shows that the raised risk was written
    // and not just held in memory.
    EXPECT_EQ(openRegistry()->snapshot().activeTasks, active);
}

TEST_F(WorkerRegistryTest, aRegistryReopenedOnTheSameFileEqualsTheLiveOne)
{
    // The workers differ on purpose: the middle one finishes its task, so the reload covers a
    // finished task and a worker without a current one beside two still running.
    for (int i = 0; i < 3; ++i) {
        const Worker worker = makeWorker(QStringLiteral("w%1").arg(i), WorkerStatus::idle);
        registry().upsertWorker(worker);
        registry().apply(event(worker, WorkerEventKind::startedTask(QStringLiteral("a")), kStart.addingSeconds(i)));
        registry().apply(event(worker, WorkerEventKind::progress(0.5), kStart.addingSeconds(i + 1)));
        if (i == 1)
            registry().apply(event(worker, WorkerEventKind::finishedTask(true), kStart.addingSeconds(i + 2)));
        registry().setPreviewPort(4000 + i, worker.id);
    }
    EXPECT_EQ(flush(), 0);
    const std::unique_ptr<WorkerRegistry> reopened = openRegistry();
    const RegistrySnapshot live = registry().snapshot();
    const RegistrySnapshot loaded = reopened->snapshot();
    EXPECT_EQ(loaded.workers, live.workers);
    EXPECT_EQ(loaded.activeTasks, live.activeTasks);
    // `activeTasks` leaves finished tasks out, so the full list is needed to compare the finished
    // one.
    EXPECT_EQ(reopened->tasks(), registry().tasks());
    // The version is not stored. The live registry has counted several changes by now, while the
    // reopened one starts again at 0 with the same contents.
    EXPECT_EQ(reopened->snapshotVersion(), 0u);

    // A reset empties the memory only: the next start loads the rows again.
    registry().reset();
    EXPECT_TRUE(registry().snapshot().workers.isEmpty());
    // Compared with the snapshot taken before the reset, since the live registry no longer has any
    // workers.
    EXPECT_EQ(openRegistry()->snapshot().workers, live.workers);
}

// ---------------------------------------------------------------------------------------
// Store failures

TEST_F(WorkerRegistryTest, failedWritesAreLoggedKeptAndWrittenOnceTheStoreTakesThem)
{
    ErrorLog log;
    const Worker keptWorker = makeWorker(QStringLiteral("kept"));
    const Worker doomed = makeWorker(QStringLiteral("doomed"));
    // The worker needs a stored row first: a SQLite row trigger fires only for rows a statement
    // touches, so deleting a missing row would not fail.
    registry().upsertWorker(doomed);
    ASSERT_EQ(flush(), 0);

    for (const char* table : {"workers", "tasks"}) {
        // Refuses all three operations on both tables, so a write fails whichever statement the
        // store uses for it.
        for (const char* operation : {"INSERT", "UPDATE", "DELETE"}) {
            sql(QStringLiteral("CREATE TRIGGER refuse_%1_%2 BEFORE %2 ON %1 BEGIN SELECT RAISE(ABORT, 'store refuses'); END")
                    .arg(QString::fromLatin1(table), QString::fromLatin1(operation)));
        }
    }
    registry().upsertWorker(keptWorker);
    registry().apply(event(keptWorker, WorkerEventKind::startedTask(QStringLiteral("t")), kStart));
    registry().removeWorker(doomed.id);
    // The worker (written twice, counted once), its task and the deletion.
    EXPECT_EQ(flush(), 3);
    EXPECT_EQ(registry().unsavedChangeCount(), 3);
    const QString logged = log.joined();
    // Each failed record has to be named by its id, the deleted worker included, so that a log
    // reader can tell which change is pending.
    EXPECT_THAT(logged.toStdString(), HasSubstr(keptWorker.id.description().toStdString()));
    EXPECT_THAT(logged.toStdString(), HasSubstr(doomed.id.description().toStdString()));
    EXPECT_THAT(logged.toStdString(), HasSubstr(registry().tasks().at(0).id.description().toStdString()));
    EXPECT_THAT(logged.toStdString(), HasSubstr("store refuses"));
    // The memory change and the version stand.
    EXPECT_EQ(registry().worker(keptWorker.id)->status, WorkerStatus::working);
    // Two upserts, one event and one removal make 4. Neither the failed writes nor their retries
    // move the version.
    EXPECT_EQ(registry().snapshotVersion(), 4u);

    for (const char* table : {"workers", "tasks"}) {
        for (const char* operation : {"INSERT", "UPDATE", "DELETE"})
            sql(QStringLiteral("DROP TRIGGER refuse_%1_%2").arg(QString::fromLatin1(table), QString::fromLatin1(operation)));
    }
    // No operation changes the registry in between, so the flush alone must write the kept changes
    // again.
    EXPECT_EQ(flush(), 0);
    EXPECT_EQ(storedWorkers(), QList<Worker>{*registry().worker(keptWorker.id)});
    EXPECT_EQ(storedTasks(), registry().tasks());
    // The removed worker does not come back at the next start.
    EXPECT_EQ(openRegistry()->snapshot().workers, QList<Worker>{*registry().worker(keptWorker.id)});
}

} // namespace registry_tests
