// The fact pack of a large fleet as the brief's planner builds it: 20 000 events (half inside the
// 24-hour window), 5 000 tasks (one in twenty on a daily or weekly rule), 300 sessions and 200
// workers, with a budget of 12 000 characters. Counters: the build's median (milliseconds)
// against a bound taken in the same run, one stable sort of the events and one of the tasks
// alone (the orderings the sections apply), and their ratio. Target: a ratio of at most 3.
//
// Run from a Release build: build-bench/bench/quillmar_factpackbench

#include "models/Brief/FactPackInput.h"
#include "models/Brief/FactPackRules.h"

#include <benchmark/benchmark.h>

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace quillmar;

namespace {

using Steady = std::chrono::steady_clock;

// The multipliers and strides in makeInput are chosen against these counts: 7919 shares no factor
// with 20 000, 5 000 or 200, and 31 none with 300, so each modulo there visits every slot once.
// Check that again when changing a count.
constexpr int kEvents = 20'000;
constexpr int kTasks = 5'000;
constexpr int kSessions = 300;
constexpr int kWorkers = 200;
constexpr qint64 kBudget = 12'000;
// Odd, so that the sorted samples have one true middle, index 10 of 21.
constexpr int kSamples = 21;

// Takes its own copy, since sorting reorders it. The samples must not be empty.
double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

FactPack::Input makeInput()
{
    FactPack::Input input;
    // A fixed instant instead of the clock keeps every age below the same from run to run; the ids
    // are still random.
    input.now = Date::fromUnixSeconds(1772443800);
    input.timeZone = QTimeZone("Europe/Berlin");
    input.linkConnected = true;
    input.machineNames = {QStringLiteral("studio"), QStringLiteral("build box")};
    // Reads input.now at each call, so that must be set first. A negative argument gives a time
    // ahead of now.
    const auto ago = [&](double seconds) { return input.now.addingSeconds(-seconds); };
    for (int w = 0; w < kWorkers; ++w) {
        Worker worker;
        worker.id = WorkerID::random();
        // Names come out of numeric order but stay unique: worker 1 is "worker 119".
        worker.name = QStringLiteral("worker %1").arg((w * 7919) % kWorkers);
        worker.status = static_cast<WorkerStatus>(w % 10);
        worker.runtime = QStringLiteral("claude");
        input.workers.append(worker);
        WorkerRuntimeStats stats;
        stats.workerID = worker.id;
        stats.sessionUsage.inputTokens = 1000 + w;
        stats.sessionUsage.costUSD = 0.01 * w;
        // Runs from 0 to 199 000, just under the maximum set next; more than 200 workers would
        // reach it.
        stats.contextUsedTokens = 1000 * w;
        stats.contextMaxTokens = 200'000;
        input.runtimeStats.insert(worker.id, stats);
    }
    for (int s = 0; s < kSessions; ++s) {
        WorkSession session;
        session.id = WorkSessionID::random();
        session.name = QStringLiteral("session %1").arg(s);
        session.status = static_cast<WorkSessionStatus>(s % 4);
        // Shuffled ages, at most 299 × 97 s, about 8 hours, so every session was updated within
        // the last day.
        session.updatedAt = ago(97.0 * ((s * 31) % kSessions));
        session.workerIDs = {input.workers[s % kWorkers].id};
        input.sessions.append(session);
    }
    for (int t = 0; t < kTasks; ++t) {
        WorkTask task;
        task.id = WorkTaskID::random();
        task.sessionID = input.sessions[t % kSessions].id;
        task.name = QStringLiteral("task %1").arg(t);
        task.status = static_cast<WorkTaskStatus>(t % 8);
        // The oldest update is 4 999 × 13 s back, about 18 hours.
        task.updatedAt = ago(13.0 * ((t * 7919) % kTasks));
        // Multiples of 20 recur, alternating daily and weekly. Of the rest, multiples of 3 get a
        // single date within 199 hours of now on either side: t = 3 lies 197 hours ahead, t = 399
        // lies 199 hours back.
        if (t % 20 == 0)
            task.schedule = TaskSchedule{std::nullopt,
                                         t % 40 == 0 ? ScheduleSpec::daily(9, 0) : ScheduleSpec::weekly(2, 8, 30),
                                         QStringLiteral("Europe/Berlin")};
        else if (t % 3 == 0)
            task.schedule = TaskSchedule{ago(3600.0 * ((t % 400) - 200)), std::nullopt, std::nullopt};
        if (task.status == WorkTaskStatus::failed) {
            task.error = QStringLiteral("the step failed with a long message that the pack clips");
            // As 8 divides 200, tasks that share a status fall on the same 25 workers.
            task.workerID = input.workers[t % kWorkers].id;
        }
        input.tasks.append(task);
    }
    for (int e = 0; e < kEvents; ++e) {
        WorkerEvent event;
        event.id = QUuid::createUuid();
        event.workerID = input.workers[e % kWorkers].id;
        // 20 000 steps of 8.64 s span 48 hours, which puts half the events in the window. Their
        // order is shuffled, so the sorts have work to do: e = 1 is about 19 hours old, e = 2
        // about 38.
        event.timestamp = ago(8.64 * ((e * 7919) % kEvents));
        // As 5 divides 200, each worker's 100 events are all of one kind.
        switch (e % 5) {
        case 0: event.kind = WorkerEventKind::startedTask(QStringLiteral("a task title")); break;
        // False for e = 1, 11, 21 and true for e = 6, 16, 26.
        case 1: event.kind = WorkerEventKind::finishedTask(e % 10 != 1, QStringLiteral("summary")); break;
        case 2: event.kind = WorkerEventKind::progress(50); break;
        case 3: event.kind = WorkerEventKind::error(QStringLiteral("it broke")); break;
        default: event.kind = WorkerEventKind::paused(); break;
        }
        input.events.append(event);
    }
    for (int s = 0; s < 20; ++s)
        input.solutions.append({QStringLiteral("s%1").arg(s), QStringLiteral("solution %1").arg(s),
                                {QStringLiteral("job a"), QStringLiteral("job b")}});
    input.pendingApprovalCount = 3;
    input.todayCostUSD = 4.4;
    for (int m = 0; m < 15; ++m)
        input.memoryFacts.append(QStringLiteral("fact %1").arg(m));
    return input;
}

void factPack(benchmark::State& state)
{
    // Set before the input and the pack are made, so that text formatted with the default locale
    // doesn't vary with the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const FactPack::Input input = makeInput();
    double buildMedian = 0;
    double boundMedian = 0;
    qint64 characters = 0;
    // Runs once; the repeats are the samples inside. The benchmark's own time covers builds,
    // copies and sorts together, so the counters are the figures to read.
    for (auto _ : state) {
        std::vector<double> builds;
        std::vector<double> bounds;
        for (int i = 0; i < kSamples; ++i) {
            auto started = Steady::now();
            const FactPack pack = FactPack::build(input, FactPack::Window::last24Hours(), kBudget);
            builds.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
            characters = pack.text().size();
            benchmark::DoNotOptimize(pack.sections.constData());

            QList<WorkerEvent> events = input.events;
            QList<WorkTask> tasks = input.tasks;
            // QList copies share their data until written to. Detaching here keeps the deep copy
            // out of the timed sorts, and input stays unsorted for the next sample.
            events.detach();
            tasks.detach();
            started = Steady::now();
            std::stable_sort(events.begin(), events.end(), FactPackRules::recentEventOrder);
            std::stable_sort(tasks.begin(), tasks.end(), FactPackRules::recentTaskOrder);
            bounds.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
            benchmark::DoNotOptimize(events.constData());
            benchmark::DoNotOptimize(tasks.constData());
        }
        buildMedian = median(std::move(builds));
        boundMedian = median(std::move(bounds));
    }
    state.counters["characters"] = double(characters);
    state.counters["build_median_ms"] = buildMedian;
    state.counters["sort_bound_median_ms"] = boundMedian;
    // A ratio of two medians, not the median of paired ratios.
    state.counters["ratio"] = buildMedian / boundMedian;
}

} // namespace

BENCHMARK(factPack)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
