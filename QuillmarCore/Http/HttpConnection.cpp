/*
 * Takes one accepted socket through a single HTTP/1 exchange, with m_phase moving from head
 * through body, handling and perhaps streaming to closing and closed. Socket signals feed
 * onReadyRead(), which cuts the head off the stream, has http_parser read it, judges it in
 * checkHead() and then gathers the body. dispatch() hands the finished request to the route's
 * handler, whose responder answers through sendReply(), beginStream() or takeOver(). Ordinary
 * replies and refusals meet in closeAfterWrite(), which lets the bytes drain before finish() drops
 * the socket and tells the server. The phases are compared with <, so their declared order
 * matters.
 */
#include "QuillmarCore/Http/HttpConnection.h"

#include "models/Foundation/Logging.h"

#include <QStringDecoder>

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <limits>
#include <utility>

QUILLMAR_LOGGING_CATEGORY(lcHttpConnection, QUILLMAR_LOG_CORE, "http")

namespace quillmar::http {

namespace {

// The largest single read, and also the socket's own read buffer size set in watch().
constexpr qint64 kReadChunk = 64 * 1024;
// How long a refused or answered connection waits for the client to close after the reply,
// so the reply is not lost to a reset while unread request bytes remain.
constexpr qint64 kLingerMs = 2000;

// Relies on the constructor having stored the connection in the parser's data field.
HttpConnection* of(http_parser* parser)
{
    return static_cast<HttpConnection*>(parser->data);
}

const http_parser_settings& parserSettings()
{
    // Built once and shared by the connections; the lambdas capture nothing, so they convert to
    // the plain function pointers the C parser wants and reach their connection through of().
    static const http_parser_settings settings = [] {
        http_parser_settings s;
        http_parser_settings_init(&s);
        s.on_url = [](http_parser* p, const char* at, size_t n) { return of(p)->onUrl(at, n); };
        s.on_header_field = [](http_parser* p, const char* at, size_t n) { return of(p)->onHeaderField(at, n); };
        s.on_header_value = [](http_parser* p, const char* at, size_t n) { return of(p)->onHeaderValue(at, n); };
        s.on_headers_complete = [](http_parser* p) { return of(p)->onHeadersComplete(); };
        s.on_body = [](http_parser* p, const char* at, size_t n) { return of(p)->onBody(at, n); };
        s.on_message_complete = [](http_parser* p) { return of(p)->onMessageComplete(); };
        return s;
    }();
    return settings;
}

[[nodiscard]] bool validUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Assigning to a QString is what runs the decoding; decode() alone returns a lazy object, and
    // hasError() would have nothing to report yet.
    const QString decoded = decoder.decode(bytes);
    return !decoder.hasError();
}

[[nodiscard]] bool parserFailed(const http_parser& parser)
{
    // A pause is not a failure: onMessageComplete() and onBody() pause the parser on purpose and
    // leave their own flags to say why.
    const auto error = HTTP_PARSER_ERRNO(&parser);
    return error != HPE_OK && error != HPE_PAUSED;
}

// Compares without an early exit, so the time taken does not tell how much matched; only
// the expected token's length is fixed and known.
[[nodiscard]] bool constantTimeEquals(QByteArrayView given, QByteArrayView expected)
{
    // A length mismatch already decides the result: for "abc" against an expected "ab" both
    // compared bytes agree, yet the difference stays 1. A shorter value is padded with zero bytes
    // so the loop still runs its full length.
    unsigned char difference = given.size() == expected.size() ? 0 : 1;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        difference |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

} // namespace

// Runs when the last copy of a responder is gone, so a handler that forgot to answer or to end its
// stream is noticed. The connection is held weakly and may have ended before.
ResponderState::~ResponderState()
{
    if (auto alive = connection.lock())
        alive->responderDropped();
}

HttpConnection::HttpConnection(std::weak_ptr<HttpServerState> server, QTcpSocket* socket, quint64 serial)
    : m_server(std::move(server)), m_socket(socket), m_serial(serial)
{
    http_parser_init(&m_parser, HTTP_REQUEST);
    m_parser.data = this;
}

HttpConnection::~HttpConnection()
{
    // Gives the budget back here as well, for a connection destroyed without passing through
    // finish() or drop().
    releaseBudget();
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
        m_socket->abort();
        m_socket->deleteLater();
    }
}

