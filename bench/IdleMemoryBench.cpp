// The real program's memory at idle: `QuillmarCompanion --headless` started as a process with
// HOME and every XDG folder in a fresh temporary folder and no worker, read once it is idle after
// its "ready:" line (the start-up's probes and the automation centre's opening run after that
// line: idle is no CPU time used for 3 s, at least 1 s after the line) from /proc/<pid>/status
// (VmRSS and Threads) and /proc/<pid>/smaps_rollup (Pss, private dirty), then stopped with
// SIGTERM, which it must end with 0.
//
//   idleWithoutSessionBus: 5 starts with no session bus (so no keyring is touched).
//   Target: VmRSS under 30 MB.
//   idleWithKeyring: 5 starts on the session bus of the environment, which scripts/with-keyring
//   gives with its keyring; skipped without a session bus. Target: VmRSS under 36 MB.
//
// Counters: the medians of VmRSS, Pss and private dirty in MB (1000 kB) and of the threads, the
// target and "ratio", VmRSS against it; the label says "met" or "not met". QUILLMAR_BENCH_PROGRAM
// names another build of the program (an earlier one) that each round also starts, the two
// taking turns at going first: "other_vmrss_mb" is its median.

#include "CompanionHome.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

constexpr int kRounds = 5;
constexpr int kLimitMs = 60000;
constexpr qint64 kAfterReadyMs = 1000;
constexpr qint64 kQuietMs = 3000;

using quillmar::bench::companionEnvironment;

// Kilobytes from a "Key:   123 kB" line of a /proc file; none when it is not there.
std::optional<double> kilobytes(const QByteArray& text, const char* key)
{
    for (const QByteArray& line : text.split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toDouble();
    return std::nullopt;
}

// The user and system time the process has used, in clock ticks; none when it cannot be read.
std::optional<qint64> cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = stat.readAll();
    // The fields after the command's name, which ends with the last ')': utime and stime are
    // the 12th and 13th of them.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return std::nullopt;
    return fields[11].toLongLong() + fields[12].toLongLong();
}

struct Idle {
    double residentMB = 0;
    double proportionalMB = 0;
    double privateDirtyMB = 0;
    double threads = 0;
};

bool waitForReady(QProcess& process)
{
    QElapsedTimer began;
    began.start();
    while (began.elapsed() < kLimitMs) {
        while (process.canReadLine())
            if (process.readLine().startsWith("ready:"))
                return true;
        if (process.state() == QProcess::NotRunning && process.bytesAvailable() == 0)
            return false;
        process.waitForReadyRead(20);
    }
    return false;
}

// One start, its idle figures and its clean stop; none with `fault` set when any step failed.
std::optional<Idle> idleOnce(const QString& program, bool sessionBus, const char** fault)
{
    QTemporaryDir root;
    QProcess companion;
    companion.setProcessEnvironment(companionEnvironment(root, sessionBus));
    companion.setProcessChannelMode(QProcess::SeparateChannels);
    companion.setStandardErrorFile(QProcess::nullDevice());
    companion.start(program, {QStringLiteral("--headless")});
    std::optional<Idle> idle;
    if (waitForReady(companion)) {
        // Lines after the ready line are read as they come, so the pipe never fills.
        QElapsedTimer sinceReady;
        sinceReady.start();
        QElapsedTimer quiet;
        quiet.start();
        std::optional<qint64> last = cpuTicks(companion.processId());
        while (companion.state() == QProcess::Running && sinceReady.elapsed() < kLimitMs
               && (sinceReady.elapsed() < kAfterReadyMs || quiet.elapsed() < kQuietMs)) {
            companion.readAll();
            companion.waitForReadyRead(100);
            const std::optional<qint64> now = cpuTicks(companion.processId());
            if (now != last) {
                last = now;
                quiet.restart();
            }
        }
        const QString proc = QStringLiteral("/proc/%1/").arg(companion.processId());
        QFile status(proc + QStringLiteral("status"));
        QFile rollup(proc + QStringLiteral("smaps_rollup"));
        if (status.open(QIODevice::ReadOnly) && rollup.open(QIODevice::ReadOnly)) {
            const QByteArray statusText = status.readAll();
            const QByteArray rollupText = rollup.readAll();
            const auto resident = kilobytes(statusText, "VmRSS:");
            const auto threads = kilobytes(statusText, "Threads:");
            const auto proportional = kilobytes(rollupText, "Pss:");
            const auto privateDirty = kilobytes(rollupText, "Private_Dirty:");
            if (resident && threads && proportional && privateDirty)
                idle = Idle{*resident / 1000, *proportional / 1000, *privateDirty / 1000, *threads};
        }
        if (!idle)
            *fault = "the companion's memory could not be read";
    } else {
        *fault = "the companion printed no ready line";
    }
    companion.terminate();
    const bool stopped = companion.waitForFinished(kLimitMs) && companion.exitStatus() == QProcess::NormalExit
                         && companion.exitCode() == 0;
    if (!stopped) {
        companion.kill();
        companion.waitForFinished(kLimitMs);
        if (idle)
            *fault = "a companion did not stop cleanly";
        return std::nullopt;
    }
    return idle;
}

double median(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void measureIdle(benchmark::State& state, bool sessionBus, double targetMB)
{
    if (sessionBus && qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        state.SkipWithError("no session bus: run it under scripts/with-keyring");
        return;
    }
    std::vector<double> resident;
    std::vector<double> proportional;
    std::vector<double> privateDirty;
    std::vector<double> threads;
    std::vector<double> otherResident;
    const QString other = qEnvironmentVariable("QUILLMAR_BENCH_PROGRAM");
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const char* fault = nullptr;
            std::optional<Idle> otherIdle;
            if (!other.isEmpty() && round % 2 == 1)
                otherIdle = idleOnce(other, sessionBus, &fault);
            const std::optional<Idle> idle = idleOnce(QStringLiteral(QUILLMAR_COMPANION_PROGRAM), sessionBus, &fault);
            if (!other.isEmpty() && round % 2 == 0)
                otherIdle = idleOnce(other, sessionBus, &fault);
            if (!idle || (!other.isEmpty() && !otherIdle)) {
                state.SkipWithError(fault);
                return;
            }
            if (otherIdle)
                otherResident.push_back(otherIdle->residentMB);
            resident.push_back(idle->residentMB);
            proportional.push_back(idle->proportionalMB);
            privateDirty.push_back(idle->privateDirtyMB);
            threads.push_back(idle->threads);
        }
    }
    const double residentMedian = median(resident);
    state.counters["vmrss_mb"] = residentMedian;
    state.counters["pss_mb"] = median(proportional);
    state.counters["private_dirty_mb"] = median(privateDirty);
    state.counters["threads"] = median(threads);
    state.counters["target_mb"] = targetMB;
    state.counters["ratio"] = residentMedian / targetMB;
    if (!otherResident.empty())
        state.counters["other_vmrss_mb"] = median(otherResident);
    state.SetLabel(residentMedian < targetMB ? "met" : "not met");
}

void idleWithoutSessionBus(benchmark::State& state) { measureIdle(state, false, 30); }
void idleWithKeyring(benchmark::State& state) { measureIdle(state, true, 36); }

} // namespace

BENCHMARK(idleWithoutSessionBus)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(idleWithKeyring)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
