/*
 * Puts one bearer token in front of an owner's handler on a loopback HttpServer. Listening tries
 * the candidate ports in order, and the server that binds is kept in a shared state beside its
 * port and the current token. A request passes the listener's token check, then a task of its own
 * checks the token again, awaits the owner's handler and replies. Callbacks and tasks hold the
 * state weakly and lock it for short steps, so a slow handler or token source does not keep the
 * server alive. Closing drops the listener but keeps the state, so it can listen again.
 */
#include "QuillmarCore/Http/LoopbackTokenServer.h"

#include "QuillmarCore/Http/HttpResponder.h"
#include "QuillmarCore/Http/HttpServer.h"
#include "QuillmarCore/Http/HttpServerSettings.h"
#include "models/Foundation/Logging.h"

#include <QDebug>
#include <QMessageLogger>

#include <algorithm>
#include <exception>
#include <utility>

QUILLMAR_LOGGING_CATEGORY(lcLoopbackTokenServer, QUILLMAR_LOG_CORE, "loopback-token-server")

namespace quillmar::http {

struct LoopbackTokenServerState {
    LoopbackTokenServerState(LoopbackTokenServer::Settings settings, LoopbackTokenServer::Handler handler,
                             const Clock& clock)
        : settings(std::move(settings)), handler(std::move(handler)), clock(clock)
    {
    }