// Separate from the constructor because shared_from_this() needs a shared_ptr that already owns
// the object. The slots hold weak pointers, so the signal connections do not keep this object
// alive.
void HttpConnection::watch()
{
    if (!m_socket)
        return;
    std::weak_ptr<HttpConnection> weak = shared_from_this();
    // With a bounded buffer Qt stops taking bytes from the system once it is full, and a client
    // that sends faster than it is read is held back.
    m_socket->setReadBufferSize(kReadChunk);
    QObject::connect(m_socket, &QTcpSocket::readyRead, m_socket, [weak] {
        if (auto self = weak.lock())
            self->onReadyRead();
    });
    QObject::connect(m_socket, &QTcpSocket::readChannelFinished, m_socket, [weak] {
        if (auto self = weak.lock())
            self->onPeerClosed();
    });
    QObject::connect(m_socket, &QTcpSocket::disconnected, m_socket, [weak] {
        if (auto self = weak.lock())
            self->onPeerClosed();
    });
    QObject::connect(m_socket, &QTcpSocket::errorOccurred, m_socket, [weak](QAbstractSocket::SocketError error) {
        // A plain close by the client is already reported by readChannelFinished and disconnected.
        if (error == QAbstractSocket::RemoteHostClosedError)
            return;
        if (auto self = weak.lock())
            self->onPeerClosed();
    });
    QObject::connect(m_socket, &QTcpSocket::bytesWritten, m_socket, [weak] {
        if (auto self = weak.lock()) {
            // Picks up where closeAfterWrite() left off when its flush could not send everything:
            // the last byte going out starts the half-close.
            if (self->m_phase == Phase::closing && self->m_socket && self->m_socket->bytesToWrite() == 0)
                self->halfCloseAndLinger();
        }
    });
}

void HttpConnection::start()
{
    auto server = m_server.lock();
    if (!server || !m_socket)
        return;
    std::weak_ptr<HttpConnection> weak = shared_from_this();
    // Must be set before any byte is parsed, since the header callbacks compare their count with
    // it.
    m_headerLimit = server->settings.limits.headerCount;
    m_deadline = std::make_unique<async::ClockTimer>(server->clock);
    // One allowance for the whole head: arriving bytes do not restart it, so a client sending a
    // byte at a time gains no extra time.
    m_deadline->start(server->settings.limits.headTime, [weak] {
        if (auto self = weak.lock())
            self->refuse(HttpRefusal::timedOut);
    });
    // Bytes that are already buffered may raise no further readyRead, so they are read now.
    onReadyRead();
}

void HttpConnection::onReadyRead()
{
    // A refusal or a finished reply makes the server release this connection in the middle of the
    // call; the extra reference keeps the members valid until it returns.
    const auto keep = shared_from_this();
    try {
        auto server = m_server.lock();
        if (!server || !m_socket)
            return;
        // Separate tests rather than else-if: readHead() may move the phase on, and body bytes
        // that came in the same packet must be read in this same pass.
        if (m_phase == Phase::head)
            readHead(*server);
        if (m_phase == Phase::body)
            readBody(*server);
        if (m_phase == Phase::handling || m_phase == Phase::streaming) {
            // The request is whole: later bytes are ignored, but still read so that a
            // client closing its end is seen.
            while (m_socket && m_socket->bytesAvailable() > 0) {
                // Remembered for takeOver(), which cannot hand on a socket whose later bytes were
                // thrown away here.
                m_bytesAfterRequest = true;
                server->bytesReceived += static_cast<quint64>(m_socket->read(kReadChunk).size());
            }
        }
    } catch (const std::exception& error) {
        qCWarning(lcHttpConnection) << "read: failed:" << error.what();
        if (m_phase < Phase::streaming)
            refuse(HttpRefusal::internalError);
    } catch (...) {
        if (m_phase < Phase::streaming)
            refuse(HttpRefusal::internalError);
    }
}

