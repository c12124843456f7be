// The work calendar as the calendar panel builds it on every computation of its content: 500
// recurring templates (daily and weekly, one in five in a zone of its own) with up to 20 runs each
// (their firings of the last 30 days, a weekly one has fewer),
// over a six-week grid whose first half lies before now. Counters: the build's median
// (milliseconds) against a bound taken in the same run, one `ScheduleSpec::nextFire` walk over
// the same firings (projected and examined missed), and their ratio; the medians of
// `entries(on:)` and `dayMark` of one day (microseconds). Targets: a build under 50 ms and a
// ratio of at most 4; one day's reads under 1 ms; each printed after the run with whether it is
// met.
//
// Run from a Release build: build-bench/bench/quillmar_workcalendarbench

#include "models/Calendar/WorkCalendar.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

using namespace quillmar;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kTemplates = 500;
constexpr int kRunsPerTemplate = 20;
constexpr int kSamples = 31;

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

QList<WorkTask> makeTasks(const Calendar& calendar, Date now)
{
    QList<WorkTask> tasks;
    for (int t = 0; t < kTemplates; ++t) {
        WorkTask task;
        task.id = WorkTaskID::random();
        task.sessionID = WorkSessionID::random();
        task.status = WorkTaskStatus::queued;
        task.executor = JobExecutor::agent();
        TaskSchedule schedule;
        schedule.recurrence = t % 2 == 0 ? ScheduleSpec::daily(t % 24, t % 60) : ScheduleSpec::weekly(1 + t % 7, 9, 30);
        if (t % 5 == 0)
            schedule.timeZoneID = QStringLiteral("America/New_York");
        task.schedule = schedule;
        task.createdAt = now.addingSeconds(-90 * 86400.0);
        task.updatedAt = now.addingSeconds(-60 * 86400.0);
        tasks.append(task);
        Date cursor = now.addingSeconds(-30 * 86400.0);
        for (int r = 0; r < kRunsPerTemplate; ++r) {
            const std::optional<Date> firing = schedule.recurrence->nextFire(cursor, calendar);
            if (!firing || *firing > now)
                break;
            cursor = *firing;
            WorkTask run;
            run.id = WorkTaskID::random();
            run.sessionID = task.sessionID;
            run.runOf = task.id;
            run.occurrence = *firing;
            run.status = r % 7 == 0 ? WorkTaskStatus::failed : WorkTaskStatus::done;
            run.executor = JobExecutor::agent();
            run.costUSD = 0.01 * (r + 1);
            run.createdAt = firing->addingSeconds(20);
            run.updatedAt = firing->addingSeconds(200 + r);
            tasks.append(run);
        }
    }
    return tasks;
}

// The same firings walked with nothing else done: forward from now to the range's end, and
// from each template's last change (or the range's start) up to now.
qsizetype walkFirings(const QList<WorkTask>& tasks, WorkCalendar::Range range, const Calendar& calendar, Date now)
{
    qsizetype firings = 0;
    for (const WorkTask& task : tasks) {
        if (task.runOf || !task.isRecurring())
            continue;
        const Calendar zone = task.schedule->timeZoneID ? *Calendar::forTimeZoneID(*task.schedule->timeZoneID) : calendar;
        const auto walk = [&](Date from, Date until) {
            Date cursor = from;
            while (const std::optional<Date> next = task.schedule->recurrence->nextFire(cursor, zone)) {
                if (*next > until)
                    break;
                cursor = *next;
                ++firings;
            }
        };
        walk(std::max(range.start, now), range.end);
        walk(std::max(task.updatedAt, range.start), std::min(range.end, now));
    }
    return firings;
}

void workCalendar(benchmark::State& state)
{
    const Calendar calendar = *Calendar::forTimeZoneID(QStringLiteral("Europe/Berlin"));
    const Date now = *calendar.date(2025, 3, 19, 12, 0);
    const WorkCalendar::Range range{*calendar.date(2025, 2, 24), *calendar.date(2025, 4, 7)};
    const QList<WorkTask> tasks = makeTasks(calendar, now);

    double buildMedian = 0;
    double boundMedian = 0;
    double entriesMedian = 0;
    double markMedian = 0;
    qsizetype firings = 0;
    for (auto _ : state) {
        std::vector<double> builds;
        std::vector<double> bounds;
        std::vector<double> reads;
        std::vector<double> marks;
        for (int i = 0; i < kSamples; ++i) {
            auto started = Steady::now();
            const WorkCalendar built(tasks, {}, {}, range, calendar, now);
            builds.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
            started = Steady::now();
            firings = walkFirings(tasks, range, calendar, now);
            bounds.push_back(std::chrono::duration<double, std::milli>(Steady::now() - started).count());
            benchmark::DoNotOptimize(firings);
            started = Steady::now();
            const QList<WorkCalendar::Entry> entries = built.entries(now, calendar);
            reads.push_back(std::chrono::duration<double, std::micro>(Steady::now() - started).count());
            benchmark::DoNotOptimize(entries.constData());
            started = Steady::now();
            const std::optional<WorkCalendar::DayMark> mark = built.dayMark(now, calendar);
            marks.push_back(std::chrono::duration<double, std::micro>(Steady::now() - started).count());
            benchmark::DoNotOptimize(mark);
        }
        buildMedian = median(std::move(builds));
        boundMedian = median(std::move(bounds));
        entriesMedian = median(std::move(reads));
        markMedian = median(std::move(marks));
    }
    state.counters["tasks"] = double(tasks.size());
    state.counters["firings"] = double(firings);
    state.counters["build_median_ms"] = buildMedian;
    state.counters["nextFire_walk_median_ms"] = boundMedian;
    state.counters["ratio"] = buildMedian / boundMedian;
    state.counters["entries_median_us"] = entriesMedian;
    state.counters["dayMark_median_us"] = markMedian;
    const double ratio = buildMedian / boundMedian;
    std::printf("work calendar build: %.2f ms, %.3f of its 50 ms target: %s\n", buildMedian, buildMedian / 50,
                buildMedian < 50 ? "met" : "not met");
    std::printf("work calendar build / nextFire walk: %.3f; target at most 4: %s\n", ratio,
                ratio <= 4 ? "met" : "not met");
    std::printf("one day's entries and mark: %.1f us and %.1f us; target under 1 ms each: %s\n", entriesMedian,
                markMedian, entriesMedian < 1000 && markMedian < 1000 ? "met" : "not met");
    std::fflush(stdout);
}

} // namespace

BENCHMARK(workCalendar)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
