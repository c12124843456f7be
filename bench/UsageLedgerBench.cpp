// One usage reading into a full ledger, 1000 runs (the rules cut the book to that many at every
// begin and observe, whatever the ledger's own retention): the rules, the encoding and the
// atomic write of the whole file, alternating on the same disk with writing the same bytes with
// QSaveFile alone: every usage report of every agent costs one whole rewrite. Counters: the
// medians of both in milliseconds and their ratio, printed after the run with its target (at
// most 2) and whether it is met; and the encoding of the whole book alone, for the share of a
// write that is not the file's.
//
// Run from a Release build: build-release/bench/quillmar_usageledgerbench

#include "QuillmarCore/Usage/UsageLedger.h"

#include "models/Usage/UsageLedgerRules.h"

#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace quillmar;

namespace {

using quillmar::tests::runTask;
using Steady = std::chrono::steady_clock;

constexpr int kRuns = int(UsageLedgerRules::defaultRetention);
constexpr int kRounds = 31;
const Date kStart = Date::fromUnixSeconds(1'780'000'000);

// 999 closed runs of other workers, and the open run of the one that reports.
QString fillLedger(const QTemporaryDir& folder, const WorkerID& reporter)
{
    const QString path = folder.filePath(QStringLiteral("usage-runs.json"));
    UsageBook book;
    for (int n = 0; n < kRuns - 1; ++n) {
        UsageAttribution attribution;
        attribution.solutionID = QStringLiteral("solution-%1").arg(n % 20);
        attribution.provider = AgentProvider::claudeCode;
        attribution.modelID = QStringLiteral("claude-sonnet");
        const UsageRunRecord run = UsageRunRecord::make(
            QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), WorkerID::random(), attribution,
            kStart.addingSeconds(n), kStart.addingSeconds(n + 30), std::nullopt,
            WorkerUsage{12'000 + n, 3'000 + n, 500, 100, 0.25, QStringLiteral("claude-sonnet")},
            WorkerUsage{12'000 + n, 3'000 + n, 500, 100, 0.25, QStringLiteral("claude-sonnet")}, 7);
        book.runs.insert(run.id, run);
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(book.fileBytes());
    file.close();
    UsageLedger ledger(path, kRuns);
    (void)runTask(ledger.begin(reporter, {}, kStart.addingSeconds(kRuns)));
    return path;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void observeAgainstPlainSave(benchmark::State& state)
{
    const QTemporaryDir folder;
    const WorkerID reporter = WorkerID::random();
    const QString path = fillLedger(folder, reporter);
    UsageLedger ledger(path, kRuns);
    const QString target = folder.filePath(QStringLiteral("plain.json"));
    qint64 tokens = 0;
    std::vector<double> observes;
    std::vector<double> saves;
    bool saved = true;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            tokens += 1000;
            auto began = Steady::now();
            runTask(ledger.observe(WorkerUsage{tokens, tokens / 4, 0, 0, std::nullopt, QStringLiteral("claude-sonnet")},
                                   reporter, {}, kStart.addingSeconds(kRuns + 1)));
            observes.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());
            // The bytes the observe just wrote, read outside the measurement.
            QFile source(path);
            const QByteArray bytes = source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
            began = Steady::now();
            QSaveFile file(target);
            saved = file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit() && saved;
            saves.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());
        }
    }
    if (!saved) {
        state.SkipWithError("the plain save failed");
        return;
    }
    const double ratio = median(observes) / median(saves);
    state.counters["file_KiB"] = static_cast<double>(QFile(path).size()) / 1024.0;
    state.counters["observe_median_ms"] = median(observes);
    state.counters["plain_save_median_ms"] = median(saves);
    state.counters["ratio"] = ratio;
    std::printf("observe into %d runs / plain save of its bytes: %.3f (%.2f ms / %.2f ms); target at most 2: %s\n",
                kRuns, ratio, median(observes), median(saves), ratio <= 2 ? "met" : "not met");
    std::fflush(stdout);
}

// The encoding of the same book alone, for the share of the observe above that is not the write.
void encodeAlone(benchmark::State& state)
{
    const QTemporaryDir folder;
    const QString path = fillLedger(folder, WorkerID::random());
    QFile source(path);
    const UsageBook book = UsageBook::fromFileBytes(source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray());
    for (auto _ : state)
        benchmark::DoNotOptimize(book.fileBytes());
}

BENCHMARK(observeAgainstPlainSave)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(encodeAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The ledger's answers come back through the event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
