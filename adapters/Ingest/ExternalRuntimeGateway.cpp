/*
 * Runs the HTTP server through which external workers register, post frames, open an event stream
 * or WebSocket, call the host capability service and trigger automations. A registration goes
 * through makeSession, which files a session under its worker ID and under the digest of its
 * session token; client frames then pass check and backlog before dispatch turns them into events,
 * chat messages, approval requests or a detach. Server frames take the other way, from the worker
 * handle's channels through sendTo to the session's downstream, or into a bounded queue while none
 * is attached. Sessions, tokens, pending approvals and WebSocket entries are shared maps without
 * locks, so they are touched on the gateway's own thread, where public methods hop and block. A
 * session ends in retire or stop, which clear its live flag before anything else can act through
 * it.
 */
#include "adapters/Ingest/ExternalRuntimeGateway.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "adapters/Framework/WorkerEventStream.h"
#include "adapters/Ingest/IngestEventStream.h"
#include "adapters/Ingest/IngestHTTPRequest.h"
#include "adapters/Ingest/IngestWebSocketConnection.h"
#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"
#include "models/StrictJson/StrictJson.h"
#include "protocol/Crypto/SecureRandom.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <cmath>

QUILLMAR_LOGGING_CATEGORY(lcIngestGateway, QUILLMAR_LOG_COMPANION, "ingest-gateway")

namespace quillmar::ingest {

namespace {

// RFC 6455 section 7.4.1's status codes for the gateway's own ends of a connection.
constexpr quint16 kCloseNormal = 1000;
// Sent to open WebSockets when stop ends the gateway; the two codes below stand for a revoked
// token or a missed registration, and for a message handler that threw.
constexpr quint16 kCloseGoingAway = 1001;
constexpr quint16 kClosePolicyViolation = 1008;
constexpr quint16 kCloseInternalError = 1011;

// Serves both as the route's prefix and as the length that handleWebhook cuts off the path, so the
// route and the cut cannot drift apart.
constexpr QByteArrayView kWebhookPrefix = "/automation/webhook/";
// Counted before hex encoding: 24 random bytes become a token of 48 characters.
constexpr qsizetype kSessionTokenBytes = 24;
constexpr qsizetype kWebhookIDLength = 64;
// Server frames a session holds while no transport is attached.
constexpr qsizetype kUndeliveredFrames = 256;

const QString kUnauthorized = QStringLiteral("unauthorized");
const QString kMalformed = QStringLiteral("malformedFrame");
const QString kUnavailable = QStringLiteral("unavailable");

// Accepted tokens and session tokens are looked up by this 32-byte digest, so the lookup maps do
// not hold the tokens themselves. Both sides of a comparison must hash the same bytes, which is
// why tokens are converted to UTF-8 or, for hex text, to the identical Latin-1 bytes first.
[[nodiscard]] QByteArray digestOf(QByteArrayView token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256);
}

// Without an early exit: the time taken does not tell how much matched.
[[nodiscard]] bool digestsEqual(QByteArrayView a, QByteArrayView b)
{
    // The one early return depends on length alone. Values from digestOf are 32 bytes whatever the
    // token was, so it tells nothing about their content.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    // Differing bits pile up in one byte and cannot be cleared again: 0x41 against 0x43 adds 0x02,
    // and the result stays non-zero however well the remaining bytes match.
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// The body is an encoded Error frame, the same form a worker gets on its stream, so a client can
// read HTTP refusals with the decoder it already has for server frames.
[[nodiscard]] http::HttpReply frameRefusal(int status, const QString& code, const QString& message)
{
    const IngestServerFrame frame{IngestServerFrame::Error{code, message}};
    return IngestHTTPRequest::jsonResponse(status, "Bad Request", IngestServerFrame::encode(frame));
}

[[nodiscard]] http::HttpReply frameReply(IngestServerFrame::Value frame)
{
    return IngestHTTPRequest::jsonResponse(200, "OK", IngestServerFrame::encode(IngestServerFrame{std::move(frame)}));
}

[[nodiscard]] http::HttpReply webhookReply(int status)
{
    // The status comes from the automation callback as well as from this gateway's own refusals.
    // One that is not listed keeps its number and gets an empty body; 202 alone carries a JSON
    // body.
    switch (status) {
    case 202:
        return IngestHTTPRequest::jsonResponse(202, "Accepted", "{\"accepted\":true}");
    case 403:
        return IngestHTTPRequest::jsonResponse(403, "Forbidden", {});
    case 404:
        return IngestHTTPRequest::jsonResponse(404, "Not Found", {});
    case 413:
        return IngestHTTPRequest::jsonResponse(413, "Payload Too Large", {});
    case 415:
        return IngestHTTPRequest::jsonResponse(415, "Unsupported Media Type", {});
    case 429:
        return IngestHTTPRequest::jsonResponse(429, "Too Many Requests", {});
    case 503:
        return IngestHTTPRequest::jsonResponse(503, "Service Unavailable", {});
    default:
        break;
    }
    return IngestHTTPRequest::jsonResponse(status, "OK", {});
}

const QString kHeadUnreadable = QStringLiteral("Quillmar could not read the ingest request head.");
const QString kTruncatedBody = QStringLiteral("Truncated request body.");
const QString kBodyTooLarge = QStringLiteral("Body exceeds 256 KiB; refusing (fail-closed).");
const QString kBadToken = QStringLiteral("Missing or invalid ingest token.");

// The core's refusals before a route is known: the head could not be read.
[[nodiscard]] http::HttpReply headRefusal(http::HttpRefusal refusal)
{
    // The enumerators are spelled out without a default, so a compiler that warns about unhandled
    // enumerators points here when one is added. Those that merely break share the 400 answer
    // below.
    switch (refusal) {
    case http::HttpRefusal::tooManyConnections:
        return frameRefusal(503, kUnavailable, QStringLiteral("The ingest gateway is busy; retry shortly."));
    case http::HttpRefusal::internalError:
        return frameRefusal(503, kUnavailable, QStringLiteral("The ingest gateway could not answer this request."));
    case http::HttpRefusal::badToken:
        return frameRefusal(401, kUnauthorized, kBadToken);
    case http::HttpRefusal::bodyTooLarge:
        return frameRefusal(413, QStringLiteral("frameTooLarge"), kBodyTooLarge);
    case http::HttpRefusal::malformed:
    case http::HttpRefusal::incomplete:
    case http::HttpRefusal::headTooLarge:
    case http::HttpRefusal::tooManyHeaders:
    case http::HttpRefusal::timedOut:
    case http::HttpRefusal::unknownRoute:
    case http::HttpRefusal::wrongMethod:
        break;
    }
    return frameRefusal(400, kMalformed, kHeadUnreadable);
}

// The core's refusals once the head is read and the route known.
[[nodiscard]] http::HttpReply bodyRefusal(http::HttpRefusal refusal)
{
    switch (refusal) {
    // With the head already read, an incomplete or late request can only lack body bytes, so these
    // two get the truncated-body text instead of headRefusal's complaint about the head.
    // Everything else is answered as before the route was known.
    case http::HttpRefusal::incomplete:
    case http::HttpRefusal::timedOut:
        return frameRefusal(400, kMalformed, kTruncatedBody);
    default:
        break;
    }
    return headRefusal(refusal);
}

[[nodiscard]] http::HttpReply webhookRefusal(http::HttpRefusal refusal)
{
    // An oversized webhook body gets the bare status the other webhook answers use, not an error
    // frame; the remaining refusals are shared with the token routes.
    if (refusal == http::HttpRefusal::bodyTooLarge)
        return webhookReply(413);
    return bodyRefusal(refusal);
}

// Length is counted in Unicode code points, not in QString's UTF-16 units. A name of 100 emoji
// outside the basic plane has a size() of 200 but counts as 100 here.
[[nodiscard]] bool acceptableWorkerName(const QString& name)
{
    qsizetype characters = 0;
    for (const char32_t c : name.toUcs4()) {
        // Refuses the C0 controls, DEL and the C1 controls (0x7f to 0x9f), the line and paragraph
        // separators and the zero-width no-break space. Such characters would break a line or
        // vanish wherever the name is printed. A tab (0x09) falls below 0x20 and is refused, while
        // a plain space (0x20) passes.
        if (c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029 || c == 0xfeff)
            return false;
        ++characters;
    }
    return characters <= ExternalRuntimeGateway::kMaximumNameLength;
}

// Takes 1 to 64 ASCII letters, digits and hyphens. A slash, dot or percent sign fails, so an id
// stays a single plain path segment, and the later Latin-1 conversion reproduces it exactly.
[[nodiscard]] bool acceptableWebhookID(QByteArrayView id)
{
    if (id.isEmpty() || id.size() > kWebhookIDLength)
        return false;
    for (const char c : id) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '-')
            return false;
    }
    return true;
}

// The one "session" item of the target's query: none when absent, empty or given twice.
[[nodiscard]] std::optional<QString> sessionParameter(const QByteArray& target)
{
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return std::nullopt;
    std::optional<QString> found;
    int count = 0;
    // Items are decoded one at a time because queryItems returns a map, in which a repeated key
    // would collapse into one entry. For "?session=a&session=b" the loop counts 2 and the function
    // returns none, instead of quietly picking one of the two.
    for (const QByteArray& item : target.sliced(mark + 1).split('&')) {
        const QMap<QString, QString> decoded = http::queryItems(QByteArray("?" + item));
        const auto session = decoded.constFind(QStringLiteral("session"));
        if (session == decoded.constEnd())
            continue;
        ++count;
        found = *session;
    }
    if (count != 1 || !found || found->isEmpty())
        return std::nullopt;
    return found;
}

