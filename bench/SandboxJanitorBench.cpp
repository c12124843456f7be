// The sandbox janitors' pass at a worker's turn end, on real Podman.
//
//   turnEndJanitors: a started runtime over a Podman store of the benchmark's own holding 20
//   running containers labelled as this computer's, each owned by a listed worker, so that
//   nothing is removed or marked. One pass is the turn end's three janitors: the disk janitor
//   inside its spacing (it runs no command), the orphan reaper (one listing) and the offline
//   marking (the census's listing). Beside it, in the same run, two bare `podman ps` of the
//   same store through the same command runner. Counters: the medians of both in
//   milliseconds and their ratio (the target is at most 1.2). Skips without Podman or busybox.

#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Supervision/SupervisionService.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "adapters/Sandbox/ContainerCommands.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"
#include "PodmanBenchStore.h"
#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace quillmar;

namespace {

using Steady = std::chrono::steady_clock;
using Sweep = runtime::ISandboxJanitors::Sweep;

constexpr int kContainers = 20;
constexpr int kRuns = 15;

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void turnEndJanitors(benchmark::State& state)
{
    bench::PodmanBenchStore store;
    const QString image = QStringLiteral("localhost/qmbench-janitors");
    if (!store.available()
        || !store.importBusybox(image, {"sh", "sleep"},
                                {QStringLiteral(R"(CMD ["/bin/sh","-c","trap 'exit 0' TERM; while true; do sleep 1; done"])")})) {
        state.SkipWithError("podman or busybox is not installed, or the image could not be imported");
        for (auto _ : state) {
        }
        return;
    }
    const QString& program = store.program();
    const auto podman = [](const QString& tool, const QStringList& arguments) { return bench::runProgram(tool, arguments); };

    QTemporaryDir home;
    runtime::tests::HubHarness harness(home.path(), SystemClock::shared());
    runtime::Environment environment = harness.environment();
    environment.startup.identity = {QUuid::createUuid(), QStringLiteral("bench"), DeviceID::random()};
    environment.engineSearchFolders = QStringList{};
    const auto hub = runtime::composeRuntime(std::move(environment));
    QEventLoop loop;
    QObject::connect(&hub->startup(), &runtime::StartupService::startupEnded, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::chrono::seconds(60), &loop, &QEventLoop::quit);
    hub->start();
    if (hub->startup().startupRunning())
        loop.exec();

    runtime::SandboxService& sandbox = hub->sandbox();
    const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, program};
    sandbox.setContainerEngine(engine);
    sandbox.setDockerEngine(engine);
    QStringList labels;
    const sandbox::ContainerLabels owned = sandbox.ownerLabels(runtime::SandboxService::OwnedKind::worker);
    for (auto it = owned.cbegin(); it != owned.cend(); ++it)
        labels << QStringLiteral("--label") << it.key() + u'=' + it.value();
    QStringList names;
    for (int i = 0; i < kContainers; ++i) {
        const QString name = QStringLiteral("qmbench-%1").arg(i);
        names << name;
        podman(program, QStringList{QStringLiteral("run"), QStringLiteral("-d"), QStringLiteral("--name"), name} + labels
                            + QStringList{image});
        Worker worker;
        worker.id = WorkerID::random();
        worker.name = QStringLiteral("Bench %1").arg(i);
        worker.wakeName = worker.name;
        worker.runtime = QStringLiteral("claude");
        worker.metadata = StringMap{{QStringLiteral("backend"), QStringLiteral("docker:local")},
                                    {QStringLiteral("containerName"), name}};
        hub->stores().registry()->upsertWorker(worker);
    }
    tests::runWithin(hub->fleet().syncRegistry(false), std::chrono::seconds(30));
    // The start of the disk janitor's spacing: every pass below falls inside it.
    tests::runWithin(sandbox.reclaimStoppedContainers(Sweep::forced), std::chrono::seconds(120));

    const process::CommandRunner runner = process::CommandRunner::live();
    const QStringList bareList = sandbox::ContainerCommands::docker().listArgs;
    std::vector<double> passes;
    std::vector<double> bare;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            auto began = Steady::now();
            tests::runWithin(sandbox.reclaimStoppedContainers(Sweep::periodic), std::chrono::seconds(120));
            tests::runWithin(sandbox.reapOrphanContainers(Sweep::periodic), std::chrono::seconds(120));
            tests::runWithin(sandbox.markContainerlessWorkersOffline(), std::chrono::seconds(120));
            passes.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());

            began = Steady::now();
            for (int list = 0; list < 2; ++list)
                tests::runWithin(runner.run(program, bareList, 60), std::chrono::seconds(120));
            bare.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());
        }
    }
    if (!sandbox.unownedContainersSince().isEmpty())
        state.SkipWithError("the reaper found a container nobody owns");

    podman(program, QStringList{QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--time"), QStringLiteral("1")}
                        + names);
    podman(program, {QStringLiteral("rmi"), QStringLiteral("--force"), image});
    tests::runTask(hub->startup().shutDown());

    state.counters["pass_median_ms"] = median(passes);
    state.counters["two_bare_lists_median_ms"] = median(bare);
    state.counters["ratio"] = median(passes) / median(bare);
}

} // namespace

BENCHMARK(turnEndJanitors)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
