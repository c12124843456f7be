// 10 000 prompt frames sent through a worker's handle to the worker reading its session's
// event stream, against the same "data: " lines written on a bare HTTP core stream; compare
// the frames per second of the two. Both readers wait until every line has arrived.
#include "adapters/Ingest/ExternalRuntimeGateway.h"

#include "QuillmarCore/Http/HttpServer.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

using namespace quillmar;
using namespace quillmar::ingest;

namespace {

// Shared by the writing and the counting side: both benchmarks write exactly this many frames and
// readStream waits for this many, so changing it keeps the two in step.
constexpr int kFrames = 10'000;
const QString kStreamBenchToken = QStringLiteral("bench-stream-token");
const QString kPromptText = QStringLiteral("Summarise the failing tests and propose a fix for each of them.");

// Connects, sends `request`, then counts "data: " lines until `expected` are in; the seconds
// from `produce` being called (once the head is in) to the last line.
double readStream(quint16 port, const QByteArray& request, const std::function<void()>& produce)
{
    QTcpSocket client;
    QByteArray pending;
    bool headSeen = false;
    int lines = 0;
    QElapsedTimer elapsed;
    QEventLoop loop;
    // The slots capture locals by reference, which holds because loop.exec() below keeps this
    // frame alive while they run.
    QObject::connect(&client, &QTcpSocket::connected, &client, [&] { client.write(request); });
    QObject::connect(&client, &QTcpSocket::readyRead, &client, [&] {
        pending += client.readAll();
        if (!headSeen) {
            // The head may arrive split over several reads, so nothing is counted or produced
            // until its blank line is in.
            const qsizetype end = pending.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Only the head and its four closing bytes go; event bytes that came in the same read
            // stay and are counted below.
            pending.remove(0, end + 4);
            headSeen = true;
            // The clock starts before produce, so the time spent making and writing the frames is
            // part of the result, while connecting and the request are not.
            elapsed.start();
            produce();
        }
        qsizetype at = 0;
        while (true) {
            // An event ends at a blank line, and an unfinished one waits for the next read. With
            // "data: a\n\ndata: b" pending, end is 7, one line is counted, at becomes 9, and
            // "data: b" stays.
            const qsizetype end = pending.indexOf("\n\n", at);
            if (end < 0)
                break;
            // Events that start otherwise are consumed without being counted.
            if (pending.sliced(at).startsWith("data: "))
                ++lines;
            at = end + 2;
        }
        // Removed once per read, not once per event, so the rest of the buffer is moved only once.
        pending.remove(0, at);
        if (lines >= kFrames)
            loop.quit();
    });
    // Without this, a stream closed before the last line would leave the loop running with nothing
    // to quit it.
    QObject::connect(&client, &QTcpSocket::disconnected, &loop, &QEventLoop::quit);
    client.connectToHost(QHostAddress::LocalHost, port);
    loop.exec();
    return static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
}

void report(benchmark::State& state, double seconds)
{
    // The benchmarks are registered with manual time, so this is the time they report; 0.25 s
    // gives 40000 frames per second.
    state.SetIterationTime(seconds);
    state.counters["frames_per_s"] = kFrames / seconds;
}

void BM_IngestEventStream(benchmark::State& state)
{
    const auto gateway = ExternalRuntimeGateway::create(kStreamBenchToken, std::chrono::seconds(300),
                                                        SystemClock::shared());
    gateway->start(std::nullopt, ExternalRuntimeGateway::BindHost::loopback());
    std::shared_ptr<ExternalWorkerHandle> handle;
    // Set before adoptWorker, since this callback is the only place the handle comes from.
    gateway->setOnRuntimeRegistered([&](std::shared_ptr<ExternalWorkerHandle> made, const QString&) { handle = made; });
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("com.example.bench");
    manifest.name = QStringLiteral("Bench runtime");
    manifest.provider = AgentProvider::external;
    const auto adopted = gateway->adoptWorker(QStringLiteral("bench"), manifest, [](const IngestServerFrame&) {});
    // Throws if the adoption gave any other outcome, so no run is timed without a session.
    const auto& receipt = std::get<ExternalRuntimeGateway::AdoptedSession>(adopted);
    // The session token ties this stream to the worker whose handle sends the prompts.
    const QByteArray request = "GET /v1/ingest/stream?session=" + receipt.sessionToken.toUtf8()
                               + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kStreamBenchToken.toUtf8()
                               + "\r\n\r\n";
    for (auto _ : state) {
        report(state, readStream(*gateway->port(), request, [&] {
                   // Runs inside the reader's slot: every prompt is started, none awaited, before
                   // that slot looks for its first line.
                   for (int i = 0; i < kFrames; ++i)
                       auto task = handle->sendPrompt(kPromptText);
               }));
    }
}

// The core alone: a streamed reply writing the same event lines.
void BM_CoreBareStream(benchmark::State& state)
{
    http::HttpServerSettings settings;
    settings.token = http::HttpTokenCheck{kStreamBenchToken.toUtf8()};
    http::HttpServer server(settings, SystemClock::shared());
    const WorkerID worker = WorkerID::random();
    http::HttpStream stream;
    server.route(
        "GET", "/v1/ingest/stream",
        [&](const http::HttpRequest&, const http::HttpResponder& responder) {
            // Kept outside the handler so that produce can write to it; produce runs only once the
            // client has the reply's head, by which time this is set.
            stream = responder.stream(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
        },
        http::HttpRouteOptions{.anyQuery = true});
    const quint16 port = server.listen();
    const QByteArray request = "GET /v1/ingest/stream?session=s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
                               + kStreamBenchToken.toUtf8() + "\r\n\r\n";
    for (auto _ : state) {
        // Each frame is encoded inside the timed span, not prepared beforehand.
        report(state, readStream(port, request, [&] {
                   for (int i = 0; i < kFrames; ++i)
                       stream.write("data: " + IngestServerFrame::encode(IngestServerFrame{
                                                   IngestServerFrame::Prompt{worker, kPromptText}}) + "\n\n");
               }));
        stream.end();
    }
}

// One iteration is one full run of kFrames over a new connection.
BENCHMARK(BM_CoreBareStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IngestEventStream)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Must exist before the benchmarks run, as their sockets and event loops depend on it.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