// Our own decode errors carry a message as a QString; text from other exceptions is read as UTF-8.
[[nodiscard]] QString decodeErrorText(const std::exception& error)
{
    if (const auto* decode = dynamic_cast<const IngestDecodeError*>(&error))
        return decode->message();
    return QString::fromUtf8(error.what());
}

// An exception that is not an IngestDecodeError still needs a code the client can act on, so it is
// reported as a malformed frame.
[[nodiscard]] QString decodeErrorCode(const std::exception& error)
{
    if (const auto* decode = dynamic_cast<const IngestDecodeError*>(&error))
        return decode->code();
    return kMalformed;
}

[[nodiscard]] Date secondsAfter(const Date& date, double seconds)
{
    return Date::fromUnixSeconds(date.unixSeconds() + seconds);
}

// Runs `work` on the gateway when it still exists, on the gateway's thread; from another
// thread it waits for it there. The gateway is only ever held strongly on its own thread,
// so it is never destroyed elsewhere.
template <typename Work>
void onGatewayThread(const std::shared_ptr<QObject>& context, const std::weak_ptr<ExternalRuntimeGateway>& weak,
                     Work&& work)
{
    const auto run = [&] {
        // The strong reference lasts until the work returns, so the gateway cannot be destroyed
        // halfway through it. When the gateway is already gone the work is skipped without notice,
        // and callers must treat that as nothing having happened.
        if (const std::shared_ptr<ExternalRuntimeGateway> gateway = weak.lock())
            work(*gateway);
    };
    // A blocking queued call to the current thread would wait for itself for ever, hence the
    // direct call.
    if (context->thread() == QThread::currentThread()) {
        run();
        return;
    }
    // Blocking is what makes the by-reference captures valid: the caller's stack stays in place
    // until the work has run. The context object outlives the gateway through its shared pointer,
    // so there is still a receiver to post to. The gateway's thread must be running its event
    // loop, or the caller waits.
    QMetaObject::invokeMethod(context.get(), run, Qt::BlockingQueuedConnection);
}

// The parameters are taken by value because the caller returns at the first suspension while the
// coroutine goes on; references to the request would dangle by then. The catch block replies and
// returns, so a failing service still leads to one answer and not two.
QCoro::Task<> answerCapability(ExternalRuntimeGateway::HostCapability callback, QByteArray body, QString workerName,
                               http::HttpResponder responder)
{
    QByteArray reply;
    try {
        reply = co_await callback(std::move(body), std::move(workerName));
    } catch (const std::exception& error) {
        qCWarning(lcIngestGateway) << "capability: the service failed:" << error.what();
        responder.reply(frameRefusal(503, kUnavailable, QStringLiteral("The host capability service failed.")));
        co_return;
    }
    responder.reply(IngestHTTPRequest::jsonResponse(200, "OK", reply));
}

QCoro::Task<> answerWebhook(ExternalRuntimeGateway::AutomationWebhook callback, QString automationID,
                            QString webhookToken, QByteArray body, http::HttpResponder responder)
{
    // This is the answer when the callback throws: the handler below only logs, and the single
    // reply at the end then sends 503.
    int status = 503;
    try {
        status = co_await callback(std::move(automationID), std::move(webhookToken), std::move(body));
    } catch (const std::exception& error) {
        qCWarning(lcIngestGateway) << "webhook: the automation side failed:" << error.what();
    }
    responder.reply(webhookReply(status));
}

} // namespace

// A refused request or batch: the status and the error frame's code and message.
struct ExternalRuntimeGateway::Refusal {
    int status = 400;
    QString code;
    QString message;

    // Used on the HTTP routes. The WebSocket and adopted-channel paths have no status to send and
    // take just the code and message from the same refusal.
    [[nodiscard]] http::HttpReply reply() const { return frameRefusal(status, code, message); }
};

// The object has to be owned by a shared_ptr: makeSession, handleStream and handleWebSocket build
// their callbacks on weak_from_this, which would be empty otherwise, and those callbacks would do
// nothing.
std::shared_ptr<ExternalRuntimeGateway> ExternalRuntimeGateway::create(const QString& token,
                                                                       std::chrono::duration<double> approvalDeadline,
                                                                       const Clock& clock)
{
    return std::make_shared<ExternalRuntimeGateway>(Passkey{}, token, approvalDeadline, clock);
}

// Whichever thread constructs the gateway becomes its own thread, because m_threadContext is
// created here and later calls compare against that object's thread. Worker handles share the
// context and may drop the last reference elsewhere; a QObject should be deleted on its own
// thread, hence deleteLater as the deleter.
ExternalRuntimeGateway::ExternalRuntimeGateway(Passkey, const QString& token,
                                               std::chrono::duration<double> approvalDeadline, const Clock& clock)
    : m_clock(clock),
      m_approvalDeadline(approvalDeadline),
      m_threadContext(new QObject, [](QObject* context) { context->deleteLater(); })
{
    // The token given at creation gets the gateway grant. It can act for worker names in general,
    // but not for one that a worker token is bound to; grantCovers draws that line.
    m_acceptedTokens.insert(digestOf(token.toUtf8()), IngestTokenGrant::gateway());

    http::HttpServerSettings settings;
    settings.limits.bodyBytes = kMaximumBodyBytes;
    settings.limits.connections = 256;
    // Acceptance is decided by calling back into grantOf, not from a fixed value, so acceptToken
    // and revokeToken take effect without rebuilding the server. This check only says that a token
    // is known; what it may do is decided by the individual handlers.
    settings.token = http::HttpTokenCheck{
        .expected = {},
        .header = "authorization",
        .scheme = http::TokenScheme::bearer,
        .accepts = [this](QByteArrayView presented) { return grantOf(presented).has_value(); },
        .queryItem = true,
    };
    // Answers requests refused before a route is known. Routes set their own refusalReply, which
    // can word the refusal more exactly.
    settings.refusalReply = &headRefusal;
    m_server = std::make_unique<http::HttpServer>(std::move(settings), m_clock);
    installRoutes();
}

ExternalRuntimeGateway::~ExternalRuntimeGateway()
{
    // Ending sessions here lets their event streams finish and their connections close. After an
    // explicit stop this second call finds the maps empty and skips the server's detach.
    stop();
}

void ExternalRuntimeGateway::installRoutes()
{
    // Shared by the five routes that take a gateway token. Their refusals come as error frames
    // through bodyRefusal.
    const auto tokenRoute = http::HttpRouteOptions{
        .bodyBytes = kMaximumBodyBytes, .anyQuery = true, .lengthOnly = true, .refusalReply = &bodyRefusal};
    m_server->route(
        "POST", "/v1/ingest/register",
        [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
            handleRegister(request, responder);
        },
        tokenRoute);
    m_server->route(
        "POST", "/v1/ingest/frames",
        [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
            handleFrames(request, responder);
        },
        tokenRoute);
    m_server->route(
        "GET", "/v1/ingest/stream",
        [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
            handleStream(request, responder);
        },
        tokenRoute);
    m_server->route(
        "GET", "/v1/ingest/ws",
        [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
            handleWebSocket(request, responder);
        },
        tokenRoute);
    m_server->route(
        "POST", "/v1/host/capability",
        [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
            handleCapability(request, responder);
        },
        tokenRoute);
    // This route is open because its callers are not workers and hold no gateway token.
    // handleWebhook asks for a webhook token in a header of its own instead, which the automation
    // side judges.
    m_server->route(
        "POST", kWebhookPrefix.toByteArray(),
        [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
            handleWebhook(request, responder);
        },
        http::HttpRouteOptions{.bodyBytes = kMaximumBodyBytes,
                               .open = true,
                               .prefix = true,
                               .lengthOnly = true,
                               .refusalReply = &webhookRefusal});
    // Takes requests no route above matched. It is not marked open, and handleUnknown looks at the
    // grant again before it says anything about routes.
    m_server->handleAll(
        [this](const http::HttpRequest& request, const http::HttpResponder& responder) {
            handleUnknown(request, responder);
        },
        http::HttpRouteOptions{.bodyBytes = kMaximumBodyBytes, .lengthOnly = true, .refusalReply = &bodyRefusal});
}

void ExternalRuntimeGateway::onOwnThread(const std::function<void()>& work) const
{
    // The member counterpart of onGatewayThread, for calls made on the gateway itself. It runs
    // directly when already on the right thread, since callbacks of the runtime may call public
    // methods from inside a handler and a blocking post would then deadlock.
    if (m_threadContext->thread() == QThread::currentThread()) {
        work();
        return;
    }
    QMetaObject::invokeMethod(m_threadContext.get(), [&work] { work(); }, Qt::BlockingQueuedConnection);
}

void ExternalRuntimeGateway::acceptToken(const QString& token, IngestTokenGrant grant)
{
    // Accepting a token again replaces its earlier grant. A new worker grant also takes its name
    // away from gateway tokens from this moment on.
    onOwnThread([&] { m_acceptedTokens.insert(digestOf(token.toUtf8()), std::move(grant)); });
}

