#include "adapters/Egress/EgressTunnel.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "adapters/Egress/PlainRequestFrame.h"
#include "models/Foundation/Clock.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace quillmar::egressproxy {

namespace {

constexpr unsigned kTunnelSpliceFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;

// The errors Qt reports as the remote host closing: the stream ended rather than failed.
bool isTunnelPeerEnd(int error)
{
    return error == ECONNRESET || error == EPIPE;
}

// A pipe past the kernel's default size counts against its user's pipe pages (shared with
// every program the user runs, and past their soft limit each new pipe of theirs gets two
// pages), so only the first tunnels open at a time have pipes of the full bound; the others
// keep the default 64 KiB.
constexpr qint64 kLargeTunnelPipeBudget = 16 << 20;
std::atomic<qint64> largeTunnelPipeBytes{0};

void closeTunnelDescriptor(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// splice(2) into a socket whose peer has gone raises SIGPIPE (it has no MSG_NOSIGNAL): the
// signal is held back on this thread while the tunnel writes, and one the write raised is
// taken so it never reaches the process.
class TunnelPipeSignalHold {
public:
    TunnelPipeSignalHold()
    {
        ::sigemptyset(&m_pipeSignal);
        ::sigaddset(&m_pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &m_pipeSignal, &m_previous);
        sigset_t pending;
        ::sigpending(&pending);
        m_wasPending = ::sigismember(&pending, SIGPIPE) == 1;
    }
    TunnelPipeSignalHold(const TunnelPipeSignalHold&) = delete;
    TunnelPipeSignalHold& operator=(const TunnelPipeSignalHold&) = delete;
    ~TunnelPipeSignalHold()
    {
        if (m_raised && !m_wasPending) {
            const timespec none{0, 0};
            ::sigtimedwait(&m_pipeSignal, nullptr, &none);
        }
        ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    void raised() { m_raised = true; }

private:
    sigset_t m_pipeSignal{};
    sigset_t m_previous{};
    bool m_wasPending = false;
    bool m_raised = false;
};

// One connection as the tunnel holds it once it moves the bytes itself: a duplicate of the
// descriptor Qt had, and the notifiers that wake the tunnel when it can read or write.
struct SplicedEnd {
    int fd = -1;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    // Its peer ended its stream or it failed: nothing more passes from it or to it.
    bool gone = false;
};

} // namespace

// Bytes moving one way on a spliced tunnel: first `pending` (what came after the head and
// what Qt had read before the tunnel took the socket over), then whatever passes the pipe.
struct EgressTunnel::Flow {
    Flow(SplicedEnd* from, SplicedEnd* to) : source(from), destination(to) {}

    SplicedEnd* source;
    SplicedEnd* destination;
    int pipeOut = -1;
    int pipeIn = -1;
    qint64 inPipe = 0;
    QByteArray pending;
    qsizetype pendingWritten = 0;

    [[nodiscard]] qint64 held() const { return inPipe + pending.size() - pendingWritten; }
};

struct EgressTunnel::Spliced {
    Spliced() = default;
    Spliced(const Spliced&) = delete;
    Spliced& operator=(const Spliced&) = delete;
    ~Spliced() { shut(); }

    // Duplicates both descriptors and makes a pipe each way. False when a descriptor could
    // not be had, when they would take the process past half of its open-file limit (the
    // other half stays for everything else it runs), or when the pipes are short of 64 KiB.
    bool open(int clientFd, int upstreamFd)
    {
        client.fd = ::fcntl(clientFd, F_DUPFD_CLOEXEC, 0);
        upstream.fd = ::fcntl(upstreamFd, F_DUPFD_CLOEXEC, 0);
        for (Flow* flow : {&toUpstream, &toClient}) {
            int ends[2];
            if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
                return false;
            flow->pipeOut = ends[0];
            flow->pipeIn = ends[1];
        }
        rlimit limit{};
        if (client.fd < 0 || upstream.fd < 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0)
            return false;
        const int highest = std::max({client.fd, upstream.fd, toUpstream.pipeIn, toClient.pipeIn});
        if (limit.rlim_cur != RLIM_INFINITY && rlim_t(highest) >= limit.rlim_cur / 2)
            return false;
        if (largeTunnelPipeBytes.fetch_add(2 * kMaxUnwrittenBytes) + 2 * kMaxUnwrittenBytes <= kLargeTunnelPipeBudget) {
            largePipes = true;
            (void)::fcntl(toUpstream.pipeIn, F_SETPIPE_SZ, int(kMaxUnwrittenBytes));
            (void)::fcntl(toClient.pipeIn, F_SETPIPE_SZ, int(kMaxUnwrittenBytes));
        } else {
            largeTunnelPipeBytes.fetch_sub(2 * kMaxUnwrittenBytes);
        }
        // Both ways alike: the smaller of the two sizes and the bound.
        capacity = std::min({qint64(::fcntl(toUpstream.pipeIn, F_GETPIPE_SZ)),
                             qint64(::fcntl(toClient.pipeIn, F_GETPIPE_SZ)), kMaxUnwrittenBytes});
        return capacity >= kChunkBytes;
    }

    // Stops every notifier and closes every descriptor; the notifiers themselves go with this.
    void shut()
    {
        if (largePipes)
            largeTunnelPipeBytes.fetch_sub(2 * kMaxUnwrittenBytes);
        largePipes = false;
        for (SplicedEnd* end : {&client, &upstream}) {
            for (QSocketNotifier* notifier : {end->readable.get(), end->writable.get()})
                if (notifier)
                    notifier->setEnabled(false);
            closeTunnelDescriptor(end->fd);
        }
        for (Flow* flow : {&toUpstream, &toClient}) {
            closeTunnelDescriptor(flow->pipeOut);
            closeTunnelDescriptor(flow->pipeIn);
        }
    }

    // The flow that reads from `end`.
    Flow& from(const SplicedEnd& end) { return &end == &client ? toUpstream : toClient; }

    SplicedEnd client;
    SplicedEnd upstream;
    Flow toUpstream{&client, &upstream};
    Flow toClient{&upstream, &client};
    qint64 capacity = 0;
    // These pipes hold a share of the budget for large ones.
    bool largePipes = false;
};

struct EgressTunnel::Direction {
    QTcpSocket* source = nullptr;
    QTcpSocket* destination = nullptr;
    // Client to upstream for a plain request: only the request's own bytes pass.
    PlainRequestFrame* frame = nullptr;
    // The frame's end was reached: later bytes from the source are dropped.
    bool stopped = false;
    bool sourceEnded = false;
};

EgressTunnel::EgressTunnel(std::unique_ptr<QTcpSocket> client, std::unique_ptr<QTcpSocket> upstream, const Clock& clock,
                           std::unique_ptr<PlainRequestFrame> frame, QObject* parent)
    : QObject(parent),
      m_client(std::move(client)),
      m_upstream(std::move(upstream)),
      m_clock(clock),
      m_frame(std::move(frame)),
      m_idleTimer(std::make_unique<async::ClockTimer>(clock)),
      m_toUpstream(std::make_unique<Direction>(Direction{m_client.get(), m_upstream.get(), m_frame.get()})),
      m_toClient(std::make_unique<Direction>(Direction{m_upstream.get(), m_client.get(), nullptr})),
      m_lastActivity(clock.continuousNow())
{
}

EgressTunnel::~EgressTunnel()
{
    m_idleTimer->stop();
    for (QTcpSocket* socket : {m_client.get(), m_upstream.get()}) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
}

void EgressTunnel::start(const QByteArray& rest)
{
    if (m_started || m_closed)
        return;
    m_started = true;
    m_lastActivity = m_clock.continuousNow();
    if (!m_frame && takeOver(rest)) {
        armIdleCheck();
        pumpSpliced(m_spliced->toUpstream);
        if (!m_closed)
            pumpSpliced(m_spliced->toClient);
        return;
    }
    // Qt stops reading from the kernel once a socket holds a few chunks unread, so a
    // direction that stops reading holds its peer back through TCP itself. A few chunks
    // rather than one: each wake-up then passes on several 64 KiB chunks, which keeps the
    // tunnel near the speed of a direct connection.
    m_client->setReadBufferSize(kReadAheadBytes);
    m_upstream->setReadBufferSize(kReadAheadBytes);
    watch(*m_toUpstream, *m_toClient);
    watch(*m_toClient, *m_toUpstream);
    armIdleCheck();

    if (!rest.isEmpty()) {
        const qsizetype passed = m_frame ? m_frame->take(rest) : rest.size();
        if (m_frame && m_frame->failed()) {
            close();
            return;
        }
        m_upstream->write(rest.first(passed));
        m_toUpstream->stopped = m_frame && m_frame->complete();
    }
    pump(*m_toUpstream);
    pump(*m_toClient);
}

bool EgressTunnel::takeOver(const QByteArray& rest)
{
    // Only once what Qt was given to write is out: the sockets' own queues cannot be taken.
    for (QTcpSocket* socket : {m_client.get(), m_upstream.get()}) {
        if (socket->state() != QAbstractSocket::ConnectedState || socket->socketDescriptor() < 0)
            return false;
        socket->flush();
        if (socket->bytesToWrite() > 0)
            return false;
    }
    auto spliced = std::make_unique<Spliced>();
    if (!spliced->open(int(m_client->socketDescriptor()), int(m_upstream->socketDescriptor())))
        return false;
    spliced->toUpstream.pending = rest + m_client->readAll();
    spliced->toClient.pending = m_upstream->readAll();
    // Qt lets go of its descriptors; the connections live on in the duplicates.
    for (QTcpSocket* socket : {m_client.get(), m_upstream.get()})
        socket->abort();

    for (SplicedEnd* end : {&spliced->client, &spliced->upstream}) {
        Flow& out = spliced->from(*end);
        Flow& in = end == &spliced->client ? spliced->toClient : spliced->toUpstream;
        end->readable = std::make_unique<QSocketNotifier>(end->fd, QSocketNotifier::Read);
        end->writable = std::make_unique<QSocketNotifier>(end->fd, QSocketNotifier::Write);
        end->writable->setEnabled(false);
        connect(end->readable.get(), &QSocketNotifier::activated, this, [this, &out] { pumpSpliced(out); });
        connect(end->writable.get(), &QSocketNotifier::activated, this, [this, &in] { pumpSpliced(in); });
    }
    m_spliced = std::move(spliced);
    return true;
}

void EgressTunnel::pumpSpliced(Flow& flow)
{
    if (m_closed)
        return;
    SplicedEnd& source = *flow.source;
    for (;;) {
        if (!drain(flow))
            return;
        if (source.gone || flow.destination->gone || flow.inPipe >= m_spliced->capacity) {
            // A full pipe reads on once its destination has taken some (the write notifier).
            source.readable->setEnabled(false);
            break;
        }
        const ssize_t moved = ::splice(source.fd, nullptr, flow.pipeIn, nullptr,
                                       size_t(m_spliced->capacity - flow.inPipe), kTunnelSpliceFlags);
        if (moved > 0) {
            flow.inPipe += moved;
            m_lastActivity = m_clock.continuousNow();
            continue;
        }
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0 && errno == EAGAIN) {
            // An empty pipe means the socket had nothing; otherwise the pipe may be what is
            // full, and the destination's notifier brings the flow back.
            source.readable->setEnabled(flow.inPipe == 0);
            break;
        }
        if (moved == 0 || isTunnelPeerEnd(errno)) {
            endSpliced(flow);
            return;
        }
        close();
        return;
    }
    if (m_ending)
        finishIfFlushed();
}

bool EgressTunnel::drain(Flow& flow)
{
    SplicedEnd& destination = *flow.destination;
    if (destination.gone)
        return true;
    bool blocked = false;
    int failure = 0;
    while (flow.pendingWritten < flow.pending.size()) {
        const ssize_t sent = ::send(destination.fd, flow.pending.constData() + flow.pendingWritten,
                                    size_t(flow.pending.size() - flow.pendingWritten), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            flow.pendingWritten += sent;
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else {
            blocked = sent < 0 && errno == EAGAIN;
            failure = blocked ? 0 : errno;
            break;
        }
    }
    if (flow.pendingWritten == flow.pending.size()) {
        flow.pending.clear();
        flow.pendingWritten = 0;
    }
    if (!blocked && failure == 0 && flow.inPipe > 0) {
        TunnelPipeSignalHold hold;
        while (flow.inPipe > 0) {
            const ssize_t moved
                = ::splice(flow.pipeOut, nullptr, destination.fd, nullptr, size_t(flow.inPipe), kTunnelSpliceFlags);
            if (moved > 0) {
                flow.inPipe -= moved;
                continue;
            }
            if (moved < 0 && errno == EINTR)
                continue;
            if (moved == 0 || errno == EAGAIN) {
                blocked = true;
            } else {
                failure = errno;
                if (failure == EPIPE)
                    hold.raised();
            }
            break;
        }
    }
    destination.writable->setEnabled(blocked);
    if (failure == 0)
        return true;
    if (!isTunnelPeerEnd(failure)) {
        close();
        return false;
    }
    // As on Qt's sockets, a write the peer refused ends the stream that comes from it.
    endSpliced(m_spliced->from(destination));
    return !m_closed;
}

void EgressTunnel::endSpliced(Flow& flow)
{
    SplicedEnd& source = *flow.source;
    if (m_closed || source.gone)
        return;
    source.gone = true;
    source.readable->setEnabled(false);
    source.writable->setEnabled(false);
    // As on the Qt path: what was received is written on, nothing more goes to the side that
    // ended, and then both close.
    m_ending = true;
    if (!drain(flow))
        return;
    finishIfFlushed();
}

void EgressTunnel::watch(Direction& direction, Direction& reverse)
{
    QTcpSocket* source = direction.source;
    connect(source, &QTcpSocket::readyRead, this, [this, &direction] { pump(direction); });
    // The source's destination draining lets it read again; the reverse direction's source
    // is this direction's destination.
    connect(reverse.source, &QTcpSocket::bytesWritten, this, [this, &direction] {
        if (m_ending)
            finishIfFlushed();
        else
            pump(direction);
    });
    connect(source, &QTcpSocket::readChannelFinished, this, [this, &direction] { ended(direction); });
    connect(source, &QTcpSocket::disconnected, this, [this, &direction] { ended(direction); });
    connect(source, &QTcpSocket::errorOccurred, this, [this, &direction](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            ended(direction);
        else
            close();
    });
}

void EgressTunnel::pump(Direction& direction)
{
    if (m_closed || !m_started)
        return;
    QTcpSocket& source = *direction.source;
    QTcpSocket& destination = *direction.destination;
    for (;;) {
        // All the socket holds is taken at once: when that is one block of its buffer (as it
        // nearly always is) the block itself is handed over, and written as a whole array
        // it joins the destination's queue as it is, so the bytes are copied only by the
        // kernel. Taking everything also leaves the socket's buffer empty, which turns its
        // read notifications back on.
        bool wrote = false;
        while (source.bytesAvailable() > 0 && (m_ending || destination.bytesToWrite() <= kMaxUnwrittenBytes)) {
            QByteArray piece = source.read(source.bytesAvailable());
            if (piece.isEmpty())
                break;
            m_lastActivity = m_clock.continuousNow();
            if (direction.stopped)
                continue;
            if (direction.frame) {
                const qsizetype passed = direction.frame->take(piece);
                if (direction.frame->failed()) {
                    close();
                    return;
                }
                direction.stopped = direction.frame->complete();
                piece.truncate(passed);
            }
            if (piece.isEmpty())
                continue;
            destination.write(piece);
            wrote = true;
        }
        if (!wrote)
            break;
        // Handed to the kernel now rather than at the next turn of the event loop. When that
        // empties the destination inside its own bytesWritten, no further bytesWritten comes
        // to resume this direction, so it goes on here.
        destination.flush();
        if (m_closed)
            return;
    }
    if (m_ending)
        finishIfFlushed();
}

void EgressTunnel::ended(Direction& direction)
{
    if (m_closed || direction.sourceEnded)
        return;
    direction.sourceEnded = true;
    // The end of either stream ends both: what was received is written on first, since the
    // peer sent it before it ended, and no half-close is passed on.
    m_ending = true;
    pump(direction);
    finishIfFlushed();
}

void EgressTunnel::finishIfFlushed()
{
    if (m_closed)
        return;
    if (m_spliced) {
        for (const Flow* flow : {&m_spliced->toUpstream, &m_spliced->toClient}) {
            if (!flow->destination->gone && flow->held() > 0)
                return;
        }
        close();
        return;
    }
    for (Direction* direction : {m_toUpstream.get(), m_toClient.get()}) {
        const bool destinationGone = direction->destination->state() != QAbstractSocket::ConnectedState;
        if (!destinationGone && (direction->destination->bytesToWrite() > 0 || direction->source->bytesAvailable() > 0))
            return;
    }
    close();
}

void EgressTunnel::armIdleCheck()
{
    QPointer<EgressTunnel> self(this);
    m_idleTimer->start(kIdleCheckPeriod, [self] {
        if (!self || self->m_closed)
            return;
        if (self->m_clock.continuousNow() - self->m_lastActivity >= kIdleLimit) {
            self->close();
            return;
        }
        self->armIdleCheck();
    });
}

void EgressTunnel::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_idleTimer->stop();
    for (QTcpSocket* socket : {m_client.get(), m_upstream.get()}) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        socket->abort();
    }
    // The notifiers may be what called this: they are stopped here and deleted with the tunnel.
    if (m_spliced)
        m_spliced->shut();
    Q_EMIT closed();
}

qint64 EgressTunnel::unwrittenBytes() const
{
    if (m_spliced)
        return m_spliced->toUpstream.held() + m_spliced->toClient.held();
    return m_client->bytesToWrite() + m_upstream->bytesToWrite() + m_client->bytesAvailable()
           + m_upstream->bytesAvailable();
}

} // namespace quillmar::egressproxy

#include "moc_EgressTunnel.cpp"
