// The real program's start-up to "ready:" against two floors, all started as processes and
// alternated in one run.
//
//   readyAgainstBareQt: 10 rounds; each starts the bare Qt program (a QTcpServer listening on a
//   loopback port), a bare Node HTTP server (the `node` of QUILLMAR_NODE or PATH; left out
//   without one) that prints a line once it listens on a loopback port, then `QuillmarCompanion
//   --headless` as this build links it and the same program linked the other way (with the
//   static archives of libcrypto, SQLite, Expat and http-parser where this build takes the shared
//   libraries, or the reverse), the two taking turns at going first, each with HOME and every XDG
//   folder in a fresh temporary folder, no session bus (so no keyring is touched) and the pinned
//   agent programs on PATH, so that their discovery runs as on a machine that has them. Each is
//   timed from its start to its "ready:" line; the companion is then stopped with SIGTERM and must
//   end with 0. QUILLMAR_BENCH_PROGRAM names another build of the program (an earlier one) that
//   each round also starts and times the same way. Counters: the medians in milliseconds and each
//   linking's median against each floor: "ratio" to the bare Qt program (target at most 5), "x
//   node" to Node's listen (target at most 0.4), the same for the other linking ("other linking
//   ratio", "other linking x node"), and "x other" to the other build (target at most 1). Each
//   ratio is printed with "met" or "not met"; the targets are the program's as this build links it.

#include "BenchTiming.h"
#include "CompanionHome.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;

constexpr int kRounds = 10;
constexpr int kLimitMs = 30000;
constexpr double kBareQtTarget = 5;
constexpr double kNodeTarget = 0.4;
constexpr double kOtherTarget = 1;

const char* verdict(double ratio, double target)
{
    return ratio <= target ? "met" : "not met";
}

QProcessEnvironment companionEnvironment(const QTemporaryDir& root)
{
    QProcessEnvironment environment = quillmar::bench::companionEnvironment(root, false);
    environment.insert(QStringLiteral("PATH"), QStringLiteral(QUILLMAR_AGENT_BIN) + u':'
                                                   + environment.value(QStringLiteral("PATH")));
    return environment;
}

// A Node HTTP server that says it is ready once it listens, then ends.
constexpr const char* kNodeServer =
    "require('http').createServer((q, s) => s.end()).listen(0, '127.0.0.1', () => {"
    " process.stdout.write('ready: node\\n'); process.exit(0); });";

QString nodeProgram()
{
    const QString node = qEnvironmentVariable("QUILLMAR_NODE");
    return node.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : node;
}

