// The Corrandel link against its bare transport. A `ping` through `CorrandelClient::send`
// (its exchange thread, the time-out on every call, the reply decoded) against the bare
// exchange on the same fake server (connect, write, read one line, close, on this thread):
// the median should stay within 1.4 times (clientOverBare prints the ratio, the two measured
// in turn). 100,000 pane events through
// `CorrandelEventStream` (socket, reader thread, two streams) against the same bytes cut by
// the line buffer and decoded by `CorrandelEvent::parse` on one thread with no socket: at
// least 0.7 of its rate. The line buffer's cut alone is listed too.
//
//   quillmar_corrandelclientbench --benchmark_repetitions=5

#include "QuietBenchmarkMain.h"
#include "TaskWait.h"

#include "adapters/Corrandel/CorrandelClient.h"
#include "adapters/Corrandel/CorrandelEvent.h"
#include "adapters/Corrandel/CorrandelEventStream.h"
#include "adapters/Corrandel/CorrandelSocket.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"

#include "models/Coding/NDJSONLineBuffer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quillmar;
using namespace quillmar::corrandel;
using quillmar::corrandel::tests::FakeCorrandelServer;

namespace {

constexpr int kPings = 2000;
constexpr int kEvents = 100000;

const QByteArray kPing = R"({"id":"quillmar:bench","method":"ping","params":{}})" "\n";

// The fake server's session under a configuration folder of the benchmark's own.
struct Server {
    struct ScopedConfig {
        explicit ScopedConfig(const QString& path) { qputenv("XDG_CONFIG_HOME", path.toUtf8()); }
    };
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/qcb-XXXXXX")};
    ScopedConfig config{folder.path()};
    FakeCorrandelServer server{folder.path() + QStringLiteral("/corrandel/sessions/bench/corrandel.sock")};
};

Server& server()
{
    static Server instance;
    if (!instance.server.isListening())
        throw std::runtime_error("the fake server did not listen");
    return instance;
}

// The whole measured loop in one coroutine on this thread's event loop, as a caller awaits.
QCoro::Task<> pingLoop(benchmark::State& state, const CorrandelClient& client)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(co_await client.send(kPing));
}

void clientPing(benchmark::State& state)
{
    const CorrandelClient client(server().server.path());
    quillmar::tests::runWithin(pingLoop(state, client), std::chrono::seconds(120));
}

// One bare exchange: connect, write, read one line, close, on this thread; false when the
// connect failed.
bool bareOnce(const sockaddr_un& address)
{
    char buffer[16384];
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    ::send(fd, kPing.constData(), size_t(kPing.size()), MSG_NOSIGNAL);
    QByteArray line;
    while (!line.contains('\n')) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0)
            break;
        line.append(buffer, count);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    benchmark::DoNotOptimize(line);
    return true;
}

sockaddr_un serverAddress()
{
    const QByteArray path = server().server.path().toUtf8();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

void bareExchange(benchmark::State& state)
{
    const sockaddr_un address = serverAddress();
    for (auto _ : state) {
        if (!bareOnce(address)) {
            state.SkipWithError("connect failed");
            break;
        }
    }
}

QCoro::Task<> pings(const CorrandelClient& client, int count)
{
    for (int i = 0; i < count; ++i)
        benchmark::DoNotOptimize(co_await client.send(kPing));
}

// The two in turn, 20 blocks of 100 exchanges each, so that both meet the same load: the
// client's median block over the bare exchange's. Target: at most 1.4.
void clientOverBare(benchmark::State& state)
{
    constexpr int kBlocks = 20;
    constexpr int kBlock = 100;
    const CorrandelClient client(server().server.path());
    const sockaddr_un address = serverAddress();
    double ratio = 0;
    for (auto _ : state) {
        std::vector<double> bare;
        std::vector<double> sent;
        for (int block = 0; block < kBlocks; ++block) {
            QElapsedTimer timer;
            timer.start();
            for (int i = 0; i < kBlock; ++i) {
                if (!bareOnce(address)) {
                    state.SkipWithError("connect failed");
                    return;
                }
            }
            bare.push_back(double(timer.nsecsElapsed()));
            timer.restart();
            quillmar::tests::runWithin(pings(client, kBlock), std::chrono::seconds(60));
            sent.push_back(double(timer.nsecsElapsed()));
        }
        std::sort(bare.begin(), bare.end());
        std::sort(sent.begin(), sent.end());
        ratio = sent[kBlocks / 2] / bare[kBlocks / 2];
    }
    state.counters["send_over_bare"] = ratio;
    state.counters["target_max"] = 1.4;
}

QByteArray eventLines()
{
    QByteArray lines;
    for (int i = 0; i < kEvents; ++i)
        lines += R"({"event":"pane_updated","data":{"pane_id":"pane-)" + QByteArray::number(i % 500)
                 + R"(","workspace_id":"ws-quillmar"}})" "\n";
    return lines;
}

QCoro::Task<int> countEvents(async::Stream<CorrandelEvent>& events, int wanted)
{
    int count = 0;
    while (count < wanted) {
        const std::optional<CorrandelEvent> event = co_await events.next();
        if (!event)
            break;
        ++count;
    }
    co_return count;
}

void eventStream(benchmark::State& state)
{
    Server& fake = server();
    const QByteArray lines = eventLines();
    for (auto _ : state) {
        CorrandelEventStream stream(QStringLiteral("bench"));
        async::Stream<CorrandelEvent> events = stream.events();
        state.PauseTiming();
        if (!fake.server.waitForSubscriptions(1, std::chrono::seconds(10))) {
            state.SkipWithError("no subscription");
            break;
        }
        state.ResumeTiming();
        fake.server.pushEvents(lines);
        const int count = quillmar::tests::runWithin(countEvents(events, kEvents), std::chrono::seconds(60));
        if (count != kEvents)
            state.SkipWithError("events were lost");
        state.PauseTiming();
        events = {};
        stream.socket()->close();
        fake.server.waitForOpenConnections(0, std::chrono::seconds(10));
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

void lineBufferAndParse(benchmark::State& state)
{
    const QByteArray lines = eventLines();
    for (auto _ : state) {
        NDJSONLineBuffer buffer;
        int count = 0;
        for (qsizetype at = 0; at < lines.size(); at += CorrandelSocket::readChunkBytes) {
            for (const QString& line : buffer.append(QByteArrayView(lines).sliced(at, std::min<qsizetype>(CorrandelSocket::readChunkBytes, lines.size() - at))))
                count += CorrandelEvent::parse(line) ? 1 : 0;
        }
        if (count != kEvents)
            state.SkipWithError("events were lost");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

void lineBufferCutAlone(benchmark::State& state)
{
    const QByteArray lines = eventLines();
    for (auto _ : state) {
        NDJSONLineBuffer buffer;
        qsizetype count = 0;
        for (qsizetype at = 0; at < lines.size(); at += CorrandelSocket::readChunkBytes)
            count += buffer.append(QByteArrayView(lines).sliced(at, std::min<qsizetype>(CorrandelSocket::readChunkBytes, lines.size() - at))).size();
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kEvents);
}

} // namespace

BENCHMARK(clientPing)->Iterations(kPings)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareExchange)->Iterations(kPings)->Unit(benchmark::kMicrosecond);
BENCHMARK(clientOverBare)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(eventStream)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(lineBufferAndParse)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(lineBufferCutAlone)->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
