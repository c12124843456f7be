// Throughput of the egress tunnel against direct loopback connections, in the same run.
//
//   single: 512 MiB from an upstream to its client through one `EgressTunnel`, and the same
//   over one direct loopback connection.
//   sixteen: 16 tunnels carrying 32 MiB each at once, and 16 direct connections likewise.
//
//   The tunnels run on a thread of their own (as on the proxy's), both endpoints of every
//   transfer on the benchmark's thread. Run on exactly two CPUs (`taskset -c 8,9`), the
//   benchmark's thread keeps to the first and the tunnels' thread to the second, so the direct
//   transfers run on the CPU the endpoints through the tunnels run on: left to the scheduler,
//   the two threads share one core in some runs and not in others, which moves the ratio
//   between two figures. Timed from the clients' connects until every client has received its
//   last byte, three rounds of the two in turn. Counters: MiB per second
//   through the tunnels and directly in the median round, and the median of the rounds'
//   ratios with its target: one tunnel at least 0.5 of the direct throughput, sixteen at
//   least 0.6.

#include "adapters/Egress/EgressTunnel.h"

#include "models/Foundation/Clock.h"

#include "LoopbackTransfer.h"
#include "QuietBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <vector>

namespace {

using quillmar::SystemClock;
using quillmar::egressproxy::EgressTunnel;

constexpr qint64 kMiB = 1 << 20;

// The proxy's side: accepts a client, connects its upstream and joins the two.
class TunnelHost : public QObject {
public:
    explicit TunnelHost(quint16 upstreamPort) : m_upstreamPort(upstreamPort) {}

    quint16 listen()
    {
        m_listener = new QTcpServer(this);
        m_listener->listen(QHostAddress::LocalHost, 0);
        QObject::connect(m_listener, &QTcpServer::newConnection, this, [this] { accept(); });
        return m_listener->serverPort();
    }

private:
    struct Pending {
        std::unique_ptr<QTcpSocket> client;
        std::unique_ptr<QTcpSocket> upstream;
    };

    void accept()
    {
        while (QTcpSocket* accepted = m_listener->nextPendingConnection()) {
            accepted->setParent(nullptr);
            auto pending = std::make_shared<Pending>();
            pending->client.reset(accepted);
            pending->upstream = std::make_unique<QTcpSocket>();
            QTcpSocket* upstream = pending->upstream.get();
            QObject::connect(upstream, &QTcpSocket::connected, this, [this, pending] {
                auto* tunnel = new EgressTunnel(std::move(pending->client), std::move(pending->upstream),
                                                SystemClock::shared(), nullptr, this);
                QObject::connect(tunnel, &EgressTunnel::closed, tunnel, &QObject::deleteLater);
                tunnel->start();
            });
            upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
        }
    }

    quint16 m_upstreamPort;
    QTcpServer* m_listener = nullptr;
};

// Seconds until `connections` clients of `port` have each received `bytesEach`; negative
// when they did not within 30 seconds.
double transfer(quint16 port, int connections, qint64 bytesEach)
{
    return quillmar::bench::timedTransfer(port, connections, bytesEach, {}, 30'000);
}

constexpr int kRounds = 3;

// The two CPUs this process may run on, or none when it may run on one or more than two.
std::vector<int> twoAllowedCpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            cpus.push_back(cpu);
    if (cpus.size() != 2)
        cpus.clear();
    return cpus;
}

// Keeps the calling thread to `cpu`; returns the CPUs it was allowed before.
cpu_set_t keepCallingThreadTo(int cpu)
{
    cpu_set_t before;
    CPU_ZERO(&before);
    ::pthread_getaffinity_np(::pthread_self(), sizeof before, &before);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    ::pthread_setaffinity_np(::pthread_self(), sizeof one, &one);
    return before;
}

void compare(benchmark::State& state, int connections, qint64 bytesEach, double target)
{
    quillmar::bench::ByteUpstream upstream(bytesEach);
    QThread thread;
    thread.setObjectName(QStringLiteral("egress tunnels"));
    auto* host = new TunnelHost(upstream.port());
    host->moveToThread(&thread);
    thread.start();
    const std::vector<int> cpus = twoAllowedCpus();
    std::optional<cpu_set_t> benchmarkCpus;
    if (!cpus.empty()) {
        benchmarkCpus = keepCallingThreadTo(cpus[0]);
        QMetaObject::invokeMethod(host, [cpu = cpus[1]] { (void)keepCallingThreadTo(cpu); },
                                  Qt::BlockingQueuedConnection);
    }
    quint16 proxyPort = 0;
    QMetaObject::invokeMethod(host, [&] { proxyPort = host->listen(); }, Qt::BlockingQueuedConnection);

    // Each round: {ratio, tunnel seconds, direct seconds}.
    std::vector<std::array<double, 3>> rounds;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double direct = transfer(upstream.port(), connections, bytesEach);
            const double tunnel = transfer(proxyPort, connections, bytesEach);
            rounds.push_back({tunnel > 0 ? direct / tunnel : 0, tunnel, direct});
        }
    }
    QMetaObject::invokeMethod(host, [host] { delete host; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    if (benchmarkCpus)
        ::pthread_setaffinity_np(::pthread_self(), sizeof *benchmarkCpus, &*benchmarkCpus);

    const double mib = double(connections) * double(bytesEach) / double(kMiB);
    const bool finished = std::all_of(rounds.begin(), rounds.end(),
                                      [](const std::array<double, 3>& round) { return round[1] > 0 && round[2] > 0; });
    if (rounds.empty() || !finished) {
        state.SkipWithError("a transfer did not finish within 30 seconds");
        return;
    }
    std::sort(rounds.begin(), rounds.end());
    const std::array<double, 3>& median = rounds[rounds.size() / 2];
    state.counters["tunnel_MiB_per_s"] = mib / median[1];
    state.counters["direct_MiB_per_s"] = mib / median[2];
    state.counters["tunnel_over_direct"] = median[0];
    state.counters["target_min"] = target;
}

void single(benchmark::State& state)
{
    compare(state, 1, 512 * kMiB, 0.5);
}

void sixteen(benchmark::State& state)
{
    compare(state, 16, 32 * kMiB, 0.6);
}

BENCHMARK(single)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sixteen)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return runQuietBenchmarks(argc, argv);
}
