// One tick of the schedule loop over 50 000 tasks held in the session manager (over an
// in-memory store), 1 000 of them recurring in three time zones: the tick that fires them
// all, and a quiet tick right after it. The firing tick should cost at most three times the
// store writing the same runs in one transaction.
//
// Run from a Release build: build-release/bench/quillmar_sessionmanagerschedulebench

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "BenchTiming.h"
#include "TaskWait.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace quillmar;
using quillmar::sessions::SessionManager;

namespace {

using quillmar::tests::runTask;

constexpr int kSessions = 5'000;
constexpr int kTasksPerSession = 10;
// Every fifth session holds one recurring task.
constexpr int kRecurringEvery = 5;
constexpr int kQuietTicks = 5;
const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);

using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.*.info=false\ncom.quillmar.*.debug=false"));
    const QStringList zones = {QStringLiteral("America/New_York"), QStringLiteral("Europe/Berlin"),
                               QStringLiteral("Australia/Lord_Howe")};

    auto store = runTask(sessionstore::SessionStore::inMemory(QUuid::createUuid()));
    const auto manager = runTask(SessionManager::create(store));
    int recurring = 0;
    for (int s = 0; s < kSessions; ++s) {
        const WorkSession session = WorkSession::make(WorkSessionID::random(), QStringLiteral("Case %1").arg(s),
                                                      DeviceID::random(), kStart, kStart, WorkSessionStatus::active,
                                                      std::nullopt, {}, {}, {}, std::nullopt, std::nullopt);
        manager->storeSession(session);
        for (int t = 0; t < kTasksPerSession; ++t) {
            std::optional<TaskSchedule> schedule;
            if (t == 0 && s % kRecurringEvery == 0)
                schedule = TaskSchedule{std::nullopt, ScheduleSpec::daily(9, (recurring * 7) % 60),
                                        zones[recurring++ % zones.size()]};
            manager->createTask(WorkTaskID::random(), session.id, std::nullopt, QStringLiteral("Task %1").arg(t),
                                std::nullopt, {}, std::nullopt, WorkTaskStatus::draft, schedule, std::nullopt,
                                std::nullopt, kStart);
        }
    }
    runTask(manager->flushPending());

    const Calendar calendar(QTimeZone(QByteArrayLiteral("Europe/Berlin")));
    const Date now = kStart.addingSeconds(3 * 86'400);
    auto start = SteadyClock::now();
    const auto tick = manager->fireDueSchedules(now, calendar);
    const double firing = millisecondsSince(start);
    if (tick.dispatch.size() != recurring)
        return 1;
    runTask(manager->flushPending());
    const double firingStored = millisecondsSince(start);

    // The floor: the store writing the same runs (under ids of their own) in one transaction.
    QList<WorkTask> copies = tick.dispatch;
    for (WorkTask& run : copies)
        run.id = WorkTaskID::random();
    start = SteadyClock::now();
    runTask(store.upsertTasks(copies));
    const double storeWrite = millisecondsSince(start);

    double quiet = 1e18;
    for (int i = 0; i < kQuietTicks; ++i) {
        start = SteadyClock::now();
        const auto next = manager->fireDueSchedules(now.addingSeconds(1 + i), calendar);
        quiet = std::min(quiet, millisecondsSince(start));
        if (!next.dispatch.isEmpty())
            return 1;
    }
    std::printf("fireDueSchedules over %lld tasks, %d recurring in %lld zones: firing tick %.1f ms "
                "(%lld runs made), quiet tick %.1f ms (target < 50 ms)\n",
                static_cast<long long>(manager->allTasks().size() - tick.dispatch.size()), recurring,
                static_cast<long long>(zones.size()), firing, static_cast<long long>(tick.dispatch.size()), quiet);
    std::printf("firing tick %.1f ms (%.1f ms until its writes are stored); the store writing the same %lld runs "
                "in one transaction %.1f ms; ratio %.2f (target <= 3)\n",
                firing, firingStored, static_cast<long long>(copies.size()), storeWrite, firing / storeWrite);
    runTask(manager->flushPending());
    return 0;
}