// Peeks, looks for the empty line, then reads just up to it. For "GET / HTTP/1.1", CR LF, CR LF,
// the first line counts 15 bytes with its CR, the second counts 1, and 18 bytes are taken. A blank
// line sent first ends the head at once, and headComplete() then refuses it because the parser saw
// no headers.
void HttpConnection::readHead(HttpServerState& server)
{
    const qsizetype limit = server.settings.limits.headBytes;
    while (m_phase == Phase::head && m_socket && m_socket->bytesAvailable() > 0) {
        // Only the head is taken off the socket: the body stays unread until the head has
        // passed every check.
        const qsizetype room = limit - m_head.size();
        if (room <= 0) {
            refuse(HttpRefusal::headTooLarge);
            return;
        }
        const QByteArray peeked = m_socket->peek(std::min<qint64>(room, kReadChunk));
        qsizetype take = peeked.size();
        bool complete = false;
        for (qsizetype i = 0; i < peeked.size(); ++i) {
            const char byte = peeked[i];
            // The last byte of the previous round stands in at index 0, so a CR and LF split
            // between two reads still count as a pair. m_lineLength carries over in the same way.
            const char before = i > 0 ? peeked[i - 1] : m_lastHeadByte;
            if (byte != '\n') {
                ++m_lineLength;
                continue;
            }
            if (before != '\r') {
                refuse(HttpRefusal::malformed);
                return;
            }
            // An empty line (only its CR) ends the head.
            const bool emptyLine = m_lineLength == 1;
            m_lineLength = 0;
            if (emptyLine) {
                take = i + 1;
                complete = true;
                break;
            }
        }
        const QByteArray taken = m_socket->read(take);
        server.bytesReceived += static_cast<quint64>(taken.size());
        m_head += taken;
        if (!taken.isEmpty())
            m_lastHeadByte = taken.back();
        // Tested before the limit, so a head that ends exactly on it passes: 18 bytes are accepted
        // with a limit of 18 and refused with 17.
        if (complete) {
            headComplete(server, std::exchange(m_head, {}));
            return;
        }
        if (m_head.size() >= limit) {
            refuse(HttpRefusal::headTooLarge);
            return;
        }
    }
}

void HttpConnection::headComplete(HttpServerState& server, const QByteArray& head)
{
    const size_t parsed = http_parser_execute(&m_parser, &parserSettings(), head.constData(), static_cast<size_t>(head.size()));
    // A request without a body pauses the parser as it completes, so a short count is accepted
    // once m_messageDone is set. Otherwise the parser must have consumed the entire head and
    // reached the end of the headers.
    if (parserFailed(m_parser) || (parsed != static_cast<size_t>(head.size()) && !m_messageDone) || !m_headersDone) {
        // The callbacks go on counting headers past the limit, which lets this tell an overlong
        // list from broken syntax.
        refuse(m_headerCount > server.settings.limits.headerCount ? HttpRefusal::tooManyHeaders : HttpRefusal::malformed);
        return;
    }
    if (const auto refusal = checkHead(server)) {
        refuse(*refusal);
        return;
    }
    if (m_messageDone) {
        dispatch(server);
        return;
    }
    // onReadyRead() goes on to readBody() as soon as this returns; the deadline now measures the
    // body's own allowance.
    m_phase = Phase::body;
    std::weak_ptr<HttpConnection> weak = shared_from_this();
    m_deadline->start(server.settings.limits.bodyTime, [weak] {
        if (auto self = weak.lock())
            self->refuse(HttpRefusal::timedOut);
    });
}

