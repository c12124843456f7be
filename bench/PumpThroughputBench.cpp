// Worker events through the event pumps, against the least the same recording can cost.
//
//   pumpThroughput: 20 deterministic jobs attached through `CompanionRuntime::launchAdapter`
//   over file stores, each printing 500 stage lines as fast as it can; every event goes
//   through its worker's pump, the bus, the event store and the fleet intake's fold. Timed
//   from the first launch until the registry has folded every worker's finished task.
//   Counters: events per second, and the slowest worker's completion time over the fastest's
//   (both from the first launch).
//
//   bound: in the same run, `EventBus::publish` of the same events (each worker's start, its
//   500 stage lines and its end, from 20 publishers at once) over a fresh file store with the
//   intake subscribed, until its registry has folded every finished task.
//   Target: the pumps' events per second at least 0.9 of the bound's ("pump_over_bound" at
//   least "target").
//
//   The login shell's environment, which a process reads once at its first worker start (an
//   interactive login shell, a few hundred milliseconds), is read before the timing begins:
//   it is no cost of pumping events.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/EventIntake.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "adapters/Deterministic/DeterministicAdapter.h"
#include "adapters/Framework/HostEnvironment.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "BenchTiming.h"
#include "RuntimeBenchHub.h"
#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <vector>

using namespace quillmar;
using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;
using quillmar::tests::runTask;

namespace {

constexpr int kWorkers = 20;
constexpr int kLines = 500;
// Each worker's start, its lines and its end.
constexpr int kEventsPerWorker = kLines + 2;
constexpr auto kLimit = std::chrono::seconds(300);
const QString kScript = QStringLiteral("i=0; while [ $i -lt %1 ]; do echo '@@STAGE 0.5 line' >&2; i=$((i+1)); done").arg(kLines);

using Hub = quillmar::bench::RuntimeBenchHub;


QCoro::Task<void> publishWorker(std::shared_ptr<registry::EventBus> bus, WorkerID worker, const Clock& clock)
{
    const TaskID task = TaskID::random();
    for (int index = 0; index < kEventsPerWorker; ++index) {
        WorkerEventKind kind = WorkerEventKind::progress(0.5, QStringLiteral("line"));
        if (index == 0)
            kind = WorkerEventKind::startedTask(QStringLiteral("job"));
        else if (index == kEventsPerWorker - 1)
            kind = WorkerEventKind::finishedTask(true, QStringLiteral("done"));
        WorkerEvent event{randomUuid(), worker, task, std::move(kind), clock.now(), 0};
        const WorkerEvent stored = co_await bus->publish(std::move(event));
        Q_UNUSED(stored);
    }
}

void pumpThroughput(benchmark::State& state)
{
    double pumpRate = 0;
    double spread = 0;
    double boundRate = 0;
    const adapters::Environment login = runTask(adapters::HostEnvironment::shared().current());
    Q_UNUSED(login);
    for (auto _ : state) {
        // The pumps.
        {
            QTemporaryDir dir;
            Hub hub(dir);
            const QString folder = dir.filePath(QStringLiteral("work"));
            QDir().mkpath(folder);
            std::vector<WorkerID> workers;
            const auto begin = SteadyClock::now();
            for (int i = 0; i < kWorkers; ++i) {
                const auto adapter = deterministic::DeterministicAdapter::create(QStringLiteral("/bin/sh"),
                                                                                 {QStringLiteral("-c"), kScript});
                const std::optional<WorkerID> id = runTask(hub.runtime->launchAdapter(
                    adapter, runtime::AttachRequest{.name = QStringLiteral("job %1").arg(i), .folder = folder}));
                if (!id) {
                    state.SkipWithError("a job did not attach");
                    return;
                }
                workers.push_back(*id);
            }
            // Each worker is complete once the registry folded its finished task.
            std::vector<double> completed(std::size_t(kWorkers), -1);
            const bool finished = bench::runUntil([&] {
                int done = 0;
                for (const WorkerTask& task : hub.registry->tasks()) {
                    if (!task.finishedAt)
                        continue;
                    const auto at = std::find(workers.cbegin(), workers.cend(), task.workerID);
                    if (at == workers.cend())
                        continue;
                    double& time = completed[std::size_t(at - workers.cbegin())];
                    if (time < 0)
                        time = millisecondsSince(begin);
                    ++done;
                }
                return done == kWorkers;
            }, kLimit);
            if (!finished) {
                state.SkipWithError("the pumps did not finish in time");
                return;
            }
            const double total = *std::max_element(completed.cbegin(), completed.cend());
            pumpRate = double(kWorkers * kEventsPerWorker) / (total / 1000.0);
            spread = total / std::max(1.0, *std::min_element(completed.cbegin(), completed.cend()));
            hub.end();
        }
        // The bound.
        {
            QTemporaryDir dir;
            Hub hub(dir);
            std::vector<QCoro::Task<void>> publishers;
            const auto begin = SteadyClock::now();
            for (int i = 0; i < kWorkers; ++i) {
                Worker worker;
                worker.id = WorkerID::random();
                worker.name = QStringLiteral("bound %1").arg(i);
                hub.registry->upsertWorker(worker);
                publishers.push_back(publishWorker(hub.bus, worker.id, SystemClock::shared()));
            }
            if (!bench::runUntil([&] { return hub.finishedWorkers() == kWorkers; }, kLimit)) {
                state.SkipWithError("the bound did not finish in time");
                return;
            }
            boundRate = double(kWorkers * kEventsPerWorker) / (millisecondsSince(begin) / 1000.0);
            for (QCoro::Task<void>& publisher : publishers)
                runTask(publisher);
            // A finished task keeps its frame, and with it the publisher's hold on the bus,
            // until the task goes: the intake's stream ends only once the bus does.
            publishers.clear();
            hub.end();
        }
    }
    state.counters["pump_events_per_s"] = pumpRate;
    state.counters["slowest_over_fastest"] = spread;
    state.counters["bound_events_per_s"] = boundRate;
    state.counters["pump_over_bound"] = boundRate > 0 ? pumpRate / boundRate : 0;
    state.counters["target"] = 0.9;
}

BENCHMARK(pumpThroughput)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
