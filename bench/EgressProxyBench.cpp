// The egress proxy against direct loopback connections, in the same run.
//
//   single: 512 MiB from an upstream to its client through one CONNECT tunnel of the proxy,
//   and the same over one direct loopback connection.
//   sixteen: 16 CONNECT tunnels carrying 32 MiB each at once, and 16 direct connections.
//   setup: 2,000 connections one after the other, each a CONNECT to an IP-literal host (the
//   request judged, the token looked up, the upstream connected, the 200 read) and then 1 KiB
//   echoed through the tunnel; beside them 2,000 direct connects with the same echo.
//
//   The proxy runs on its own thread as in the application, the upstreams and clients on the
//   benchmark's (the echo server of the set-ups on a thread of its own, the clients blocking).
//   Counters: MiB per second through the proxy and directly and their ratio (target: at least
//   0.5); the median set-up with its echo through the proxy and directly, in microseconds, and
//   their ratio (target: at most 3).

#include "adapters/Egress/EgressProxy.h"
#include "adapters/Egress/EgressResolver.h"

#include "BenchTiming.h"
#include "LoopbackTransfer.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using quillmar::egressproxy::EgressProxy;
using quillmar::egressproxy::EgressResolver;

constexpr qint64 kMiB = 1 << 20;
const QString kBenchToken = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");

class LoopbackResolver final : public EgressResolver {
public:
    QStringList resolve(const QString&) override { return {QStringLiteral("127.0.0.1")}; }
};

QByteArray connectHead(const QByteArray& target)
{
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\nProxy-Authorization: Basic "
           + QByteArray("quillmar:" + kBenchToken.toUtf8()).toBase64() + "\r\n\r\n";
}

const qsizetype kEstablishedBytes = qsizetype(sizeof("HTTP/1.1 200 Connection Established\r\n\r\n") - 1);

std::unique_ptr<EgressProxy> startedProxy(QList<int> ports)
{
    EgressProxy::Options options;
    options.resolver = std::make_shared<LoopbackResolver>();
    auto proxy = std::make_unique<EgressProxy>(options);
    proxy->start(QStringLiteral("127.0.0.1"));
    proxy->registerToken(kBenchToken, {QStringLiteral("bench"), std::nullopt, std::move(ports)});
    return proxy;
}

// Seconds until `connections` clients of `port` have each received `bytesEach` (after the
// acknowledgement when `head` is given); negative when they did not within 60 seconds.
double transfer(quint16 port, int connections, qint64 bytesEach, const QByteArray& head)
{
    const qint64 expected = bytesEach + (head.isEmpty() ? 0 : kEstablishedBytes);
    return quillmar::bench::timedTransfer(port, connections, expected, head, 60'000);
}

void compare(benchmark::State& state, int connections, qint64 bytesEach)
{
    quillmar::bench::ByteUpstream upstream(bytesEach);
    const std::unique_ptr<EgressProxy> proxy = startedProxy({upstream.port()});
    const QByteArray head = connectHead("bulk.test:" + QByteArray::number(upstream.port()));
    double proxySeconds = 0;
    double directSeconds = 0;
    for (auto _ : state) {
        directSeconds = transfer(upstream.port(), connections, bytesEach, {});
        proxySeconds = transfer(*proxy->port(), connections, bytesEach, head);
    }
    if (proxySeconds <= 0 || directSeconds <= 0) {
        state.SkipWithError("a transfer did not finish within 60 seconds");
        return;
    }
    const double mib = double(connections) * double(bytesEach) / double(kMiB);
    state.counters["proxy_MiB_per_s"] = mib / proxySeconds;
    state.counters["direct_MiB_per_s"] = mib / directSeconds;
    state.counters["proxy_over_direct"] = directSeconds / proxySeconds;
}

void single(benchmark::State& state)
{
    compare(state, 1, 512 * kMiB);
}

void sixteen(benchmark::State& state)
{
    compare(state, 16, 32 * kMiB);
}

// Echoes whatever each connection sends, on a thread of its own.
class EchoHost : public QObject {
public:
    quint16 listen()
    {
        m_listener = new QTcpServer(this);
        m_listener->listen(QHostAddress::LocalHost, 0);
        QObject::connect(m_listener, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* peer = m_listener->nextPendingConnection()) {
                QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer] { peer->write(peer->readAll()); });
                QObject::connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
            }
        });
        return m_listener->serverPort();
    }

private:
    QTcpServer* m_listener = nullptr;
};

// Microseconds of one connect, optional CONNECT exchange and 1 KiB echo; negative on failure.
double echoOnce(quint16 port, const QByteArray& head, const QByteArray& payload)
{
    const auto start = quillmar::bench::SteadyClock::now();
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return -1;
    if (!head.isEmpty()) {
        socket.write(head);
        QByteArray reply;
        while (reply.size() < kEstablishedBytes) {
            if (!socket.waitForReadyRead(5000))
                return -1;
            reply += socket.readAll();
        }
    }
    socket.write(payload);
    qint64 echoed = 0;
    while (echoed < payload.size()) {
        if (!socket.waitForReadyRead(5000))
            return -1;
        echoed += socket.readAll().size();
    }
    const double micros = quillmar::bench::millisecondsSince(start) * 1000.0;
    socket.abort();
    return micros;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void setup(benchmark::State& state)
{
    QThread echoThread;
    auto* echo = new EchoHost;
    echo->moveToThread(&echoThread);
    echoThread.start();
    quint16 echoPort = 0;
    QMetaObject::invokeMethod(echo, [&] { echoPort = echo->listen(); }, Qt::BlockingQueuedConnection);
    const std::unique_ptr<EgressProxy> proxy = startedProxy({echoPort});
    const QByteArray head = connectHead("127.0.0.1:" + QByteArray::number(echoPort));
    const QByteArray payload(1024, 'e');

    constexpr int kRounds = 2000;
    std::vector<double> direct;
    std::vector<double> proxied;
    int failures = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRounds; ++i) {
            const double d = echoOnce(echoPort, {}, payload);
            const double p = echoOnce(*proxy->port(), head, payload);
            if (d < 0 || p < 0) {
                ++failures;
                continue;
            }
            direct.push_back(d);
            proxied.push_back(p);
        }
    }
    QMetaObject::invokeMethod(echo, [echo] { delete echo; }, Qt::BlockingQueuedConnection);
    echoThread.quit();
    echoThread.wait();
    state.counters["proxy_median_us"] = median(proxied);
    state.counters["direct_median_us"] = median(direct);
    state.counters["proxy_over_direct"] = median(proxied) / std::max(1.0, median(direct));
    state.counters["failures"] = failures;
}

BENCHMARK(single)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sixteen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(setup)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
