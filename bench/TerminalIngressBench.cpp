// The terminal-signal endpoint and the tap against the plainest work of the same kind:
//   - 10 000 accepted posts of a small notification over loopback, one client at a time and
//     32 at once, through the endpoint (token, decoding, cleaning, resolving, delivering)
//     against the HTTP core's bare route answering {"ok":true} to the same bytes (as in
//     HttpCoreBench): at least 0.8 of its rate;
//   - 64 MiB of terminal output with an OSC 9 sequence every 4 KiB through the tap's scanner
//     against a memchr scan for ESC over the same bytes: at least 0.5 of its rate
//     (BM_TapOverMemchr prints the ratio, the two measured in turn).
// Run from a Release build, under scripts/with-keyring (the endpoint keeps its token there):
//   scripts/with-keyring build/bench/quillmar_terminalingressbench

#include "adapters/Terminal/TerminalSignalIngressServer.h"
#include "adapters/Terminal/TerminalSignalTap.h"
#include "QuillmarCore/Http/HttpServer.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace quillmar;
using namespace quillmar::terminal;

namespace {

constexpr int kRequests = 10'000;
constexpr qsizetype kOutputBytes = 64 << 20;
constexpr qsizetype kSequenceEvery = 4 << 10;
const WorkerID kWorker = *WorkerID::fromString(u"6F1C2A3B-4D5E-4F60-8172-93A4B5C6D7E8");

QByteArray requestBytes(const QByteArray& token)
{
    const QByteArray body = R"({"kind":"notify","title":"Build finished","body":"all 412 tests passed"})";
    return "POST /terminal-signal HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token
        + "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Runs `total` exchanges with `concurrency` clients at once; each connects, sends, reads
// until the server closes, and starts again. Counts the replies that were "200".
double runClients(quint16 port, const QByteArray& request, int total, int concurrency, int& accepted)
{
    QEventLoop loop;
    int started = 0;
    int finished = 0;
    accepted = 0;
    std::function<void()> launch = [&] {
        if (started >= total)
            return;
        ++started;
        auto* socket = new QTcpSocket;
        auto received = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::connected, socket, [socket, &request] { socket->write(request); });
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, received] { *received += socket->readAll(); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [&, socket, received] {
            ++finished;
            if (received->startsWith("HTTP/1.1 200"))
                ++accepted;
            socket->deleteLater();
            if (finished == total)
                loop.quit();
            else
                launch();
        });
        socket->connectToHost(QHostAddress::LocalHost, port);
    };
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < concurrency; ++i)
        launch();
    loop.exec();
    return static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
}

void report(benchmark::State& state, double seconds, int accepted)
{
    state.SetIterationTime(seconds);
    state.counters["posts_per_s"] = kRequests / seconds;
    if (accepted != kRequests)
        state.SkipWithError("not every post was accepted");
}

void BM_CoreBareRoute(benchmark::State& state)
{
    const QByteArray token(43, 'T');
    http::HttpServerSettings settings;
    settings.token = http::HttpTokenCheck{token};
    settings.limits.connections = 64;
    http::HttpServer server(settings, SystemClock::shared());
    server.route("POST", "/terminal-signal",
                 [](const http::HttpRequest&, const http::HttpResponder& responder) { responder.reply(http::HttpReply::ok()); });
    const quint16 port = server.listen();
    const QByteArray request = requestBytes(token);
    for (auto _ : state) {
        int accepted = 0;
        const double seconds = runClients(port, request, kRequests, static_cast<int>(state.range(0)), accepted);
        report(state, seconds, accepted);
    }
}

QCoro::Task<void> deliverNothing(TerminalSignal)
{
    co_return;
}

QCoro::Task<std::optional<WorkerID>> resolveAlways(std::optional<WorkerID>, QString)
{
    co_return kWorker;
}

