// 100 000 masked 200-byte text messages and 500 of 200 KiB sent by a QWebSocket client over
// loopback and delivered by the ingest WebSocket's `onText` after the HTTP core's hand-over,
// beside a bare QTcpSocket reader taking the same payload bytes unframed; compare the bytes
// per second of the two (target: the WebSocket at least 0.7 of the bare reader).
#include "adapters/Ingest/IngestWebSocketConnection.h"

#include "QuillmarCore/Http/HttpServer.h"
#include "models/Foundation/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <memory>

using namespace quillmar;
using namespace quillmar::ingest;

namespace {

struct Load {
    int messages;
    qsizetype bytes;
};

Load loadFor(int which)
{
    return which == 0 ? Load{100'000, 200} : Load{500, 200 * 1024};
}

// Runs the loop until `done` or 120 s; false on the deadline.
bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

void BM_BareReader(benchmark::State& state)
{
    const Load load = loadFor(int(state.range(0)));
    const QString text(load.bytes, QLatin1Char('m'));
    const QByteArray payload = text.toUtf8();
    for (auto _ : state) {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost, 0);
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
        spinUntil([&] { return listener.hasPendingConnections(); });
        std::unique_ptr<QTcpSocket> server(listener.nextPendingConnection());
        server->setParent(nullptr);
        server->setReadBufferSize(IngestWebSocketConnection::kReadBytes);
        qint64 taken = 0;
        QObject::connect(server.get(), &QTcpSocket::readyRead, server.get(), [&] {
            while (server->bytesAvailable() > 0)
                taken += server->read(IngestWebSocketConnection::kReadBytes).size();
        });
        const qint64 total = qint64(load.messages) * load.bytes;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < load.messages; ++i)
            client.write(payload);
        if (!spinUntil([&] { return taken >= total; }))
            state.SkipWithError("the bare reader did not take every byte in time");
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * qint64(load.messages) * load.bytes);
}

void BM_IngestWebSocket(benchmark::State& state)
{
    const Load load = loadFor(int(state.range(0)));
    const QString text(load.bytes, QLatin1Char('m'));
    for (auto _ : state) {
        ManualClock manual;
        http::HttpServer server(http::HttpServerSettings{}, manual);
        std::shared_ptr<IngestWebSocketConnection> connection;
        int delivered = 0;
        server.route("GET", "/v1/ingest/ws", [&](const http::HttpRequest& request, const http::HttpResponder& responder) {
            connection = IngestWebSocketConnection::upgrade(request, responder);
            if (!connection)
                return;
            connection->onText = [&](const QByteArray& message) {
                if (message.size() == load.bytes)
                    ++delivered;
            };
            connection->start();
        });
        const quint16 port = server.listen();
        QWebSocket client;
        client.setMaxAllowedIncomingMessageSize(1024);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ingest/ws").arg(port)));
        spinUntil([&] { return client.state() == QAbstractSocket::ConnectedState && connection; });
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < load.messages; ++i)
            client.sendTextMessage(text);
        if (!spinUntil([&] { return delivered >= load.messages; }))
            state.SkipWithError("the WebSocket did not deliver every message in time");
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        client.abort();
    }
    state.SetBytesProcessed(state.iterations() * qint64(load.messages) * load.bytes);
}

BENCHMARK(BM_BareReader)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestWebSocket)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