void ExternalRuntimeGateway::revokeToken(const QString& token)
{
    onOwnThread([&] {
        const QByteArray digest = digestOf(token.toUtf8());
        // The token goes first, so nothing done while the sessions below are ending can be
        // authorised by it again.
        m_acceptedTokens.remove(digest);
        // Matches are gathered before they are ended, because retire erases from m_sessions and
        // would invalidate a loop running over it.
        QList<std::shared_ptr<Session>> registered;
        // A session remembers the token it registered with in grantDigest. Adopted sessions never
        // set it, so the empty check leaves them alone: they end through their channel, not
        // through a token.
        for (const std::shared_ptr<Session>& session : std::as_const(m_sessions))
            if (!session->grantDigest.isEmpty() && session->grantDigest == digest)
                registered.append(session);
        for (const std::shared_ptr<Session>& session : std::as_const(registered)) {
            qCInfo(lcIngestGateway) << "session: its token was revoked; ending it for" << session->workerID.description();
            retire(session, Ending::refused);
        }
        // The second pass catches connections opened with the token that have not registered a
        // worker yet, and so have no session the first pass could find.
        QList<const IngestWebSocketConnection*> opened;
        for (auto it = m_wsConnections.cbegin(); it != m_wsConnections.cend(); ++it)
            if (it->tokenDigest == digest)
                opened.append(it.key());
        for (const IngestWebSocketConnection* key : std::as_const(opened)) {
            // Looked up afresh in every round, because closing one connection runs callbacks that
            // may already have removed another.
            const auto found = m_wsConnections.find(key);
            if (found == m_wsConnections.end())
                continue;
            // Keeps the connection alive past webSocketClosed, which takes the map's entry away
            // before the close frame is sent.
            const std::shared_ptr<IngestWebSocketConnection> connection = found->connection;
            // The session it registered ends with it, as when its peer closes it.
            webSocketClosed(key);
            connection->close(kClosePolicyViolation, "token revoked");
        }
    });
}

bool ExternalRuntimeGateway::acceptsToken(const QString& token) const
{
    bool accepted = false;
    onOwnThread([&] { accepted = grantOf(token.toUtf8()).has_value(); });
    return accepted;
}