void BM_SignalIngress(benchmark::State& state)
{
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(QStringLiteral("defaults.ini")));
    TerminalSignalIngressServer::Options options;
    options.candidatePorts = {0};
    options.keychainService = QStringLiteral("com.quillmar.bench.signal-ingress");
    TerminalSignalIngressServer server(&deliverNothing, &resolveAlways, defaults, SystemClock::shared(), options);
    const auto port = tests::runWithin(server.start(), std::chrono::seconds(20));
    const auto token = tests::runWithin(server.storedToken(), std::chrono::seconds(20));
    if (!port || !token) {
        state.SkipWithError("the endpoint did not start (run under scripts/with-keyring)");
        return;
    }
    const QByteArray request = requestBytes(token->toUtf8());
    for (auto _ : state) {
        int accepted = 0;
        const double seconds = runClients(*port, request, kRequests, static_cast<int>(state.range(0)), accepted);
        report(state, seconds, accepted);
    }
}

const QByteArray& terminalOutput()
{
    static const QByteArray output = [] {
        const QByteArray sequence = "\x1b]9;4;1;42\x1b\\";
        QByteArray line = "src/app/main.cpp:120: compiling with -O2 -Wall -Wextra, 3 files left\r\n";
        QByteArray block;
        while (block.size() + line.size() + sequence.size() <= kSequenceEvery)
            block += line;
        block += sequence;
        block += QByteArray(kSequenceEvery - block.size(), ' ');
        QByteArray all;
        all.reserve(kOutputBytes);
        while (all.size() < kOutputBytes)
            all += block;
        return all;
    }();
    return output;
}

// One pass of the tap's scanner over the output, in the chunks a pane's reads bring.
void scanOnce(const QByteArray& output, qint64& found)
{
    TerminalSignalScanner scanner([&found](TerminalSignal::Kind) { ++found; });
    for (qsizetype at = 0; at < output.size(); at += kSequenceEvery)
        scanner.feed(QByteArrayView(output).sliced(at, kSequenceEvery));
}

// One pass of memchr for ESC over the same chunks.
void memchrOnce(const QByteArray& output, qint64& found)
{
    for (qsizetype at = 0; at < output.size(); at += kSequenceEvery) {
        const char* from = output.constData() + at;
        const char* const end = from + kSequenceEvery;
        while (const void* escape = std::memchr(from, 0x1b, static_cast<size_t>(end - from))) {
            ++found;
            from = static_cast<const char*>(escape) + 1;
        }
    }
}

void BM_TapScanner(benchmark::State& state)
{
    const QByteArray& output = terminalOutput();
    qint64 found = 0;
    for (auto _ : state)
        scanOnce(output, found);
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(state.iterations() * output.size());
}

void BM_MemchrEscape(benchmark::State& state)
{
    const QByteArray& output = terminalOutput();
    qint64 found = 0;
    for (auto _ : state)
        memchrOnce(output, found);
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(state.iterations() * output.size());
}

// The two in turn, 30 passes each, so that both meet the same load: the tap's rate over
// memchr's, from the median pass of each. Target: at least 0.5.
void BM_TapOverMemchr(benchmark::State& state)
{
    const QByteArray& output = terminalOutput();
    constexpr int kPasses = 30;
    qint64 found = 0;
    double ratio = 0;
    for (auto _ : state) {
        std::vector<double> tap;
        std::vector<double> bound;
        for (int pass = 0; pass < kPasses; ++pass) {
            QElapsedTimer timer;
            timer.start();
            memchrOnce(output, found);
            bound.push_back(double(timer.nsecsElapsed()));
            timer.restart();
            scanOnce(output, found);
            tap.push_back(double(timer.nsecsElapsed()));
        }
        std::sort(tap.begin(), tap.end());
        std::sort(bound.begin(), bound.end());
        ratio = bound[kPasses / 2] / tap[kPasses / 2];
    }
    benchmark::DoNotOptimize(found);
    state.counters["tap_over_memchr"] = ratio;
    state.counters["target_min"] = 0.5;
}

BENCHMARK(BM_CoreBareRoute)->Arg(1)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignalIngress)->Arg(1)->Arg(32)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemchrEscape)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapScanner)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TapOverMemchr)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
