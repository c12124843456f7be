/*
 * Carries decisions and events to the gateway over a socket that never blocks by itself: each wait
 * goes through waitFor, which watches the socket, the time left and, for decisions, the withdrawal
 * descriptor. The constructor narrows the base URL to a loopback origin once, and both public
 * calls check that origin before they build a request. exchange() then connects, sends and reads
 * one reply, and reports an outcome without judging it. requestDecision turns that outcome into a
 * verdict on the caller's thread, while postEvent ignores it on a thread of its own.
 */
#include "bridge/BridgeGatewayClient.h"

#include <QUrl>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quillmar::bridge {

namespace {

using Deadline = std::chrono::steady_clock::time_point;

constexpr qsizetype kHeadBytes = 64 * 1024;

std::optional<HTTPBridgeGatewayClient::Origin> loopbackOrigin(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QStringLiteral("http") || !url.userInfo().isEmpty())
        return std::nullopt;
    const int port = url.port(80);
    if (port <= 0 || port > 65535)
        return std::nullopt;
    HTTPBridgeGatewayClient::Origin origin;
    origin.port = static_cast<quint16>(port);
    const QString host = url.host();
    if (host == QStringLiteral("127.0.0.1") || host == QStringLiteral("localhost")) {
        origin.address = "127.0.0.1";
        origin.family = AF_INET;
        origin.host = host.toLatin1() + ':' + QByteArray::number(port);
    } else if (host == QStringLiteral("::1")) {
        origin.address = "::1";
        origin.family = AF_INET6;
        // QUrl hands out an IPv6 host without its brackets, but a Host header needs them to tell
        // the address from the port.
        origin.host = "[::1]:" + QByteArray::number(port);
    } else {
        return std::nullopt;
    }
    return origin;
}

// Owns the descriptor, so each early return in exchange() closes the connection. Copying is
// deleted because two owners would close the same number twice.
class Socket {
public:
    explicit Socket(int family) : m_fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    [[nodiscard]] int fd() const { return m_fd; }

private:
    int m_fd;
};

enum class Waited { ready, timedOut, failed, withdrawn };

// Until `fd` is ready, the deadline passes or the exchange is withdrawn (-1: it cannot be).
Waited waitFor(int fd, short events, Deadline deadline, int withdrawal)
{
    while (true) {
        // Worked out anew on each pass, so interrupted or partial polls do not lengthen the wait.
        // Less than a whole millisecond counts as none left.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Waited::timedOut;
        pollfd both[2] = {{fd, events, 0}, {withdrawal, POLLIN, 0}};
        // poll takes an int of milliseconds, so a long wait is cut into slices of at most 60 s. A
        // slice that ends with nothing ready returns 0 and the loop goes round again.
        const int ready = ::poll(both, withdrawal >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
        // Looked at before the socket: when both are ready, the withdrawal wins.
        if (ready > 0 && withdrawal >= 0 && both[1].revents != 0)
            return Waited::withdrawn;
        if (ready > 0)
            return Waited::ready;
        if (ready < 0 && errno != EINTR)
            return Waited::failed;
    }
}

struct Exchange {
    // `unreadable`: too large, or a head that reads more than one way.
    enum class Outcome { answered, failed, timedOut, unreadable, withdrawn };
    // Starts as failed, so a bare return of the result anywhere in exchange() reports a failure.
    Outcome outcome = Outcome::failed;
    int status = 0;
    QByteArray body;
};

// The declared length (-1 for one that is no length); `repeated` when it is declared twice.
std::optional<qint64> contentLength(const QByteArray& head, bool& chunked, bool& repeated)
{
    std::optional<qint64> length;
    const QList<QByteArray> lines = head.split('\n');
    // Starts at 1 to pass over the status line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            repeated = repeated || length.has_value();
            bool ok = false;
            const qint64 parsed = value.toLongLong(&ok);
            // -1 keeps a bad length apart from an absent one. Were "abc" treated as absent, the
            // reply would be read until the peer closes and then taken as whole.
            length = ok && parsed >= 0 ? std::optional(parsed) : std::optional<qint64>(-1);
        } else if (name == "transfer-encoding") {
            chunked = true;
        }
    }
    return length;
}