quint16 ExternalRuntimeGateway::start(std::optional<quint16> preferredPort, const BindHost& host)
{
    quint16 port = 0;
    // Qt does not support exceptions passing through its event delivery, and the caller may be on
    // another thread. The exception is therefore caught inside the posted work and rethrown on the
    // caller's side.
    std::exception_ptr failure;
    onOwnThread([&] {
        try {
            // Stopping is final: the flag is not cleared anywhere here, and the server has been
            // detached by then.
            if (m_stopped)
                throw http::HttpServerError(http::HttpServerErrorCode::listenFailed,
                                            QStringLiteral("The ingest gateway was stopped; a new one must be made."));
            QHostAddress address;
            switch (host.kind) {
            case BindHost::Kind::loopback:
                address = QHostAddress(QHostAddress::LocalHost);
                break;
            case BindHost::Kind::any:
                address = QHostAddress(QHostAddress::AnyIPv4);
                break;
            case BindHost::Kind::address:
                address = QHostAddress(host.address);
                break;
            }
            // Without a preferred port 0 is passed, the usual way to ask the system for a free
            // one, so the caller has to use the returned port instead of assuming a number.
            port = m_server->listen(address, preferredPort.value_or(0));
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    return port;
}

void ExternalRuntimeGateway::stop()
{
    // Keeps the sessions alive after the maps are cleared, so they can still be closed one by one
    // and counted for the log.
    std::vector<std::shared_ptr<Session>> ended;
    onOwnThread([&] {
        // The exchange lets the detach happen once, although the destructor calls stop again.
        if (!std::exchange(m_stopped, true))
            m_server->detach(frameRefusal(503, kUnavailable, QStringLiteral("The ingest gateway stopped.")));
        // Timers cancelled without a decision: the worker's connection ends with its session.
        m_pending.clear();
        for (const auto& session : std::as_const(m_sessions))
            ended.push_back(session);
        m_sessions.clear();
        m_sessionByToken.clear();
        // Moved out before closing. If a close leads back into webSocketClosed, that finds no
        // entry and returns, and it cannot alter the container this loop walks over.
        const auto webSockets = std::exchange(m_wsConnections, {});
        m_wsBindings.clear();
        for (const WebSocketEntry& entry : webSockets)
            entry.connection->close(kCloseGoingAway, "gateway stopped");
        for (const auto& session : ended) {
            // Clearing the flag cuts off the worker handle's channels, which check it before
            // acting. Unlike retire, this path sends no reject decisions and reports no withdrawn
            // approvals to the runtime.
            session->live = false;
            if (const auto downstream = std::exchange(session->downstream, nullptr))
                downstream->close();
            session->handle->events()->finish();
        }
    });
    if (!ended.empty())
        qCInfo(lcIngestGateway) << "stop: ended" << ended.size() << "sessions";
}

std::optional<quint16> ExternalRuntimeGateway::port() const
{
    std::optional<quint16> port;
    onOwnThread([&] { port = m_server->port(); });
    return port;
}

bool ExternalRuntimeGateway::attachDownstream(const WorkerID& workerID, std::shared_ptr<IngestDownstream> downstream)
{
    bool attached = false;
    // Returns false when the worker has no live session, and the downstream is then simply let go.
    // Otherwise frames held so far are sent through it before this returns.
    onOwnThread([&] {
        if (const auto session = liveSession(workerID)) {
            attachTo(*session, std::move(downstream));
            attached = true;
        }
    });
    return attached;
}

void ExternalRuntimeGateway::detachDownstream(const WorkerID& workerID, const IngestDownstream* downstream)
{
    onOwnThread([&] {
        // The pointer is compared because an old stream may report its end late. If stream A was
        // replaced by B, A's report finds B attached and changes nothing; without the comparison
        // it would cut off B.
        if (const auto session = liveSession(workerID); session && session->downstream.get() == downstream)
            session->downstream.reset();
    });
}

bool ExternalRuntimeGateway::isLive(const WorkerID& workerID) const
{
    bool live = false;
    onOwnThread([&] { live = liveSession(workerID) != nullptr; });
    return live;
}

// Returns a copy of the grant, so a caller can go on using it after callbacks have changed
// m_acceptedTokens. An empty token is turned away before it is hashed.
std::optional<IngestTokenGrant> ExternalRuntimeGateway::grantOf(QByteArrayView token) const
{
    if (token.isEmpty())
        return std::nullopt;
    const QByteArray digest = digestOf(token);
    const auto found = m_acceptedTokens.constFind(digest);
    if (found == m_acceptedTokens.constEnd() || !digestsEqual(found.key(), digest))
        return std::nullopt;
    return *found;
}

bool ExternalRuntimeGateway::nameBoundToWorkerToken(const QString& workerName) const
{
    // The map is keyed by token digest, so finding a name means walking all grants. Registration,
    // frame posts and stream openings under a gateway token each pay for one such walk.
    for (const IngestTokenGrant& grant : m_acceptedTokens) {
        if (grant.kind == IngestTokenGrant::Kind::worker && grant.workerName == workerName)
            return true;
    }
    return false;
}

bool ExternalRuntimeGateway::grantCovers(const IngestTokenGrant& grant, const QString& workerName) const
{
    // Say a worker token is bound to "builder". That token covers "builder" and no other name, a
    // gateway token covers "tester" but not "builder", and a capability token covers no worker.
    // Once the worker token is revoked, the gateway token covers "builder" again, because the
    // answer is worked out from the grants held at that moment.
    switch (grant.kind) {
    case IngestTokenGrant::Kind::worker:
        return grant.workerName == workerName;
    case IngestTokenGrant::Kind::gateway:
        return !nameBoundToWorkerToken(workerName);
    case IngestTokenGrant::Kind::capability:
        break;
    }
    return false;
}

// Also the answer for a plain GET on the WebSocket route. The grant is judged before the path, so
// a capability token gets the same 403 whether or not the route exists, and the 404 naming the
// method and path goes to the other tokens.
void ExternalRuntimeGateway::handleUnknown(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    const std::optional<IngestTokenGrant> grant = grantOf(request.credential);
    if (!grant || grant->kind == IngestTokenGrant::Kind::capability) {
        qCInfo(lcIngestGateway) << "refused: unauthorized (a capability token off its route)";
        responder.reply(frameRefusal(403, kUnauthorized, QStringLiteral("This token opens only the host capability route.")));
        return;
    }
    const IngestHTTPRequest view(request);
    qCInfo(lcIngestGateway) << "refused: unknownRoute";
    responder.reply(frameRefusal(404, QStringLiteral("unknownRoute"),
                                 u"Quillmar ingest gateway: no such route " + QString::fromUtf8(request.method) + u' '
                                     + QString::fromUtf8(view.path()) + u'.'));
}

void ExternalRuntimeGateway::handleRegister(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    const auto refuse = [&](const Refusal& refusal) {
        qCInfo(lcIngestGateway).noquote() << "register: refused:" << refusal.code;
        responder.reply(refusal.reply());
    };
    // The grant is checked in two steps. Kinds that can register nobody are turned away before the
    // body is decoded; whether this token covers this worker has to wait until the frame has given
    // the name.
    const std::optional<IngestTokenGrant> grant = grantOf(request.credential);
    if (!grant || grant->kind == IngestTokenGrant::Kind::capability) {
        refuse({403, kUnauthorized, QStringLiteral("This token cannot register that worker.")});
        return;
    }
    IngestClientFrame frame;
    try {
        frame = IngestClientFrame::decode(request.body);
    } catch (const std::exception& error) {
        refuse({400, decodeErrorCode(error), decodeErrorText(error)});
        return;
    }
    const auto* registration = std::get_if<IngestClientFrame::Register>(&frame.value);
    if (!registration) {
        refuse({400, kMalformed, QStringLiteral("The /register route expects a `register` frame.")});
        return;
    }
    if (!acceptableWorkerName(registration->workerName)) {
        refuse({400, kMalformed,
                QStringLiteral("A worker name holds at most 128 characters and no control character.")});
        return;
    }
    if (!grantCovers(*grant, registration->workerName)) {
        refuse({403, kUnauthorized, QStringLiteral("This token cannot register that worker.")});
        return;
    }
    auto made = makeSession(registration->workerName, registration->manifest);
    // On failure makeSession returns an Error frame and no other kind, which the std::get below
    // relies on. An Error is the form the WebSocket path sends as it is; here it is unpacked into
    // a 400.
    if (const auto* failure = std::get_if<IngestServerFrame>(&made)) {
        const auto& error = std::get<IngestServerFrame::Error>(failure->value);
        refuse({400, error.code, error.message});
        return;
    }
    const std::shared_ptr<Session> session = std::get<std::shared_ptr<Session>>(std::move(made));
    // Ties the session to the token that registered it, so that revokeToken can find and end it.
    session->grantDigest = digestOf(request.credential);
    // The runtime hears of the worker before the worker has its session token. Frames it sends
    // from inside this callback find no downstream yet and are held by sendTo until the stream
    // opens. A throwing callback is logged and the registration stands.
    if (m_onRuntimeRegistered) {
        try {
            m_onRuntimeRegistered(session->handle, session->workerName);
        } catch (const std::exception& error) {
            qCWarning(lcIngestGateway) << "register: the runtime's callback failed:" << error.what();
        }
    }
    responder.reply(frameReply(IngestServerFrame::Registered{session->workerID, session->handle->sessionToken(),
                                                             kHostSDKVersion}));
}

std::variant<std::shared_ptr<ExternalRuntimeGateway::Session>, IngestServerFrame>
ExternalRuntimeGateway::makeSession(const QString& workerName, const RuntimeManifest& manifest)
{
    // A runtime built for an older or the same SDK version is accepted; a newer one may rely on
    // frames this host does not know.
    if (manifest.sdkVersion > kHostSDKVersion) {
        return IngestServerFrame{IngestServerFrame::Error{
            QStringLiteral("sdkVersionUnsupported"),
            u"Runtime SDK v" + QString::number(manifest.sdkVersion) + u" exceeds host v" + QString::number(kHostSDKVersion)
                + u'.'}};
    }
    // A worker known from before keeps its ID, which is what lets a new registration find and
    // replace its earlier session. If the lookup is not set, throws, finds nothing or returns a
    // null ID, the worker gets a fresh random one, so a failing lookup does not block
    // registration.
    std::optional<WorkerID> known;
    if (m_resolveWorkerID) {
        try {
            known = m_resolveWorkerID(workerName);
        } catch (const std::exception& error) {
            qCWarning(lcIngestGateway) << "register: the worker lookup failed:" << error.what();
        }
    }
    const WorkerID workerID = known && !known->isNull() ? *known : WorkerID::random();
    const QString token = QString::fromLatin1(crypto::SecureRandom::bytes(kSessionTokenBytes).toHex());

    // Callers complete the session: they set grantDigest where a token was used, and the
    // downstream where the transport already exists.
    auto session = std::make_shared<Session>();
    // The channels hold the gateway and their session weakly and reach them on the gateway's
    // thread; a replaced or ended session's handle acts on nothing.
    const std::weak_ptr<ExternalRuntimeGateway> weak = weak_from_this();
    // Weak because the session owns the handle and the handle owns these channels; a strong
    // reference back would form a cycle and keep an ended session in memory.
    const std::weak_ptr<Session> own = session;
    const std::shared_ptr<QObject> context = m_threadContext;
    // Work runs when three things hold on the gateway's thread: the session object still exists,
    // it has not ended, and it is still the one filed for its worker. The last check matters after
    // a re-registration, when the same worker ID leads to a different session.
    const auto withSession = [weak, own, context](auto&& work) {
        onGatewayThread(context, weak, [&](ExternalRuntimeGateway& gateway) {
            const std::shared_ptr<Session> alive = own.lock();
            if (alive && alive->live && gateway.liveSession(alive->workerID) == alive)
                work(gateway, alive);
        });
    };
    // The handle's way back into the gateway. Called from another thread, each channel blocks
    // until the gateway's thread has done the work, so that thread must not be waiting for the
    // caller at the time.
    ExternalWorkerChannels channels{
        .sendFrame =
            [withSession](const IngestServerFrame& frame) {
                withSession([&](ExternalRuntimeGateway& gateway, const std::shared_ptr<Session>& alive) {
                    gateway.sendTo(alive->workerID, frame);
                });
            },
        .resolveThroughGateway =
            [withSession](const ApprovalDecision& decision) {
                withSession([&](ExternalRuntimeGateway& gateway, const std::shared_ptr<Session>& alive) {
                    gateway.resolve(alive->workerID, decision);
                });
            },
        .detachThroughGateway =
            [withSession] {
                withSession([](ExternalRuntimeGateway& gateway, const std::shared_ptr<Session>& alive) {
                    gateway.retire(alive);
                });
            },
        .liveProbe =
            [withSession] {
                // Stays false unless withSession actually runs the work, so a destroyed gateway,
                // an ended session and a replaced one all read as not live.
                bool live = false;
                withSession([&](ExternalRuntimeGateway&, const std::shared_ptr<Session>&) { live = true; });
                return live;
            },
    };
    session->workerID = workerID;
    // Made from Latin-1 here, while sessionOfTarget hashes UTF-8. The token is hex text, for which
    // both encodings give the same bytes.
    session->tokenDigest = digestOf(token.toLatin1());
    session->workerName = workerName;
    session->handle = std::make_shared<ExternalWorkerHandle>(manifest, workerID, token, workerName, std::move(channels));

    // An earlier session of this worker ends before the new one takes its place, so its
    // token, approvals and connection cannot act on the new one.
    if (const auto earlier = liveSession(workerID)) {
        qCInfo(lcIngestGateway) << "register: a new session replaces the live one of" << workerID.description();
        retire(earlier);
    }
    // Filed after the earlier session has been retired. With the same worker ID as key, inserting
    // first would overwrite the entry through which that session is found.
    m_sessions.insert(workerID, session);
    m_sessionByToken.insert(session->tokenDigest, workerID);
    return session;
}

void ExternalRuntimeGateway::handleFrames(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    const auto refuse = [&](const Refusal& refusal) {
        qCInfo(lcIngestGateway).noquote() << "frames: refused:" << refusal.code;
        responder.reply(refusal.reply());
    };
    const std::optional<IngestTokenGrant> grant = grantOf(request.credential);
    if (!grant || grant->kind == IngestTokenGrant::Kind::capability) {
        refuse({403, kUnauthorized, QStringLiteral("This token opens only the host capability route.")});
        return;
    }
    // Two credentials are needed on this route: the gateway token in the request, and the session
    // token in the target that picks the session. The grantCovers check below ties them together,
    // so a token bound to one worker cannot use another worker's session.
    const std::shared_ptr<Session> session = sessionOfTarget(request.target);
    if (!session) {
        refuse({401, QStringLiteral("invalidSession"), QStringLiteral("Missing or unknown sessionToken.")});
        return;
    }
    if (!grantCovers(*grant, session->workerName)) {
        refuse({403, kUnauthorized, QStringLiteral("This token cannot post frames for that worker.")});
        return;
    }

    QJsonValue parsed;
    try {
        // When parsing throws, the value keeps its default of JSON null, which is neither object
        // nor array, and the request ends in the "not JSON" refusal below. A bare number or string
        // takes the same way.
        parsed = strictjson::parse(request.body);
    } catch (const std::exception&) {
    }
    QList<QByteArray> texts;
    const QString notJSON = QStringLiteral("Body is not JSON.");
    if (parsed.isObject()) {
        texts.append(QJsonDocument(parsed.toObject()).toJson(QJsonDocument::Compact));
    } else if (parsed.isArray()) {
        // Elements are written back to compact JSON so that each can go through the same decoder
        // as a single frame. One scalar element, as in [{...}, 5], refuses the whole body before
        // any frame is decoded. An empty array gives an empty batch and is acknowledged with 0.
        const QJsonArray elements = parsed.toArray();
        texts.reserve(elements.size());
        for (const QJsonValue& element : elements) {
            if (element.isObject()) {
                texts.append(QJsonDocument(element.toObject()).toJson(QJsonDocument::Compact));
            } else if (element.isArray()) {
                texts.append(QJsonDocument(element.toArray()).toJson(QJsonDocument::Compact));
            } else {
                refuse({400, kMalformed, notJSON});
                return;
            }
        }
    } else {
        refuse({400, kMalformed, notJSON});
        return;
    }

    // Frames are judged in order: the first that cannot be read or is not allowed answers.
    QList<IngestClientFrame> batch;
    batch.reserve(texts.size());
    std::optional<Refusal> unreadable;
    for (const QByteArray& text : std::as_const(texts)) {
        try {
            batch.append(IngestClientFrame::decode(text));
        } catch (const std::exception& error) {
            unreadable = Refusal{400, decodeErrorCode(error), decodeErrorText(error)};
            break;
        }
    }
    // Checked before the unreadable frame is reported, because the batch holds just the frames in
    // front of it. If frame 1 targets a foreign worker and frame 2 cannot be decoded, the answer
    // is frame 1's 403, not frame 2's 400.
    if (const std::optional<Refusal> refusal = check(batch, *session)) {
        refuse(*refusal);
        return;
    }
    if (unreadable) {
        refuse(*unreadable);
        return;
    }
    // The last of the checks before the first dispatch, so a refused batch has changed nothing and
    // a client can send it again whole after a 429.
    if (const std::optional<Refusal> refusal = backlog(batch, *session)) {
        refuse(*refusal);
        return;
    }
    for (const IngestClientFrame& frame : std::as_const(batch))
        dispatch(frame, session);
    // Acknowledges the size of the batch, not the number of frames that had an effect: for a
    // detach followed by an event the count is 2, though dispatch passes over the event.
    responder.reply(frameReply(IngestServerFrame::Ack{batch.size()}));
}

std::optional<ExternalRuntimeGateway::Refusal> ExternalRuntimeGateway::check(const QList<IngestClientFrame>& batch,
                                                                            const Session& session) const
{
    const Refusal notOwned{403, QStringLiteral("unknownWorker"),
                           QStringLiteral("Frame targets a worker this session does not own.")};
    const QUuid worker = session.workerID.rawValue();
    int waiting = 0;
    // The keys are pairs of worker and request ID in sorted order, so one worker's requests lie
    // side by side. The null request ID makes lower_bound land on the first of them, and the walk
    // stops at the next worker.
    for (auto it = m_pending.lower_bound({worker, QUuid()}); it != m_pending.end() && it->first.first == worker; ++it)
        ++waiting;
    // Request IDs seen earlier in this same batch. They are not in m_pending yet, since nothing is
    // dispatched during the check, so duplicates and the limit have to take both places into
    // account.
    QSet<QUuid> requested;
    for (const IngestClientFrame& frame : batch) {
        const std::optional<Refusal> refusal = std::visit(
            [&](const auto& value) -> std::optional<Refusal> {
                using Frame = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<Frame, IngestClientFrame::Register>) {
                    return Refusal{400, kMalformed, QStringLiteral("register must use POST /v1/ingest/register.")};
                } else if constexpr (std::is_same_v<Frame, IngestClientFrame::AuthorityPinned>) {
                    return Refusal{400, kMalformed,
                                   QStringLiteral("authorityPinned belongs to a relay worker channel, not to this "
                                                  "transport.")};
                } else if constexpr (std::is_same_v<Frame, IngestClientFrame::Ping>) {
                    // A ping in a posted batch needs no answer of its own; the acknowledgement
                    // covers it and dispatch does nothing with it.
                    return std::nullopt;
                } else {
                    // The remaining frame kinds name their worker, and it must be the session's
                    // own: holding a session token gives no say over other workers.
                    if (value.workerID != session.workerID)
                        return notOwned;
                    if constexpr (std::is_same_v<Frame, IngestClientFrame::RequestApproval>) {
                        if (requested.contains(value.requestID) || m_pending.contains({worker, value.requestID}))
                            return Refusal{400, kMalformed,
                                           QStringLiteral("An approval request with that requestID is already waiting.")};
                        requested.insert(value.requestID);
                        // Waiting requests and new ones count together. With the limit of 32 that
                        // the message names and 30 already waiting, a batch of three gets two past
                        // this line; the third makes 33 and refuses the batch.
                        if (waiting + requested.size() > kMaximumPendingApprovals)
                            return Refusal{429, kUnavailable,
                                           QStringLiteral("This worker has 32 approval requests waiting; retry once "
                                                          "some are decided.")};
                    }
                    return std::nullopt;
                }
            },
            frame.value);
        if (refusal)
            return refusal;
    }
    return std::nullopt;
}

std::optional<ExternalRuntimeGateway::Refusal> ExternalRuntimeGateway::checkOne(const IngestClientFrame& frame,
                                                                                const Session& session) const
{
    // The WebSocket and adopted paths deliver one frame at a time. Wrapping it as a batch puts it
    // under the same rules in the same order as a posted body.
    const QList<IngestClientFrame> batch{frame};
    std::optional<Refusal> refusal = check(batch, session);
    return refusal ? refusal : backlog(batch, session);
}

std::optional<ExternalRuntimeGateway::Refusal> ExternalRuntimeGateway::backlog(const QList<IngestClientFrame>& batch,
                                                                              const Session& session) const
{
    // Events and approval requests each yield one event.
    std::size_t events = 0;
    for (const IngestClientFrame& frame : batch) {
        if (std::holds_alternative<IngestClientFrame::Event>(frame.value)
            || std::holds_alternative<IngestClientFrame::RequestApproval>(frame.value))
            ++events;
    }
    // Counts what is still waiting to be read plus what this batch would add, so the bound holds
    // after dispatch too. A batch that adds no events passes even when the queue is full, which
    // lets a worker detach while the host is behind.
    if (events > 0 && session.handle->events()->waiting() + events > kMaximumWaitingEvents)
        return Refusal{429, kUnavailable, QStringLiteral("The host is behind on this worker's events; retry shortly.")};
    return std::nullopt;
}

void ExternalRuntimeGateway::dispatch(const IngestClientFrame& frame, const std::shared_ptr<Session>& session)
{
    // A frame after the batch's own detach finds the session ended.
    if (!session->live)
        return;
    const WorkerID workerID = session->workerID;
    const auto& handle = session->handle;
    std::visit(
        [&](const auto& value) {
            using Frame = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Frame, IngestClientFrame::Event>) {
                // The output is stored before the event is emitted, so whoever reacts to the event
                // finds it already in the handle.
                if (value.body.output)
                    handle->setPendingAutomationOutput(*value.body.output);
                // A box's client speaks for its worker, never for the runtime: a notice it
                // sends loses the runtime's mark.
                handle->events()->emit(workerID, std::nullopt, value.body.kind.withoutRuntimeMark(),
                                       value.body.timestamp.value_or(m_clock.now()));
            } else if constexpr (std::is_same_v<Frame, IngestClientFrame::Chat>) {
                ChatMessage message;
                // The gateway gives each message a new ID. The conversation ID is the worker's
                // own, so its messages stay in one conversation as long as the worker keeps that
                // ID.
                message.id = randomUuid();
                message.conversationID = workerID.rawValue();
                message.author = ChatMessage::Author::worker(workerID);
                message.body = value.body.messageBody();
                message.sentAt = value.timestamp.value_or(m_clock.now());
                // A failing callback is logged and not passed on: the batch has been accepted by
                // now, and its remaining frames still have to be dispatched.
                if (m_onChat) {
                    try {
                        m_onChat(message, handle);
                    } catch (const std::exception& error) {
                        qCWarning(lcIngestGateway) << "chat: the runtime's callback failed:" << error.what();
                    }
                }
            } else if constexpr (std::is_same_v<Frame, IngestClientFrame::RequestApproval>) {
                requestApproval(value, session);
            } else if constexpr (std::is_same_v<Frame, IngestClientFrame::Detach>) {
                retire(session);
            }
        },
        frame.value);
}

void ExternalRuntimeGateway::requestApproval(const IngestClientFrame::RequestApproval& frame,
                                             const std::shared_ptr<Session>& session)
{
    const Date now = m_clock.now();
    // A lifetime that is no number of seconds at all falls back to the gateway's deadline; a
    // day is the longest a request waits.
    std::optional<double> seconds = frame.expiresInSeconds;
    // NaN, infinities, zero and negative values are treated as if the worker had given no
    // lifetime. Leaving NaN in would also defeat the std::min below, whose comparison is false for
    // it.
    if (seconds && (!std::isfinite(*seconds) || *seconds <= 0))
        seconds.reset();
    if (seconds)
        seconds = std::min(*seconds, kMaximumApprovalSeconds);

    ApprovalRequest request;
    request.id = frame.requestID;
    request.workerID = session->workerID;
    // Title and detail are free text from the worker, so control characters are replaced before
    // the text is handed to the approval callback.
    request.title = text::withControlsReplaced(frame.title);
    request.detail = text::withControlsReplaced(frame.detail);
    request.risk = frame.risk;
    request.requiresBiometrics = false;
    request.createdAt = now;
    // Filled in only when the worker gave a usable lifetime. Under the gateway's own deadline the
    // request still expires, but carries no expiry time.
    if (seconds)
        request.expiresAt = secondsAfter(now, *seconds);

    session->handle->events()->emit(session->workerID, std::nullopt, WorkerEventKind::needsApproval(frame.requestID),
                                    now);

    const ApprovalKey key{session->workerID.rawValue(), frame.requestID};
    auto timer = std::make_unique<async::ClockTimer>(m_clock);
    // Turned into whole nanoseconds for the timer. The cap keeps a worker's value within range: a
    // day is 8.64e13 ns, while a 64-bit count ends near 9.2e18.
    const double lifetime = seconds.value_or(m_approvalDeadline.count());
    timer->start(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(lifetime)),
                 [this, key] { expire(key); });
    // Filed before the callback below runs, because the runtime may decide at once from inside it.
    // resolve looks for the request in this map and would ignore a decision it could not match.
    // The entry owns the timer, so erasing it also ends the countdown.
    m_pending[key] = PendingApproval{std::move(timer)};

    if (m_onApprovalRequest) {
        try {
            m_onApprovalRequest(request, session->handle);
        } catch (const std::exception& error) {
            qCWarning(lcIngestGateway) << "approval: the runtime's callback failed:" << error.what();
        }
    }
}

