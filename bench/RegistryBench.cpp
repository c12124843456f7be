// The event bus against bare appends, and the registry snapshot against encoding its members.
//
//   busAgainstBareAppend: 10 000 events published one after another through the bus over a
//   file store with three subscriptions, and the same events appended straight to a second
//   file store in the same run. Counters: events per second of each and their ratio (bus
//   over bare; the target is at least 0.9).
//
//   snapshotBuildAndEncode / snapshotMembersOneByOne: the snapshot of 50 workers, 500 open
//   tasks and 100 recent events built and encoded whole, against encoding each of those
//   members on its own (the target is at most 1.2 times the second).

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Uuid.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <chrono>
#include <exception>
#include <optional>

using namespace quillmar;
using namespace quillmar::eventstore;
using namespace quillmar::registry;

namespace {

using quillmar::tests::runTask;

// The first benchmark sends one prepared list of events down two paths, each with its own store
// file, and waits for every event before sending the next. The snapshot pair shares one in-memory
// fleet, built on first use and only read from then on. One of the two builds the snapshot within
// the timed loop, while the other builds it beforehand and times nothing but the encoding of its
// parts. Tasks are run to completion from plain functions, so the application object in `main` has
// to exist before any benchmark starts.
constexpr int kEvents = 10'000;
// A fixed start makes the event times the same in every run; only the ids are random.
const Date kStart = Date::fromUnixMilliseconds(1'700'000'000'000);
using Steady = std::chrono::steady_clock;

// All the events belong to one random worker and lie one second apart. The progress fraction
// climbs from 0 to just below 1: with 10 000 events, number 2 500 carries 0.25. Dividing by a
// double matters, as integer division would give 0 for every event.
QList<WorkerEvent> makeEvents(int count)
{
    QList<WorkerEvent> events;
    const WorkerID worker = WorkerID::random();
    for (int i = 0; i < count; ++i) {
        events.append(WorkerEvent{randomUuid(), worker, std::nullopt,
                                  WorkerEventKind::progress(i / double(count), QStringLiteral("step %1").arg(i)),
                                  kStart.addingSeconds(i), 0});
    }
    return events;
}

void busAgainstBareAppend(benchmark::State& state)
{
    // Built once, before timing, so both stores receive identical events and creating them counts
    // towards neither rate.
    const QList<WorkerEvent> events = makeEvents(kEvents);
    double bareRate = 0;
    double busRate = 0;
    for (auto _ : state) {
        // A new folder per iteration, so both stores start out empty.
        QTemporaryDir dir;
        const EventStore bare = runTask(EventStore::open(dir.filePath(QStringLiteral("bare.sqlite"))));
        const EventStore behindBus = runTask(EventStore::open(dir.filePath(QStringLiteral("bus.sqlite"))));
        EventBus bus(behindBus);
        // The subscriptions are opened before the first publish, so the bus has three subscribers
        // throughout the measured stretch.
        EventSubscription first = bus.subscribe();
        EventSubscription second = bus.subscribe();
        EventSubscription third = bus.subscribe();

        auto started = Steady::now();
        for (const WorkerEvent& event : events)
            benchmark::DoNotOptimize(runTask(bare.append(event)));
        const double bareSeconds = std::chrono::duration<double>(Steady::now() - started).count();

        started = Steady::now();
        for (const WorkerEvent& event : events)
            benchmark::DoNotOptimize(runTask(bus.publish(event)));
        const double busSeconds = std::chrono::duration<double>(Steady::now() - started).count();

        // Plain assignment, so the last iteration's rate is the one reported. 10 000 events in 2
        // seconds make 5 000 per second.
        bareRate = kEvents / bareSeconds;
        busRate = kEvents / busSeconds;
        // The subscriptions are drained only after the bus time has been read, so emptying them
        // does not lower its rate.
        benchmark::DoNotOptimize(first.takeAll());
        benchmark::DoNotOptimize(second.takeAll());
        benchmark::DoNotOptimize(third.takeAll());
    }
    state.counters["bare_events_per_s"] = bareRate;
    state.counters["bus_events_per_s"] = busRate;
    state.counters["bus_over_bare"] = busRate / bareRate;
}

// A registry of 50 workers with 10 open tasks each, and 100 recent events.
struct Fleet {
    // Members are initialised in this order, so the store and the clock are ready when the
    // constructor body opens the registry with them. Destruction runs in reverse, and the registry
    // goes before both.
    EventStore store = runTask(EventStore::openInMemory());
    ManualClock clock{kStart};
    std::unique_ptr<WorkerRegistry> registry;
    // These events carry a random worker id of their own, which belongs to none of the 50 workers
    // below.
    QList<WorkerEvent> recent = makeEvents(100);