// Decides everything that can be decided without the body and fills in the request on the way. The
// order of the checks settles which refusal a request with several faults receives.
std::optional<HttpRefusal> HttpConnection::checkHead(HttpServerState& server)
{
    if (m_headerCount > server.settings.limits.headerCount)
        return HttpRefusal::tooManyHeaders;
    if (m_parser.http_major != 1)
        return HttpRefusal::malformed;
    m_request.minorVersion = m_parser.http_minor;
    m_request.method = http_method_str(static_cast<http_method>(m_parser.method));
    int contentLengths = 0;
    bool transferEncoding = false;
    for (auto& header : m_request.headers) {
        // Lower-casing here lets the later comparisons be plain equality; the header name in a
        // token check therefore has to be lower case too.
        header.name = header.name.toLower();
        header.value = header.value.trimmed();
        if (!validUtf8(header.value) || !validUtf8(header.name))
            return HttpRefusal::malformed;
        if (header.name == "content-length")
            ++contentLengths;
        else if (header.name == "transfer-encoding")
            transferEncoding = true;
    }
    // Two ways of telling where the body ends are one too many: a peer behind a proxy could
    // read a different request out of the same bytes.
    if (contentLengths > 1 || (contentLengths == 1 && transferEncoding))
        return HttpRefusal::malformed;

    const auto found = server.find(m_request.method, m_request.target);
    const auto* route = std::get_if<const HttpRoute*>(&found);
    if (route) {
        // Stored before the token is judged, so that a bad token on a known route is already
        // answered in that route's own refusal format.
        m_route = *route;
        m_routeRefusal = (*route)->options.refusalReply;
    }
    // The token comes before the route is judged: without one, no caller learns which
    // routes exist.
    const bool open = route && (*route)->options.open;
    // tokenMatches() stands before the open test on purpose: it also records the credential, so an
    // open route still learns what was presented although a mismatch does not refuse the request.
    if (server.settings.token && !tokenMatches(*server.settings.token) && !open)
        return HttpRefusal::badToken;
    // Past this point a route was found, and the lines below use m_route without a test.
    if (const auto* refusal = std::get_if<HttpRefusal>(&found))
        return *refusal;
    if (transferEncoding && m_route->options.lengthOnly)
        return HttpRefusal::malformed;
    m_bodyLimit = m_route->options.bodyBytes.value_or(server.settings.limits.bodyBytes);
    // Refuses on the declared length before any body byte is taken: with a limit of 10, a length
    // of 11 stops here and 10 goes on. The parser's maximum value means no length is known.
    // Chunked bodies declare none and are held to the limit in onBody().
    if (contentLengths == 1 && m_parser.content_length != std::numeric_limits<uint64_t>::max()
        && m_parser.content_length > static_cast<uint64_t>(std::max<qint64>(m_bodyLimit, 0)))
        return HttpRefusal::bodyTooLarge;
    return std::nullopt;
}