void ExternalRuntimeGateway::expire(const ApprovalKey& key)
{
    // Expiry and decision both erase the entry before sending, so whichever comes second finds
    // nothing and returns. The worker thus gets one decision for a request, not two.
    const auto found = m_pending.find(key);
    if (found == m_pending.end())
        return;
    // The timer runs this; it lets its own state go only after returning.
    m_pending.erase(found);
    qCInfo(lcIngestGateway) << "approval: expired; rejecting";
    // Silence counts as a rejection. If no stream is attached at that moment, sendTo holds the
    // decision like any other frame.
    sendTo(WorkerID(key.first),
           IngestServerFrame{IngestServerFrame::Decision{key.second, ApprovalDecision::Verdict::reject, m_clock.now(), false}});
}

void ExternalRuntimeGateway::resolve(const WorkerID& workerID, const ApprovalDecision& decision)
{
    // The first decision settles a request. Later ones, and those for requests that are unknown or
    // have expired, are dropped without an answer.
    const auto found = m_pending.find({workerID.rawValue(), decision.requestID});
    if (found == m_pending.end())
        return;
    m_pending.erase(found);
    // Anything but an explicit approve goes out as a reject, so a verdict added to the enum later
    // could not be taken for consent by a worker.
    const auto verdict = decision.verdict == ApprovalDecision::Verdict::approve ? ApprovalDecision::Verdict::approve
                                                                                 : ApprovalDecision::Verdict::reject;
    sendTo(workerID, IngestServerFrame{IngestServerFrame::Decision{decision.requestID, verdict, decision.decidedAt,
                                                                   decision.biometricsSatisfied}});
}

