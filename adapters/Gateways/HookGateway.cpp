/*
 * Runs one HTTP server for a gateway, routes its requests by target and keeps the unanswered ones
 * until a reply is due. The constructor maps the server's refusals to denials and sends accepted
 * requests to dispatch, whose handlers may call hold and leave the reply to a later answer. After
 * construction, calls that touch the server or the detached flag go through onOwnThread, so one
 * thread uses them and no lock is needed. Registering routes does not hop, so it must be finished
 * before start.
 */
#include "adapters/Gateways/HookGateway.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/StrictJson/StrictJson.h"
#include "models/Foundation/Logging.h"

#include <QThread>

QUILLMAR_LOGGING_CATEGORY(lcHookGateway, QUILLMAR_LOG_COMPANION, "gateway")

namespace quillmar::gateways {

namespace {

const QByteArray kJsonType = "application/json";

// Covers U+202A to U+202E (embeddings, overrides and their end mark) and U+2066 to U+2069
// (isolates). Unicode classes these as format characters, not as control characters, hence a test
// of their own.
[[nodiscard]] bool isBidiOverride(QChar c)
{
    const char16_t unit = c.unicode();
    return (unit >= 0x202a && unit <= 0x202e) || (unit >= 0x2066 && unit <= 0x2069);
}

http::HttpReply denialFor(const HookGatewayTexts& texts, http::HttpRefusal refusal)
{
    // Has no default, so a compiler that checks enum switches can point out a new refusal; until
    // it gets a case, it ends in the could-not-read denial below.
    switch (refusal) {
    case http::HttpRefusal::badToken:
        return HookGateway::denial(texts.badToken);
    case http::HttpRefusal::unknownRoute:
    case http::HttpRefusal::wrongMethod:
        return HookGateway::denial(texts.unknownRoute);
    case http::HttpRefusal::tooManyConnections:
        return HookGateway::denial(texts.tooMany);
    case http::HttpRefusal::malformed:
    case http::HttpRefusal::incomplete:
    case http::HttpRefusal::headTooLarge:
    case http::HttpRefusal::tooManyHeaders:
    case http::HttpRefusal::bodyTooLarge:
    // A request that arrived too slowly, not an approval that waited too long: it gets the
    // could-not-read text, while texts.timedOut is for held requests.
    case http::HttpRefusal::timedOut:
    case http::HttpRefusal::internalError:
        break;
    }
    return HookGateway::denial(texts.couldNotRead);
}

} // namespace

// The context object takes the thread that runs this constructor as its own, and that fixes the
// gateway's thread for good.
HookGateway::HookGateway(HookGatewaySettings settings, const Clock& clock)
    : m_clock(clock), m_texts(settings.texts), m_heldCap(settings.heldCap), m_threadContext(std::make_unique<QObject>())
{
    http::HttpServerSettings server;
    // Presence decides, not content: an empty token string still installs a check.
    if (settings.token)
        server.token = http::HttpTokenCheck{settings.token->toUtf8(), settings.tokenHeader, settings.tokenScheme};
    server.limits.bodyBytes = settings.bodyBytes;
    server.limits.headTime = settings.headTime;
    server.limits.bodyTime = settings.partialRequestTime;
    server.limits.connections = settings.connections;
    server.limits.budget = settings.budget ? settings.budget : processBudget();
    // Captures a copy of the texts and not the gateway, so building a refusal needs no gateway
    // state.
    server.refusalReply = [texts = m_texts](http::HttpRefusal refusal) { return denialFor(texts, refusal); };
    m_server = std::make_unique<http::HttpServer>(std::move(server), m_clock);
    m_server->handleAll(
        [this](const http::HttpRequest& request, const http::HttpResponder& responder) { dispatch(request, responder); });
}

HookGateway::~HookGateway()
{
    // Has to run while the members are whole: the context object is declared after the server, so
    // it is destroyed first, and the hop needs both. Destroying the gateway from another thread
    // waits for its own thread.
    detach();
}

void HookGateway::route(QByteArray target, http::HttpHandler handler)
{
    // Duplicates are not rejected; dispatch takes the first match, so a second handler for the
    // same target is never called.
    m_routes.emplace_back(std::move(target), std::move(handler));
}

void HookGateway::routeAll(http::HttpHandler handler)
{
    m_catchAll = std::move(handler);
}

quint16 HookGateway::start()
{
    quint16 port = 0;
    // Carries a failure back to the caller's thread. An exception must not leave a callable that
    // Qt's event loop runs, so it is caught there and rethrown here.
    std::exception_ptr failure;
    onOwnThread([&] {
        try {
            if (m_detached)
                throw http::HttpServerError(http::HttpServerErrorCode::listenFailed, QStringLiteral("the gateway was detached"));
            port = m_server->listen();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
    return port;
}

bool HookGateway::isListening() const
{
    bool listening = false;
    onOwnThread([&] { listening = m_server->isListening(); });
    return listening;
}

std::optional<quint16> HookGateway::port() const
{
    std::optional<quint16> port;
    onOwnThread([&] { port = m_server->port(); });
    return port;
}

std::optional<QUuid> HookGateway::hold(const http::HttpResponder& responder, std::chrono::nanoseconds deadline,
                                       http::HttpReply onDeadline, const http::HttpReply& whenFull)
{
    std::optional<QUuid> held;
    // The cap check and the hold share one hop, so no call from another thread can take the last
    // place between them.
    onOwnThread([&] {
        if (m_server->heldCount() >= m_heldCap) {
            qCWarning(lcHookGateway) << "hold: the cap of" << m_heldCap << "held requests is reached; denying";
            responder.reply(whenFull);
            return;
        }
        // The deadline reply is moved from a captured reference, which is valid because
        // onOwnThread returns only after the work is done. A null id becomes none, without sending
        // whenFull.
        const QUuid id = m_server->hold(responder, deadline, std::move(onDeadline));
        if (!id.isNull())
            held = id;
    });
    return held;
}

bool HookGateway::answer(const QUuid& id, const http::HttpReply& reply)
{
    bool answered = false;
    onOwnThread([&] { answered = m_server->answer(id, reply); });
    return answered;
}

int HookGateway::heldCount() const
{
    int count = 0;
    onOwnThread([&] { count = m_server->heldCount(); });
    return count;
}

void HookGateway::detach()
{
    onOwnThread([&] {
        // Sets the flag before the server detaches, so a nested or later call returns at once and
        // a later start throws.
        if (std::exchange(m_detached, true))
            return;
        m_server->detach(denial(m_texts.detaching));
    });
}

http::HttpReply HookGateway::denial(const QString& reason)
{
    try {
        const QJsonObject body{{QStringLiteral("decision"), QStringLiteral("deny")}, {QStringLiteral("reason"), reason}};
        // "/" appears only inside strings in JSON text, so this is the escaped form.
        return jsonReply(canonicalJson(body).replace("/", "\\/"));
    } catch (...) {
        // Loses the reason but keeps the decision, so a failure to write the text never turns into
        // a missing denial.
        return jsonReply(QByteArrayLiteral("{\"decision\":\"deny\"}"));
    }
}

http::HttpReply HookGateway::allowal()
{
    return jsonReply(QByteArrayLiteral("{\"decision\":\"allow\"}"));
}

http::HttpReply HookGateway::jsonReply(QByteArray body)
{
    // Denials use status 200 too; the verdict is in the body alone.
    return http::HttpReply{200, {{"Content-Type", kJsonType}}, std::move(body)};
}

// Replaces one UTF-16 unit with one other, so the length stays and text that was cut to a limit
// still fits: "a", line break, "b" remains three units.
QString HookGateway::cardText(const QString& text)
{
    QString result = text;
    for (QChar& c : result) {
        if (text::isControl(c) || isBidiOverride(c))
            c = QChar(QChar::ReplacementCharacter);
    }
    return result;
}

std::optional<QJsonObject> HookGateway::jsonObject(QByteArrayView body)
{
    // Parse errors arrive as exceptions and end as none, as does valid JSON that is not an object,
    // such as an array.
    try {
        const QJsonValue parsed = strictjson::parse(body);
        if (parsed.isObject())
            return parsed.toObject();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// The fallback stands in for a missing or non-string member, not for an empty one: "tool_name":""
// gives an empty string, and the number 5 gives the fallback.
QString HookGateway::stringMember(const QJsonObject& object, const QString& key, const QString& fallback)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : fallback;
}

std::shared_ptr<http::ConnectionBudget> HookGateway::processBudget()
{
    // A function-local static is initialized once even when threads race, so the gateways share
    // one budget and the log line appears once.
    static const std::shared_ptr<http::ConnectionBudget> budget = [] {
        auto made = http::ConnectionBudget::fromOpenFileLimit();
        qCInfo(lcHookGateway) << "budget:" << made->capacity() << "connections for the gateways of this process";
        return made;
    }();
    return budget;
}

void HookGateway::dispatch(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    // A catch-all takes precedence over the route table, which is then not consulted.
    if (m_catchAll) {
        m_catchAll(request, responder);
        return;
    }
    for (const auto& [target, handler] : m_routes) {
        // Compares whole targets: "/v1/hook/" does not match "/v1/hook" and ends in the
        // unknown-route denial.
        if (target == request.target) {
            handler(request, responder);
            return;
        }
    }
    responder.reply(denial(m_texts.unknownRoute));
}

void HookGateway::onOwnThread(const std::function<void()>& work) const
{
    // The direct call is required, not just quicker: a blocking queued call to the current thread
    // would wait for itself forever.
    if (m_threadContext->thread() == QThread::currentThread()) {
        work();
        return;
    }
    // Capturing by reference works because this call blocks until the work has run. The gateway's
    // thread must be running its event loop, and the work must not throw.
    QMetaObject::invokeMethod(m_threadContext.get(), [&work] { work(); }, Qt::BlockingQueuedConnection);
}

} // namespace quillmar::gateways