// Tells two kinds of "none" apart: a missing or empty header leaves repeated false, so the caller
// may look elsewhere, while a repeated one sets it and ends the search.
std::optional<QByteArray> HttpConnection::tokenHeader(const HttpTokenCheck& check, bool& repeated) const
{
    std::optional<QByteArray> value;
    repeated = false;
    for (const auto& header : m_request.headers) {
        if (header.name != check.header)
            continue;
        // A repeated token header is ambiguous: refused rather than guessed.
        if (value) {
            repeated = true;
            return std::nullopt;
        }
        value = header.value;
    }
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

// The credential comes from the plain header value, from a bearer header with the query's "token"
// item as fallback, or from a bearer header alone.
bool HttpConnection::tokenMatches(const HttpTokenCheck& check)
{
    bool repeated = false;
    const std::optional<QByteArray> value = tokenHeader(check, repeated);
    if (repeated)
        return false;
    std::optional<QByteArray> presented;
    if (check.scheme == TokenScheme::plain) {
        presented = value;
    } else if (check.queryItem) {
        // The scheme word, blanks, then the credential; anything else is no bearer
        // credential and leaves the query item to speak.
        if (value) {
            // For "Bearer abc" the blank is at 6, the first six bytes match the scheme, and "abc"
            // is the credential. "Basic xyz" fails the comparison and the query item is tried.
            const qsizetype blank = value->indexOf(' ');
            if (blank > 0 && QByteArrayView(*value).first(blank).compare("bearer", Qt::CaseInsensitive) == 0) {
                const QByteArray credential = value->sliced(blank + 1).trimmed();
                if (!credential.isEmpty())
                    presented = credential;
            }
        }
        if (!presented) {
            const auto items = queryItems(m_request.target);
            const auto item = items.constFind(QStringLiteral("token"));
            if (item != items.constEnd() && !item->isEmpty())
                presented = item->toUtf8();
        }
    } else if (value) {
        constexpr QByteArrayView prefix = "bearer ";
        QByteArrayView given = *value;
        if (given.size() >= prefix.size() && QByteArrayView(given.first(prefix.size())).compare(prefix, Qt::CaseInsensitive) == 0)
            presented = given.sliced(prefix.size()).trimmed().toByteArray();
    }
    if (!presented || presented->isEmpty())
        return false;
    // Set before the verdict, so a filled credential says only that one was presented, not that it
    // was accepted.
    m_request.credential = *presented;
    // The server's own check replaces the comparison with the fixed token; if it throws, the
    // answer is no.
    if (check.accepts) {
        try {
            return check.accepts(*presented);
        } catch (...) {
            qCWarning(lcHttpConnection) << "token: the server's check failed; refusing";
            return false;
        }
    }
    return constantTimeEquals(*presented, check.expected);
}

void HttpConnection::readBody(HttpServerState& server)
{
    while (m_phase == Phase::body && m_socket && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(kReadChunk);
        server.bytesReceived += static_cast<quint64>(chunk.size());
        http_parser_execute(&m_parser, &parserSettings(), chunk.constData(), static_cast<size_t>(chunk.size()));
        // Asked first, because an overlong body shows only as a pause, which parserFailed() does
        // not count as an error.
        if (m_bodyTooLarge) {
            refuse(HttpRefusal::bodyTooLarge);
            return;
        }
        // Asked before the parser's error state: once the message is complete, the rest of the
        // chunk no longer matters.
        if (m_messageDone) {
            dispatch(server);
            return;
        }
        if (parserFailed(m_parser)) {
            refuse(HttpRefusal::malformed);
            return;
        }
    }
}

int HttpConnection::onUrl(const char* at, size_t length)
{
    // Appends because the parser may deliver one element in several pieces; the other text
    // callbacks do the same.
    m_request.target.append(at, static_cast<qsizetype>(length));
    return 0;
}

int HttpConnection::onHeaderField(const char* at, size_t length)
{
    // A name piece after a value, or the very first one, opens a new header; a name piece after
    // another name piece continues the same one.
    if (m_lastWasValue || m_headerCount == 0) {
        ++m_headerCount;
        m_lastWasValue = false;
        // Headers past the limit are counted but not stored, so a long list takes no further
        // memory.
        if (m_headerCount <= m_headerLimit)
            m_request.headers.push_back({});
    }
    if (m_headerCount <= m_headerLimit)
        m_request.headers.back().name.append(at, static_cast<qsizetype>(length));
    return 0;
}

int HttpConnection::onHeaderValue(const char* at, size_t length)
{
    m_lastWasValue = true;
    if (m_headerCount >= 1 && m_headerCount <= m_headerLimit)
        m_request.headers.back().value.append(at, static_cast<qsizetype>(length));
    return 0;
}

int HttpConnection::onHeadersComplete()
{
    m_headersDone = true;
    // Zero matters: http_parser reads some other return values here as an instruction to skip the
    // body.
    return 0;
}

int HttpConnection::onBody(const char* at, size_t length)
{
    // Tested before appending, so the stored body stays within the limit: with 8 bytes held and a
    // limit of 10, a piece of 2 fits and a piece of 3 stops the parser.
    if (m_request.body.size() + static_cast<qint64>(length) > m_bodyLimit) {
        m_bodyTooLarge = true;
        http_parser_pause(&m_parser, 1);
        return 0;
    }
    m_request.body.append(at, static_cast<qsizetype>(length));
    return 0;
}

int HttpConnection::onMessageComplete()
{
    m_messageDone = true;
    // One request per connection: whatever follows is not parsed.
    http_parser_pause(&m_parser, 1);
    return 0;
}

void HttpConnection::dispatch(HttpServerState& server)
{
    // Set before the handler runs, since it may answer before returning and sendReply(),
    // beginStream() and takeOver() depend on the phase. With the deadline stopped, the handler's
    // time is not limited here.
    m_phase = Phase::handling;
    m_deadline->stop();
    auto state = std::make_shared<ResponderState>(weak_from_this());
    const HttpResponder responder(state);
    // Leaves the responder as the only owner of the state. If the handler keeps no copy, the state
    // dies when this method returns, and responderDropped() answers a request still open.
    state.reset();
    // A copy, so the callable outlives its own call even if the route is removed meanwhile.
    const HttpHandler handler = m_route->handler;
    (void)server;
    try {
        handler(m_request, responder);
    } catch (const std::exception& error) {
        qCWarning(lcHttpConnection) << "handler: failed:" << error.what();
        if (!isAnswered())
            refuse(HttpRefusal::internalError);
    } catch (...) {
        qCWarning(lcHttpConnection) << "handler: failed";
        if (!isAnswered())
            refuse(HttpRefusal::internalError);
    }
}

// Can run more than once for one connection, as several socket signals lead here; what it does
// depends on how far the exchange has come.
void HttpConnection::onPeerClosed()
{
    const auto keep = shared_from_this();
    m_peerClosed = true;
    try {
        switch (m_phase) {
        case Phase::head:
        case Phase::body:
            // Bytes that arrived with the end are still read before judging the request.
            onReadyRead();
            // The socket has closed with the client's end of sending: the refusal is tried,
            // but a client that closed early may not see it.
            if (m_phase == Phase::head || m_phase == Phase::body)
                refuse(HttpRefusal::incomplete);
            break;
        case Phase::handling:
            // The handler is only told through the token; the connection waits for it to answer or
            // drop its responder.
            m_clientClosed.cancel();
            break;
        case Phase::streaming:
            m_clientClosed.cancel();
            finish();
            break;
        case Phase::closing:
            // While reply bytes are still queued on a live socket the close waits; bytesWritten
            // later leads to halfCloseAndLinger(), which ends at once because m_peerClosed is set.
            if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState || m_socket->bytesToWrite() == 0)
                finish();
            break;
        case Phase::closed:
            break;
        }
    } catch (...) {
        finish();
    }
}