void ExternalRuntimeGateway::retire(const std::shared_ptr<Session>& session, Ending ending)
{
    if (!session->live)
        return;
    // Set before any callback or send below, since those can lead back here; the second entry then
    // returns at the check above and nothing is ended twice.
    session->live = false;
    const QUuid worker = session->workerID.rawValue();
    QList<QUuid> rejected;
    // Collects the IDs while erasing, because they are needed twice afterwards: for the worker's
    // reject decisions and for the runtime's callback. erase returns the next iterator, so the
    // loop has no increment of its own.
    for (auto it = m_pending.lower_bound({worker, QUuid()}); it != m_pending.end() && it->first.first == worker;) {
        rejected.append(it->first.second);
        it = m_pending.erase(it);
    }
    // Only the session's own entries: a replaced session's end leaves its successor alone.
    if (const auto current = m_sessions.constFind(session->workerID);
        current != m_sessions.constEnd() && *current == session)
        m_sessions.erase(current);
    m_sessionByToken.remove(session->tokenDigest);

    // Taken out of the session first. If the downstream reports its own end while sending or
    // closing, detachDownstream finds nothing to reset, and the local reference keeps the object
    // valid until the end of this function.
    const std::shared_ptr<IngestDownstream> downstream = std::exchange(session->downstream, nullptr);
    if (downstream) {
        // The rejections go out before the close, so a worker that is still connected learns the
        // outcome of its open requests. They are not sent through sendTo, which no longer reaches
        // a session that has ended.
        for (const QUuid& requestID : std::as_const(rejected))
            downstream->send(IngestServerFrame{
                IngestServerFrame::Decision{requestID, ApprovalDecision::Verdict::reject, m_clock.now(), false}});
        if (ending == Ending::refused)
            downstream->refuse();
        else
            downstream->close();
    }
    session->handle->events()->finish();
    // Called once the session is out of the maps and its events are finished, so a runtime that
    // calls back into the gateway from here sees the worker as gone.
    if (!rejected.isEmpty() && m_onApprovalsWithdrawn) {
        try {
            m_onApprovalsWithdrawn(session->workerID, rejected);
        } catch (const std::exception& error) {
            qCWarning(lcIngestGateway) << "session: the runtime's callback failed:" << error.what();
        }
    }
    qCInfo(lcIngestGateway) << "session: ended for" << session->workerID.description() << "with" << rejected.size()
                            << "approvals rejected";
}

void ExternalRuntimeGateway::sendTo(const WorkerID& workerID, const IngestServerFrame& frame)
{
    const auto session = liveSession(workerID);
    // Frames for an ended or unknown worker are dropped here; nobody is left to receive them.
    if (!session)
        return;
    if (!session->downstream) {
        // A worker registers over HTTP before it can open its stream, and the runtime sends
        // the first prompt as it registers: held, not lost, up to a bound.
        if (session->undelivered.size() < kUndeliveredFrames) {
            // The first 256 frames are kept in order. The next one finds the queue full and is
            // dropped, with one warning for the whole gap and not one a frame. The older frames
            // are the ones kept, because they include the runtime's first prompt.
            session->undelivered.append(frame);
        } else if (!std::exchange(session->undeliveredOverflowLogged, true)) {
            qCWarning(lcIngestGateway) << "stream: no stream attached for" << workerID.description() << "and"
                                       << kUndeliveredFrames << "frames held: later ones are dropped";
        }
        return;
    }
    // Held across the call: a downstream that detaches itself while sending stays valid.
    const std::shared_ptr<IngestDownstream> downstream = session->downstream;
    downstream->send(frame);
}

void ExternalRuntimeGateway::attachTo(Session& session, std::shared_ptr<IngestDownstream> downstream)
{
    session.downstream = std::move(downstream);
    // A later gap without a stream gets a warning of its own.
    session.undeliveredOverflowLogged = false;
    const std::shared_ptr<IngestDownstream> held = session.downstream;
    // Moved out of the session before sending, because a send may detach the downstream and queue
    // new frames while this loop is still running.
    QList<IngestServerFrame> waiting = std::exchange(session.undelivered, {});
    for (qsizetype i = 0; i < waiting.size(); ++i) {
        // A downstream that went while taking them leaves the rest for the next one.
        if (session.downstream != held) {
            // Unsent frames go in front of those queued meanwhile, to keep the order. With five
            // frames waiting and the downstream gone after two sends, the check at i = 2 puts back
            // frames 2, 3 and 4 ahead of anything newer.
            session.undelivered = waiting.sliced(i) + session.undelivered;
            return;
        }
        held->send(waiting.at(i));
    }
}

std::shared_ptr<ExternalRuntimeGateway::Session> ExternalRuntimeGateway::sessionOfTarget(const QByteArray& target) const
{
    const std::optional<QString> token = sessionParameter(target);
    if (!token)
        return nullptr;
    const QByteArray digest = digestOf(token->toUtf8());
    const auto found = m_sessionByToken.constFind(digest);
    if (found == m_sessionByToken.constEnd() || !digestsEqual(found.key(), digest))
        return nullptr;
    // The token leads to a worker ID and from there to the session, so the live check applies here
    // too and an ended session cannot be reached by its token.
    return liveSession(*found);
}

void ExternalRuntimeGateway::handleStream(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    const auto refuse = [&](int status, const QString& code, const QString& message) {
        qCInfo(lcIngestGateway).noquote() << "stream: refused:" << code;
        responder.reply(frameRefusal(status, code, message));
    };
    const std::optional<IngestTokenGrant> grant = grantOf(request.credential);
    if (!grant || grant->kind == IngestTokenGrant::Kind::capability) {
        refuse(403, kUnauthorized, QStringLiteral("This token opens only the host capability route."));
        return;
    }
    const std::shared_ptr<Session> session = sessionOfTarget(request.target);
    if (!session) {
        refuse(401, QStringLiteral("invalidSession"), QStringLiteral("Missing or unknown sessionToken."));
        return;
    }
    if (!grantCovers(*grant, session->workerName)) {
        refuse(403, kUnauthorized, QStringLiteral("This token cannot open that worker's stream."));
        return;
    }
    // Everything that can refuse the request comes before this point, since the connection stops
    // being an HTTP exchange once the stream's head is sent and the socket handed over. Without a
    // socket the responder can still answer.
    std::unique_ptr<QTcpSocket> socket = responder.takeOver(IngestEventStream::kHead);
    if (!socket) {
        refuse(400, kMalformed, QStringLiteral("A stream request is sent alone; wait for the stream to open."));
        return;
    }
    const std::weak_ptr<ExternalRuntimeGateway> weak = weak_from_this();
    const WorkerID workerID = session->workerID;
    // The callback holds the gateway weakly and hands over the stream's address just for
    // comparison, so a stream that outlives the gateway or has been replaced does no harm when it
    // ends.
    auto stream = IngestEventStream::open(std::move(socket), m_clock, [weak, workerID](const IngestEventStream* ended) {
        if (const auto gateway = weak.lock())
            gateway->detachDownstream(workerID, ended);
    });
    // One stream a session: the one before is closed, so a token cannot pile up silent
    // connections.
    if (const auto previous = std::exchange(session->downstream, nullptr))
        previous->close();
    // Runs after the previous stream has been taken out and closed, so the frames held for the
    // worker go to the new one.
    attachTo(*session, std::move(stream));
    qCInfo(lcIngestGateway) << "stream: opened for" << workerID.description();
}

// The common gate for lookups by worker. Callers get a shared pointer, so the session stays valid
// for them even if a callback ends it in the meantime.
std::shared_ptr<ExternalRuntimeGateway::Session> ExternalRuntimeGateway::liveSession(const WorkerID& workerID) const
{
    const auto found = m_sessions.constFind(workerID);
    if (found == m_sessions.constEnd() || !(*found)->live)
        return nullptr;
    return *found;
}

void ExternalRuntimeGateway::handleCapability(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    // This is the route a capability token is for, so the kind of grant is not checked. The
    // callback gets the worker name stored in the grant, not one the request body could claim.
    const std::optional<IngestTokenGrant> grant = grantOf(request.credential);
    if (!grant) {
        responder.reply(frameRefusal(401, kUnauthorized, kBadToken));
        return;
    }
    if (!m_onHostCapability) {
        qCInfo(lcIngestGateway) << "capability: refused: unavailable";
        responder.reply(frameRefusal(503, kUnavailable, QStringLiteral("The host capability service is not wired.")));
        return;
    }
    // Runs on; it answers through the responder and holds nothing of the gateway.
    auto task = answerCapability(m_onHostCapability, request.body, grant->workerName, responder);
    // Dropping the task object does not cancel a QCoro coroutine; it goes on and replies through
    // its copy of the responder.
    Q_UNUSED(task);
}

