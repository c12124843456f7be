// The sandboxed spawn of a recipe worker on real Podman, until its container runs.
//
//   recipeSpawn: a runtime composed and started over real stores in a folder of the
//   benchmark's own, its sandbox service on a Podman store of its own holding the base agent
//   image (a busybox root file system imported under "quillmar/agent:claude", known built, the
//   build context's version fixed, the recipe without packages so that nothing is baked) and
//   the engine seen running just before (the engine picture's probe). One spawn is the whole
//   operation: preflight, session binding, the workspace lease (its container census only when
//   another writer holds the session), the resume record, the staging, the pending launch state,
//   the token, the image step, the environment and the box's start (one `podman run -d` whose
//   command waits behind its gate, its network confined, the gate opened).
//   Beside it, alternating with it on the same store, one bare `podman run -d` with exactly the
//   arguments of the spawn's run (image, mounts, env file, labels, box network) but its gate
//   under another name. Counters: the medians of both in milliseconds and their ratio, printed after the run
//   with its target (at most 1.5) and whether it is met, then each program and subcommand a
//   spawn ran with how often and the median of one call. Skips without Podman, busybox or
//   slirp4netns, and fails without measuring when a spawn starts no box. The store is emptied
//   whatever happens (PodmanBenchStore.h).

#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Runtime/tests/support/LaunchOwnerFakes.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "QuillmarCore/Process/CommandRunner.h"

#include "models/Catalog/WorkerRecipe.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "PodmanBenchStore.h"
#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>
#include <vector>

using namespace quillmar;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kRuns = 15;

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void skip(benchmark::State& state, const char* why)
{
    state.SkipWithError(why);
    for (auto _ : state) {
    }
}

quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The live runner, keeping the arguments of the last box made (`run`, or `create` of a box
// whose network is confined before it starts) as those of a `run -d`, a copy of its env file,
// and while `timing` is set each call's program, subcommand and length. The options are passed
// on as given.
struct RecordingLiveRunner {
    QStringList lastRun;
    QString envCopy;
    bool timing = false;
    std::vector<std::pair<QString, double>> calls;

    static QCoro::Task<process::CommandResult> record(RecordingLiveRunner* self, QString executable,
                                                      QStringList arguments, double timeout,
                                                      process::CommandOptions options,
                                                      async::CancellationToken cancellation)
    {
        const QString subcommand = arguments.value(0);
        if (subcommand == QStringLiteral("run") || subcommand == QStringLiteral("create")) {
            self->lastRun = arguments;
            self->lastRun[0] = QStringLiteral("run");
            if (!self->lastRun.contains(QStringLiteral("-d")) && !self->lastRun.contains(QStringLiteral("--detach")))
                self->lastRun.insert(1, QStringLiteral("-d"));
            const qsizetype at = arguments.indexOf(QStringLiteral("--env-file"));
            if (at >= 0) {
                QFile::remove(self->envCopy);
                QFile::copy(arguments.value(at + 1), self->envCopy);
            }
        }
        const QString call = QFileInfo(executable).fileName() + u' ' + subcommand;
        const auto began = Steady::now();
        process::CommandResult result = co_await process::CommandRunner::live().run(
            std::move(executable), std::move(arguments), timeout, std::move(options), std::move(cancellation));
        if (self->timing)
            self->calls.emplace_back(call, std::chrono::duration<double, std::milli>(Steady::now() - began).count());
        co_return result;
    }

    process::CommandRunner runner()
    {
        return process::CommandRunner(process::CommandRunner::OptionsRunFunction(
            [this](QString executable, QStringList arguments, double timeout, process::CommandOptions options,
                   async::CancellationToken cancellation) {
                return record(this, std::move(executable), std::move(arguments), timeout, std::move(options),
                              std::move(cancellation));
            }));
    }
};

void recipeSpawn(benchmark::State& state)
{
    bench::PodmanBenchStore podman;
    if (!podman.available())
        return skip(state, "podman or busybox is not installed");
    if (!QFileInfo(QStringLiteral("/usr/bin/slirp4netns")).isExecutable())
        return skip(state, "slirp4netns is not installed");
    const QString& program = podman.program();
    const QString base = QStringLiteral("quillmar/agent:claude");
    if (!podman.importBusybox(base, {"sh", "sleep"},
                              {QStringLiteral(R"(CMD ["/bin/sh","-c","trap 'exit 0' TERM; while true; do sleep 1; done"])")}))
        return skip(state, "the image could not be imported");

    RecordingLiveRunner recording;
    recording.envCopy = podman.filePath(QStringLiteral("bare.env"));
    runtime::tests::HubHarness harness(podman.path(), SystemClock::shared());
    runtime::Environment environment = harness.environment();
    environment.startup.identity = {QUuid::createUuid(), QStringLiteral("bench"), DeviceID::random()};
    environment.startup.virtualMachineService = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    environment.engineRunner = recording.runner();
    environment.engineSearchFolders = QStringList{};
    // Mints a token per worker.
    auto gateways = std::make_shared<runtime::tests::RecordingGateways>();
    gateways->ingestTokenPrefix = QStringLiteral("token-");
    environment.gateways = gateways;
    const auto hub = runtime::composeRuntime(std::move(environment));
    {
        QEventLoop loop;
        QObject::connect(&hub->startup(), &runtime::StartupService::startupEnded, &loop, &QEventLoop::quit);
        QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
        hub->start();
        if (hub->startup().startupRunning())
            loop.exec();
    }
    runtime::SandboxService& sandbox = hub->sandbox();
    const sandbox::ContainerEngineStatus engine{sandbox::ContainerEngine::docker, program};
    sandbox.setDockerEngine(engine);
    sandbox.setContainerEngine(engine);
    sandbox.markAgentImageEnsured(sandbox::ContainerEngine::docker);
    sandbox.ports().ingestMainToken = [] { return QStringLiteral("main-token"); };
    const QString context = podman.filePath(QStringLiteral("context"));
    QDir().mkpath(context);
    QFile version(context + QStringLiteral("/.context-version"));
    if (version.open(QIODevice::WriteOnly))
        version.write("bench");
    version.close();
    sandbox.ports().agentBuildContext = context;
    hub->gateways().setIngestHostURL(QStringLiteral("http://host.docker.internal:47111"));

    WorkerRecipe recipe;
    recipe.id = QStringLiteral("writer");
    recipe.role = QStringLiteral("Writer");
    recipe.runtime = QStringLiteral("claude-code");
    recipe.image = base;

    std::vector<double> spawns;
    std::vector<double> bare;
    bool allStarted = true;
    QStringList made;
    const auto spawnOnce = [&](int i) {
        runtime::RecipeSpawn request;
        request.recipe = recipe;
        request.name = QStringLiteral("bench-spawn-%1").arg(i);
        request.engine = sandbox::ContainerEngine::docker;
        sandbox.noteEngineRunning(engine);
        recording.timing = i >= 0;
        const auto began = Steady::now();
        allStarted = tests::runWithin(sandbox.spawnFromRecipe(request), std::chrono::seconds(120)) && allStarted;
        spawns.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());
        made.append(*request.name);
    };
    const auto bareOnce = [&](int i) {
        QStringList arguments = recording.lastRun;
        const QString name = QStringLiteral("bench-bare-%1").arg(i);
        const qsizetype nameAt = arguments.indexOf(QStringLiteral("--name"));
        if (nameAt < 0 || nameAt + 1 >= arguments.size()) {
            allStarted = false;
            return;
        }
        arguments[nameAt + 1] = name;
        if (const qsizetype envAt = arguments.indexOf(QStringLiteral("--env-file")); envAt >= 0 && envAt + 1 < arguments.size())
            arguments[envAt + 1] = recording.envCopy;
        // The box's process id goes to the benchmark's folder, which is removed with the store.
        if (const qsizetype pidAt = arguments.indexOf(QStringLiteral("--pidfile")); pidAt >= 0 && pidAt + 1 < arguments.size())
            arguments[pidAt + 1] = podman.filePath(QStringLiteral("bare-%1.pid").arg(i));
        // The bare run has no gate: its command runs at once.
        if (const qsizetype initAt = arguments.indexOf(QStringLiteral("--init-path")); initAt >= 0 && initAt + 1 < arguments.size())
            arguments.remove(initAt, 2);
        arguments.removeAll(QStringLiteral("--init"));
        for (qsizetype at = arguments.indexOf(QStringLiteral("--mount")); at >= 0 && at + 1 < arguments.size();
             at = arguments.indexOf(QStringLiteral("--mount"), at + 1)) {
            if (arguments[at + 1].contains(QStringLiteral("target=/run/quillmar/gate,"))) {
                arguments.remove(at, 2);
                break;
            }
        }
        const auto began = Steady::now();
        allStarted = bench::runProgram(program, arguments) == 0 && allStarted;
        bare.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());
        made.append(name);
    };
    for (auto _ : state) {
        // The first spawn gives the bare run its arguments; it is not counted.
        spawnOnce(-1);
        spawns.clear();
        const bool recorded = allStarted && !recording.lastRun.isEmpty();
        for (int i = 0; recorded && i < kRuns && allStarted; ++i) {
            if (i % 2 == 0) {
                spawnOnce(i);
                bareOnce(i);
            } else {
                bareOnce(i);
                spawnOnce(i);
            }
            bench::runProgram(program, QStringList{QStringLiteral("rm"), QStringLiteral("--force"),
                                                   QStringLiteral("--time"), QStringLiteral("0")} + made);
            made.clear();
        }
    }
    if (!made.isEmpty())
        bench::runProgram(program, QStringList{QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--time"),
                                               QStringLiteral("0")} + made);
    quillmar::tests::runTask(hub->startup().shutDown());
    if (!allStarted || spawns.empty() || bare.empty()) {
        state.SkipWithError(recording.lastRun.isEmpty() ? "the spawn started no box" : "a spawn or a bare run did not start");
        return;
    }
    const double ratio = median(spawns) / median(bare);
    state.counters["spawn_median_ms"] = median(spawns);
    state.counters["bare_run_median_ms"] = median(bare);
    state.counters["ratio"] = ratio;
    std::printf("recipe spawn / bare podman run -d: %.3f (%.1f ms / %.1f ms); target at most 1.5: %s\n", ratio,
                median(spawns), median(bare), ratio <= 1.5 ? "met" : "not met");
    // Where a spawn's time goes: each program and subcommand it ran, how often per spawn and
    // the median of one call.
    std::map<QString, std::vector<double>> byCall;
    for (const auto& [call, ms] : recording.calls)
        byCall[call].push_back(ms);
    for (const auto& [call, lengths] : byCall)
        std::printf("  %s: %.1f per spawn, %.1f ms each\n", qPrintable(call), double(lengths.size()) / double(spawns.size()),
                    median(lengths));
    std::fflush(stdout);
}

} // namespace

BENCHMARK(recipeSpawn)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