    LoopbackTokenServer::Settings settings;
    LoopbackTokenServer::Handler handler;
    // Kept by reference, so the clock must outlive this state.
    const Clock& clock;
    // Set only once a port is bound, so a non-null server is the sign that listening has
    // succeeded. The port beside it is set and reset together with it.
    std::unique_ptr<HttpServer> server;
    std::optional<quint16> boundPort;
    // Stays in place across a close. None, or an empty string, matches no request.
    std::optional<QString> token;
};

namespace {

using State = LoopbackTokenServerState;

HttpReply refused(const State& state, HttpRefusal refusal)
{
    return state.settings.refusalReply ? state.settings.refusalReply(refusal) : HttpReply::refusal(refusal);
}

// The parameters are taken by value because the coroutine may be suspended long after its caller
// has returned.
QCoro::Task<HttpReply> handleRequest(std::weak_ptr<State> weak, HttpRequest request)
{
    // A copy in this frame lets the strong pointer go before the await, so a slow handler does not
    // keep the server alive. It also keeps whatever the handler captured valid until the handler
    // ends.
    LoopbackTokenServer::Handler handler;
    {
        const auto state = weak.lock();
        if (!state)
            co_return LoopbackTokenServer::gone();
        // The token before anything else: without it a caller learns nothing of the routes.
        const std::optional<QByteArray> presented = LoopbackTokenServer::bearerCredential(request);
        // The listener has already checked the token for its own requests, but handle comes here
        // without passing the listener.
        if (!presented || !LoopbackTokenServer::tokensMatch(*presented, state->token))
            co_return refused(*state, HttpRefusal::badToken);
        handler = state->handler;
    }
    if (!handler)
        co_return LoopbackTokenServer::gone();
    co_return co_await handler(std::move(request));
}

// The owner's wording is used while the state lives; after that the default refusal is what
// remains.
HttpReply internalError(const std::weak_ptr<State>& weak)
{
    const auto state = weak.lock();
    return state ? refused(*state, HttpRefusal::internalError) : HttpReply::refusal(HttpRefusal::internalError);
}

// Runs on its own: it holds the server weakly and the responder, which the listener answers
// with its internal-error refusal should this end without a reply.
QCoro::Task<void> answer(std::weak_ptr<State> weak, HttpRequest request, HttpResponder responder)
{
    // Nobody awaits this task, so an exception that left it would reach no one and the client
    // would get no reply from here.
    try {
        // The weak pointer is copied, not moved, as the handlers below still need it to word the
        // internal error.
        const HttpReply reply = co_await handleRequest(weak, std::move(request));
        responder.reply(reply);
    } catch (const std::exception& error) {
        qCWarning(lcLoopbackTokenServer) << "the request could not be handled:" << error.what();
        responder.reply(internalError(weak));
    } catch (...) {
        qCWarning(lcLoopbackTokenServer) << "the request could not be handled";
        responder.reply(internalError(weak));
    }
}

std::unique_ptr<HttpServer> makeListener(const std::shared_ptr<State>& state)
{
    const std::weak_ptr<State> weak = state;
    const LoopbackTokenServer::Settings& settings = state->settings;
    HttpServerSettings serverSettings;
    // The same span is granted twice, once for the head and once for the body: with 15 seconds, a
    // request may take up to about 30 to arrive.
    serverSettings.limits.headTime = settings.readTime;
    serverSettings.limits.bodyTime = settings.readTime;
    serverSettings.limits.bodyBytes = settings.bodyBytes;
    serverSettings.limits.connections = settings.connections;
    serverSettings.limits.budget = settings.budget;
    HttpTokenCheck token;
    // The token is read from the state at each check rather than copied into the settings, which
    // is why setToken works without a new listener.
    token.accepts = [weak](QByteArrayView presented) {
        const auto alive = weak.lock();
        return alive && LoopbackTokenServer::tokensMatch(presented, alive->token);
    };
    serverSettings.token = std::move(token);
    // One function serves the server and the route, so a refusal reads the same before and after
    // the route is known.
    const auto reply = [weak](HttpRefusal refusal) {
        const auto alive = weak.lock();
        return alive ? refused(*alive, refusal) : HttpReply::refusal(refusal);
    };
    serverSettings.refusalReply = reply;
    auto server = std::make_unique<HttpServer>(std::move(serverSettings), state->clock);

    HttpRouteOptions route;
    route.bodyBytes = settings.bodyBytes;
    route.refusalReply = reply;
    const auto handler = [weak](const HttpRequest& request, const HttpResponder& responder) {
        // Once the state is gone the request is answered right here, without starting a task.
        if (weak.expired()) {
            responder.reply(LoopbackTokenServer::gone());
            return;
        }
        // Dropping the task lets it run to its end and free itself.
        (void)answer(weak, request, responder);
    };
    // With a route set, HttpServer itself refuses other targets and methods. Without one, each
    // request that passes the server's checks reaches the handler, which must tell targets apart
    // itself.
    if (settings.route) {
        route.anyQuery = true;
        server->route(settings.route->method, settings.route->path, handler, route);
    } else {
        server->handleAll(handler, route);
    }
    return server;
}

LoopbackTokenServer::Listening listenOn(const std::shared_ptr<State>& state, const std::vector<quint16>& candidates,
                                        QString token)
{
    LoopbackTokenServer::Listening listening;
    // Already listening: the candidates and the token passed in are ignored, and the present port
    // is reported.
    if (state->server) {
        listening.port = state->boundPort;
        listening.already = true;
        return listening;
    }
    // Set before binding, so the first request to arrive is checked against the new token. It
    // stays set even if no candidate can be bound.
    state->token = std::move(token);
    // With candidates 5001 and 5002 and the first one in use, the result is port 5002 and an
    // unavailable list holding 5001. If none binds, the port stays empty and the list names them
    // all.
    for (const quint16 port : candidates) {
        // Each candidate gets a server of its own, and one that fails to bind is destroyed at the
        // end of its pass.
        auto server = makeListener(state);
        try {
            // A listen on loopback is done when it returns: there is nothing to wait for.
            listening.port = server->listen(port);
        } catch (const HttpServerError&) {
            listening.unavailable.push_back(port);
            continue;
        }
        state->server = std::move(server);
        state->boundPort = listening.port;
        return listening;
    }
    return listening;
}

QCoro::Task<std::optional<LoopbackTokenServer::Listening>> startListening(std::weak_ptr<State> weak,
                                                                          LoopbackTokenServer::TokenSource source,
                                                                          std::vector<quint16> candidates)
{
    {
        // The strong pointer is confined to this block, so the wait for the token below does not
        // keep a destroyed server's state alive.
        const auto state = weak.lock();
        if (!state)
            co_return std::nullopt;
        // Checked before the source is called, so a server that already listens does not ask for a
        // token.
        if (state->server)
            co_return listenOn(state, candidates, QString());
    }
    std::optional<QString> token;
    if (source)
        token = co_await source();
    // The owner may have gone during the wait, so the state has to be locked anew.
    const auto state = weak.lock();
    if (!state)
        co_return std::nullopt;
    // Another start finished while this one waited for its token: its port, nothing bound.
    if (state->server)
        co_return listenOn(state, candidates, QString());
    // No token gives no result at all, which differs from a result without a port: there binding
    // was tried and failed for each candidate.
    if (!token)
        co_return std::nullopt;
    co_return listenOn(state, candidates, std::move(*token));
}

} // namespace

LoopbackTokenServer::LoopbackTokenServer(Settings settings, Handler handler, const Clock& clock)
    : m_state(std::make_shared<State>(std::move(settings), std::move(handler), clock))
{
}

LoopbackTokenServer::~LoopbackTokenServer() = default;

LoopbackTokenServer::Listening LoopbackTokenServer::listen(const std::vector<quint16>& candidates, QString token)
{
    return listenOn(m_state, candidates, std::move(token));
}

QCoro::Task<std::optional<LoopbackTokenServer::Listening>> LoopbackTokenServer::start(TokenSource token,
                                                                                       std::vector<quint16> candidates)
{
    return startListening(m_state, std::move(token), std::move(candidates));
}

// The token and handler stay in the state, so handle still works after a close and listen may be
// called again.
void LoopbackTokenServer::close()
{
    m_state->server.reset();
    m_state->boundPort.reset();
}

std::optional<quint16> LoopbackTokenServer::boundPort() const
{
    return m_state->boundPort;
}

bool LoopbackTokenServer::isListening() const
{
    return m_state->server && m_state->server->isListening();
}

void LoopbackTokenServer::setToken(std::optional<QString> token)
{
    m_state->token = std::move(token);
}

const std::optional<QString>& LoopbackTokenServer::token() const
{
    return m_state->token;
}

QCoro::Task<HttpReply> LoopbackTokenServer::handle(HttpRequest request)
{
    return handleRequest(m_state, std::move(request));
}

namespace {

QDebug ownerLog(const LoopbackTokenServer::ListenWords& words)
{
    const QLoggingCategory& category = words.category();
    // File, line and function are left empty, so the message is not attributed to this helper.
    const QMessageLogger logger(nullptr, 0, nullptr);
    QDebug line = [&] {
        switch (words.level) {
        case QtDebugMsg:
            return logger.debug(category);
        case QtInfoMsg:
            return logger.info(category);
        // A fatal level is logged as critical, since Qt's fatal logging would end the process.
        case QtCriticalMsg:
        case QtFatalMsg:
            return logger.critical(category);
        case QtWarningMsg:
            break;
        }
        return logger.warning(category);
    }();
    line.noquote();
    // Qt writes the message when the last copy of the stream is destroyed, which is at the end of
    // the caller's statement, after its text has been added.
    return line;
}

} // namespace

// A result marked already has a port and an empty list, so nothing is logged for it.
std::optional<quint16> LoopbackTokenServer::Listening::told(const ListenWords& words) const
{
    for (const quint16 candidate : unavailable)
        ownerLog(words) << QString::fromLatin1(words.unavailable).arg(candidate);
    if (!port)
        ownerLog(words) << words.noPort;
    return port;
}

// A remembered 5002 with candidates 5001, 5002 and 5003 gives 5002, 5001, 5003.
std::vector<quint16> LoopbackTokenServer::candidatesAfter(qint64 remembered, const std::vector<quint16>& candidates)
{
    std::vector<quint16> ports;
    // A remembered value outside the port range is no port; the candidates serve.
    if (remembered >= 1 && remembered <= 65535)
        ports.push_back(static_cast<quint16>(remembered));
    // Comparing with the ports gathered so far also drops repeats within the candidates
    // themselves, while keeping their order.
    for (const quint16 port : candidates) {
        if (std::find(ports.begin(), ports.end(), port) == ports.end())
            ports.push_back(port);
    }
    return ports;
}

std::optional<QByteArray> LoopbackTokenServer::bearerCredential(const HttpRequest& request)
{
    const std::optional<QByteArray> value = request.header("authorization");
    if (!value)
        return std::nullopt;
    const qsizetype blank = value->indexOf(' ');
    // Covers both a value with no blank (-1) and one that starts with a blank (0), so there is a
    // non-empty word to compare.
    if (blank <= 0 || QByteArrayView(*value).first(blank).compare("bearer", Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // For "Bearer  abc " the first blank is at 6, the rest is " abc " and the token is "abc".
    // Blanks inside the token are kept.
    QByteArray token = value->sliced(blank + 1).trimmed();
    if (token.isEmpty())
        return std::nullopt;
    return token;
}

bool LoopbackTokenServer::tokensMatch(QByteArrayView presented, const std::optional<QString>& expected)
{
    // Without this test an empty credential would equal an empty expected token, since the loop
    // would find no difference.
    if (presented.isEmpty() || !expected || expected->isEmpty())
        return false;
    const QByteArray wanted = expected->toUtf8();
    // Sizes are compared in UTF-8 bytes, not characters. They must be equal before the loop, which
    // reads both arrays with one index.
    if (presented.size() != wanted.size())
        return false;
    unsigned char difference = 0;
    // XOR gives 0 for equal bytes, and OR keeps any bit once set: 0x61 against 0x63 leaves 0x02,
    // which later equal bytes cannot clear. There is no early exit, so the position of a mismatch
    // does not change the number of passes.
    for (qsizetype i = 0; i < wanted.size(); ++i)
        difference |= static_cast<unsigned char>(presented.at(i) ^ wanted.at(i));
    return difference == 0;
}

HttpReply LoopbackTokenServer::gone()
{
    return HttpReply{503, {}, {}};
}

} // namespace quillmar::http