    Fleet()
    {
        Machine machine;
        machine.id = randomUuid();
        machine.name = QStringLiteral("bench");
        registry = runTask(WorkerRegistry::open(machine, store, clock));
        for (int w = 0; w < 50; ++w) {
            Worker worker;
            worker.id = WorkerID::random();
            worker.name = QStringLiteral("worker %1").arg(w);
            worker.runtime = QStringLiteral("claude");
            worker.metadata = StringMap{{QStringLiteral("previewPort"), QString::number(3000 + w)}};
            // The worker is entered before the events that name its id are applied.
            registry->upsertWorker(worker);
            for (int t = 0; t < 10; ++t) {
                // No event ever finishes these tasks, so they all stay open: 50 x 10 = 500.
                registry->apply(WorkerEvent{randomUuid(), worker.id, std::nullopt,
                                            WorkerEventKind::startedTask(QStringLiteral("task %1").arg(t)),
                                            kStart.addingSeconds(t), 0});
            }
            registry->apply(WorkerEvent{randomUuid(), worker.id, std::nullopt,
                                        WorkerEventKind::usageUpdated(WorkerUsage{100, 200, 0, 0, 0.5, QStringLiteral("m")}),
                                        kStart, 0});
        }
        // Waits for the registry's pending work, so that none of the set-up is left to run into a
        // timed loop.
        runTask(registry->flushPending());
    }
};

Fleet& fleet()
{
    // Built on the first call and shared by both snapshot benchmarks. It must not be reached
    // before the application object exists, because its construction runs store tasks.
    static Fleet shared;
    return shared;
}

void snapshotBuildAndEncode(benchmark::State& state)
{
    // Fetched before the loop, which keeps building the fleet out of the measured time.
    Fleet& f = fleet();
    for (auto _ : state) {
        const RegistrySnapshot snapshot = f.registry->snapshot(f.recent);
        benchmark::DoNotOptimize(encodeJson(snapshot));
    }
}

void snapshotMembersOneByOne(benchmark::State& state)
{
    Fleet& f = fleet();
    // Taken once outside the loop, so building it is not timed here. It is made from the same
    // registry and events as in the benchmark above, so the two results can be compared.
    const RegistrySnapshot snapshot = f.registry->snapshot(f.recent);
    for (auto _ : state) {
        // The machine and the runtime stats are encoded as well, so the sum covers more than the
        // three long lists.
        benchmark::DoNotOptimize(encodeJson(snapshot.machine));
        for (const Worker& worker : snapshot.workers)
            benchmark::DoNotOptimize(encodeJson(worker));
        for (const WorkerTask& task : snapshot.activeTasks)
            benchmark::DoNotOptimize(encodeJson(task));
        for (const WorkerEvent& event : snapshot.recentEvents)
            benchmark::DoNotOptimize(encodeJson(event));
        for (const WorkerRuntimeStats& stats : *snapshot.runtimeStats)
            benchmark::DoNotOptimize(encodeJson(stats));
    }
}

// Each of the three repetitions runs the whole function again with new stores. The wall clock is
// used because a thread waiting for a store uses little processor time.
BENCHMARK(busAgainstBareAppend)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(snapshotBuildAndEncode)->Unit(benchmark::kMicrosecond);
BENCHMARK(snapshotMembersOneByOne)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // The store's results come back through the event loop.
    QCoreApplication app(argc, argv);
    // Set before any store is opened, to keep the database's info lines out of the benchmark
    // output.
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.core.database.info=false"));
    // Takes the flags it knows out of the arguments, so whatever is left for the next check is
    // unknown and ends the program with 1 before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
