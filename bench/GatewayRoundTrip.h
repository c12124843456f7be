#pragma once
// What the approval gateways' round-trip benchmarks share: a runtime started over file stores
// in a home of the benchmark's own, a blocking loopback client that runs on a thread of its
// own while the main thread's event loop (the gateways' and the runtime's thread) goes on, the
// bound the gateways are measured against, and the figures.
//
// The bound of one request: the same bytes to a bare `HttpServer` route that answers at once
// with the gateways' allowing reply (the same token check), plus one `EventStore::append` of
// an audit event and one `EventStore::recordApprovalDecision` of a policy decision on the
// runtime's own store, timed one after the other on the main thread and added.

#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Hub/ComposeRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"

#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/Http/HttpServer.h"

#include "adapters/Gateways/HookGateway.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "BenchTiming.h"
#include "RuntimeBenchHub.h"
#include "TaskWait.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <string>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::bench {

// ---- Figures.

// The sample at `fraction` of the sorted samples (0.5 the median, 0.99 the 99th percentile).
inline double quantile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto index = static_cast<std::size_t>(double(samples.size() - 1) * fraction + 0.5);
    return samples[std::min(samples.size() - 1, index)];
}

// This process's resident size in KiB, the allocator's free memory given back first so that
// two readings differ by what is in use; -1 when it cannot be read.
inline qint64 residentKiB()
{
    ::malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// ---- The blocking loopback client.

// One connection to 127.0.0.1, blocking, every read and write bounded by a timeout.
class LoopbackConnection {
public:
    explicit LoopbackConnection(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        const timeval limit{10, 0};
        (void)::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        (void)::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const int one = 1;
        (void)::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LoopbackConnection()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    [[nodiscard]] bool isOpen() const { return m_fd >= 0; }
    [[nodiscard]] int descriptor() const { return m_fd; }

    bool send(const QByteArray& bytes) const
    {
        qsizetype sent = 0;
        while (m_fd >= 0 && sent < bytes.size()) {
            const ssize_t wrote = ::send(m_fd, bytes.constData() + sent, std::size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (wrote <= 0)
                return false;
            sent += wrote;
        }
        return m_fd >= 0;
    }

    // Reads what has arrived (blocking until something does); true once the reply's head and
    // its whole Content-Length body are in, or when the connection ended or failed.
    bool readSome()
    {
        char chunk[4096];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
            m_ended = true;
            return true;
        }
        m_received.append(chunk, got);
        return replyComplete();
    }

    // Blocks until the reply is in; its body, none when the connection ended first.
    std::optional<QByteArray> readReply()
    {
        while (!readSome()) {
        }
        return body();
    }

    [[nodiscard]] std::optional<QByteArray> body() const
    {
        if (!replyComplete())
            return std::nullopt;
        return m_received.mid(m_received.indexOf("\r\n\r\n") + 4);
    }

private:
    [[nodiscard]] bool replyComplete() const
    {
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = m_received.left(end).toLower();
        const qsizetype at = head.indexOf("\r\ncontent-length:");
        if (at < 0)
            return m_ended;
        const qsizetype lineEnd = head.indexOf("\r\n", at + 2);
        const qint64 length = head.mid(at + 17, lineEnd < 0 ? -1 : lineEnd - at - 17).trimmed().toLongLong();
        return m_received.size() - end - 4 >= length;
    }

    int m_fd = -1;
    QByteArray m_received;
    bool m_ended = false;
};

// A request with a Content-Length that matches its body, and the token header line.
inline QByteArray postRequest(const QByteArray& target, const QByteArray& body, const QByteArray& tokenLine)
{
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" + tokenLine
           + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Runs `work` on a thread of its own while the main thread's event loop runs, until it ends.
inline void runBeside(const std::function<void()>& work)
{
    QEventLoop loop;
    std::thread thread([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    thread.join();
}

// The round trips of `count` requests, one after the other, each on a fresh connection (as
// the bridge and the hooks make them): milliseconds from the request's write to the last byte
// of the reply's body, the connection made before. False when a reply is missing or is not
// `expected`.
inline bool timeRoundTrips(quint16 port, const std::function<QByteArray(int)>& request, int count,
                           const QByteArray& expected, std::vector<double>& samples)
{
    bool ok = true;
    runBeside([&] {
        for (int i = 0; i < count && ok; ++i) {
            const QByteArray bytes = request(i);
            LoopbackConnection connection(port);
            const auto started = SteadyClock::now();
            if (!connection.send(bytes)) {
                ok = false;
                break;
            }
            const std::optional<QByteArray> body = connection.readReply();
            samples.push_back(millisecondsSince(started));
            ok = body && *body == expected;
        }
    });
    return ok;
}

// Connections that each sent one request the gateway holds, read together as answers come.
class HeldCalls {
public:
    // Connects and sends each request; false when one could not be sent.
    bool send(quint16 port, const std::vector<QByteArray>& requests)
    {
        for (const QByteArray& bytes : requests) {
            m_connections.push_back(std::make_unique<LoopbackConnection>(port));
            if (!m_connections.back()->send(bytes))
                return false;
        }
        m_answeredAt.assign(m_connections.size(), std::nullopt);
        return true;
    }

    // On a thread of its own: reads every connection until each has its reply, noting when each
    // came; then `whenDone`. Bounded by `limit`.
    void readAll(std::chrono::seconds limit)
    {
        const auto deadline = SteadyClock::now() + limit;
        std::vector<std::size_t> open;
        for (std::size_t i = 0; i < m_connections.size(); ++i)
            open.push_back(i);
        while (!open.empty() && SteadyClock::now() < deadline) {
            std::vector<pollfd> polled;
            for (const std::size_t i : open)
                polled.push_back(pollfd{m_connections[i]->descriptor(), POLLIN, 0});
            if (::poll(polled.data(), polled.size(), 100) <= 0)
                continue;
            std::vector<std::size_t> still;
            for (std::size_t k = 0; k < open.size(); ++k) {
                const std::size_t i = open[k];
                if ((polled[k].revents & (POLLIN | POLLHUP | POLLERR)) && m_connections[i]->readSome()) {
                    m_answeredAt[i] = SteadyClock::now();
                    continue;
                }
                still.push_back(i);
            }
            open = std::move(still);
        }
    }

    [[nodiscard]] std::size_t size() const { return m_connections.size(); }
    [[nodiscard]] std::optional<SteadyClock::time_point> answeredAt(std::size_t i) const { return m_answeredAt[i]; }
    [[nodiscard]] std::optional<QByteArray> body(std::size_t i) const { return m_connections[i]->body(); }

private:
    std::vector<std::unique_ptr<LoopbackConnection>> m_connections;
    std::vector<std::optional<SteadyClock::time_point>> m_answeredAt;
};

// Runs the event loop for `period`, for what the runtime does after an answer to settle.
inline void settleFor(std::chrono::milliseconds period)
{
    QEventLoop loop;
    QTimer::singleShot(period, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the store's counts have stayed the same for 20 ms (at most
// `limit`): the books of the answers given so far are written.
inline void settleBooks(const eventstore::EventStore& store, std::chrono::seconds limit = std::chrono::seconds(10))
{
    const auto deadline = SteadyClock::now() + limit;
    eventstore::EventStore::StorageCounts before = quillmar::tests::runTask(store.storageCounts());
    while (SteadyClock::now() < deadline) {
        settleFor(std::chrono::milliseconds(20));
        const eventstore::EventStore::StorageCounts now = quillmar::tests::runTask(store.storageCounts());
        if (now == before)
            return;
        before = now;
    }
}

// ---- The bound.

// A bare HTTP route that answers every request at once with the gateways' allowing reply,
// behind the same token check as the gateway it stands beside.
class BareAllowRoute {
public:
    BareAllowRoute(const QByteArray& target, http::HttpTokenCheck token)
    {
        http::HttpServerSettings settings;
        settings.token = std::move(token);
        m_server = std::make_unique<http::HttpServer>(std::move(settings), SystemClock::shared());
        m_server->route("POST", target, [](const http::HttpRequest&, const http::HttpResponder& responder) {
            responder.reply(gateways::HookGateway::allowal());
        });
        m_port = m_server->listen();
    }
    [[nodiscard]] quint16 port() const { return m_port; }

private:
    std::unique_ptr<http::HttpServer> m_server;
    quint16 m_port = 0;
};

// The store's share of the bound: one audit event appended and one policy decision recorded,
// as the runtime books an automatic decision; milliseconds.
inline double timeBooks(const eventstore::EventStore& store, const WorkerID& worker, const QString& label)
{
    const auto started = SteadyClock::now();
    WorkerEvent event{randomUuid(), worker, std::nullopt, WorkerEventKind::unknown(label), SystemClock::shared().now(), 0};
    (void)quillmar::tests::runTask(store.append(std::move(event)));
    ApprovalDecisionRecord record;
    record.requestID = QUuid::createUuid();
    record.verdict = QStringLiteral("approve");
    record.decidedBy = DeviceID::random().description();
    record.decidedAt = SystemClock::shared().now();
    record.source = ApprovalDecisionRecord::Source::policyAuto;
    record.workerID = worker.description();
    record.title = QStringLiteral("Allow the bench call?");
    record.detail = label;
    record.risk = QStringLiteral("caution");
    record.policyVersion = 2;
    record.matchedRuleID = uuidText(QUuid::createUuid());
    (void)quillmar::tests::runTask(store.recordApprovalDecision(record));
    return millisecondsSince(started);
}

// The label of the store's newest event when it is an audit line; empty otherwise.
inline QString newestAuditLabel(const eventstore::EventStore& store)
{
    const QList<WorkerEvent> newest = quillmar::tests::runTask(store.recentEvents(1));
    const auto* audit = newest.isEmpty() ? nullptr : newest.constFirst().kind.as<WorkerEventKind::Unknown>();
    return audit ? audit->label : QString();
}

// The figures of one pass: each request through the gateway and its bound.
struct RoundTripPass {
    std::vector<double> gateway;
    std::vector<double> bound;
};

// The figures of a first pass and of one with calls held, counted as "<name>_median_ms",
// "<name>_p99_ms", "bound_median_ms", "bound_p99_ms", "p99_over_bound", "held_<name>_median_ms",
// "held_<name>_p99_ms", "held_bound_p99_ms" and "held_p99_over_first".
struct PassFigures {
    double median = 0, p99 = 0, boundMedian = 0, boundP99 = 0;
    double heldMedian = 0, heldP99 = 0, heldBoundP99 = 0;

    [[nodiscard]] static PassFigures of(const RoundTripPass& first, const RoundTripPass& held)
    {
        return {quantile(first.gateway, 0.5), quantile(first.gateway, 0.99), quantile(first.bound, 0.5),
                quantile(first.bound, 0.99),  quantile(held.gateway, 0.5),   quantile(held.gateway, 0.99),
                quantile(held.bound, 0.99)};
    }
    void count(benchmark::State& state, const std::string& name) const
    {
        state.counters[name + "_median_ms"] = median;
        state.counters[name + "_p99_ms"] = p99;
        state.counters["bound_median_ms"] = boundMedian;
        state.counters["bound_p99_ms"] = boundP99;
        state.counters["p99_over_bound"] = p99 / std::max(boundP99, 1e-9);
        state.counters["held_" + name + "_median_ms"] = heldMedian;
        state.counters["held_" + name + "_p99_ms"] = heldP99;
        state.counters["held_bound_p99_ms"] = heldBoundP99;
        state.counters["held_p99_over_first"] = heldP99 / std::max(p99, 1e-9);
    }
};

// `count` requests through the gateway and as many through the bound, in alternating blocks
// of `block`, the runtime's books of the gateway's answers let finish before each block of
// the bound; false when a reply was not the allowal. `worker` and `label` are the bound's
// audit event.
inline bool measureAgainstBound(const eventstore::EventStore& store, quint16 gatewayPort, const BareAllowRoute& bare,
                                const std::function<QByteArray(int)>& request, int count, int block,
                                const WorkerID& worker, const QString& label, RoundTripPass& pass)
{
    const QByteArray allow = gateways::HookGateway::allowal().body;
    for (int first = 0; first < count; first += block) {
        const auto call = [&](int i) { return request(first + i); };
        if (!timeRoundTrips(gatewayPort, call, block, allow, pass.gateway))
            return false;
        settleBooks(store);
        std::vector<double> bareTrips;
        if (!timeRoundTrips(bare.port(), call, block, allow, bareTrips))
            return false;
        for (const double trip : bareTrips)
            pass.bound.push_back(trip + timeBooks(store, worker, label));
    }
    return true;
}

// ---- The runtime.

// A runtime composed with its own owners and started whole over file stores in `dir`: its
// home (HOME, the tag hooks' home and "~/.quillmar/policy.md" with `policyText`, or the
// start-up's starter policy without one) in the folder, PATH empty so that no agent program is found, the virtual-machine service at a port
// where nothing listens. `started` says whether the start-up and its probes ended in time.
struct StartedBenchHub {
    StartedBenchHub(const QTemporaryDir& dir, const std::optional<QString>& policyText)
        : home(dir.filePath(QStringLiteral("home"))), harness(dir.path(), SystemClock::shared())
    {
        QDir().mkpath(home);
        qputenv("HOME", QFile::encodeName(home));
        qputenv("PATH", "");
        if (policyText) {
            const QString policyFolder = home + QStringLiteral("/.quillmar");
            ::mkdir(QFile::encodeName(policyFolder).constData(), 0700);
            QFile policy(policyFolder + QStringLiteral("/policy.md"));
            if (policy.open(QIODevice::WriteOnly))
                policy.write(policyText->toUtf8());
            policy.close();
            ::chmod(QFile::encodeName(policy.fileName()).constData(), 0600);
        }

        runtime::Environment environment = harness.environment();
        environment.startup.identity = {QUuid::createUuid(), QStringLiteral("bench"), DeviceID::random()};
        environment.startup.virtualMachineService = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort()));
        environment.tagHome = home;
        runtime = runtime::composeRuntime(std::move(environment));

        runtime::StartupService& startup = runtime->startup();
        runtime->start();
        started = runUntil([&] { return !startup.startupRunning(); }, std::chrono::seconds(30));
        started = started && runtime->isRunning()
                  && runUntil([&] { return !startup.probesRunning(); }, std::chrono::seconds(30));
    }
    ~StartedBenchHub()
    {
        if (runtime && runtime->stores().registry())
            quillmar::tests::runTask(runtime->startup().shutDown());
    }
    StartedBenchHub(const StartedBenchHub&) = delete;
    StartedBenchHub& operator=(const StartedBenchHub&) = delete;

    [[nodiscard]] eventstore::EventStore store() const { return *runtime->stores().store(); }

    // A loopback port with nothing listening on it.
    static quint16 closedPort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

    QString home;
    runtime::tests::HubHarness harness;
    UserDefaults& defaults = *harness.defaults;
    std::unique_ptr<runtime::CompanionRuntime> runtime;
    bool started = false;
};

} // namespace quillmar::bench
