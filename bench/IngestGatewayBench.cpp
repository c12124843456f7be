// 10 000 posts of a batch of ten event frames (about 1 KiB) to the ingest gateway's frames
// route, one client at a time and 64 at once, against the HTTP core answering the same bytes
// on a plain route with the same ack; compare the requests per second of the two. The
// worker's events are read off its stream every millisecond, as the runtime's event pump would.
#include "adapters/Framework/WorkerEventStream.h"
#include "adapters/Ingest/ExternalRuntimeGateway.h"

#include "QuillmarCore/Http/HttpServer.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Clock.h"

#include "RequestClients.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace quillmar;
using namespace quillmar::ingest;

namespace {

constexpr int kRequests = 10'000;
const QString kBenchToken = QStringLiteral("bench-gateway-token");

QByteArray batchFor(const WorkerID& worker)
{
    QList<QByteArray> frames;
    for (int i = 0; i < 10; ++i) {
        const IngestClientFrame frame{IngestClientFrame::Event{
            worker, IngestEventBody{WorkerEventKind::progress(0.1 * i), std::nullopt, QStringLiteral("ok")}}};
        frames.append(encodeJson(frame));
    }
    return "[" + frames.join(',') + "]";
}

QByteArray requestFor(const QByteArray& target, const QByteArray& body)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kBenchToken.toUtf8()
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void report(benchmark::State& state, double seconds)
{
    state.SetIterationTime(seconds);
    state.counters["requests_per_s"] = kRequests / seconds;
}

// Reads what the stream holds without waiting on it: every read is ready at once, so the
// task ends before it returns.
QCoro::Task<> takeWaiting(std::shared_ptr<adapters::WorkerEventStream> stream, std::shared_ptr<qint64> read)
{
    while (stream->waiting() > 0) {
        if (!co_await stream->next())
            break;
        ++*read;
    }
}

void BM_IngestGatewayFrames(benchmark::State& state)
{
    const auto gateway = ExternalRuntimeGateway::create(kBenchToken, std::chrono::seconds(300), SystemClock::shared());
    const auto read = std::make_shared<qint64>(0);
    std::shared_ptr<adapters::WorkerEventStream> events;
    gateway->setOnRuntimeRegistered(
        [&](std::shared_ptr<ExternalWorkerHandle> handle, const QString&) { events = handle->events(); });
    QTimer reader;
    reader.setInterval(1);
    QObject::connect(&reader, &QTimer::timeout, &reader, [&] {
        if (events)
            auto task = takeWaiting(events, read);
    });
    reader.start();
    const quint16 port = gateway->start(std::nullopt, ExternalRuntimeGateway::BindHost::loopback());

    // Registered with the same client code, so the session is the gateway's own.
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("com.example.bench");
    manifest.name = QStringLiteral("Bench runtime");
    manifest.provider = AgentProvider::external;
    const QByteArray registration = encodeJson(IngestClientFrame{IngestClientFrame::Register{QStringLiteral("bench"), manifest}});
    QTcpSocket client;
    QByteArray answer;
    QObject::connect(&client, &QTcpSocket::readyRead, &client, [&] { answer += client.readAll(); });
    client.connectToHost(QHostAddress::LocalHost, port);
    client.waitForConnected();
    client.write(requestFor("/v1/ingest/register", registration));
    while (client.state() == QAbstractSocket::ConnectedState)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    const QJsonObject registered = parseJson(answer.sliced(answer.indexOf("\r\n\r\n") + 4)).toObject();
    const WorkerID worker = *WorkerID::fromString(registered.value(QStringLiteral("workerID")).toString());
    const QByteArray session = registered.value(QStringLiteral("sessionToken")).toString().toUtf8();

    const QByteArray request = requestFor("/v1/ingest/frames?session=" + session, batchFor(worker));
    state.counters["body_bytes"] = static_cast<double>(batchFor(worker).size());
    for (auto _ : state)
        report(state, quillmar::bench::runRequestClients(port, request, kRequests, static_cast<int>(state.range(0))));
    if (*read == 0)
        state.SkipWithError("no event was delivered");
}

// The core alone: the same request to a plain route (the same token check and body limit)
// that answers with the same ack at once.
void BM_CorePlainRoute(benchmark::State& state)
{
    http::HttpServerSettings settings;
    settings.token = http::HttpTokenCheck{kBenchToken.toUtf8()};
    settings.limits.connections = 256;
    http::HttpServer server(settings, SystemClock::shared());
    const QByteArray ack = IngestServerFrame::encode(IngestServerFrame{IngestServerFrame::Ack{10}});
    server.route(
        "POST", "/v1/ingest/frames",
        [&ack](const http::HttpRequest&, const http::HttpResponder& responder) {
            responder.reply(http::HttpReply{200, {{"Content-Type", "application/json"}}, ack, QByteArray("OK")});
        },
        http::HttpRouteOptions{.bodyBytes = ExternalRuntimeGateway::kMaximumBodyBytes, .anyQuery = true});
    const quint16 port = server.listen();
    const QByteArray request = requestFor("/v1/ingest/frames?session=s", batchFor(WorkerID::random()));
    for (auto _ : state)
        report(state, quillmar::bench::runRequestClients(port, request, kRequests, static_cast<int>(state.range(0))));
}

BENCHMARK(BM_CorePlainRoute)->Arg(1)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestGatewayFrames)->Arg(1)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
