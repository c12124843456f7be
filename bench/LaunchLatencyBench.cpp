// The attach step of a command job to its first reported event, against the least the same
// work can cost.
//
//   launchLatency: `CompanionRuntime::launchAdapter` of a deterministic job ("/bin/sh" writing
//   one stage line to its standard error) over file stores, until the job's progress event
//   is delivered on a bus subscription; 30 launches. Counters (milliseconds): the median and
//   95th percentile of the whole, and the medians of its parts: the attach step's return
//   and the first event (the task start) on the subscription.
//
//   bound: in the same run, one start of the same process to its first standard-error line
//   (QProcess), plus one `EventStore::append` and one `WorkerRegistry::upsertWorker`.
//   Target: the launch's median at most twice the bound's.
//   Printed after the run: the launch's median over the bound's, and whether it is at most 2.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "adapters/Deterministic/DeterministicAdapter.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "BenchTiming.h"
#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillmar;
using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;
using quillmar::tests::runTask;

namespace {

constexpr int kLaunches = 30;
const QString kScript = QStringLiteral("echo '@@STAGE 0.5 up' >&2");

double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(double(samples.size()) * fraction))];
}

// The next event of `kind` on the subscription, running the event loop meanwhile.
bool awaitKind(registry::EventSubscription& subscription, const QString& kind)
{
    const auto deadline = SteadyClock::now() + std::chrono::seconds(10);
    while (SteadyClock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (const std::optional<WorkerEvent> event = subscription.next()) {
            if (event->kind.caseName() == kind)
                return true;
        }
    }
    return false;
}

// The launch's median over the bound's, once measured.
double launchRatio = 0;

void launchLatency(benchmark::State& state)
{
    std::vector<double> whole, attach, started, bound;
    for (auto _ : state) {
        QTemporaryDir dir;
        const Clock& clock = SystemClock::shared();
        runtime::tests::HubHarness harness(dir.path(), clock);
        const auto runtime = harness.compose();
        harness.openStores(runtime->stores(), {.sessions = false});
        const eventstore::EventStore store = *harness.store;
        const std::shared_ptr<registry::WorkerRegistry> registry = harness.registry;
        const std::shared_ptr<registry::EventBus> bus = harness.bus;
        const QString folder = dir.filePath(QStringLiteral("work"));
        QDir().mkpath(folder);

        for (int i = 0; i < kLaunches; ++i) {
            registry::EventSubscription subscription = bus->subscribe();
            const auto adapter = deterministic::DeterministicAdapter::create(QStringLiteral("/bin/sh"),
                                                                             {QStringLiteral("-c"), kScript});
            const auto begin = SteadyClock::now();
            const std::optional<WorkerID> id = runTask(runtime->launchAdapter(
                adapter, runtime::AttachRequest{.name = QStringLiteral("job %1").arg(i), .folder = folder}));
            attach.push_back(millisecondsSince(begin));
            if (!id || !awaitKind(subscription, QStringLiteral("startedTask"))) {
                state.SkipWithError("the job did not start");
                return;
            }
            started.push_back(millisecondsSince(begin));
            if (!awaitKind(subscription, QStringLiteral("progress"))) {
                state.SkipWithError("the job reported nothing");
                return;
            }
            whole.push_back(millisecondsSince(begin));

            const auto boundBegin = SteadyClock::now();
            QProcess process;
            process.setWorkingDirectory(folder);
            process.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), kScript});
            while (!process.canReadLine() && process.state() != QProcess::NotRunning) {
                process.setReadChannel(QProcess::StandardError);
                if (process.canReadLine())
                    break;
                process.waitForReadyRead(10);
            }
            (void)runTask(store.append(WorkerEvent{randomUuid(), *id, std::nullopt, WorkerEventKind::progress(0.5),
                                                   clock.now(), 0}));
            Worker worker;
            worker.id = WorkerID::random();
            worker.name = QStringLiteral("bound %1").arg(i);
            registry->upsertWorker(worker);
            bound.push_back(millisecondsSince(boundBegin));
            process.waitForFinished(5000);
        }
        (void)runTask(runtime->startup().shutDown());
    }
    state.counters["launch_median_ms"] = percentile(whole, 0.5);
    state.counters["launch_p95_ms"] = percentile(whole, 0.95);
    state.counters["attach_return_median_ms"] = percentile(attach, 0.5);
    state.counters["first_event_median_ms"] = percentile(started, 0.5);
    state.counters["bound_median_ms"] = percentile(bound, 0.5);
    if (const double floor = percentile(bound, 0.5); floor > 0)
        launchRatio = percentile(whole, 0.5) / floor;
}

BENCHMARK(launchLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    const int status = runQuietBenchmarks(argc, argv);
    if (launchRatio > 0)
        std::printf("launch / bound: %.2f; target at most 2: %s\n", launchRatio, launchRatio <= 2 ? "met" : "not met");
    return status;
}
