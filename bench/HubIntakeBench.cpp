// The runtime hub's handling of one worker event against the registry's fold alone, and the
// share of it the per-event bookkeeping takes.
//
//   hubIntake: 10 000 events published through the bus over a file event store and taken
//   from the runtime's subscription, each run through `FleetService::handleBusEvent` (fold,
//   snapshot rebuilt from the file stores with 100 recent events and applied, the event sent,
//   the follow-up steps), with 50 workers, each in a case of its own, 500 tasks queued for
//   them in a session manager over its own file, ten of the workers holding a workspace lease
//   and all of them on a runtime host. The events: per worker ten task starts, each but the
//   last one finished, then progress notes spread over the workers' open runs. The same
//   events go, one at a time and interleaved, to two runtimes built alike: one keeps the
//   books (the supervision service's follow-up, with a ledger and a host registry that take
//   the bookings and the traffic and keep nothing), the other has a follow-up that does
//   nothing. Counters: the median of `handleBusEvent` with the books and without them, the
//   ratio of the two (target: at most 1.5) and the books' share of the median; the median of
//   the registry's fold of the same events on a third registry and the median of one
//   `EventStore::append` of each event into that registry's own file store (milliseconds),
//   and the ratio of the chain without the books to the sum of those two (target: at most 3).

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Runtime/tests/support/RecordingEventFollowUp.h"
#include "QuillmarCompanion/Runtime/tests/support/RecordingRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/tests/support/RecordingUsageLedger.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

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
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace quillmar;

namespace {

using quillmar::tests::runTask;
using Steady = std::chrono::steady_clock;

constexpr int kEvents = 10'000;
constexpr int kWorkers = 50;
constexpr int kTasksPerWorker = 10;
constexpr int kLeaseHolders = 10;

double medianMilliseconds(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? 0 : samples[samples.size() / 2] * 1000.0;
}

double secondsSince(Steady::time_point started)
{
    return std::chrono::duration<double>(Steady::now() - started).count();
}

QList<Worker> makeWorkers()
{
    QList<Worker> workers;
    for (int i = 0; i < kWorkers; ++i) {
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = QStringLiteral("worker-%1").arg(i);
        worker.runtime = QStringLiteral("claude");
        worker.setSessionID(WorkSessionID::random());
        worker.setRuntimeHostID(QStringLiteral("host-%1").arg(i % 5));
        workers.append(worker);
    }
    return workers;
}

// Per worker ten task starts, each but the last one finished; then progress notes spread
// over the workers.
QList<WorkerEvent> makeEvents(const QList<Worker>& workers, Date start)
{
    QList<WorkerEvent> events;
    for (const Worker& worker : workers) {
        for (int t = 0; t < kTasksPerWorker; ++t) {
            const TaskID task = TaskID::random();
            events.append(WorkerEvent{randomUuid(), worker.id, task,
                                      WorkerEventKind::startedTask(QStringLiteral("task %1").arg(t)), start, 0});
            if (t + 1 < kTasksPerWorker)
                events.append(WorkerEvent{randomUuid(), worker.id, task,
                                          WorkerEventKind::finishedTask(true, QStringLiteral("done %1").arg(t)),
                                          start, 0});
        }
    }
    for (int i = 0; events.size() < kEvents; ++i) {
        const Worker& worker = workers[i % workers.size()];
        events.append(WorkerEvent{randomUuid(), worker.id, std::nullopt,
                                  WorkerEventKind::progress(i % 100, QStringLiteral("step %1").arg(i)),
                                  start.addingSeconds(i), 0});
    }
    return events;
}

// One runtime over its own file stores (the tests' hub harness in its folder), its workers
// each in a case with ten queued tasks dispatched to it.
struct Chain {
    Chain(const QString& folder, const Clock& clock, const QList<Worker>& workers,
          std::shared_ptr<runtime::IEventFollowUp> followUp)
        : harness(folder, clock)
    {
        runtime::Environment environment = harness.environment();
        environment.eventFollowUp = std::move(followUp);
        environment.usageLedger = ledger;
        ledger->keepsBookings = false;
        hosts->keepsRecords = false;
        environment.runtimeHosts = hosts;
        runtime = runtime::composeRuntime(std::move(environment));
        harness.openStores(runtime->stores());
        registry = harness.registry;
        bus = harness.bus;
        sessions = harness.sessions;

        const Date now = clock.now();
        for (int w = 0; w < workers.size(); ++w) {
            const Worker& worker = workers[w];
            const WorkSessionID session = *worker.sessionID();
            sessions->sessionOrCreate(session, worker.name, DeviceID(), std::nullopt, {worker.id}, now);
            for (int t = 0; t < kTasksPerWorker; ++t) {
                const WorkTaskID task = WorkTaskID::random();
                sessions->createTask(task, session, std::nullopt, QStringLiteral("task %1").arg(t), std::nullopt, {},
                                     std::nullopt, WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt,
                                     now);
                sessions->expectTurn(sessions::SessionManager::ExpectedTurn::dispatch(task), worker.id);
            }
            if (w < kLeaseHolders) {
                const QString holder = QStringLiteral("box-%1").arg(w);
                (void)runTask(sessions->acquireLease(session, holder, 600, 0, now));
                runtime->supervision().leaseHolderByWorker().insert(worker.id, holder);
                runtime->launch().editHeldWorkspaceByName(
                    [&](runtime::LaunchService::HeldWorkspacesByName& held) { held.insert(holder, session); });
            }
            registry->upsertWorker(worker);
        }
        (void)runTask(runtime->fleet().syncRegistry(false));
        subscription.emplace(bus->subscribe());
    }

