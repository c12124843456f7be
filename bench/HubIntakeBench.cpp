// The runtime hub's handling of one worker event against the registry's fold alone.
//
//   hubIntake: 10 000 events published through the bus over a file event store and taken
//   from the runtime's subscription, each run through `FleetService::handleBusEvent` (fold,
//   snapshot rebuilt from the file stores with 100 recent events and applied, the event sent,
//   the upkeep steps), with 50 workers, 500 open tasks and a session manager over its own
//   file. Counters: the median of `handleBusEvent`, the median of the registry's fold of the
//   same events on a second registry and the median of one `EventStore::append` of each event
//   into that registry's own file store (milliseconds), and the ratio of the first to the sum
//   of the other two (target: at most 3).

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/RuntimeStores.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "TaskWait.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace quillmar;

namespace {

using quillmar::tests::runTask;
using Steady = std::chrono::steady_clock;

constexpr int kEvents = 10'000;
constexpr int kWorkers = 50;
constexpr int kTasksPerWorker = 10;

double medianMilliseconds(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2] * 1000.0;
}

QList<Worker> makeWorkers()
{
    QList<Worker> workers;
    for (int i = 0; i < kWorkers; ++i) {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = QStringLiteral("worker-%1").arg(i);
        worker.runtime = QStringLiteral("claude");
        workers.append(worker);
    }
    return workers;
}

// Ten task starts per worker, then progress notes spread over the workers.
QList<WorkerEvent> makeEvents(const QList<Worker>& workers, Date start)
{
    QList<WorkerEvent> events;
    for (const Worker& worker : workers) {
        for (int t = 0; t < kTasksPerWorker; ++t)
            events.append(WorkerEvent{randomUuid(), worker.id, TaskID::random(),
                                      WorkerEventKind::startedTask(QStringLiteral("task %1").arg(t)), start, 0});
    }
    for (int i = 0; events.size() < kEvents; ++i) {
        const Worker& worker = workers[i % workers.size()];
        events.append(WorkerEvent{randomUuid(), worker.id, std::nullopt,
                                  WorkerEventKind::progress(i % 100, QStringLiteral("step %1").arg(i)),
                                  start.addingSeconds(i), 0});
    }
    return events;
}

void hubIntake(benchmark::State& state)
{
    double handleMedian = 0;
    double foldMedian = 0;
    double appendMedian = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        ManualClock clock;
        UserDefaults defaults(dir.filePath(QStringLiteral("defaults.ini")));
        const auto runtime = runtime::composeRuntime(
            {.basics = {clock, defaults}, .applicationSupport = dir.filePath(QStringLiteral("support"))});
        const eventstore::EventStore store =
            runTask(eventstore::EventStore::open(dir.filePath(QStringLiteral("events.sqlite"))));
        const eventstore::EventStore foldStore =
            runTask(eventstore::EventStore::open(dir.filePath(QStringLiteral("fold.sqlite"))));
        Machine machine;
        machine.id = randomUuid();
        std::shared_ptr<registry::WorkerRegistry> registry =
            runTask(registry::WorkerRegistry::open(machine, store, clock));
        std::shared_ptr<registry::WorkerRegistry> foldRegistry =
            runTask(registry::WorkerRegistry::open(machine, foldStore, clock));
        auto bus = std::make_shared<registry::EventBus>(store);
        runtime::RuntimeStores& stores = runtime->stores();
        stores.setStore(store);
        stores.setRegistry(registry);
        stores.setBus(bus);
        stores.setSessions(runTask(sessions::SessionManager::open(dir.filePath(QStringLiteral("sessions.sqlite")),
                                                                  randomUuid())));
        const QList<Worker> workers = makeWorkers();
        for (const Worker& worker : workers) {
            registry->upsertWorker(worker);
            foldRegistry->upsertWorker(worker);
        }
        const QList<WorkerEvent> events = makeEvents(workers, clock.now());
        registry::EventSubscription subscription = bus->subscribe();
        runtime::FleetService& fleet = runtime->fleet();

        std::vector<double> handle;
        std::vector<double> fold;
        std::vector<double> append;
        handle.reserve(kEvents);
        fold.reserve(kEvents);
        append.reserve(kEvents);
        for (const WorkerEvent& event : events) {
            (void)runTask(bus->publish(event));
            WorkerEvent delivered = subscription.next().value();
            auto started = Steady::now();
            foldRegistry->apply(delivered);
            fold.push_back(std::chrono::duration<double>(Steady::now() - started).count());
            started = Steady::now();
            (void)runTask(foldStore.append(delivered));
            append.push_back(std::chrono::duration<double>(Steady::now() - started).count());
            started = Steady::now();
            runTask(fleet.handleBusEvent(std::move(delivered)));
            handle.push_back(std::chrono::duration<double>(Steady::now() - started).count());
        }
        handleMedian = medianMilliseconds(std::move(handle));
        foldMedian = medianMilliseconds(std::move(fold));
        appendMedian = medianMilliseconds(std::move(append));
        benchmark::DoNotOptimize(fleet.recentEvents().size());
        (void)runTask(registry->flushPending());
        (void)runTask(foldRegistry->flushPending());
    }
    state.counters["handleBusEvent_median_ms"] = handleMedian;
    state.counters["fold_median_ms"] = foldMedian;
    state.counters["append_median_ms"] = appendMedian;
    state.counters["handle_over_fold_plus_append"] = handleMedian / std::max(foldMedian + appendMedian, 1e-9);
}

BENCHMARK(hubIntake)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
