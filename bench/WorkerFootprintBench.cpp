// The memory one attached worker costs the companion's own process.
//
//   workerFootprint: 20 deterministic `sleep` jobs attached through
//   `CompanionRuntime::launchAdapter` in one runtime over file stores, each until its pump has
//   recorded its start. The counter is the growth of this process's VmRSS (its children, the
//   jobs themselves, apart) from before the first of the 20 to after the last, per worker;
//   one job attached before the measurement takes the one-time costs.
//   Target: under 1 MiB per worker.

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"

#include "adapters/Deterministic/DeterministicAdapter.h"

#include "QuietBenchmarkMain.h"
#include "RuntimeBenchHub.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <optional>
#include <vector>

using namespace quillmar;
using quillmar::tests::runTask;

namespace {

constexpr int kWorkers = 20;
constexpr std::chrono::seconds kLimit{60};

// This process's resident size in KiB; -1 when it cannot be read.
qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}


std::optional<WorkerID> attachSleeper(bench::RuntimeBenchHub& hub, const QString& folder, int index)
{
    const auto adapter = deterministic::DeterministicAdapter::create(QStringLiteral("/bin/sh"),
                                                                     {QStringLiteral("-c"), QStringLiteral("exec sleep 60")});
    return runTask(hub.runtime->launchAdapter(
        adapter, runtime::AttachRequest{.name = QStringLiteral("sleeper %1").arg(index), .folder = folder}));
}

// Whether every listed worker's task has started in the registry.
bool allStarted(const bench::RuntimeBenchHub& hub, const std::vector<WorkerID>& workers)
{
    int started = 0;
    for (const WorkerTask& task : hub.registry->tasks())
        started += std::find(workers.cbegin(), workers.cend(), task.workerID) != workers.cend() ? 1 : 0;
    return started >= int(workers.size());
}

void workerFootprint(benchmark::State& state)
{
    double perWorker = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        bench::RuntimeBenchHub hub(dir);
        const QString folder = dir.filePath(QStringLiteral("work"));
        QDir().mkpath(folder);

        // The first worker pays for what is made once.
        const std::optional<WorkerID> warm = attachSleeper(hub, folder, 0);
        if (!warm || !bench::runUntil([&] { return allStarted(hub, {*warm}); }, kLimit)) {
            state.SkipWithError("the first job did not start");
            return;
        }

        const qint64 before = residentKilobytes();
        std::vector<WorkerID> workers;
        for (int i = 1; i <= kWorkers; ++i) {
            const std::optional<WorkerID> id = attachSleeper(hub, folder, i);
            if (!id) {
                state.SkipWithError("a job did not attach");
                return;
            }
            workers.push_back(*id);
        }
        if (!bench::runUntil([&] { return allStarted(hub, workers); }, kLimit)) {
            state.SkipWithError("the jobs did not start in time");
            return;
        }
        const qint64 after = residentKilobytes();
        perWorker = double(after - before) / kWorkers;
        if (hub.runtime->fleet().adapters().size() != kWorkers + 1) {
            state.SkipWithError("not every job stayed attached");
            return;
        }
        hub.end();
    }
    state.counters["rss_kib_per_worker"] = perWorker;
    state.counters["target_kib"] = 1024;
}

BENCHMARK(workerFootprint)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