void ExternalRuntimeGateway::handleWebhook(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    const IngestHTTPRequest view(request);
    // The route matches on this prefix, so the path is at least that long, as sliced requires.
    // "/automation/webhook/nightly-1" loses its first 20 characters and leaves "nightly-1".
    const QByteArray id = view.path().sliced(kWebhookPrefix.size());
    if (!acceptableWebhookID(id)) {
        qCInfo(lcIngestGateway) << "webhook: refused: no such automation id";
        responder.reply(webhookReply(404));
        return;
    }
    if (!m_onAutomationWebhook) {
        responder.reply(webhookReply(503));
        return;
    }
    // Only its presence is checked here. Whether it belongs to this automation is for the callback
    // to say, through the status it returns.
    const std::optional<QByteArray> token = request.header("x-quillmar-webhook-token");
    if (!token || token->isEmpty()) {
        qCInfo(lcIngestGateway) << "webhook: refused: no webhook token";
        responder.reply(webhookReply(403));
        return;
    }
    auto task = answerWebhook(m_onAutomationWebhook, QString::fromLatin1(id), QString::fromUtf8(*token), request.body,
                              responder);
    Q_UNUSED(task);
}

namespace {

// Where an adopted session's server frames go: the relay channel's callback. A channel has
// no connection of the gateway's to close.
class AdoptedChannelDownstream final : public IngestDownstream {
public:
    explicit AdoptedChannelDownstream(ExternalRuntimeGateway::AdoptedDownstream callback)
        : m_callback(std::move(callback))
    {
    }
    void send(const IngestServerFrame& frame) override
    {
        // Calling an empty std::function would throw, so a channel given no callback just discards
        // its frames.
        if (m_callback)
            m_callback(frame);
    }
    void close() override {}

private:
    ExternalRuntimeGateway::AdoptedDownstream m_callback;
};

[[nodiscard]] IngestServerFrame adoptedError(const QString& code, const QString& message)
{
    return IngestServerFrame{IngestServerFrame::Error{code, message}};
}

} // namespace

std::shared_ptr<ExternalRuntimeGateway::Session> ExternalRuntimeGateway::adoptedSession(const AdoptedSession& adopted) const
{
    const auto session = liveSession(adopted.workerID);
    // Both the worker ID and the session token must match. After the worker registers again the ID
    // is the same but the token is new, so the holder of the old adoption can neither send frames
    // nor end the new session.
    if (!session || !digestsEqual(session->tokenDigest, digestOf(adopted.sessionToken.toUtf8())))
        return nullptr;
    return session;
}

std::variant<ExternalRuntimeGateway::AdoptedSession, ExternalRuntimeGateway::AdoptionFailure>
ExternalRuntimeGateway::adoptWorker(const QString& workerName, const RuntimeManifest& manifest,
                                    AdoptedDownstream downstream)
{
    std::variant<AdoptedSession, AdoptionFailure> result;
    onOwnThread([&] {
        // An adopted worker shows no ingest token, so there is no grant to check; the name rule
        // still applies, because makeSession does not test it.
        if (!acceptableWorkerName(workerName)) {
            result = AdoptionFailure{AdoptionFailure::Kind::rejected,
                                     adoptedError(kMalformed, QStringLiteral("A worker name holds at most 128 "
                                                                             "characters and no control character."))};
            return;
        }
        auto made = makeSession(workerName, manifest);
        if (auto* failure = std::get_if<IngestServerFrame>(&made)) {
            qCInfo(lcIngestGateway) << "adopt: refused";
            result = AdoptionFailure{AdoptionFailure::Kind::rejected, std::move(*failure)};
            return;
        }
        const std::shared_ptr<Session> session = std::get<std::shared_ptr<Session>>(std::move(made));
        const auto channel = std::make_shared<AdoptedChannelDownstream>(std::move(downstream));
        // The channel exists already, so it is attached before the runtime hears of the worker.
        // Frames sent from inside the callback then go straight to it instead of into the
        // undelivered queue.
        session->downstream = channel;
        if (m_onRuntimeRegistered) {
            try {
                m_onRuntimeRegistered(session->handle, session->workerName);
            } catch (const std::exception& error) {
                qCWarning(lcIngestGateway) << "adopt: the runtime's callback failed:" << error.what();
            }
        }
        channel->send(IngestServerFrame{
            IngestServerFrame::Registered{session->workerID, session->handle->sessionToken(), kHostSDKVersion}});
        result = AdoptedSession{session->workerID, session->handle->sessionToken(), session->workerName};
        qCInfo(lcIngestGateway) << "adopt: session for" << session->workerID.description();
    });
    return result;
}

std::optional<IngestServerFrame> ExternalRuntimeGateway::ingestAdoptedFrame(const IngestClientFrame& frame,
                                                                            const AdoptedSession& adopted)
{
    const IngestServerFrame notOwned = adoptedError(
        QStringLiteral("unknownWorker"), QStringLiteral("Frame targets a worker this adopted session does not own."));
    // A second registration and a ping are answered on the caller's thread, since neither needs
    // the gateway's state; the rest hops to the gateway's thread. An empty return value means the
    // frame was accepted and there is nothing to send back.
    if (std::holds_alternative<IngestClientFrame::Register>(frame.value))
        return adoptedError(kMalformed, QStringLiteral("This adopted session already registered a worker."));
    if (std::holds_alternative<IngestClientFrame::Ping>(frame.value))
        return IngestServerFrame{IngestServerFrame::Pong{}};

    std::optional<IngestServerFrame> answer;
    onOwnThread([&] {
        const std::shared_ptr<Session> session = adoptedSession(adopted);
        if (!session) {
            answer = notOwned;
            return;
        }
        if (std::holds_alternative<IngestClientFrame::AuthorityPinned>(frame.value)) {
            answer = adoptedError(kMalformed, QStringLiteral("No handover is outstanding for this worker."));
            return;
        }
        // The requires test picks the worker ID out of the frame kinds that have one. A kind
        // without it yields a default ID, which fails the comparison below instead of slipping
        // through.
        const WorkerID target = std::visit(
            [](const auto& value) -> WorkerID {
                if constexpr (requires { value.workerID; })
                    return value.workerID;
                else
                    return {};
            },
            frame.value);
        if (target != adopted.workerID) {
            answer = notOwned;
            return;
        }
        // The limits of the frames route hold here too.
        if (const std::optional<Refusal> refusal = checkOne(frame, *session)) {
            answer = adoptedError(refusal->code, refusal->message);
            return;
        }
        dispatch(frame, session);
    });
    return answer;
}

void ExternalRuntimeGateway::releaseAdoptedSession(const AdoptedSession& adopted)
{
    onOwnThread([&] {
        // Releasing an adoption that has already ended or been replaced finds no matching session
        // and does nothing, so it can be repeated.
        if (const std::shared_ptr<Session> session = adoptedSession(adopted))
            retire(session);
    });
}

namespace {

// Where a WebSocket worker's server frames go: text messages on its connection. Closing it
// sends the close frame and lets the gateway forget the connection from the event loop.
class WebSocketDownstream final : public IngestDownstream {
public:
    WebSocketDownstream(std::weak_ptr<IngestWebSocketConnection> webSocket, std::function<void()> forget)
        : m_webSocket(std::move(webSocket)), m_forget(std::move(forget))
    {
    }
    void send(const IngestServerFrame& frame) override
    {
        // The gateway's connection map owns the connection and this object merely refers to it.
        // Frames sent after it has gone are dropped.
        if (const auto webSocket = m_webSocket.lock())
            webSocket->send(IngestWebSocketConnection::encodeFrame(IngestWebSocketConnection::Opcode::text,
                                                                   IngestServerFrame::encode(frame)));
    }
    void close() override { closeWith(kCloseNormal, {}); }
    void refuse() override { closeWith(kClosePolicyViolation, "token revoked"); }

private:
    void closeWith(quint16 code, QByteArrayView reason)
    {
        if (const auto webSocket = m_webSocket.lock())
            webSocket->close(code, reason);
        // Deferred to the event loop because a close can come from inside the connection's own
        // message callback, for example on a detach frame, and forgetting it there could destroy
        // the connection while it is still running. The exchange makes a second close schedule
        // nothing.
        if (m_forget)
            QTimer::singleShot(0, std::exchange(m_forget, nullptr));
    }

    std::weak_ptr<IngestWebSocketConnection> m_webSocket;
    std::function<void()> m_forget;
};

void sendOnWebSocket(IngestWebSocketConnection& webSocket, const IngestServerFrame& frame)
{
    webSocket.send(
        IngestWebSocketConnection::encodeFrame(IngestWebSocketConnection::Opcode::text, IngestServerFrame::encode(frame)));
}

} // namespace

