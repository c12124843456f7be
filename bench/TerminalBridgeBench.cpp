// The terminal bridge against a bare pipe. 64 MiB of output in 16 KiB frames, printed by a
// stand-in terminal program, through `CorrandelTerminalAttachment` (the agent process's
// reader thread, the line buffer, the decoder, the frame stream on this thread) against a
// bare loop on this thread that reads the same program's pipe, cuts its lines and decodes
// their base64: at least 0.7 of the bare rate (Release). The most frame bytes that waited
// for the consumer ("waiting_peak") stays within 8 MiB and one line.
//
//   quillmar_terminalbridgebench --benchmark_repetitions=6 --benchmark_enable_random_interleaving=true

#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include "adapters/Corrandel/CorrandelTerminalBridge.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace quillmar;
using namespace quillmar::corrandel;

namespace {

constexpr qsizetype kFrameBytes = 16 * 1024;
constexpr int kFrames = 4096;

// The program and the lines it prints, made once.
struct StandIn {
    QTemporaryDir folder;
    QString program = folder.filePath(QStringLiteral("corrandel"));

    StandIn()
    {
        const QByteArray bytes = QByteArray(kFrameBytes, 'x').toBase64();
        QFile lines(program + QStringLiteral(".lines"));
        if (lines.open(QIODevice::WriteOnly)) {
            for (int seq = 0; seq < kFrames; ++seq)
                lines.write(R"({"type":"terminal.frame","seq":)" + QByteArray::number(seq) + R"(,"bytes":")" + bytes
                            + R"(","width":80,"height":24,"full":false})" "\n");
        }
        lines.close();
        QFile script(program);
        if (script.open(QIODevice::WriteOnly))
            script.write("#!/bin/sh\nexec cat \"$0.lines\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
};

StandIn& standIn()
{
    static StandIn made;
    return made;
}

QCoro::Task<qsizetype> drain(CorrandelTerminalAttachment& attachment, qsizetype* waitingPeak)
{
    qsizetype total = 0;
    while (true) {
        *waitingPeak = std::max(*waitingPeak, attachment.waitingBytes());
        std::optional<CorrandelTerminalFrame> frame = co_await attachment.next();
        if (!frame)
            break;
        total += frame->outputBytes().value_or(QByteArray()).size();
    }
    co_return total;
}

void attachment(benchmark::State& state)
{
    const StandIn& made = standIn();
    qsizetype peak = 0;
    for (auto _ : state) {
        auto attached = CorrandelTerminalAttachment::attach({made.program, QStringLiteral("bench")}, QStringLiteral("p1"),
                                                            CorrandelTerminalBridge::Mode::observe(), 80, 24);
        const qsizetype total = quillmar::tests::runWithin(drain(*attached, &peak), std::chrono::seconds(120));
        if (total != kFrameBytes * kFrames)
            state.SkipWithError("output was lost");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes * kFrames);
    state.counters["waiting_peak"] = double(peak);
}

// The same program's pipe read on this thread: lines cut at the line feed, the "bytes"
// member found by its quotes and decoded.
void barePipe(benchmark::State& state)
{
    const StandIn& made = standIn();
    const QByteArray path = made.program.toLocal8Bit();
    for (auto _ : state) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        char* arguments[] = {const_cast<char*>(path.constData()), nullptr};
        pid_t pid = -1;
        const int failed = ::posix_spawn(&pid, path.constData(), &actions, nullptr, arguments, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (failed != 0) {
            ::close(ends[0]);
            state.SkipWithError("cannot start the program");
            break;
        }
        QByteArray pending;
        QByteArray chunk(64 * 1024, Qt::Uninitialized);
        qsizetype total = 0;
        ssize_t count = 0;
        while ((count = ::read(ends[0], chunk.data(), size_t(chunk.size()))) > 0) {
            pending.append(chunk.constData(), count);
            qsizetype start = 0;
            qsizetype feed = 0;
            while ((feed = pending.indexOf('\n', start)) >= 0) {
                const QByteArrayView line = QByteArrayView(pending).sliced(start, feed - start);
                const qsizetype open = line.indexOf(R"("bytes":")") + 9;
                const qsizetype close = line.indexOf('"', open);
                total += QByteArray::fromBase64(line.sliced(open, close - open).toByteArray()).size();
                start = feed + 1;
            }
            pending.remove(0, start);
        }
        ::close(ends[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (total != kFrameBytes * kFrames)
            state.SkipWithError("output was lost");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes * kFrames);
}

} // namespace

// Wall time: the attachment's work is on its reader thread, not this one.
BENCHMARK(attachment)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(barePipe)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