    // The time the runtime takes for the event, from the bus to the end of its chain.
    double handle(const WorkerEvent& event)
    {
        (void)runTask(bus->publish(event));
        WorkerEvent delivered = subscription->next().value();
        const auto started = Steady::now();
        runTask(runtime->fleet().handleBusEvent(std::move(delivered)));
        return secondsSince(started);
    }

    void flush()
    {
        (void)runTask(registry->flushPending());
        (void)runTask(sessions->flushPending());
    }

    runtime::tests::HubHarness harness;
    std::shared_ptr<runtime::tests::RecordingUsageLedger> ledger = std::make_shared<runtime::tests::RecordingUsageLedger>();
    std::shared_ptr<runtime::tests::RecordingRuntimeHosts> hosts = std::make_shared<runtime::tests::RecordingRuntimeHosts>();
    std::unique_ptr<runtime::CompanionRuntime> runtime;
    std::shared_ptr<registry::WorkerRegistry> registry;
    std::shared_ptr<registry::EventBus> bus;
    std::shared_ptr<sessions::SessionManager> sessions;
    std::optional<registry::EventSubscription> subscription;
};

void hubIntake(benchmark::State& state)
{
    double booksMedian = 0;
    double plainMedian = 0;
    double foldMedian = 0;
    double appendMedian = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        ManualClock clock;
        const QList<Worker> workers = makeWorkers();
        QDir(dir.path()).mkpath(QStringLiteral("books"));
        QDir(dir.path()).mkpath(QStringLiteral("plain"));
        // No follow-up given: the supervision service keeps the books.
        Chain books(dir.filePath(QStringLiteral("books")), clock, workers, nullptr);
        Chain plain(dir.filePath(QStringLiteral("plain")), clock, workers, std::make_shared<runtime::tests::RecordingEventFollowUp>());

        const eventstore::EventStore foldStore =
            runTask(eventstore::EventStore::open(dir.filePath(QStringLiteral("fold.sqlite"))));
        Machine machine;
        machine.id = randomUuid();
        std::shared_ptr<registry::WorkerRegistry> foldRegistry =
            runTask(registry::WorkerRegistry::open(machine, foldStore, clock));
        for (const Worker& worker : workers)
            foldRegistry->upsertWorker(worker);
        const QList<WorkerEvent> events = makeEvents(workers, clock.now());

        std::vector<double> withBooks;
        std::vector<double> withoutBooks;
        std::vector<double> fold;
        std::vector<double> append;
        withBooks.reserve(kEvents);
        withoutBooks.reserve(kEvents);
        fold.reserve(kEvents);
        append.reserve(kEvents);
        for (const WorkerEvent& event : events) {
            auto started = Steady::now();
            foldRegistry->apply(event);
            fold.push_back(secondsSince(started));
            started = Steady::now();
            (void)runTask(foldStore.append(event));
            append.push_back(secondsSince(started));
            withoutBooks.push_back(plain.handle(event));
            withBooks.push_back(books.handle(event));
        }
        booksMedian = medianMilliseconds(std::move(withBooks));
        plainMedian = medianMilliseconds(std::move(withoutBooks));
        foldMedian = medianMilliseconds(std::move(fold));
        appendMedian = medianMilliseconds(std::move(append));
        benchmark::DoNotOptimize(books.ledger->booked + books.hosts->recorded);
        books.flush();
        plain.flush();
        (void)runTask(foldRegistry->flushPending());
    }
    state.counters["handleBusEvent_median_ms"] = booksMedian;
    state.counters["without_books_median_ms"] = plainMedian;
    state.counters["books_over_without"] = booksMedian / std::max(plainMedian, 1e-9);
    state.counters["books_share"] = booksMedian > 0 ? (booksMedian - plainMedian) / booksMedian : 0;
    state.counters["fold_median_ms"] = foldMedian;
    state.counters["append_median_ms"] = appendMedian;
    state.counters["handle_over_fold_plus_append"] = plainMedian / std::max(foldMedian + appendMedian, 1e-9);
}

BENCHMARK(hubIntake)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
