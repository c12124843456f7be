// One usage reading into a ledger of 1000 runs (the rules, the encoding and the atomic write of
// the whole file), against writing the same bytes with QSaveFile alone: every usage report of
// every agent costs one whole rewrite.
//
// Run from a Release build: build-release/bench/quillmar_usageledgerbench

#include "QuillmarCore/Usage/UsageLedger.h"

#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <chrono>

using namespace quillmar;

namespace {

using quillmar::tests::runTask;

constexpr int kRuns = 1000;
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

void observeIntoAThousandRuns(benchmark::State& state)
{
    const QTemporaryDir folder;
    const WorkerID reporter = WorkerID::random();
    const QString path = fillLedger(folder, reporter);
    UsageLedger ledger(path, kRuns);
    qint64 tokens = 0;
    for (auto _ : state) {
        tokens += 1000;
        runTask(ledger.observe(WorkerUsage{tokens, tokens / 4, 0, 0, std::nullopt, QStringLiteral("claude-sonnet")},
                               reporter, {}, kStart.addingSeconds(kRuns + 1)));
    }
    state.counters["file KiB"] = static_cast<double>(QFile(path).size()) / 1024.0;
}

void saveFileAlone(benchmark::State& state)
{
    const QTemporaryDir folder;
    const QString path = fillLedger(folder, WorkerID::random());
    QFile source(path);
    const QByteArray bytes = source.open(QIODevice::ReadOnly) ? source.readAll() : QByteArray();
    const QString target = folder.filePath(QStringLiteral("plain.json"));
    for (auto _ : state) {
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            state.SkipWithError("the plain save failed");
    }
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

BENCHMARK(observeIntoAThousandRuns)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(saveFileAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(encodeAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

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
