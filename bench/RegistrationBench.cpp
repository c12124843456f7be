// The registration of workers behind the ingest gateway against the attach step it ends in.
//
//   registration: 500 stub workers behind the gateway's seam, each registered with
//   `CompanionRuntime::registerExternalWorker` under a name whose launch notes are all filled
//   (base metadata, solution, launch intent, runtime host, first prompt, display name,
//   dispatch task), over file stores.
//
//   bound: in the same runtime, interleaved with the registrations so both see the same
//   fleet, `CompanionRuntime::launchAdapter` of 500 adapters of the same kind with the same
//   name, role, folder and worker id and no notes.
//
//   Counters (microseconds): the median of each and their ratio. Target: the registration's
//   median at most 1.5 times the bound's.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "adapters/Framework/ExternalWorker.h"
#include "adapters/Framework/StubRuntimeAdapter.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "BenchTiming.h"
#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <vector>

using namespace quillmar;
using quillmar::bench::SteadyClock;
using quillmar::tests::runTask;

namespace {

// Each pass of the loop composes a runtime over a fresh folder, then alternates two timed calls
// per index: a registration whose name has had its notes filled, and a plain attach whose name has
// none. Both get a newly built handle of the same class, and only the awaited call lies between
// the two clock readings. The samples gather in two vectors, and the counters are worked out from
// their medians once the loop has ended. A worker that fails to register or attach ends the run
// with an error before any counter is set.
constexpr int kWorkers = 500;

// A stub worker behind the gateway's seam; its prompts go nowhere.
class BenchHandle final : public adapters::ExternalWorker {
public:
    // The id is kept beside the stub, not in it, so that the benchmark can look the worker up in
    // the registry afterwards. The stub gets an empty capability set and an empty list of beats.
    BenchHandle(const Clock& clock, WorkerID id)
        : m_stub(std::make_shared<adapters::StubRuntimeAdapter>(clock, QStringLiteral("Ingest"),
                                                                 AgentProvider::external, QSet<RuntimeCapability>{},
                                                                 QList<adapters::StubBeat>{}, true)),
          m_id(id)
    {
    }
    AgentProvider provider() const override { return AgentProvider::external; }
    RuntimeManifest manifest() const override { return m_stub->manifest(); }
    QCoro::Task<RuntimeHealth> health() override { return m_stub->health(); }
    QCoro::Task<> start(Worker worker, QString folder) override
    {
        // The arguments arrive by value and are moved on, so forwarding adds no further copy of
        // the worker or the folder to the measured time.
        return m_stub->start(std::move(worker), std::move(folder));
    }
    std::shared_ptr<adapters::WorkerEventStream> events() const override { return m_stub->events(); }
    QCoro::Task<> handle(WorkerCommand command) override { return m_stub->handle(std::move(command)); }
    QCoro::Task<> send(QString prompt) override { return m_stub->send(std::move(prompt)); }
    QCoro::Task<> resolveApproval(ApprovalDecision decision) override
    {
        return m_stub->resolveApproval(std::move(decision));
    }
    QCoro::Task<> stop() override { return m_stub->stop(); }
    WorkerID workerID() const override { return m_id; }
    // Takes the same path as `send`: both end in the stub's `send`.
    QCoro::Task<> sendPrompt(QString text) override { return m_stub->send(std::move(text)); }

private:
    std::shared_ptr<adapters::StubRuntimeAdapter> m_stub;
    WorkerID m_id;
};

// Takes the samples by value, so sorting leaves the caller's vector in the order of measurement.
// With an even count it returns the upper of the two middle values: 500 samples give index 250,
// the 251st smallest. No samples give 0, which the ratio below has to allow for.
double median(std::vector<double> samples)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Keeps fractions of a microsecond, because the duration counts in double and not in whole ticks.
double microsecondsSince(SteadyClock::time_point begin)
{
    return std::chrono::duration<double, std::micro>(SteadyClock::now() - begin).count();
}

// Has to run before the registration of the same name, since the notes are filed under that name.
// The index makes the values differ from worker to worker.
void fillNotes(runtime::LaunchService& launch, const QString& name, int i)
{
    runtime::RegistrationNotes& notes = launch.registrationNotes();
    notes.spawnMetadata.set(name, {{QStringLiteral("recipe"), QStringLiteral("reviewer")},
                                   {QStringLiteral("squad"), QString::number(i)}});
    notes.solution.set(name, QStringLiteral("solution-%1").arg(i));
    // The hosts repeat every seven workers: index 9 gets host-2, as index 2 does.
    notes.runtimeHost.set(name, QStringLiteral("host-%1").arg(i % 7));
    notes.prompt.set(name, QStringLiteral("Review the change set %1.").arg(i));
    notes.displayName.set(name, QStringLiteral("Reviewer %1").arg(i));
    notes.dispatchTask.set(name, WorkTaskID::random());
    LaunchIntent intent;
    intent.contractID = QStringLiteral("contract-%1").arg(i);
    intent.sourceSurface = LaunchSurface::schedule;
    intent.spawnMetadata = {{QStringLiteral("squadConcurrency"), QStringLiteral("2")}};
    // This one is keyed by the slug of the name, unlike the notes above, which use the name as it
    // is.
    launch.editPendingLaunchHintByName(
        [&](runtime::LaunchService::LaunchHintsByName& hints) { hints.insert(Worker::nameSlug(name), intent); });
}

void registration(benchmark::State& state)
{
    // Declared outside the loop, so samples from every iteration would add up; the single
    // iteration registered below gives up to 500 in each.
    std::vector<double> registered, bound;
    for (auto _ : state) {
        // Declared before the harness and the runtime, so it is destroyed after them and the
        // folder outlasts whatever they hold open in it.
        QTemporaryDir dir;
        const Clock& clock = SystemClock::shared();
        runtime::tests::HubHarness harness(dir.path(), clock);
        // Both kinds of worker stay attached together, 2 x 500 = 1 000, so the limit is set to 2
        // 000 to leave room. It is written before the runtime is composed.
        harness.defaults->setInt(runtime::WorkerAttach::kMaxAttachedWorkersKey.toString(), 4 * kWorkers);
        const auto runtime = harness.compose();
        harness.openStores(runtime->stores(), {.sessions = false});
        const std::shared_ptr<registry::WorkerRegistry> registry = harness.registry;

        for (int i = 0; i < kWorkers; ++i) {
            const QString name = QStringLiteral("box-%1-5eed").arg(i);
            fillNotes(runtime->launch(), name, i);
            const auto handle = std::make_shared<BenchHandle>(clock, WorkerID::random());
            // The clock starts after the notes are filled and the handle is built, which keeps
            // that preparation out of the sample.
            const auto begin = SteadyClock::now();
            runTask(runtime->registerExternalWorker(handle, name));
            registered.push_back(microsecondsSince(begin));
            // Checked after the sample is taken, so the lookup costs the measurement nothing.
            // Without it a registration that did nothing would count as a fast one.
            if (!registry->worker(handle->workerID())) {
                state.SkipWithError("a worker was not registered");
                return;
            }

            // A name of its own that never goes through `fillNotes`, so this attach finds no
            // notes.
            const QString bareName = QStringLiteral("bare-%1-5eed").arg(i);
            const auto bare = std::make_shared<BenchHandle>(clock, WorkerID::random());
            const auto bareBegin = SteadyClock::now();
            // The handle's own id is passed as the id to attach under, so this side too runs with
            // a worker id given in advance. An empty result means that the worker was not
            // attached.
            const std::optional<WorkerID> id = runTask(runtime->launchAdapter(
                bare, runtime::AttachRequest{.name = bareName,
                                             .role = QStringLiteral("External"),
                                             .folder = QDir::homePath(),
                                             .reattachID = bare->workerID()}));
            bound.push_back(microsecondsSince(bareBegin));
            if (!id) {
                state.SkipWithError("a bare worker was not attached");
                return;
            }
        }
        (void)runTask(runtime->startup().shutDown());
    }
    const double registeredMedian = median(registered);
    const double boundMedian = median(bound);
    state.counters["registration_median_us"] = registeredMedian;
    state.counters["bound_median_us"] = boundMedian;
    // A median of 300 against a bound of 200 gives 1.5, the most the target allows. A bound of 0
    // reports 0 instead of dividing by it.
    state.counters["ratio"] = boundMedian > 0 ? registeredMedian / boundMedian : 0;
}

// One iteration already holds all 500 pairs. The time the library prints also includes set-up and
// shutdown, so the counters are the figures to read.
BENCHMARK(registration)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
