// 10 000 posts of a batch of ten event frames (about 1 KiB) to the ingest gateway's frames
// route, one client at a time and 64 at once, against the HTTP core answering the same bytes
// on a plain route with the same ack; compare the requests per second of the two (target with
// one client: the gateway at least 0.6 of the core). The two run by turns in one benchmark,
// which counts both figures, the median of the rounds' ratios and the target. The worker's
// events are read off its stream every millisecond, as the runtime's event pump would.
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

#include <algorithm>
#include <memory>
#include <vector>

using namespace quillmar;
using namespace quillmar::ingest;

namespace {

constexpr int kRequests = 10'000;
constexpr int kRounds = 3;
constexpr double kTarget = 0.6;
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

// The gateway with a registered worker whose events are read as they come.
struct BenchGateway {
    std::shared_ptr<ExternalRuntimeGateway> gateway;
    std::shared_ptr<qint64> read;
    std::shared_ptr<adapters::WorkerEventStream> events;
    std::unique_ptr<QTimer> reader;
    quint16 port = 0;
    QByteArray request;
};

std::unique_ptr<BenchGateway> startGateway()
{
    auto bench = std::make_unique<BenchGateway>();
    BenchGateway& self = *bench;
    self.gateway = ExternalRuntimeGateway::create(kBenchToken, std::chrono::seconds(300), SystemClock::shared());
    self.read = std::make_shared<qint64>(0);
    self.gateway->setOnRuntimeRegistered(
        [&self](std::shared_ptr<ExternalWorkerHandle> handle, const QString&) { self.events = handle->events(); });
    self.reader = std::make_unique<QTimer>();
    self.reader->setInterval(1);
    QObject::connect(self.reader.get(), &QTimer::timeout, self.reader.get(), [&self] {
        if (self.events)
            auto task = takeWaiting(self.events, self.read);
    });
    self.reader->start();
    const quint16 port = self.gateway->start(std::nullopt, ExternalRuntimeGateway::BindHost::loopback());
    self.port = port;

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

    self.request = requestFor("/v1/ingest/frames?session=" + session, batchFor(worker));
    return bench;
}

// The core alone: the same request to a plain route (the same token check and body limit)
// that answers with the same ack at once.
struct BenchCore {
    std::unique_ptr<http::HttpServer> server;
    quint16 port = 0;
    QByteArray request;
};

std::unique_ptr<BenchCore> startCore()
{
    auto bench = std::make_unique<BenchCore>();
    http::HttpServerSettings settings;
    settings.token = http::HttpTokenCheck{kBenchToken.toUtf8()};
    settings.limits.connections = 256;
    bench->server = std::make_unique<http::HttpServer>(settings, SystemClock::shared());
    const QByteArray ack = IngestServerFrame::encode(IngestServerFrame{IngestServerFrame::Ack{10}});
    bench->server->route(
        "POST", "/v1/ingest/frames",
        [ack](const http::HttpRequest&, const http::HttpResponder& responder) {
            responder.reply(http::HttpReply{200, {{"Content-Type", "application/json"}}, ack, QByteArray("OK")});
        },
        http::HttpRouteOptions{.bodyBytes = ExternalRuntimeGateway::kMaximumBodyBytes, .anyQuery = true});
    bench->port = bench->server->listen();
    bench->request = requestFor("/v1/ingest/frames?session=s", batchFor(WorkerID::random()));
    return bench;
}

void BM_IngestGatewayAgainstCore(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    const std::unique_ptr<BenchCore> core = startCore();
    const std::unique_ptr<BenchGateway> gateway = startGateway();
    double coreSeconds = 0;
    double gatewaySeconds = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double bound = quillmar::bench::runRequestClients(core->port, core->request, kRequests, clients);
            const double frames = quillmar::bench::runRequestClients(gateway->port, gateway->request, kRequests, clients);
            coreSeconds += bound;
            gatewaySeconds += frames;
            ratios.push_back(bound / frames);
        }
        state.SetIterationTime(coreSeconds + gatewaySeconds);
    }
    if (*gateway->read == 0) {
        state.SkipWithError("no event was delivered");
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["body_bytes"] = static_cast<double>(gateway->request.size() - gateway->request.indexOf("\r\n\r\n") - 4);
    state.counters["core_requests_per_s"] = kRequests * double(ratios.size()) / coreSeconds;
    state.counters["gateway_requests_per_s"] = kRequests * double(ratios.size()) / gatewaySeconds;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    if (clients == 1)
        state.counters["target"] = kTarget;
}

BENCHMARK(BM_IngestGatewayAgainstCore)->Arg(1)->Arg(64)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