// The first answer wins; later refusals, such as a late deadline, do nothing. The route's own
// reply is preferred, then the server's, then the built-in one if the server is gone.
void HttpConnection::refuse(HttpRefusal refusal)
{
    if (isAnswered())
        return;
    qCDebug(lcHttpConnection) << "refused:" << static_cast<int>(refusal);
    HttpReply reply = HttpReply::refusal(refusal);
    bool answered = false;
    if (m_routeRefusal) {
        try {
            reply = m_routeRefusal(refusal);
            answered = true;
        } catch (...) {
            qCWarning(lcHttpConnection) << "refusal: the route's answer failed; answering with the server's";
        }
    }
    if (auto server = m_server.lock(); server && !answered)
        reply = server->refusalReply(refusal);
    writeFinal(reply.serialize());
}

bool HttpConnection::sendReply(const HttpReply& reply)
{
    if (isAnswered())
        return false;
    // Taken before writing, because writeFinal() may already close and clear the socket. The reply
    // is passed on even if the client left, since that is what brings the connection to its end.
    const bool open = m_socket && m_socket->state() == QAbstractSocket::ConnectedState && !m_clientClosed.isCancelled();
    writeFinal(reply.serialize());
    return open;
}

// Hands the raw socket to the caller, who owns it from then on. A null result leaves the phase
// unchanged, so the handler can still send an ordinary reply.
std::unique_ptr<QTcpSocket> HttpConnection::takeOver(const QByteArray& head)
{
    if (m_phase != Phase::handling || !m_socket || m_clientClosed.isCancelled()
        || m_socket->state() != QAbstractSocket::ConnectedState)
        return nullptr;
    // The new owner must see the stream from the first byte after the request, so anything already
    // received past it rules the hand-over out.
    if (m_bytesAfterRequest || m_socket->bytesAvailable() > 0 || !m_request.body.isEmpty()) {
        qCInfo(lcHttpConnection) << "take-over: bytes followed the request before its answer; refused";
        return nullptr;
    }
    const auto keep = shared_from_this();
    QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
    std::unique_ptr<QTcpSocket> socket(m_socket.data());
    // Clearing the member keeps the destructor from aborting a socket that now belongs to someone
    // else.
    m_socket = nullptr;
    m_phase = Phase::closed;
    if (m_deadline)
        m_deadline->stop();
    // Written before the socket is handed back, so the head precedes whatever the new owner sends.
    socket->write(head);
    releaseBudget();
    if (auto server = m_server.lock())
        server->release(this);
    return socket;
}

bool HttpConnection::beginStream(int status, const QList<HttpHeader>& headers)
{
    // On false the phase stays as it was, and the request still counts as unanswered unless a
    // reply had begun.
    if (isAnswered() || !m_socket || m_clientClosed.isCancelled())
        return false;
    m_phase = Phase::streaming;
    m_socket->write(serializeStreamHead(status, headers));
    return true;
}

bool HttpConnection::writePiece(const QByteArray& piece)
{
    if (m_phase != Phase::streaming || !m_socket || m_clientClosed.isCancelled())
        return false;
    // True means the socket took the whole piece into its buffer, not that the client received it.
    return m_socket->write(piece) == piece.size();
}

void HttpConnection::endStream()
{
    if (m_phase != Phase::streaming)
        return;
    closeAfterWrite();
}

// Ends the stream without waiting for it to drain: one flush is tried, then finish() aborts the
// socket and unsent bytes are lost.
void HttpConnection::abortStream()
{
    if (m_phase != Phase::streaming)
        return;
    if (m_socket)
        m_socket->flush();
    // Set first so that finish() does not cancel m_clientClosed: it was this side that ended the
    // stream.
    m_phase = Phase::closing;
    finish();
}

