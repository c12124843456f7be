// The runtime hub's start-up on a fresh home.
//
//   hubStartup: 20 runs, each with a new temporary Application Support folder and defaults
//   file, the real event and session stores, the loopback listener and a virtual-machine
//   service address where nothing listens; PATH is emptied so that no agent program is
//   found. Measured from `start` to the end of the start-up (what the program reports as
//   "ready:"; the probes it launches go on after). Counter: the median in milliseconds (the
//   target is under 500).

#include "QuillmarCompanion/Runtime/tests/support/HubHarness.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace quillmar;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kRuns = 20;

// A loopback port with nothing listening on it.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

double runOnce()
{
    QTemporaryDir folder;
    runtime::tests::HubHarness harness(folder.path(), SystemClock::shared());
    runtime::Environment environment = harness.environment();
    environment.startup.identity = {QUuid::createUuid(), QStringLiteral("bench"), DeviceID::random()};
    environment.startup.virtualMachineService = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
    const auto hub = runtime::composeRuntime(std::move(environment));

    QEventLoop loop;
    QObject::connect(&hub->startup(), &runtime::StartupService::startupEnded, &loop, &QEventLoop::quit);
    QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
    const auto began = Steady::now();
    hub->start();
    if (hub->startup().startupRunning())
        loop.exec();
    const double elapsed = std::chrono::duration<double, std::milli>(Steady::now() - began).count();
    if (!hub->isRunning())
        return -1;
    // The launched tasks end before the stores go.
    quillmar::tests::runTask(hub->startup().shutDown());
    return elapsed;
}

void hubStartup(benchmark::State& state)
{
    std::vector<double> samples;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run)
            samples.push_back(runOnce());
    }
    if (std::any_of(samples.begin(), samples.end(), [](double sample) { return sample < 0; }))
        state.SkipWithError("a start-up failed");
    std::sort(samples.begin(), samples.end());
    state.counters["startup_median_ms"] = samples[samples.size() / 2];
}

} // namespace

BENCHMARK(hubStartup)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    qputenv("PATH", "");
    QLoggingCategory::setFilterRules(QStringLiteral("com.quillmar.*=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
