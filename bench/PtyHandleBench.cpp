// The terminal worker handle against the plainest reader of the same terminal:
//   - 64 MiB from `cat` of a file inside the handle, counted in its output handler, against a
//     bare `forkpty` and blocking `read` loop of the same command: at least 0.8 of its rate;
//   - the memory the handle keeps beyond its replay ring once the output has passed (the
//     resident size after the run less the size before it and the ring): under 1 MiB.
// The file goes to a temporary folder; the terminal is raw, so the bytes pass as they are.
// Run from a Release build, the two side by side on a loaded machine:
//   quillmar_ptyhandlebench --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true

#include "adapters/Terminal/PTYWorkerHandle.h"

#include "models/Foundation/Clock.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <pty.h>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::terminal;

namespace {

constexpr qsizetype kTotal = qsizetype(64) << 20;

QString* sourceFile = nullptr;

// "stty raw -echo" first: the terminal then passes the bytes unchanged.
QString script() { return QStringLiteral("stty raw -echo; exec cat '%1'").arg(*sourceFile); }

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}

void throughHandle(benchmark::State& state)
{
    qint64 beyondRing = 0;
    for (auto _ : state) {
        const qint64 before = residentBytes();
        const QDeadlineTimer deadline(120000);
        qint64 counted = 0;
        {
            PTYWorkerHandle handle(SystemClock::shared(), WorkerID::random(), QStringLiteral("main"),
                                   AgentProvider::claudeCode, QStringLiteral("bench"),
                                   {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script()}, {}, {}},
                                   std::nullopt, std::nullopt);
            handle.setOnOutput([&](const TerminalChunk& chunk) { counted += chunk.data.size(); });
            handle.startTerminal();
            // The handle reads on this thread's event loop: it runs without pauses (a wait
            // that sleeps between its turns would hold the program), and a timer looks for
            // the end.
            QEventLoop loop;
            QTimer check;
            QObject::connect(&check, &QTimer::timeout, &loop, [&] {
                if (handle.events()->isFinished() || deadline.hasExpired())
                    loop.quit();
            });
            check.start(5);
            loop.exec();
            beyondRing = std::max<qint64>(0, residentBytes() - before - PTYWorkerHandle::kReplayCapacity);
        }
        if (counted < kTotal)
            state.SkipWithError("the handle lost output");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
    state.counters["beyond_ring_KiB"] = double(beyondRing) / 1024.0;
}

void bareForkpty(benchmark::State& state)
{
    const QByteArray command = script().toLocal8Bit();
    for (auto _ : state) {
        int master = -1;
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", command.constData(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        std::vector<char> buffer(64 * 1024);
        qint64 counted = 0;
        for (;;) {
            const ssize_t got = ::read(master, buffer.data(), buffer.size());
            if (got <= 0)
                break;
            counted += got;
        }
        ::close(master);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (counted < kTotal)
            state.SkipWithError("the bare loop lost output");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

} // namespace

// Wall time: the program's side of the terminal runs in other processes.
BENCHMARK(throughHandle)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(bareForkpty)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quillmar-pty-bench-XXXXXX"));
    if (!folder.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 2;
    }
    QString path = folder.filePath(QStringLiteral("source"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write the source file\n");
            return 2;
        }
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char(i % 251);
        for (qsizetype written = 0; written < kTotal; written += block.size())
            file.write(block);
    }
    sourceFile = &path;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