// In handling nothing was sent yet, so an error can still be reported; in streaming the head is
// out, and the only thing left is to end the body.
void HttpConnection::responderDropped()
{
    if (m_phase == Phase::handling) {
        qCWarning(lcHttpConnection) << "handler: left a request unanswered";
        refuse(HttpRefusal::internalError);
    } else if (m_phase == Phase::streaming) {
        endStream();
    }
}

void HttpConnection::releaseBudget()
{
    // The exchange empties the member first, so the several paths that call this give the budget
    // back once.
    if (auto budget = std::exchange(m_budget, nullptr))
        budget->give();
}

// Ends the connection without a reply; unlike finish() it neither calls server->release() nor
// cancels m_clientClosed, and it leaves the socket's deletion to the destructor.
void HttpConnection::drop()
{
    m_phase = Phase::closed;
    releaseBudget();
    if (m_deadline)
        m_deadline->stop();
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
        m_socket->abort();
    }
}

// Returns true once the connection is past the head phase, after giving bytes already waiting in
// the system a chance to complete it.
bool HttpConnection::catchUp()
{
    if (m_phase != Phase::head || !m_socket)
        return m_phase != Phase::head;
    // Only what the system holds already: asked to wait for nothing, the socket would
    // report a time-out as an error.
    int pending = 0;
    if (::ioctl(static_cast<int>(m_socket->socketDescriptor()), FIONREAD, &pending) != 0 || pending <= 0)
        return false;
    // Waiting can emit readyRead on the spot, which runs onReadyRead() and may end the connection
    // inside this call.
    const auto keep = shared_from_this();
    (void)m_socket->waitForReadyRead(0);
    return m_phase != Phase::head;
}

// Touches only a connection whose head is still incomplete; a request already under way is left
// alone.
void HttpConnection::giveWay(bool closeNow)
{
    if (m_phase != Phase::head)
        return;
    if (closeNow)
        finish();
    else
        refuse(HttpRefusal::timedOut);
}

void HttpConnection::writeFinal(const QByteArray& bytes)
{
    if (!m_socket) {
        finish();
        return;
    }
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->write(bytes);
    closeAfterWrite();
}

void HttpConnection::closeAfterWrite()
{
    const auto keep = shared_from_this();
    m_phase = Phase::closing;
    if (m_deadline)
        m_deadline->stop();
    // With no live connection there is nothing to drain, so the connection ends at once.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) {
        finish();
        return;
    }
    m_socket->flush();
    // The flush may have emitted bytesWritten and already started or finished the close, so the
    // socket is tested again; m_lingering stops a second half-close. Bytes left over wait for the
    // slot in watch().
    if (m_socket && m_socket->bytesToWrite() == 0)
        halfCloseAndLinger();
}

void HttpConnection::halfCloseAndLinger()
{
    if (!m_socket || m_phase != Phase::closing || m_lingering)
        return;
    m_lingering = true;
    // The reply is out: end our side, then wait a little for the client to close its own,
    // so unread request bytes do not turn the close into a reset that loses the reply.
    ::shutdown(static_cast<int>(m_socket->socketDescriptor()), SHUT_WR);
    if (m_socket->state() == QAbstractSocket::UnconnectedState || m_peerClosed) {
        finish();
        return;
    }
    // Only the end time is recorded here; lingeredEnough() reports when it has passed.
    m_lingerUntil.setRemainingTime(kLingerMs);
    if (auto server = m_server.lock())
        server->sweepLingering();
}

bool HttpConnection::lingeredEnough() const
{
    return m_lingering && m_lingerUntil.hasExpired();
}

// Safe to reach by several paths, since only the first call gets past the phase test.
void HttpConnection::finish()
{
    if (m_phase == Phase::closed)
        return;
    const auto keep = shared_from_this();
    // Tells a handler or stream still at work that its client is gone; once the reply is closing
    // there is no one left to tell.
    if (m_phase < Phase::closing)
        m_clientClosed.cancel();
    m_phase = Phase::closed;
    if (m_deadline)
        m_deadline->stop();
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, nullptr, nullptr);
        m_socket->abort();
        // Deferred because this can run inside one of the socket's own signals, where deleting it
        // directly would pull it out from under its caller.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    releaseBudget();
    if (auto server = m_server.lock())
        server->release(this);
}

} // namespace quillmar::http
