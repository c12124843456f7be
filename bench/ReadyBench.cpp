// The real program's start-up to "ready:" against a bare Qt Core program, both started as
// processes and alternated in one run.
//
//   readyAgainstBareQt: 10 rounds; each starts the bare program, then `QuillmarCompanion
//   --headless` with HOME and every XDG folder in a fresh temporary folder, no session bus
//   (so no keyring is touched) and the pinned agent programs on PATH, so that their discovery
//   runs as on a machine that has them. Each is timed from its start to its "ready:" line; the
//   companion is then stopped with SIGTERM and must end with 0. Counters: both medians in
//   milliseconds and their ratio (the target is at most 3). QUILLMAR_BENCH_PROGRAM names
//   another build of the program to time instead (to compare two builds).

#include "BenchTiming.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

using quillmar::bench::millisecondsSince;
using quillmar::bench::SteadyClock;

constexpr int kRounds = 10;
constexpr int kLimitMs = 30000;

QProcessEnvironment companionEnvironment(const QTemporaryDir& root)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    const auto folder = [&root](const char* name) {
        const QString path = root.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    };
    environment.insert(QStringLiteral("HOME"), folder("home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), folder("data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder("config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), folder("cache"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), folder("state"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder("runtime"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral(QUILLMAR_AGENT_BIN) + u':'
                                                   + environment.value(QStringLiteral("PATH")));
    return environment;
}

QString companionProgram()
{
    const QString other = qEnvironmentVariable("QUILLMAR_BENCH_PROGRAM");
    return other.isEmpty() ? QStringLiteral(QUILLMAR_COMPANION_PROGRAM) : other;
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

void readyAgainstBareQt(benchmark::State& state)
{
    std::vector<double> bare;
    std::vector<double> companion;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            QProcess floor;
            const std::optional<double> floorReady = untilReady(floor, QStringLiteral(QUILLMAR_BARE_PROGRAM), {});
            floor.waitForFinished(kLimitMs);

            QTemporaryDir root;
            QProcess program;
            program.setProcessEnvironment(companionEnvironment(root));
            const std::optional<double> ready = untilReady(program, companionProgram(), {QStringLiteral("--headless")});
            program.terminate();
            const bool stopped = program.waitForFinished(kLimitMs) && program.exitStatus() == QProcess::NormalExit
                                 && program.exitCode() == 0;
            if (!floorReady || !ready || !stopped) {
                program.kill();
                program.waitForFinished(kLimitMs);
                state.SkipWithError(!floorReady ? "the bare program printed no ready line"
                                    : !ready    ? "the companion printed no ready line"
                                                : "the companion did not stop cleanly");
                return;
            }
            bare.push_back(*floorReady);
            companion.push_back(*ready);
        }
    }
    const double floorMedian = median(bare);
    const double companionMedian = median(companion);
    state.counters["bare_median_ms"] = floorMedian;
    state.counters["companion_median_ms"] = companionMedian;
    state.counters["ratio"] = companionMedian / floorMedian;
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
