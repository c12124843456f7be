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

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentInboundTargets.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalService.h"
#include "QuillmarCompanion/Runtime/Terminals/TerminalSignals.h"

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

class CountingBroadcaster final : public IBroadcaster {
public:
    QCoro::Task<void> broadcastSnapshot(RegistrySnapshot) override { co_return; }
    QCoro::Task<void> broadcastEvent(WorkerEvent) override { co_return; }
    QCoro::Task<void> broadcastRuntimeStatus(MacRuntimeStatus) override { co_return; }
    QCoro::Task<void> broadcastInstallEvalResult(InstallEvalResult) override { co_return; }
    QCoro::Task<void> broadcastChatMessage(ChatMessage) override { co_return; }
    QCoro::Task<void> broadcastApprovalRequest(ApprovalRequest) override { co_return; }
    QCoro::Task<void> broadcastTerminalOutput(TerminalChunk chunk) override
    {
        bytes += chunk.data.size();
        if (service)
            mostQueued = std::max(mostQueued, service->queuedBytes(chunk.workerID, chunk.sessionID));
        co_return;
    }

    qint64 bytes = 0;
    qint64 mostQueued = 0;
    TerminalService* service = nullptr;
};

class CountingPreview final : public IPreviewCentre {
public:
    QCoro::Task<void> openSocket(QUuid, WorkerID, QString, StringMap, DeviceReply) override { co_return; }
    QCoro::Task<void> sendSocketData(QUuid, bool, QByteArray) override { co_return; }
    QCoro::Task<void> closeSocket(QUuid) override { co_return; }
    std::optional<QString> containerName(WorkerID) const override { return std::nullopt; }
    QCoro::Task<void> handle(PreviewRequest, DeviceReply) override { co_return; }
    void forget(const WorkerID&, bool) override {}
    void sniffPort(const WorkerID&, const QByteArray& output) override { bytes += output.size(); }

    qint64 bytes = 0;
};

void throughQueue(benchmark::State& state)
{
    qint64 mostQueued = 0;
    for (auto _ : state) {
        auto broadcaster = std::make_shared<CountingBroadcaster>();
        auto preview = std::make_shared<CountingPreview>();
        auto service = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = SystemClock::shared(),
            .attached = [](const WorkerID&) { return std::shared_ptr<IAgentAdapter>(); },
            .workers = [] { return QList<Worker>{}; },
            .broadcaster = broadcaster,
            .preview = preview,
            .renewWorkspaceLease = {},
            .host = {},
            .shell = {},
            .rest = std::make_shared<AbsentWorkerTerminals>(),
            .places = {},
        });
        broadcaster->service = service.get();
        qint64 window = 0;
        service->observeTerminals(
            TerminalObserver{.changed = {}, .output = [&](const TerminalChunk& chunk) { window += chunk.data.size(); }});
        auto handle = std::make_shared<PTYWorkerHandle>(SystemClock::shared(), WorkerID::random(), QStringLiteral("extra"),
                                                        AgentProvider::external, QStringLiteral("bench"), launch(),
                                                        std::nullopt, std::nullopt);
        handle->setOnOutput(service->outputHandler(TerminalService::Route::extra, handle));
        handle->startTerminal();
        quillmar::tests::waitUntil(
            [&] { return handle->events()->isFinished() && window >= kTotal && preview->bytes >= kTotal; }, 120000);
        if (broadcaster->bytes < kTotal || window < kTotal || preview->bytes < kTotal)
            state.SkipWithError("the queue lost output");
        mostQueued = std::max(mostQueued, broadcaster->mostQueued);
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
    state.counters["most_queued_MiB"] = double(mostQueued) / double(1 << 20);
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
        auto broadcaster = std::make_shared<CountingBroadcaster>();
        auto service = std::make_shared<TerminalService>(TerminalService::Deps{
            .clock = SystemClock::shared(),
            .attached = [](const WorkerID&) { return std::shared_ptr<IAgentAdapter>(); },
            .workers = [] { return QList<Worker>{}; },
            .broadcaster = broadcaster,
            .preview = nullptr,
            .renewWorkspaceLease = {},
            .host = {},
            .shell = {},
            .rest = std::make_shared<AbsentWorkerTerminals>(),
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
        if (broadcaster->bytes < kTotal || window < kTotal)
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
