// 10 000 requests with a 1 KiB JSON body and a 1 KiB JSON reply over loopback, one client at
// a time and 64 at once, through the HTTP server core and through a bare QTcpSocket exchange
// of the same bytes; compare the requests per second of the two.
#include "QuillmarCore/Http/HttpServer.h"
#include "models/Foundation/Clock.h"

#include "RequestClients.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace quillmar;
using namespace quillmar::http;

namespace {

// Both benchmarks send the same prepared request through runRequestClients and hand the seconds it
// returns to report, so they differ only in the server that answers. The HTTP core parses each
// request and builds its reply anew, while the bare socket server only counts bytes and writes a
// reply serialized beforehand. Both servers live on the benchmark's own thread.
constexpr int kRequests = 10'000;

const QByteArray& requestBody()
{
    // The JSON around the filler takes 11 bytes, 9 before it and 2 after, so the body is exactly
    // 1024 bytes.
    static const QByteArray body = "{\"data\":\"" + QByteArray(1024 - 11, 'q') + "\"}";
    return body;
}

const QByteArray& requestBytes()
{
    static const QByteArray bytes = "POST /v1/bench HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer bench-token\r\n"
                                    "Content-Type: application/json\r\nContent-Length: "
        + QByteArray::number(requestBody().size()) + "\r\n\r\n" + requestBody();
    return bytes;
}

HttpReply benchReply()
{
    return HttpReply::ok({{QStringLiteral("data"), QString(1024 - 20, QLatin1Char('r'))}});
}

void report(benchmark::State& state, double seconds)
{
    // The benchmarks are registered with UseManualTime, so this value is the time reported for the
    // iteration. A batch that takes 2 s gives 5000 requests per second.
    state.SetIterationTime(seconds);
    state.counters["requests_per_s"] = kRequests / seconds;
}

void BM_HttpCore(benchmark::State& state)
{
    HttpServerSettings settings;
    settings.token = HttpTokenCheck{"bench-token"};
    // Leaves room above the 64 clients of the larger run.
    settings.limits.connections = 128;
    HttpServer server(settings, SystemClock::shared());
    server.route("POST", "/v1/bench", [](const HttpRequest& request, const HttpResponder& responder) {
        if (request.body.size() != requestBody().size())
            responder.reply(HttpReply::error(400, QStringLiteral("short")));
        else
            responder.reply(benchReply());
    });
    const quint16 port = server.listen();
    for (auto _ : state)
        report(state, quillmar::bench::runRequestClients(port, requestBytes(), kRequests, static_cast<int>(state.range(0))));
}

// The same bytes with no HTTP: read the request's length, write the reply, close.
void BM_BareSocket(benchmark::State& state)
{
    const QByteArray reply = benchReply().serialize();
    // Headers and body together, since this server doesn't parse and knows the end of a request
    // only by its length.
    const qsizetype expected = requestBytes().size();
    QTcpServer server;
    server.setMaxPendingConnections(128);
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            // TCP may deliver a request in pieces over several readyRead signals, so each
            // connection keeps its own running count, which lives as long as the lambda holding
            // it.
            auto received = std::make_shared<qsizetype>(0);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, received, expected, &reply] {
                *received += socket->readAll().size();
                if (*received >= expected) {
                    socket->write(reply);
                    // Closes only after the pending reply bytes have been written; the
                    // disconnected signal then frees the socket.
                    socket->disconnectFromHost();
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    for (auto _ : state)
        report(state, quillmar::bench::runRequestClients(server.serverPort(), requestBytes(), kRequests, static_cast<int>(state.range(0))));
}

// Arg is the number of clients at once, and the single iteration is a whole batch of kRequests.
BENCHMARK(BM_BareSocket)->Arg(1)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HttpCore)->Arg(1)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