void ExternalRuntimeGateway::handleWebSocket(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    const IngestHTTPRequest view(request);
    if (!view.isWebSocketUpgrade()) {
        handleUnknown(request, responder);
        return;
    }
    const std::optional<IngestTokenGrant> grant = grantOf(request.credential);
    if (!grant || grant->kind == IngestTokenGrant::Kind::capability) {
        responder.reply(frameRefusal(403, kUnauthorized, QStringLiteral("This token opens only the host capability route.")));
        return;
    }
    if (std::optional<http::HttpReply> refusal = IngestWebSocketConnection::handshakeRefusal(request)) {
        qCInfo(lcIngestGateway) << "ws: refused: the upgrade is no RFC 6455 handshake";
        responder.reply(std::move(*refusal));
        return;
    }
    const QByteArray tokenDigest = digestOf(request.credential);
    // Counted from the live entries on each upgrade instead of kept as a counter, so there is
    // nothing to keep in step when a connection is closed or forgotten. Both limits are checked
    // before the upgrade, while an ordinary 503 can still be sent.
    qsizetype onToken = 0;
    for (const WebSocketEntry& entry : std::as_const(m_wsConnections)) {
        if (entry.tokenDigest == tokenDigest)
            ++onToken;
    }
    if (m_wsConnections.size() >= kMaximumWebSockets || onToken >= kMaximumWebSocketsPerToken) {
        qCInfo(lcIngestGateway) << "ws: refused: too many WebSockets";
        responder.reply(frameRefusal(503, kUnavailable, QStringLiteral("Too many WebSocket connections; retry shortly.")));
        return;
    }
    const std::shared_ptr<IngestWebSocketConnection> webSocket =
        IngestWebSocketConnection::upgrade(request, responder, kMaximumWebSocketMessageBytes);
    if (!webSocket)
        return;
    const std::weak_ptr<ExternalRuntimeGateway> weak = weak_from_this();
    const std::weak_ptr<IngestWebSocketConnection> weakSocket = webSocket;
    // The address serves as a map key and is not dereferenced through this pointer, so callbacks
    // may hold it after the connection has gone.
    const IngestWebSocketConnection* key = webSocket.get();
    // The connection owns this callback, so both captures are weak: a strong one to the socket
    // would keep it alive for ever. The locks inside then hold both objects for the length of the
    // call.
    webSocket->onMessage = [weak, weakSocket, key](const QByteArray& message, IngestWebSocketConnection::Opcode) {
        const auto gateway = weak.lock();
        const auto socket = weakSocket.lock();
        if (!gateway || !socket)
            return;
        try {
            gateway->webSocketMessage(socket, message);
        } catch (const std::exception& error) {
            // Nothing may leave the event loop's callback: the connection ends as RFC 6455's
            // internal error, and its session with it.
            qCWarning(lcIngestGateway) << "ws: a message could not be handled; closing:" << error.what();
            socket->close(kCloseInternalError, "internal error");
            gateway->webSocketClosed(key);
        }
    };
    webSocket->onClose = [weak, key] {
        if (const auto gateway = weak.lock())
            gateway->webSocketClosed(key);
    };
    // A connection that has not registered in time is let go.
    auto deadline = std::make_shared<async::ClockTimer>(m_clock);
    deadline->start(kWebSocketRegistrationTime, [weak, key] {
        const auto gateway = weak.lock();
        // Either the connection has registered and has a binding, or it has already been removed
        // below; in both cases the deadline has nothing left to do.
        if (!gateway || gateway->m_wsBindings.contains(key))
            return;
        const auto found = gateway->m_wsConnections.find(key);
        if (found == gateway->m_wsConnections.end())
            return;
        qCInfo(lcIngestGateway) << "ws: closed: no registration in time";
        const std::shared_ptr<IngestWebSocketConnection> connection = found->connection;
        connection->close(kClosePolicyViolation, "no registration in time");
        // Forgetting waits for the next turn of the event loop because the map entry owns the
        // timer whose callback is running now; removing the entry here would destroy the timer
        // underneath it.
        QTimer::singleShot(0, [weak, key] {
            if (const auto later = weak.lock())
                later->forgetWebSocket(key);
        });
    });
    // The entry has to exist before start: webSocketMessage ignores messages from a connection
    // that is not in this map, so an early register frame would be lost.
    m_wsConnections.insert(key, WebSocketEntry{webSocket, *grant, tokenDigest, std::move(deadline)});
    webSocket->start();
}

void ExternalRuntimeGateway::webSocketMessage(const std::shared_ptr<IngestWebSocketConnection>& webSocket,
                                              const QByteArray& message)
{
    const auto answer = [&](const QString& code, const QString& text) {
        sendOnWebSocket(*webSocket, IngestServerFrame{IngestServerFrame::Error{code, text}});
    };
    const auto entry = m_wsConnections.constFind(webSocket.get());
    // The connection was closed or forgotten while this message was on its way, so it may no
    // longer act.
    if (entry == m_wsConnections.constEnd())
        return;
    IngestClientFrame frame;
    try {
        frame = IngestClientFrame::decode(message);
    } catch (const std::exception& error) {
        // A frame that cannot be read is answered and the connection stays open. It does not count
        // as a registration, so the deadline of a connection that has none yet keeps running.
        answer(decodeErrorCode(error), decodeErrorText(error));
        return;
    }
    const auto binding = m_wsBindings.constFind(webSocket.get());
    const std::optional<WorkerID> bound =
        binding == m_wsBindings.constEnd() ? std::nullopt : std::optional<WorkerID>(binding->workerID);
    // Copied out before the visit, because creating a session can end an earlier one and change
    // m_wsConnections, after which the iterator could no longer be used.
    const IngestTokenGrant grant = entry->grant;
    const QByteArray grantDigest = entry->tokenDigest;
    std::visit(
        [&](const auto& value) {
            using Frame = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Frame, IngestClientFrame::Register>) {
                // One connection speaks for one worker. A second registration would overwrite the
                // binding and leave the first session without a connection that ends it.
                if (bound) {
                    answer(kMalformed, QStringLiteral("This WS connection already registered a worker."));
                    return;
                }
                if (!acceptableWorkerName(value.workerName)) {
                    answer(kMalformed, QStringLiteral("A worker name holds at most 128 characters and no control "
                                                      "character."));
                    return;
                }
                if (!grantCovers(grant, value.workerName)) {
                    qCInfo(lcIngestGateway) << "ws: register refused: unauthorized";
                    answer(kUnauthorized, QStringLiteral("This token cannot register that worker."));
                    return;
                }
                auto made = makeSession(value.workerName, value.manifest);
                if (const auto* failure = std::get_if<IngestServerFrame>(&made)) {
                    // The connection stays open and unbound after a failure, so the worker may try
                    // again with another manifest until its deadline passes.
                    sendOnWebSocket(*webSocket, *failure);
                    return;
                }
                const std::shared_ptr<Session> session = std::get<std::shared_ptr<Session>>(std::move(made));
                session->grantDigest = grantDigest;
                const IngestWebSocketConnection* key = webSocket.get();
                m_wsBindings.insert(key, WebSocketBinding{session->workerID, session});
                // Searched again and not taken from the earlier iterator, since makeSession may
                // have changed the map. Dropping the timer ends the registration deadline.
                if (const auto current = m_wsConnections.find(key); current != m_wsConnections.end())
                    current->registrationDeadline.reset();
                const std::weak_ptr<ExternalRuntimeGateway> weak = weak_from_this();
                // Attached before the runtime's callback, so its first frames go out on this
                // connection at once. The forget callback holds the gateway weakly, because the
                // session, which the gateway owns, holds the downstream.
                session->downstream = std::make_shared<WebSocketDownstream>(webSocket, [weak, key] {
                    if (const auto gateway = weak.lock())
                        gateway->forgetWebSocket(key);
                });
                if (m_onRuntimeRegistered) {
                    try {
                        m_onRuntimeRegistered(session->handle, session->workerName);
                    } catch (const std::exception& error) {
                        qCWarning(lcIngestGateway) << "ws: the runtime's callback failed:" << error.what();
                    }
                }
                sendOnWebSocket(*webSocket, IngestServerFrame{IngestServerFrame::Registered{
                                                session->workerID, session->handle->sessionToken(), kHostSDKVersion}});
            } else if constexpr (std::is_same_v<Frame, IngestClientFrame::AuthorityPinned>) {
                answer(kMalformed, QStringLiteral("authorityPinned belongs to a relay worker channel, not to this "
                                                  "transport."));
            } else if constexpr (std::is_same_v<Frame, IngestClientFrame::Ping>) {
                sendOnWebSocket(*webSocket, IngestServerFrame{IngestServerFrame::Pong{}});
            } else {
                std::shared_ptr<Session> session;
                if (bound && value.workerID == *bound) {
                    const std::shared_ptr<Session> own = binding->session.lock();
                    // The worker ID alone is not enough. If the worker has registered again
                    // elsewhere, the ID leads to the newer session, and this older connection is
                    // told that it no longer owns the worker.
                    if (own && own->live && liveSession(*bound) == own)
                        session = own;
                }
                if (!session) {
                    answer(QStringLiteral("unknownWorker"),
                           QStringLiteral("Frame targets a worker this WS session does not own."));
                    return;
                }
                // The limits of the frames route hold here too.
                if (const std::optional<Refusal> refusal = checkOne(frame, *session)) {
                    answer(refusal->code, refusal->message);
                    return;
                }
                dispatch(frame, session);
            }
        },
        frame.value);
}

void ExternalRuntimeGateway::webSocketClosed(const IngestWebSocketConnection* webSocket)
{
    // Both entries are taken out before the session is ended, so a repeated close for the same
    // connection finds nothing. The local copy keeps the connection alive until this function
    // returns.
    const std::optional<WebSocketEntry> entry = m_wsConnections.contains(webSocket)
                                                    ? std::optional<WebSocketEntry>(m_wsConnections.take(webSocket))
                                                    : std::nullopt;
    const std::optional<WebSocketBinding> binding = m_wsBindings.contains(webSocket)
                                                        ? std::optional<WebSocketBinding>(m_wsBindings.take(webSocket))
                                                        : std::nullopt;
    // The connection never registered a worker, so there is no session to end.
    if (!binding)
        return;
    // Only the session this connection registered: a later registration of the worker is
    // not its to end.
    const std::shared_ptr<Session> session = binding->session.lock();
    if (session && session->live && liveSession(binding->workerID) == session) {
        qCInfo(lcIngestGateway) << "ws: closed; ending the session of" << binding->workerID.description();
        retire(session);
    }
}

void ExternalRuntimeGateway::forgetWebSocket(const IngestWebSocketConnection* webSocket)
{
    // Removes the bookkeeping without touching the session. It is reached after a downstream was
    // closed or a registration deadline passed, when the connection has already been told to
    // close.
    m_wsConnections.remove(webSocket);
    m_wsBindings.remove(webSocket);
}

} // namespace quillmar::ingest
