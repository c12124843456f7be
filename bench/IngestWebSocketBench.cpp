// 100 000 masked 200-byte text messages and 500 of 200 KiB delivered by the ingest
// WebSocket's `onMessage` after the HTTP core's hand-over, beside a bare QTcpSocket reader
// taking the same payload bytes unframed; compare the bytes per second of the two (target:
// the WebSocket at least 0.7 of the bare reader). The two run by turns in one benchmark, which
// counts both figures, their ratio and the target.
//
// The sender is not what is measured: it runs on a thread of its own (as a worker's runtime is
// another process), with every frame masked and encoded before the clock starts, and writes
// them in blocks of about 1 MiB on a blocking socket, so both readers get bytes as fast as
// they take them. A client library's sender (one masked write per message) cannot feed the
// WebSocket as fast as it reads, and would cap both figures.
#include "adapters/Ingest/IngestWebSocketConnection.h"

#include "QuillmarCore/Http/HttpServer.h"
#include "models/Foundation/Clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace quillmar;
using namespace quillmar::ingest;

namespace {

constexpr double kTarget = 0.7;
constexpr int kRounds = 9;
constexpr qsizetype kBlockBytes = 1024 * 1024;

struct Load {
    int messages;
    qsizetype bytes;
};

Load loadFor(int which)
{
    return which == 0 ? Load{100'000, 200} : Load{500, 200 * 1024};
}

// One masked client text frame of `payload`, its key taken from `seed`.
QByteArray maskedFrame(const QByteArray& payload, quint32 seed)
{
    QByteArray frame;
    frame += char(0x81);
    const auto size = quint64(payload.size());
    if (size < 126) {
        frame += char(0x80 | size);
    } else if (size <= 0xFFFF) {
        frame += char(0x80 | 126);
        frame += char(size >> 8);
        frame += char(size & 0xFF);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((size >> shift) & 0xFF);
    }
    const char key[4] = {char(seed), char(seed >> 8), char(seed >> 16), char(seed >> 24)};
    frame.append(key, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame += char(payload[i] ^ key[i & 3]);
    return frame;
}

// What the sender writes: `units` equal pieces of `unit` bytes each, as blocks of whole pieces
// of about 1 MiB (the last one shorter).
struct Stream {
    QByteArray block;
    qsizetype unitBytes = 0;
    int units = 0;
    int unitsPerBlock = 0;
};

// The payloads unframed, for the bare reader.
Stream rawStream(const Load& load)
{
    Stream stream{{}, load.bytes, load.messages, int(std::max<qsizetype>(1, kBlockBytes / load.bytes))};
    stream.block = QByteArray(load.bytes * stream.unitsPerBlock, 'm');
    return stream;
}

// The payloads as masked frames, each with a key of its own.
Stream framedStream(const Load& load)
{
    const QByteArray payload(load.bytes, 'm');
    const qsizetype frameBytes = maskedFrame(payload, 0).size();
    Stream stream{{}, frameBytes, load.messages, int(std::max<qsizetype>(1, kBlockBytes / frameBytes))};
    stream.block.reserve(frameBytes * stream.unitsPerBlock);
    for (int i = 0; i < stream.unitsPerBlock; ++i)
        stream.block += maskedFrame(payload, 0x9E3779B9u * quint32(i + 1));
    return stream;
}

// The processor time of the calling thread.
double threadSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The sending side: a blocking loopback connection on a thread of its own. It connects, sends
// `greeting` and reads the answer's head when there is one, says it is ready, waits for the go,
// writes the whole stream and stays until told to stop.
class Sender {
public:
    Sender(quint16 port, const Stream& stream, QByteArray greeting)
        : m_thread([this, port, &stream, greeting = std::move(greeting)] { run(port, stream, greeting); })
    {
    }
    ~Sender()
    {
        m_stop = true;
        m_stop.notify_all();
        m_go = true;
        m_go.notify_all();
        m_thread.join();
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Runs this thread's events until the sender is connected; false after 10 s or when it
    // could not connect.
    bool waitReady()
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_ready && clock.elapsed() < 10'000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return m_ready && m_fd >= 0;
    }
    void go()
    {
        m_go = true;
        m_go.notify_all();
    }
    // The processor time the sender took to write the stream, once it has.
    double busySeconds()
    {
        m_sent.wait(false);
        return m_busySeconds;
    }

private:
    void run(quint16 port, const Stream& stream, const QByteArray& greeting)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const timeval limit{30, 0};
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool open = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        if (open && !greeting.isEmpty()) {
            open = sendAll(fd, greeting.constData(), greeting.size());
            QByteArray head;
            char chunk[512];
            while (open && !head.contains("\r\n\r\n")) {
                const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                open = got > 0;
                if (open)
                    head.append(chunk, got);
            }
            open = open && head.startsWith("HTTP/1.1 101");
        }
        m_fd = open ? fd : -1;
        m_ready = true;
        // The block's pages go to the socket through a pipe, not copied: the block does not
        // change while the kernel holds them.
        int pipe[2] = {-1, -1};
        if (open && ::pipe2(pipe, O_CLOEXEC) == 0)
            (void)::fcntl(pipe[1], F_SETPIPE_SZ, int(kBlockBytes));
        m_go.wait(false);
        const double started = threadSeconds();
        int left = stream.units;
        while (open && left > 0 && !m_stop) {
            const int units = std::min(left, stream.unitsPerBlock);
            open = spliceAll(fd, pipe, stream.block.constData(), stream.unitBytes * units);
            left -= units;
        }
        for (const int end : pipe) {
            if (end >= 0)
                ::close(end);
        }
        m_busySeconds = threadSeconds() - started;
        m_sent = true;
        m_sent.notify_all();
        m_stop.wait(false);
        if (fd >= 0)
            ::close(fd);
    }

    // Through the pipe where there is one, else by copy.
    static bool spliceAll(int fd, const int pipe[2], const char* data, qsizetype size)
    {
        if (pipe[0] < 0)
            return sendAll(fd, data, size);
        while (size > 0) {
            iovec piece{const_cast<char*>(data), std::size_t(size)};
            const ssize_t lent = ::vmsplice(pipe[1], &piece, 1, 0);
            if (lent <= 0)
                return sendAll(fd, data, size);
            for (ssize_t out = 0; out < lent;) {
                const ssize_t moved = ::splice(pipe[0], nullptr, fd, nullptr, std::size_t(lent - out), SPLICE_F_MORE);
                if (moved <= 0)
                    return false;
                out += moved;
            }
            data += lent;
            size -= lent;
        }
        return true;
    }

    static bool sendAll(int fd, const char* data, qsizetype size)
    {
        while (size > 0) {
            const ssize_t wrote = ::send(fd, data, std::size_t(size), MSG_NOSIGNAL);
            if (wrote <= 0)
                return false;
            data += wrote;
            size -= wrote;
        }
        return true;
    }

    std::atomic<bool> m_ready{false};
    std::atomic<bool> m_go{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_sent{false};
    std::atomic<int> m_fd{-1};
    double m_busySeconds = 0;
    std::thread m_thread;
};

// One reader's run: its seconds, and the share of them each side was busy on its processor.
struct Run {
    double seconds = 0;
    double receiverBusy = 0;
    double senderBusy = 0;
};

// Runs this thread's event loop from the go until `finished` is called, or 120 s; none on the
// deadline.
std::optional<Run> timeUntilFinished(Sender& sender, const std::function<void(std::function<void()>)>& arm)
{
    QEventLoop loop;
    bool done = false;
    arm([&] {
        done = true;
        loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(120'000);
    QElapsedTimer clock;
    const double busyBefore = threadSeconds();
    clock.start();
    sender.go();
    if (!done)
        loop.exec();
    if (!done)
        return std::nullopt;
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double receiverBusy = threadSeconds() - busyBefore;
    return Run{seconds, receiverBusy / seconds, sender.busySeconds() / seconds};
}

// The bare reader's seconds for the payload bytes of `load`.
std::optional<Run> bareReader(const Load& load, const Stream& stream)
{
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost, 0);
    Sender sender(listener.serverPort(), stream, {});
    if (!sender.waitReady())
        return std::nullopt;
    QElapsedTimer accepting;
    accepting.start();
    while (!listener.hasPendingConnections() && accepting.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!listener.hasPendingConnections())
        return std::nullopt;
    std::unique_ptr<QTcpSocket> server(listener.nextPendingConnection());
    server->setParent(nullptr);
    server->setReadBufferSize(IngestWebSocketConnection::kReadBytes);
    const qint64 total = qint64(load.messages) * load.bytes;
    qint64 taken = 0;
    return timeUntilFinished(sender, [&](std::function<void()> finished) {
        QObject::connect(server.get(), &QTcpSocket::readyRead, server.get(), [&, finished] {
            while (server->bytesAvailable() > 0)
                taken += server->read(IngestWebSocketConnection::kReadBytes).size();
            if (taken >= total)
                finished();
        });
    });
}

// The ingest WebSocket's seconds for the messages of `load`, from the HTTP core's hand-over.
std::optional<Run> ingestWebSocket(const Load& load, const Stream& stream)
{
    ManualClock manual;
    http::HttpServer server(http::HttpServerSettings{}, manual);
    std::shared_ptr<IngestWebSocketConnection> connection;
    int delivered = 0;
    std::function<void()> finished;
    server.route("GET", "/v1/ingest/ws", [&](const http::HttpRequest& request, const http::HttpResponder& responder) {
        connection = IngestWebSocketConnection::upgrade(request, responder);
        if (!connection)
            return;
        connection->onMessage = [&](const QByteArray& message, IngestWebSocketConnection::Opcode) {
            if (message.size() == load.bytes)
                ++delivered;
            if (delivered == load.messages && finished)
                finished();
        };
        connection->start();
    });
    const quint16 port = server.listen();
    const QByteArray upgrade = "GET /v1/ingest/ws HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
          "Sec-WebSocket-Version: 13\r\n\r\n";
    Sender sender(port, stream, upgrade);
    if (!sender.waitReady() || !connection)
        return std::nullopt;
    return timeUntilFinished(sender, [&](std::function<void()> done) { finished = std::move(done); });
}

// Both readers by turns: the bytes per second of each over all rounds, the median of the
// rounds' ratios (a round disturbed by the machine's other work moves it least) and the target.
void BM_IngestWebSocketAgainstBare(benchmark::State& state)
{
    const Load load = loadFor(int(state.range(0)));
    const Stream raw = rawStream(load);
    const Stream framed = framedStream(load);
    const double bytes = double(load.messages) * double(load.bytes);
    double bareSeconds = 0;
    double webSocketSeconds = 0;
    std::vector<double> ratios;
    Run busiest;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const std::optional<Run> bare = bareReader(load, raw);
            const std::optional<Run> webSocket = ingestWebSocket(load, framed);
            if (!bare || !webSocket) {
                state.SkipWithError(!bare ? "the bare reader did not take every byte in time"
                                          : "the WebSocket did not deliver every message in time");
                return;
            }
            bareSeconds += bare->seconds;
            webSocketSeconds += webSocket->seconds;
            ratios.push_back(bare->seconds / webSocket->seconds);
            busiest.receiverBusy = std::max(busiest.receiverBusy, bare->receiverBusy);
            busiest.senderBusy = std::max(busiest.senderBusy, bare->senderBusy);
        }
        state.SetIterationTime(bareSeconds + webSocketSeconds);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["bare_MBps"] = bytes * double(ratios.size()) / bareSeconds / 1e6;
    state.counters["websocket_MBps"] = bytes * double(ratios.size()) / webSocketSeconds / 1e6;
    state.counters["ratio"] = ratios[ratios.size() / 2];
    state.counters["target"] = kTarget;
    // The bare runs' busiest share of each side: a sender busy less than the reader is not
    // what bounds the figures.
    state.counters["bare_reader_busy"] = busiest.receiverBusy;
    state.counters["bare_sender_busy"] = busiest.senderBusy;
}

BENCHMARK(BM_IngestWebSocketAgainstBare)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