// Callers come here only when the wait did not end in ready; that case is listed to keep the
// switch complete.
Exchange::Outcome outcomeOf(Waited waited)
{
    switch (waited) {
    case Waited::timedOut:
        return Exchange::Outcome::timedOut;
    case Waited::withdrawn:
        return Exchange::Outcome::withdrawn;
    case Waited::ready:
    case Waited::failed:
        break;
    }
    return Exchange::Outcome::failed;
}

// One request, one reply, within `deadline`, unless withdrawn first (`withdrawal`: an event
// descriptor, or -1).
Exchange exchange(const HTTPBridgeGatewayClient::Origin& origin, const QByteArray& request, Deadline deadline,
                  int withdrawal = -1)
{
    Exchange result;
    const Socket socket(origin.family);
    if (socket.fd() < 0)
        return result;
    int connected = -1;
    if (origin.family == AF_INET6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(origin.port);
        ::inet_pton(AF_INET6, origin.address.constData(), &address.sin6_addr);
        connected = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(origin.port);
        ::inet_pton(AF_INET, origin.address.constData(), &address.sin_addr);
        connected = ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    if (connected != 0) {
        // A non-blocking connect normally reports EINPROGRESS and goes on in the background;
        // anything else is final.
        if (errno != EINPROGRESS)
            return result;
        const Waited waited = waitFor(socket.fd(), POLLOUT, deadline, withdrawal);
        if (waited != Waited::ready) {
            result.outcome = outcomeOf(waited);
            return result;
        }
        // Writable means only that the attempt is over. SO_ERROR tells whether it succeeded; a
        // refused connection shows up here.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0)
            return result;
    }

    qsizetype sent = 0;
    // send may take only part of the request, so `sent` marks where the next call goes on.
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE.
    while (sent < request.size()) {
        const ssize_t wrote = ::send(socket.fd(), request.constData() + sent, static_cast<size_t>(request.size() - sent),
                                     MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += wrote;
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return result;
        const Waited waited = waitFor(socket.fd(), POLLOUT, deadline, withdrawal);
        if (waited != Waited::ready) {
            result.outcome = outcomeOf(waited);
            return result;
        }
    }

    QByteArray received;
    qsizetype bodyStart = -1;
    std::optional<qint64> length;
    char buffer[16 * 1024];
    while (true) {
        // Checked before each read, so a declared length of 0 ends at once, without waiting for
        // the peer to close.
        if (bodyStart >= 0 && length && received.size() - bodyStart >= *length)
            break;
        const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, 0);
        if (got == 0) {
            // The peer closed: a whole reply only when its length was not declared.
            if (bodyStart < 0 || length)
                return result;
            break;
        }
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return result;
            const Waited waited = waitFor(socket.fd(), POLLIN, deadline, withdrawal);
            if (waited != Waited::ready) {
                result.outcome = outcomeOf(waited);
                return result;
            }
            continue;
        }
        received.append(buffer, got);
        if (bodyStart < 0) {
            // Searched in everything received so far, since the blank line may be split between
            // two reads.
            const qsizetype end = received.indexOf("\r\n\r\n");
            if (end < 0) {
                if (received.size() > kHeadBytes)
                    return result;
                continue;
            }
            const QByteArray head = received.left(end);
            bodyStart = end + 4;
            const QList<QByteArray> statusLine = head.left(head.indexOf('\r')).split(' ');
            if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/1."))
                return result;
            // A status that is no number becomes 0, which requestDecision refuses like any other
            // than 200.
            result.status = statusLine[1].toInt();
            bool chunked = false;
            bool repeated = false;
            length = contentLength(head, chunked, repeated);
            // Two lengths, even equal ones, are two readings of where the reply ends.
            if (repeated) {
                result.outcome = Exchange::Outcome::unreadable;
                return result;
            }
            // Only a declared or closing length is read; a chunked reply is none of this
            // gateway's.
            if (chunked || (length && *length < 0))
                return result;
            // A reply that declares too much is refused before its body is read; the check further
            // down catches one that declares no length and keeps sending.
            if (length && *length > HTTPBridgeGatewayClient::kReplyBytes) {
                result.outcome = Exchange::Outcome::unreadable;
                return result;
            }
        }
        if (received.size() - bodyStart > HTTPBridgeGatewayClient::kReplyBytes) {
            result.outcome = Exchange::Outcome::unreadable;
            return result;
        }
    }
    // Bytes past the declared length are cut off: with a length of 2, "{}x" gives "{}". Without a
    // length, -1 takes the rest.
    result.body = received.mid(bodyStart, length ? *length : -1);
    result.outcome = Exchange::Outcome::answered;
    return result;
}

