// Task creation and planning in the session manager while 50 000 other tasks are held (over an
// in-memory store): planning a 40-step plan three levels deep into a session, and creating
// 1 000 tasks one by one. Both should cost what the session holds, not the whole store; and
// creating into a session of 1 000 tasks should cost at most three times creating into one of ten.
//
// Run from a Release build: build-release/bench/quillmar_sessionmanagertaskbench

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "BenchTiming.h"
#include "TaskWait.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTimeZone>

#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace quillmar;
using quillmar::sessions::SessionManager;
using Step = quillmar::tasks::TaskPlanEmission::Step;

namespace {

using quillmar::tests::runTask;

constexpr int kOtherSessions = 5'000;
constexpr int kTasksPerSession = 10;
constexpr int kPlans = 50;
// The spread creations pick every fifth of the other sessions, so this times 5 must not exceed
// kOtherSessions: the highest index used is 999 * 5 = 4 995.
constexpr int kCreations = 1'000;
constexpr int kAlternations = 200;
const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);

using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;

// Returns an active session with a fresh random id. It is not stored yet: callers pass it to
// storeSession before they create tasks in it.
WorkSession newSession(const QString& name, Date at)
{
    return WorkSession::make(WorkSessionID::random(), name, DeviceID::random(), at, at, WorkSessionStatus::active,
                             std::nullopt, {}, {}, {}, std::nullopt, std::nullopt);
}

// 4 steps of 3 sub-steps of 2 leaves each: 40 steps on three levels.
QList<Step> fortySteps()
{
    // Counts per level are 4 + 4 * 3 + 12 * 2 = 4 + 12 + 24 = 40, the number the planning loop
    // checks for.
    QList<Step> plan;
    for (int i = 0; i < 4; ++i) {
        Step top;
        top.name = QStringLiteral("Step %1").arg(i);
        for (int j = 0; j < 3; ++j) {
            Step middle;
            middle.name = QStringLiteral("Step %1.%2").arg(i).arg(j);
            for (int k = 0; k < 2; ++k) {
                Step leaf;
                leaf.name = QStringLiteral("Step %1.%2.%3").arg(i).arg(j).arg(k);
                // Must equal the key in the jobs map handed to planSteps. Only the 24 leaves name
                // a job and a time; the upper two levels just group them.
                leaf.job = QStringLiteral("solution/job");
                leaf.when = QStringLiteral("every day at 7");
                middle.steps.append(leaf);
            }
            // append stores a copy, so a step goes into its parent only once its own sub-steps are
            // complete; anything added to it later would be lost.
            top.steps.append(middle);
        }
        plan.append(top);
    }
    return plan;
}

