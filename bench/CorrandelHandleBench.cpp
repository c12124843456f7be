// The Corrandel worker handle against the terminal bridge alone on the same kind of pane:
// 64 MiB that a pane of the fake terminal-session server prints (`cat` of a file, the terminal
// raw), counted in the handle's output handler, against the frames of a bare attachment to
// such a pane: at least 0.9 of the bridge's rate. Each pane waits for one typed byte before it
// prints, so nothing passes before the reader is attached.
// Run from a Release build: quillmar_corrandelhandlebench

#include "adapters/Corrandel/CorrandelTerminalBridge.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "adapters/Terminal/CorrandelWorkerHandle.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <cstdio>

using namespace quillmar;
using namespace quillmar::terminal;
using corrandel::tests::FakeCorrandelServer;

namespace {

constexpr qsizetype kTotal = qsizetype(64) << 20;

struct Setup {
    QTemporaryDir* home = nullptr;
    FakeCorrandelServer* server = nullptr;
    QString program;
    QString source;
    int panes = 0;
};
Setup setup;

// A new pane that prints the file once a byte is typed.
QString newPane()
{
    const QString paneID = QStringLiteral("b%1").arg(++setup.panes);
    const QString script = QStringLiteral("stty raw -echo; head -c 1 >/dev/null; exec cat '%1'").arg(setup.source);
    setup.server->addRealPane(QJsonObject{{QStringLiteral("pane_id"), paneID}}, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), script});
    return paneID;
}

corrandel::CorrandelTerminalBridge bridge() { return {setup.program, QStringLiteral("bench")}; }

void throughHandle(benchmark::State& state)
{
    for (auto _ : state) {
        const QString pane = newPane();
        const corrandel::CorrandelClient client(setup.server->path(), 30);
        qint64 counted = 0;
        {
            auto handle = std::make_shared<CorrandelWorkerHandle>(
                SystemClock::shared(), WorkerID::random(), QStringLiteral("main"), AgentProvider::claudeCode,
                QStringLiteral("bench"), CorrandelWorkerHandle::Launch{},
                CorrandelWorkerHandle::Link{client,
                                            corrandel::CorrandelControl(client, QStringLiteral("bench"), QStringLiteral("rt"),
                                                                        setup.home->path()),
                                            bridge()},
                std::nullopt, std::nullopt, pane);
            // An event loop that ends with the last byte: a polling wait would idle between turns.
            QEventLoop loop;
            QTimer::singleShot(120000, &loop, &QEventLoop::quit);
            handle->setOnOutput([&](const TerminalChunk& chunk) {
                counted += chunk.data.size();
                if (counted >= kTotal)
                    loop.quit();
            });
            quillmar::tests::runWithin(handle->start({}, {}), std::chrono::seconds(30));
            handle->writeInput("g");
            if (counted < kTotal)
                loop.exec();
            quillmar::tests::runWithin(handle->stop(), std::chrono::seconds(30));
        }
        if (counted < kTotal)
            state.SkipWithError("the handle lost output");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

QCoro::Task<qint64> countFrames(corrandel::CorrandelTerminalAttachment& attachment)
{
    qint64 counted = 0;
    while (counted < kTotal) {
        const std::optional<corrandel::CorrandelTerminalFrame> frame = co_await attachment.next();
        if (!frame)
            break;
        if (const std::optional<QByteArray> bytes = frame->outputBytes())
            counted += bytes->size();
    }
    co_return counted;
}

void bridgeAlone(benchmark::State& state)
{
    for (auto _ : state) {
        const QString pane = newPane();
        auto attachment = corrandel::CorrandelTerminalAttachment::attach(
            bridge(), pane, corrandel::CorrandelTerminalBridge::Mode::control(true), 120, 40);
        // The attach request must reach the server before the byte that starts the output.
        quillmar::tests::waitUntil([&] { return setup.server->attachedTerminals() > 0; }, 30000);
        attachment->send(corrandel::CorrandelTerminalControl::bytes("g"));
        const qint64 counted = quillmar::tests::runWithin(countFrames(*attachment), std::chrono::seconds(120));
        attachment->close();
        quillmar::tests::waitUntil([&] { return setup.server->attachedTerminals() == 0; }, 30000);
        if (counted < kTotal)
            state.SkipWithError("the bridge lost output");
    }
    state.SetBytesProcessed(state.iterations() * kTotal);
}

} // namespace

// Wall time: the work is in the server and the terminal program, not on this thread.
BENCHMARK(throughHandle)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(bridgeAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/quillmar-corrandel-bench-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        return 2;
    }
    const QString source = home.filePath(QStringLiteral("source"));
    {
        QFile file(source);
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
    QCoreApplication app(argc, argv);
    FakeCorrandelServer server(home.filePath(QStringLiteral("s/corrandel.sock")));
    setup = Setup{&home, &server, server.installTerminalProgram(home.path()), source, 0};
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
