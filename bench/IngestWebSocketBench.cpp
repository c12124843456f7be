// 100 000 masked 200-byte text messages and 500 of 200 KiB sent by a QWebSocket client over
// loopback and delivered by the ingest WebSocket's `onMessage` after the HTTP core's hand-over,
// beside a bare QTcpSocket reader taking the same payload bytes unframed; compare the bytes
// per second of the two (target: the WebSocket at least 0.7 of the bare reader). The sender
// runs on a thread of its own in both, so the figures are the receiving side's.
#include "adapters/Ingest/IngestWebSocketConnection.h"

#include "QuillmarCore/Http/HttpServer.h"
#include "models/Foundation/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <atomic>
#include <functional>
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

// Runs this thread's events until `done` or 120 s; false on the deadline.
bool spinUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 120'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// The sending side on a thread of its own, as a worker's runtime is another process: it
// connects, says so, waits for the go, sends every message and stays until told to stop.
class Sender {
public:
    explicit Sender(std::function<void(std::atomic<bool>& ready, std::atomic<bool>& go, std::atomic<bool>& stop)> body)
        : m_thread(QThread::create([this, body = std::move(body)] { body(m_ready, m_go, m_stop); }))
    {
        m_thread->start();
    }
    ~Sender()
    {
        m_stop = true;
        m_thread->wait();
    }
    bool waitReady() { return spinUntil([this] { return m_ready.load(); }); }
    void go() { m_go = true; }

private:
    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_go{false};
    std::atomic<bool> m_stop{false};
    std::unique_ptr<QThread> m_thread;
};

void waitFor(const std::atomic<bool>& flag, const std::atomic<bool>& stop)
{
    while (!flag && !stop)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void BM_BareReader(benchmark::State& state)
{
    const Load load = loadFor(int(state.range(0)));
    const QByteArray payload(load.bytes, 'm');
    for (auto _ : state) {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost, 0);
        const quint16 port = listener.serverPort();
        Sender sender([&](std::atomic<bool>& ready, std::atomic<bool>& go, std::atomic<bool>& stop) {
            QTcpSocket client;
            client.connectToHost(QHostAddress::LocalHost, port);
            client.waitForConnected(10'000);
            ready = true;
            waitFor(go, stop);
            for (int i = 0; i < load.messages; ++i)
                client.write(payload);
            waitFor(stop, stop);
        });
        spinUntil([&] { return listener.hasPendingConnections(); });
        std::unique_ptr<QTcpSocket> server(listener.nextPendingConnection());
        server->setParent(nullptr);
        server->setReadBufferSize(IngestWebSocketConnection::kReadBytes);
        qint64 taken = 0;
        QObject::connect(server.get(), &QTcpSocket::readyRead, server.get(), [&] {
            while (server->bytesAvailable() > 0)
                taken += server->read(IngestWebSocketConnection::kReadBytes).size();
        });
        sender.waitReady();
        const qint64 total = qint64(load.messages) * load.bytes;
        QElapsedTimer clock;
        clock.start();
        sender.go();
        if (!spinUntil([&] { return taken >= total; }))
            state.SkipWithError("the bare reader did not take every byte in time");
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * qint64(load.messages) * load.bytes);
}

void BM_IngestWebSocket(benchmark::State& state)
{
    const Load load = loadFor(int(state.range(0)));
    for (auto _ : state) {
        ManualClock manual;
        http::HttpServer server(http::HttpServerSettings{}, manual);
        std::shared_ptr<IngestWebSocketConnection> connection;
        int delivered = 0;
        server.route("GET", "/v1/ingest/ws", [&](const http::HttpRequest& request, const http::HttpResponder& responder) {
            connection = IngestWebSocketConnection::upgrade(request, responder);
            if (!connection)
                return;
            connection->onMessage = [&](const QByteArray& message, IngestWebSocketConnection::Opcode) {
                if (message.size() == load.bytes)
                    ++delivered;
            };
            connection->start();
        });
        const quint16 port = server.listen();
        Sender sender([&](std::atomic<bool>& ready, std::atomic<bool>& go, std::atomic<bool>& stop) {
            const QString text(load.bytes, QLatin1Char('m'));
            QWebSocket client;
            client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ingest/ws").arg(port)));
            QElapsedTimer deadline;
            deadline.start();
            while (client.state() != QAbstractSocket::ConnectedState && deadline.elapsed() < 10'000 && !stop)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            ready = true;
            waitFor(go, stop);
            for (int i = 0; i < load.messages; ++i)
                client.sendTextMessage(text);
            waitFor(stop, stop);
            client.abort();
        });
        sender.waitReady();
        spinUntil([&] { return connection != nullptr; });
        QElapsedTimer clock;
        clock.start();
        sender.go();
        if (!spinUntil([&] { return delivered >= load.messages; }))
            state.SkipWithError("the WebSocket did not deliver every message in time");
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * qint64(load.messages) * load.bytes);
}

// The client's own ceiling: the same QWebSocket sender, its framed bytes taken by a bare
// reader after a hand-written 101. What the ingest WebSocket cannot go beyond whatever it does.
void BM_WebSocketSenderCeiling(benchmark::State& state)
{
    const Load load = loadFor(int(state.range(0)));
    const qsizetype header = load.bytes < 126 ? 2 : load.bytes <= 0xFFFF ? 4 : 10;
    const qint64 total = qint64(load.messages) * (load.bytes + header + 4);
    for (auto _ : state) {
        QTcpServer listener;
        listener.listen(QHostAddress::LocalHost, 0);
        const quint16 port = listener.serverPort();
        Sender sender([&](std::atomic<bool>& ready, std::atomic<bool>& go, std::atomic<bool>& stop) {
            const QString text(load.bytes, QLatin1Char('m'));
            QWebSocket client;
            client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
            QElapsedTimer deadline;
            deadline.start();
            while (client.state() != QAbstractSocket::ConnectedState && deadline.elapsed() < 10'000 && !stop)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            ready = true;
            waitFor(go, stop);
            for (int i = 0; i < load.messages; ++i)
                client.sendTextMessage(text);
            waitFor(stop, stop);
            client.abort();
        });
        spinUntil([&] { return listener.hasPendingConnections(); });
        std::unique_ptr<QTcpSocket> server(listener.nextPendingConnection());
        server->setParent(nullptr);
        server->setReadBufferSize(IngestWebSocketConnection::kReadBytes);
        QByteArray head;
        qint64 taken = 0;
        QObject::connect(server.get(), &QTcpSocket::readyRead, server.get(), [&] {
            while (server->bytesAvailable() > 0) {
                const QByteArray chunk = server->read(IngestWebSocketConnection::kReadBytes);
                if (head.endsWith("\r\n\r\n")) {
                    taken += chunk.size();
                    continue;
                }
                head += chunk;
                const qsizetype end = head.indexOf("\r\n\r\n");
                if (end < 0)
                    continue;
                taken += head.size() - end - 4;
                head.truncate(end + 4);
                const qsizetype key = head.indexOf("Sec-WebSocket-Key: ") + 19;
                server->write(IngestWebSocketConnection::handshakeResponse(head.mid(key, head.indexOf('\r', key) - key)));
            }
        });
        sender.waitReady();
        QElapsedTimer clock;
        clock.start();
        sender.go();
        if (!spinUntil([&] { return taken >= total; }))
            state.SkipWithError("the bare reader did not take every framed byte in time");
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.SetBytesProcessed(state.iterations() * qint64(load.messages) * load.bytes);
}

BENCHMARK(BM_BareReader)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WebSocketSenderCeiling)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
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