// Sorts its own copy, so the caller's times stay in the order they were taken, which the report
// needs when it reads createTimes.back(). For an even count it returns the upper of the two middle
// values (index 500 of 1 000). The list must not be empty.
double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.*.info=false\ncom.quillmar.*.debug=false"));

    auto store = runTask(sessionstore::SessionStore::inMemory(QUuid::createUuid()));
    const auto manager = runTask(SessionManager::create(store));
    // A fixed zone keeps the run independent of the time zone set on the machine.
    manager->setCalendar(Calendar(QTimeZone(QByteArrayLiteral("Europe/Berlin"))));
    for (int s = 0; s < kOtherSessions; ++s) {
        const WorkSession session = newSession(QStringLiteral("Case %1").arg(s), kStart);
        manager->storeSession(session);
        for (int t = 0; t < kTasksPerSession; ++t)
            manager->createTask(WorkTaskID::random(), session.id, std::nullopt, QStringLiteral("Task %1").arg(t),
                                std::nullopt, {}, std::nullopt, WorkTaskStatus::draft, std::nullopt, std::nullopt,
                                std::nullopt, kStart.addingSeconds(t));
    }
    // Waits for the writes of the setup, so they do not run on into the timed planning. The same
    // wait separates the later phases.
    runTask(manager->flushPending());
    // Read before the plans add a goal and 40 steps each, so the reported number is the 50 000
    // tasks of the setup alone.
    const qsizetype held = manager->allTasks().size();
    QList<WorkSessionID> others;
    // Collected now, while each stored session has exactly ten tasks; the planned sessions and the
    // growing one come later and stay out of this list.
    for (const WorkSession& session : manager->allSessions())
        others.append(session.id);

    const QList<Step> plan = fortySteps();
    const QHash<QString, tasks::ResolvedPlanJob> jobs{{QStringLiteral("solution/job"), {QStringLiteral("job"), std::nullopt}}};
    std::vector<double> planTimes;
    for (int p = 0; p < kPlans; ++p) {
        const WorkSession session = newSession(QStringLiteral("Planned %1").arg(p), kStart);
        manager->storeSession(session);
        // Each phase stamps its tasks later than the one before: 1e5 s here, then 2e5 and 3e5,
        // with one second between passes.
        const Date now = kStart.addingSeconds(1e5 + p);
        const auto goal = manager->createTask(WorkTaskID::random(), session.id, std::nullopt, QStringLiteral("Goal"),
                                              std::nullopt, {}, std::nullopt, WorkTaskStatus::planning, std::nullopt,
                                              std::nullopt, std::nullopt, now);
        // The session and its goal already exist at this point, so the span covers planSteps
        // alone.
        const auto start = SteadyClock::now();
        const QList<WorkTask> created = manager->planSteps(plan, goal->id, jobs, {}, now);
        planTimes.push_back(millisecondsSince(start));
        // The steps of all three levels count, the goal does not. A plan that came out short would
        // look fast, so it ends the run before anything is reported.
        if (created.size() != 40)
            return 1;
    }
    runTask(manager->flushPending());

    // One creation in each of 1 000 sessions of ten tasks.
    std::vector<double> spreadTimes;
    spreadTimes.reserve(kCreations);
    for (int i = 0; i < kCreations; ++i) {
        const auto start = SteadyClock::now();
        // Index i * 5 visits sessions 0, 5, ... 4 995 once each, so each one holds ten tasks when
        // its creation is timed.
        const auto created = manager->createTaskChecked(
            WorkTaskID::random(), others[i * 5], std::nullopt, QStringLiteral("Spread %1").arg(i), std::nullopt, {},
            std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt, false,
            kStart.addingSeconds(2e5 + i));
        spreadTimes.push_back(millisecondsSince(start));
        if (!created.isCreated())
            return 1;
    }
    runTask(manager->flushPending());

    // 1 000 creations into one session that grows from empty to 1 000 tasks.
    const WorkSession target = newSession(QStringLiteral("Created"), kStart);
    manager->storeSession(target);
    std::vector<double> createTimes;
    createTimes.reserve(kCreations);
    for (int i = 0; i < kCreations; ++i) {
        const auto start = SteadyClock::now();
        // Apart from the name, the arguments match those of the spread creations, so what differs
        // is the session and its size. The first call finds no tasks there, the last one finds
        // 999.
        const auto created = manager->createTaskChecked(
            WorkTaskID::random(), target.id, std::nullopt, QStringLiteral("Created %1").arg(i), std::nullopt, {},
            std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt, false,
            kStart.addingSeconds(2e5 + i));
        createTimes.push_back(millisecondsSince(start));
        if (!created.isCreated())
            return 1;
    }
    runTask(manager->flushPending());

    // Alternating, so both sides see the same load: one creation into a session of ten
    // tasks, then one into the session of 1 000 (and more) tasks.
    std::vector<double> smallTimes;
    std::vector<double> largeTimes;
    for (int i = 0; i < kAlternations; ++i) {
        // Index i * 5 + 1 gives sessions 1, 6, ... 996, which the spread creations (multiples of
        // 5) did not touch, so they still hold ten tasks. The target starts at 1 000 tasks and
        // gains one per pass.
        const std::pair<WorkSessionID, std::vector<double>*> sides[] = {{others[i * 5 + 1], &smallTimes},
                                                                        {target.id, &largeTimes}};
        for (const auto& [sessionID, times] : sides) {
            const auto start = SteadyClock::now();
            const auto created = manager->createTaskChecked(
                WorkTaskID::random(), sessionID, std::nullopt, QStringLiteral("Alternate %1").arg(i), std::nullopt,
                {}, std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt, false,
                kStart.addingSeconds(3e5 + i));
            // Goes through the pointer into smallTimes or largeTimes, whichever belongs to this
            // side.
            times->push_back(millisecondsSince(start));
            if (!created.isCreated())
                return 1;
        }
    }
    runTask(manager->flushPending());

    std::printf("planSteps (40 steps, 3 levels) with %lld tasks held: median %.3f ms (target < 20 ms)\n",
                static_cast<long long>(held), median(planTimes));
    std::printf("createTaskChecked, %d tasks one by one, one per session of ten: median %.3f ms "
                "(target median < 1 ms)\n",
                kCreations, median(spreadTimes));
    // The median reflects a session about half full; the last time shows the cost near 1 000
    // tasks, though as a single sample it is noisy.
    std::printf("createTaskChecked, %d tasks one by one into one growing session: median %.3f ms, last %.3f ms\n",
                kCreations, median(createTimes), createTimes.back());
    const double small = median(smallTimes);
    const double large = median(largeTimes);
    std::printf("createTaskChecked alternating, into a session of 10 tasks: median %.3f ms; into a session of "
                "%d+ tasks: median %.3f ms; ratio %.2f (target <= 3)\n",
                small, kCreations, large, large / small);
    // Reached even when a target is missed; only a wrong step count or a creation that was not
    // made returns 1.
    return 0;
}
