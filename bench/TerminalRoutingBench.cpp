// A terminal's output through the terminal owner's ordered queue against the handle's own
// output handler:
//   - 64 MiB from `cat` of a file inside a pseudo-terminal handle, each chunk passed to a
//     recording broadcaster, the window's hook and the port sniffer in turn, against the same
//     handle counting in its own handler: at least 0.7 of its rate;
//   - the most bytes that waited in the queue meanwhile: at most 8 MiB (and one chunk);
//   - 64 MiB through a worker's own pseudo-terminal route (`deliverPTYTerminalChunk`) with
//     the terminal-signal tap fed, against the same route without signals: at least 0.9 of
//     its rate, since the main thread only queues the bytes for the tap's thread.
// Run from a Release build: quillmar_terminalroutingbench

#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"
#include "QuillmarCompanion/Runtime/tests/support/FakeBroadcaster.h"
#include "QuillmarCompanion/Runtime/tests/support/RecordingPreviewCentre.h"

#include "adapters/Terminal/PTYWorkerHandle.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace quillmar;
using namespace quillmar::runtime;
using namespace quillmar::terminal;

namespace {

constexpr qsizetype kTotal = qsizetype(64) << 20;

QString* sourceFile = nullptr;

QString script() { return QStringLiteral("stty raw -echo; exec cat '%1'").arg(*sourceFile); }

PTYWorkerHandle::Launch launch() { return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script()}, {}, {}}; }

// The phones' side, counting the output it is sent and keeping none of it.
std::shared_ptr<runtime::tests::FakeBroadcaster> countingBroadcaster()
{
    auto broadcaster = std::make_shared<runtime::tests::FakeBroadcaster>();
    broadcaster->keepsOutput = false;
    return broadcaster;
}

void throughQueue(benchmark::State& state)
{
    qint64 mostQueuedOverall = 0;
    for (auto _ : state) {
        auto broadcaster = countingBroadcaster();
        auto preview = std::make_shared<runtime::tests::RecordingPreviewCentre>();
        preview->keepsSniffed = false;
        auto service = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = SystemClock::shared(),
            .attached = [](const WorkerID&) { return std::shared_ptr<IAgentAdapter>(); },
            .workers = [] { return QList<Worker>{}; },
            .broadcaster = broadcaster,
            .preview = preview,
            .renewWorkspaceLease = {},
            .host = {},
            .shell = {},
            .places = {},
        });
        qint64 mostQueued = 0;
        broadcaster->watchOutput = [&, queue = service.get()](const TerminalChunk& chunk) {
            mostQueued = std::max(mostQueued, queue->queuedBytes(chunk.workerID, chunk.sessionID));
        };
        qint64 window = 0;
        service->observeTerminals(
            TerminalObserver{.changed = {}, .output = [&](const TerminalChunk& chunk) { window += chunk.data.size(); }});
        auto handle = std::make_shared<PTYWorkerHandle>(SystemClock::shared(), WorkerID::random(), QStringLiteral("extra"),
                                                        AgentProvider::external, QStringLiteral("bench"), launch(),
                                                        std::nullopt, std::nullopt);
        handle->setOnOutput(service->outputHandler(TerminalService::Route::extra, handle));
        handle->startTerminal();
        quillmar::tests::waitUntil(
            [&] { return handle->events()->isFinished() && window >= kTotal && preview->sniffedBytes >= kTotal; }, 120000);
        if (broadcaster->outputBytes < kTotal || window < kTotal || preview->sniffedBytes < kTotal)
            state.SkipWithError("the queue lost output");
        mostQueuedOverall = std::max(mostQueuedOverall, mostQueued);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
    state.counters["most_queued_MiB"] = double(mostQueuedOverall) / double(1 << 20);
}

void ownHandler(benchmark::State& state)
{
    for (auto _ : state) {
        qint64 counted = 0;
        PTYWorkerHandle handle(SystemClock::shared(), WorkerID::random(), QStringLiteral("extra"), AgentProvider::external,
                               QStringLiteral("bench"), launch(), std::nullopt, std::nullopt);
        handle.setOnOutput([&](const TerminalChunk& chunk) { counted += chunk.data.size(); });
        handle.startTerminal();
        quillmar::tests::waitUntil([&] { return handle.events()->isFinished(); }, 120000);
        if (counted < kTotal)
            state.SkipWithError("the handle lost output");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

// A worker's own pseudo-terminal, its output through the owner's queue, with or without the
// terminal signals reading it.
void ownTerminalRoute(benchmark::State& state, bool tapOn)
{
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.ini")));
    for (auto _ : state) {
        auto broadcaster = countingBroadcaster();
        auto service = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = SystemClock::shared(),
            .attached = [](const WorkerID&) { return std::shared_ptr<IAgentAdapter>(); },
            .workers = [] { return QList<Worker>{}; },
            .broadcaster = broadcaster,
            .preview = nullptr,
            .renewWorkspaceLease = {},
            .host = {},
            .shell = {},
            .places = {},
        });
        std::shared_ptr<TerminalSignals> signals;
        if (tapOn) {
            signals = std::make_shared<TerminalSignals>(TerminalSignals::Deps{
                .clock = SystemClock::shared(), .defaults = defaults, .broadcaster = broadcaster});
            service->setSignals(signals);
        }
        qint64 window = 0;
        service->observeTerminals(
            TerminalObserver{.changed = {}, .output = [&](const TerminalChunk& chunk) { window += chunk.data.size(); }});
        auto handle = std::make_shared<PTYWorkerHandle>(SystemClock::shared(), WorkerID::random(), QStringLiteral("main"),
                                                        AgentProvider::external, QStringLiteral("bench"), launch(),
                                                        std::nullopt, std::nullopt);
        handle->setOnOutput(service->outputHandler(TerminalService::Route::ownPTY, handle));
        handle->startTerminal();
        quillmar::tests::waitUntil([&] { return handle->events()->isFinished() && window >= kTotal; }, 120000);
        if (broadcaster->outputBytes < kTotal || window < kTotal)
            state.SkipWithError("the route lost output");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

} // namespace

BENCHMARK_CAPTURE(ownTerminalRoute, tapOn, true)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(ownTerminalRoute, tapOff, false)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(throughQueue)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ownHandler)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv)
{
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quillmar-routing-bench-XXXXXX"));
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
