// The end-of-turn outbox scan over a large outbox.
//
//   outboxScan: one worker's outbox of 2 000 files: 1 000 already in its surfaced ledger and
//   unchanged, 800 documents the chat does not show, and 200 Markdown cards of 8 KiB whose
//   dates move before every pass, so each pass shows all 200 again. Counters: one
//   `surfaceOutbox` pass, the bare listing of the folder plus the reading of the 200 cards'
//   bytes measured in the same run, and their ratio (milliseconds; the target is a ratio of at
//   most 3 in Release).

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"

#include "QuillmarCore/Outbox/OutboxFolder.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/RegularFile.h"
#include "models/Foundation/UserDefaults.h"
#include "BenchTiming.h"
#include "TaskWait.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quillmar;

namespace {

using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;
using quillmar::tests::runTask;

constexpr int kUnchanged = 1000;
constexpr int kDocuments = 800;
constexpr int kCards = 200;
constexpr qsizetype kCardBytes = 8 * 1024;

void writeOutboxFile(const QString& path, const QByteArray& bytes)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        std::abort();
    out.write(bytes);
}

void dateOutboxFile(const QString& path, qint64 seconds)
{
    const timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

void outboxScan(benchmark::State& state)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
    const std::unique_ptr<runtime::CompanionRuntime> hub = runtime::composeRuntime(
        {.basics = {SystemClock::shared(), defaults}, .applicationSupport = dir.filePath(QStringLiteral("support"))});
    const QString outbox = dir.filePath(QStringLiteral("outbox"));
    QDir().mkpath(outbox);
    const WorkerID worker = WorkerID::random();
    hub->fleet().directory().setOutbox(outbox, worker);
    runtime::CaptureOutboxService& capture = hub->capture();

    // The unchanged half enters the ledger with a first pass.
    for (int i = 0; i < kUnchanged; ++i)
        writeOutboxFile(outbox + QStringLiteral("/seen-%1.md").arg(i), QByteArray(512, 's'));
    runTask(capture.surfaceOutbox(worker));
    QStringList cards;
    for (int i = 0; i < kDocuments; ++i)
        writeOutboxFile(outbox + QStringLiteral("/document-%1.pdf").arg(i), QByteArray(2048, 'd'));
    for (int i = 0; i < kCards; ++i) {
        cards.append(outbox + QStringLiteral("/card-%1.md").arg(i));
        writeOutboxFile(cards.last(), QByteArray(kCardBytes, 'c'));
    }

    double scanMs = 0;
    double bareMs = 0;
    qint64 date = 1'700'000'000;
    for (auto _ : state) {
        ++date;
        for (const QString& card : cards)
            dateOutboxFile(card, date);

        auto start = SteadyClock::now();
        runTask(capture.surfaceOutbox(worker));
        scanMs += millisecondsSince(start);

        start = SteadyClock::now();
        const auto listed = outbox::outboxFolderFacts(outbox);
        qsizetype bytes = 0;
        for (const QString& card : cards)
            bytes += paths::readRegularFile(card).value_or(QByteArray()).size();
        bareMs += millisecondsSince(start);
        benchmark::DoNotOptimize(listed);
        if (bytes != kCards * kCardBytes)
            state.SkipWithError("a card could not be read");
    }
    const double passes = double(state.iterations());
    state.counters["scan_ms"] = scanMs / passes;
    state.counters["bare_ms"] = bareMs / passes;
    state.counters["ratio"] = bareMs > 0 ? scanMs / bareMs : 0;
}

BENCHMARK(outboxScan)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