// Milliseconds from the start to the "ready:" line; none when it did not come.
std::optional<double> untilReady(QProcess& process, const QString& program, const QStringList& arguments)
{
    const auto began = SteadyClock::now();
    process.start(program, arguments);
    while (millisecondsSince(began) < kLimitMs) {
        while (process.canReadLine()) {
            if (process.readLine().startsWith("ready:"))
                return millisecondsSince(began);
        }
        if (process.state() == QProcess::NotRunning && process.bytesAvailable() == 0)
            return std::nullopt;
        process.waitForReadyRead(5);
    }
    return std::nullopt;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// Times one headless start of `program` and stops it; none when it printed no ready line or did
// not stop cleanly (`fault` says which).
std::optional<double> companionReady(const QString& program, const char** fault)
{
    QTemporaryDir root;
    QProcess companion;
    companion.setProcessEnvironment(companionEnvironment(root));
    const std::optional<double> ready = untilReady(companion, program, {QStringLiteral("--headless")});
    companion.terminate();
    const bool stopped = companion.waitForFinished(kLimitMs) && companion.exitStatus() == QProcess::NormalExit
                         && companion.exitCode() == 0;
    if (ready && stopped)
        return ready;
    companion.kill();
    companion.waitForFinished(kLimitMs);
    *fault = !ready ? "a companion printed no ready line" : "a companion did not stop cleanly";
    return std::nullopt;
}

// Times one start of a floor program that prints its ready line and ends.
std::optional<double> floorReady(const QString& program, const QStringList& arguments)
{
    QProcess floor;
    const std::optional<double> ready = untilReady(floor, program, arguments);
    if (!floor.waitForFinished(kLimitMs))
        floor.kill();
    return ready;
}

void readyAgainstBareQt(benchmark::State& state)
{
    const QString node = nodeProgram();
    const QString other = qEnvironmentVariable("QUILLMAR_BENCH_PROGRAM");
    std::vector<double> bare;
    std::vector<double> nodeListen;
    std::vector<double> companion;
    std::vector<double> otherBuild;
    std::vector<double> otherLinking;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const std::optional<double> bareReady = floorReady(QStringLiteral(QUILLMAR_BARE_PROGRAM), {});
            if (!bareReady) {
                state.SkipWithError("the bare program printed no ready line");
                return;
            }
            bare.push_back(*bareReady);
            if (!node.isEmpty()) {
                const std::optional<double> listening = floorReady(node, {QStringLiteral("-e"), QString::fromLatin1(kNodeServer)});
                if (!listening) {
                    state.SkipWithError("the Node server printed no ready line");
                    return;
                }
                nodeListen.push_back(*listening);
            }
            // The two linkings, and the two builds, take turns at going first.
            const char* fault = nullptr;
            std::optional<double> otherReady;
            std::optional<double> otherLinked;
            if (round % 2 == 1) {
                otherLinked = companionReady(QStringLiteral(QUILLMAR_OTHER_LINKING_PROGRAM), &fault);
                if (!other.isEmpty())
                    otherReady = companionReady(other, &fault);
            }
            const std::optional<double> ready = companionReady(QStringLiteral(QUILLMAR_COMPANION_PROGRAM), &fault);
            if (round % 2 == 0) {
                otherLinked = companionReady(QStringLiteral(QUILLMAR_OTHER_LINKING_PROGRAM), &fault);
                if (!other.isEmpty())
                    otherReady = companionReady(other, &fault);
            }
            if (fault) {
                state.SkipWithError(fault);
                return;
            }
            companion.push_back(*ready);
            otherLinking.push_back(*otherLinked);
            if (otherReady)
                otherBuild.push_back(*otherReady);
        }
    }
    const double companionMedian = median(companion);
    const double otherLinkingMedian = median(otherLinking);
    state.counters["bare_median_ms"] = median(bare);
    state.counters["companion_median_ms"] = companionMedian;
    state.counters["other_linking_median_ms"] = otherLinkingMedian;
    state.counters["ratio"] = companionMedian / median(bare);
    state.counters["other linking ratio"] = otherLinkingMedian / median(bare);
    if (!nodeListen.empty()) {
        state.counters["node_median_ms"] = median(nodeListen);
        state.counters["x node"] = companionMedian / median(nodeListen);
        state.counters["other linking x node"] = otherLinkingMedian / median(nodeListen);
    }
    // This build's linking, then the other: both side by side, the targets this build's.
    const struct {
        const char* name;
        double ready;
    } linkings[] = {{"this build", companionMedian}, {"linked with " QUILLMAR_OTHER_LINKING_NAME, otherLinkingMedian}};
    for (const auto& linking : linkings) {
        const double bareRatio = linking.ready / median(bare);
        std::printf("ready (%s) / bare Qt program: %.2f (%.1f ms / %.2f ms); target at most %g: %s\n", linking.name,
                    bareRatio, linking.ready, median(bare), kBareQtTarget, verdict(bareRatio, kBareQtTarget));
        if (nodeListen.empty())
            continue;
        const double nodeRatio = linking.ready / median(nodeListen);
        std::printf("ready (%s) / bare Node listen: %.3f (%.1f ms / %.1f ms); target at most %g: %s\n", linking.name,
                    nodeRatio, linking.ready, median(nodeListen), kNodeTarget, verdict(nodeRatio, kNodeTarget));
    }
    QString label = QStringLiteral("targets: ratio <= 5");
    if (!nodeListen.empty()) {
        label += QStringLiteral(", x node <= 0.4");
    } else {
        std::printf("ready / bare Node listen: node not found\n");
        label += QStringLiteral("; node not found");
    }
    if (!otherBuild.empty()) {
        const double otherRatio = companionMedian / median(otherBuild);
        state.counters["other_median_ms"] = median(otherBuild);
        state.counters["x other"] = otherRatio;
        std::printf("ready / other build: %.3f (%.1f ms / %.1f ms); target at most %g: %s\n", otherRatio,
                    companionMedian, median(otherBuild), kOtherTarget, verdict(otherRatio, kOtherTarget));
        label += QStringLiteral(", x other <= 1");
    }
    std::fflush(stdout);
    state.SetLabel(label.toStdString());
}

} // namespace

BENCHMARK(readyAgainstBareQt)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