Deadline after(double seconds)
{
    return std::chrono::steady_clock::now()
           + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

BridgeWithdrawal::BridgeWithdrawal() : m_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

BridgeWithdrawal::~BridgeWithdrawal()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void BridgeWithdrawal::withdraw()
{
    // Only the first call writes. exchange() never reads the descriptor, so it stays readable and
    // later waits see the withdrawal too. Without a descriptor only the flag is set, which
    // requestDecision reads before it connects.
    if (m_withdrawn.exchange(true) || m_fd < 0)
        return;
    const eventfd_t one = 1;
    (void)::eventfd_write(m_fd, one);
}

bool BridgeWithdrawal::isWithdrawn() const
{
    return m_withdrawn.load();
}

// The origin is judged here once; a refused URL leaves it empty, and no request is ever built. An
// infinite or NaN deadline could not become a time point, so the default takes its place.
HTTPBridgeGatewayClient::HTTPBridgeGatewayClient(const QString& baseURL, std::optional<QString> token,
                                                 double deadlineSeconds)
    : m_origin(loopbackOrigin(baseURL)),
      m_deadlineSeconds(std::isfinite(deadlineSeconds) ? deadlineSeconds : kDefaultDeadlineSeconds)
{
    if (token)
        m_token = token->toUtf8();
}

// Needs an accepted origin, because it reads the host from it unchecked. "Connection: close" suits
// exchange(), which takes the peer's closing as the end of a reply without a length.
QByteArray HTTPBridgeGatewayClient::request(const QByteArray& path, const QByteArray& body) const
{
    QByteArray bytes = "POST " + path + " HTTP/1.1\r\nHost: " + m_origin->host
                       + "\r\nContent-Type: application/json\r\n";
    if (m_token)
        bytes += "Authorization: Bearer " + *m_token + "\r\n";
    return bytes + "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

BridgeDecision HTTPBridgeGatewayClient::requestDecision(const BridgeToolCallQuery& query,
                                                        const BridgeWithdrawal* withdrawal)
{
    // Comes first, so a call cancelled before it began is answered as cancelled whatever the
    // origin or deadline.
    if (withdrawal && withdrawal->isWithdrawn())
        return BridgeDecision::deny(kWithdrawnText);
    if (!m_origin)
        return BridgeDecision::deny(kURLInvalidText);
    if (m_deadlineSeconds <= 0)
        return BridgeDecision::deny(kTimedOutText);
    const Exchange answer = exchange(*m_origin, request("/v1/toolcall", query.httpBody()), after(m_deadlineSeconds),
                                     withdrawal ? withdrawal->fd() : -1);
    switch (answer.outcome) {
    case Exchange::Outcome::withdrawn:
        return BridgeDecision::deny(kWithdrawnText);
    case Exchange::Outcome::timedOut:
        return BridgeDecision::deny(kTimedOutText);
    case Exchange::Outcome::unreadable:
        return BridgeDecision::deny(BridgeDecision::kUnreadableText);
    case Exchange::Outcome::failed:
        return BridgeDecision::deny(kNoAnswerText);
    case Exchange::Outcome::answered:
        break;
    }
    // The body is parsed only under status 200, so an error page that happens to say "allow" still
    // denies.
    if (answer.status != 200)
        return BridgeDecision::deny(kNoAnswerText);
    return BridgeDecision::parse(answer.body);
}

void HTTPBridgeGatewayClient::postEvent(const BridgeEvent& event)
{
    if (!m_origin)
        return;
    // fetch_add returns the count before the addition: with 8 in flight the ninth sees 8, takes
    // its own mark back and is dropped. Adding first keeps two threads from both claiming the last
    // place.
    if (m_eventsInFlight->fetch_add(1) >= kEventsAtOnce) {
        m_eventsInFlight->fetch_sub(1);
        std::fputs("quillmar-mcp-bridge: event dropped: too many events in flight\n", stderr);
        return;
    }
    // Everything is captured by value, the counter through its shared pointer, so the detached
    // thread stays valid after the client is destroyed.
    std::thread([origin = *m_origin, bytes = request("/v1/event", event.httpBody()), inFlight = m_eventsInFlight] {
        (void)exchange(origin, bytes, after(kEventSeconds));
        inFlight->fetch_sub(1);
    }).detach();
}

} // namespace quillmar::bridge
