// Opening a terminal worker: `openTerminalWorker` of a plain `sh` login shell in a folder,
// through the composed runtime's terminal owner and attach step, to the shell's first chunk on
// `CompanionRuntime::terminalOutput`, against a bare `PtyProcess` start of the same shell with
// the same arguments to its first read. Target: the median at most 3 times the bare one's.
// Run from a Release build: quillmar_terminalworkerstartbench

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"

#include "adapters/Terminal/PtyProcess.h"

#include "BenchTiming.h"
#include "QuietBenchmarkMain.h"
#include "RuntimeBenchHub.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QHash>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace quillmar;

namespace {

constexpr int kRounds = 25;
constexpr std::chrono::seconds kLimit{20};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Milliseconds from the open to the first chunk of the new worker's terminal; negative when
// it did not come. The shell may speak before the open returns (the attach still has steps to
// go once the shell runs), so every worker's first chunk is timed and the new one's read after.
double openToFirstChunk(bench::RuntimeBenchHub& hub, const QString& folder)
{
    QHash<WorkerID, bench::SteadyClock::time_point> firstChunks;
    const QMetaObject::Connection watch = QObject::connect(
        hub.runtime.get(), &runtime::CompanionRuntime::terminalOutput, hub.runtime.get(),
        [&](const TerminalChunk& chunk) {
            if (!firstChunks.contains(chunk.workerID))
                firstChunks.insert(chunk.workerID, bench::SteadyClock::now());
        });
    const std::shared_ptr<runtime::IWorkerTerminals> terminals = hub.runtime->router().ports().terminals.shared();
    const auto start = bench::SteadyClock::now();
    const std::optional<WorkerID> opened =
        quillmar::tests::runTask(terminals->openTerminalWorker(AgentProvider::external, QString(), QString(),
                                                               runtime::TerminalHost::folder(folder), std::nullopt,
                                                               std::nullopt, {}));
    const bool arrived = opened && bench::runUntil([&] { return firstChunks.contains(*opened); }, kLimit);
    QObject::disconnect(watch);
    const double elapsed =
        arrived ? std::chrono::duration<double, std::milli>(firstChunks.value(*opened) - start).count() : -1;
    if (opened) {
        if (const auto adapter = hub.runtime->fleet().adapters().value(*opened).adapter)
            quillmar::tests::runTask(adapter->stop());
    }
    return elapsed;
}

double bareStartToFirstRead(const QString& folder)
{
    terminal::PtyProcess process;
    bool seen = false;
    QObject::connect(&process, &terminal::PtyProcess::dataReceived, &process, [&](const QByteArray&) { seen = true; });
    const auto start = bench::SteadyClock::now();
    if (!process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-il")}, std::nullopt, folder))
        return -1;
    const bool arrived = bench::runUntil([&] { return seen; }, kLimit);
    const double elapsed = bench::millisecondsSince(start);
    process.stop();
    return arrived ? elapsed : -1;
}

void terminalWorkerStart(benchmark::State& state)
{
    qputenv("SHELL", "/bin/sh");
    for (auto _ : state) {
        QTemporaryDir dir;
        bench::RuntimeBenchHub hub(dir);
        const QString folder = dir.filePath(QStringLiteral("work"));
        QDir().mkpath(folder);
        // The first open reads the login shell's environment once for the process.
        if (openToFirstChunk(hub, folder) < 0) {
            state.SkipWithError("the first terminal worker gave no output");
            return;
        }
        std::vector<double> opens;
        std::vector<double> bare;
        for (int round = 0; round < kRounds; ++round) {
            const double open = openToFirstChunk(hub, folder);
            const double plain = bareStartToFirstRead(folder);
            if (open < 0 || plain < 0) {
                state.SkipWithError("a terminal gave no output in time");
                return;
            }
            opens.push_back(open);
            bare.push_back(plain);
        }
        hub.end();
        const double openMedian = median(opens);
        const double bareMedian = median(bare);
        state.counters["open_median_ms"] = openMedian;
        state.counters["bare_median_ms"] = bareMedian;
        state.counters["ratio"] = bareMedian > 0 ? openMedian / bareMedian : 0;
        state.counters["target_ratio"] = 3;
    }
}

BENCHMARK(terminalWorkerStart)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
