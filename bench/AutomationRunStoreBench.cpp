// The automation run store at the size its history reaches, since no run row is ever removed:
// 100 000 runs over 50 automations, then the per-automation history of 200 runs (served by
// the runs_by_automation index) and more saved runs, each timed as its caller sees it; and
// the file's size, what that unbounded growth costs on disk.
//
// Target: a saved run's p99 within its budget of 2 ms ("saveRun p99 ms" at most
// "saveRun budget ms").
//
// Run from a Release build: build-release/bench/quillmar_automationrunstorebench

#include "QuillmarCore/Automation/AutomationRunStore.h"

#include "models/Automation/ExecutionRecord.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>

using namespace quillmar;
using namespace quillmar::automation;

namespace {

using quillmar::tests::runTask;

constexpr int kRuns = 100'000;
constexpr int kAutomations = 50;
constexpr int kReads = 200;
// Enough that the p99 is not merely the second slowest.
constexpr int kSaves = 1000;
constexpr double kSaveBudgetMilliseconds = 2.0;
constexpr size_t kInFlight = 256;
const Date kStart = Date::fromUnixMilliseconds(1'780'000'000'000);

using Clock = std::chrono::steady_clock;

ExecutionRecord run(int index)
{
    ExecutionRecord record;
    record.id = QStringLiteral("run-%1").arg(index);
    record.automationID = QStringLiteral("automation-%1").arg(index % kAutomations);
    record.automationName = QStringLiteral("Nightly report %1").arg(index % kAutomations);
    record.eventID = QStringLiteral("event-%1").arg(index);
    record.startedAt = kStart.addingSeconds(index);
    record.finishedAt = kStart.addingSeconds(index + 42);
    record.error = index % 10 == 0 ? std::optional<QString>(QStringLiteral("worker exited with status 1")) : std::nullopt;
    return record;
}

QCoro::Task<> fill(AutomationRunStore store)
{
    std::deque<QCoro::Task<>> waiting;
    for (int i = 0; i < kRuns; ++i) {
        waiting.push_back(store.saveRun(run(i)));
        if (waiting.size() >= kInFlight) {
            co_await waiting.front();
            waiting.pop_front();
        }
    }
    for (; !waiting.empty(); waiting.pop_front())
        co_await waiting.front();
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(double(values.size()) * fraction))];
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

void historyAtSize(benchmark::State& state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("automation.db"));
    const AutomationRunStore store = runTask(AutomationRunStore::open(path));
    runTask(fill(store));
    std::vector<double> reads;
    std::vector<double> saves;
    double rows = 0;
    for (auto _ : state) {
        for (int i = 0; i < kReads; ++i) {
            const auto start = Clock::now();
            rows += double(runTask(store.recentRuns(QStringLiteral("automation-%1").arg(i % kAutomations), 200)).size());
            reads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        for (int i = 0; i < kSaves; ++i) {
            const auto start = Clock::now();
            runTask(store.saveRun(run(kRuns + i)));
            saves.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
    }
    store.close();
    state.counters["recentRuns(200) median ms"] = median(reads);
    state.counters["recentRuns(200) max ms"] = *std::max_element(reads.begin(), reads.end());
    state.counters["saveRun median ms"] = median(saves);
    state.counters["saveRun p99 ms"] = percentile(saves, 0.99);
    state.counters["saveRun max ms"] = *std::max_element(saves.begin(), saves.end());
    state.counters["saveRun budget ms"] = kSaveBudgetMilliseconds;
    state.counters["rows/read"] = rows / double(reads.size());
    state.counters["file MiB"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["bytes/run"] = double(QFileInfo(path).size()) / double(kRuns + kSaves);
}

BENCHMARK(historyAtSize)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The store's results come back through the event loop.
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.core.database.info=false"));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
