// The session manager's costs: creating it over a store of 5 000 sessions and 50 000 tasks,
// compared in the same run with the store's own reads of the same rows; and the latency of
// one task update while 50 000 tasks are held (over an in-memory store).
//
// Run from a Release build: build-release/bench/quillmar_sessionmanagerbench

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "BenchTiming.h"
#include "TaskWait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

using namespace quillmar;
using namespace quillmar::sessionstore;
using quillmar::sessions::SessionManager;

namespace {

using quillmar::tests::runTask;

constexpr int kSessions = 5'000;
constexpr int kTasksPerSession = 10;
constexpr int kRounds = 5;
constexpr int kUpdates = 2'000;
const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);

using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;

// Stores each session before the tasks that point at it, and sends the tasks in batches, so the
// setup takes a few large writes instead of 50 000 small ones. The store comes by value, so the
// coroutine frame keeps its own handle across each co_await.
QCoro::Task<int> fill(SessionStore store)
{
    QList<WorkTask> tasks;
    for (int s = 0; s < kSessions; ++s) {
        const WorkSession session = WorkSession::make(WorkSessionID::random(), QStringLiteral("Case %1").arg(s),
                                                      DeviceID::random(), kStart, kStart.addingSeconds(s),
                                                      WorkSessionStatus::active, std::nullopt, {}, {}, {},
                                                      std::nullopt, std::nullopt);
        co_await store.upsertSession(session);
        for (int t = 0; t < kTasksPerSession; ++t) {
            WorkTask task;
            task.id = WorkTaskID::random();
            task.sessionID = session.id;
            task.name = QStringLiteral("Task %1").arg(t);
            // Gives each task a second of its own: task 3 of session 2 is created 2 * 10 + 3 = 23
            // s after kStart, the very last one at 49 999 s.
            task.createdAt = kStart.addingSeconds(s * kTasksPerSession + t);
            task.updatedAt = task.createdAt;
            tasks.append(task);
        }
        if (tasks.size() >= 5'000) {
            co_await store.upsertTasks(tasks);
            tasks.clear();
        }
    }
    // Sends what the last full batch left over. With 10 tasks a session the list fills after every
    // 500 sessions, the final one included, so it is empty here; other counts would leave a
    // remainder.
    co_await store.upsertTasks(tasks);
    co_return 0;
}

QCoro::Task<int> readAll(SessionStore store)
{
    const auto sessions = co_await store.allSessions();
    const auto runs = co_await store.openRuns();
    const auto tasks = co_await store.allTasks();
    co_return int(sessions.size() + runs.size() + tasks.size());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.*.info=false\ncom.quillmar.*.debug=false"));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sessions.sqlite"));
    SessionStore store = runTask(SessionStore::open(path, QUuid::createUuid()));
    runTask(fill(store));

    // Both start above any real timing, so the first round replaces them. Keeping the lowest of
    // the rounds leaves out those slowed by other load or a cold file cache.
    double storeBest = 1e18;
    double managerBest = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        auto start = SteadyClock::now();
        runTask(readAll(store));
        storeBest = std::min(storeBest, millisecondsSince(start));
        start = SteadyClock::now();
        const auto manager = runTask(SessionManager::create(store));
        managerBest = std::min(managerBest, millisecondsSince(start));
        // Checked after the time is taken: a manager holding another number of sessions ends the
        // run before a ratio is printed.
        if (manager->allSessions().size() != kSessions)
            return 1;
    }
    std::printf("load: store reads %.1f ms, manager creation %.1f ms, ratio %.2f (target <= 1.2)\n", storeBest,
                managerBest, managerBest / storeBest);
    store.close();

    SessionStore memory = runTask(SessionStore::inMemory(QUuid::createUuid()));
    runTask(fill(memory));
    const auto manager = runTask(SessionManager::create(memory));
    QList<WorkTaskID> ids;
    const QList<WorkTask> all = runTask(memory.allTasks());
    // 2 000 steps of 25 over 50 000 tasks give the indexes 0, 25, ... 49 975, so no task is
    // renamed twice.
    for (int i = 0; i < kUpdates; ++i)
        ids.append(all[qsizetype(i) * 25 % all.size()].id);
    std::vector<double> times;
    times.reserve(kUpdates);
    for (int i = 0; i < kUpdates; ++i) {
        const auto start = SteadyClock::now();
        // The timestamps lie past the newest creation (49 999 s) and rise by one per rename, so no
        // update is older than its task.
        manager->renameTask(ids[i], QStringLiteral("Renamed %1").arg(i), kStart.addingSeconds(1e6 + i));
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    // Of 2 000 sorted times these are indexes 1 000 and 1 900. The targets are only printed;
    // missing one does not change the exit code.
    std::printf("updateTask with %lld tasks held: median %.3f ms, p95 %.3f ms (target median < 1 ms)\n",
                static_cast<long long>(all.size()), times[times.size() / 2], times[times.size() * 95 / 100]);
    runTask(manager->flushPending());
    return 0;
}
