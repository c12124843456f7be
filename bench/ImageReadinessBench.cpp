// The recipe wait for a derived image that is baked and stamped, on real Podman.
//
//   recipeWaitCurrentStamp: a sandbox service whose provider drives Podman over a store of the
//   benchmark's own holding the derived image (a busybox root file system imported under its
//   tag) with its current stamp recorded. One wait is the coordinator's round trip, one
//   `image inspect` and one stamp read. Beside it, in the same run, one bare
//   `podman image inspect` of the same image through the same command runner. Counters: the
//   medians of both in milliseconds and their ratio (the target is at most 1.2). Skips without
//   Podman or busybox.

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "QuillmarCore/Process/CommandRunner.h"
#include "QuillmarCore/Sandbox/RecipeImageBake.h"

#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include "PodmanBenchStore.h"
#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>


#include <algorithm>
#include <chrono>
#include <vector>

using namespace quillmar;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kRuns = 30;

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

void recipeWaitCurrentStamp(benchmark::State& state)
{
    bench::PodmanBenchStore podman;
    if (!podman.available())
        return skip(state, "podman or busybox is not installed");
    const QString& program = podman.program();
    const QString tag = QStringLiteral("localhost/quillmar/agent:r-bench");
    if (!podman.importBusybox(tag, {"sh"}))
        return skip(state, "the image could not be imported");

    runtime::SandboxService::Deps deps;
    deps.applicationSupport = podman.filePath(QStringLiteral("support"));
    deps.freeSpace = [] { return std::optional<qint64>(100'000'000'000); };
    runtime::SandboxService sandbox(std::move(deps));
    sandboxrules::DerivedRecipeImage derived;
    derived.tag = tag;
    derived.recipeID = QStringLiteral("bench");
    derived.stamp = QString(64, u'c');
    derived.dockerfile = QStringLiteral("FROM quillmar/agent:claude\n");
    if (!sandbox.writeBakeStamp(tag, sandbox::ContainerEngine::docker, derived.stamp))
        return skip(state, "the stamp could not be written");
    const process::CommandRunner runner = process::CommandRunner::live();
    const sandbox::ContainerRuntimeProvider provider(
        sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, program}, runner);

    std::vector<double> waits;
    std::vector<double> bare;
    bool allReady = true;
    for (auto _ : state) {
        for (int i = 0; i < kRuns; ++i) {
            auto began = Steady::now();
            allReady = tests::runWithin(sandbox.awaitRecipeImage(derived, provider), std::chrono::seconds(60)) && allReady;
            waits.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());

            began = Steady::now();
            tests::runWithin(runner.run(program, {QStringLiteral("image"), QStringLiteral("inspect"), tag}, 60),
                             std::chrono::seconds(60));
            bare.push_back(std::chrono::duration<double, std::milli>(Steady::now() - began).count());
        }
    }
    bench::runProgram(program, {QStringLiteral("rmi"), QStringLiteral("--force"), tag});
    if (!allReady)
        state.SkipWithError("the recipe wait did not find the stamped image");

    state.counters["wait_median_ms"] = median(waits);
    state.counters["bare_inspect_median_ms"] = median(bare);
    state.counters["ratio"] = median(waits) / median(bare);
}

} // namespace

BENCHMARK(recipeWaitCurrentStamp)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
