/*
 * Runs one OAuth sign-in at a time as a coroutine and hands out the access tokens it stored.
 * `connect` discovers the server, listens on a loopback port, opens the browser and then suspends
 * on a `QFuture` that a redirect, the time-out or a cancellation completes. All of these meet in
 * `State::end`, so whichever comes first settles the wait and the later ones find nothing pending.
 * `State` is shared: a running sign-in owns it, while listener handlers, timers and posted work
 * hold it weakly. `validAccessToken` needs no coordinator and works from the stored record alone.
 */
#include "QuillmarCore/MCPOAuth/MCPOAuthCoordinator.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Http/HttpServer.h"
#include "QuillmarCore/MCPOAuth/MCPConnectorList.h"
#include "QuillmarCore/MCPOAuth/MCPOAuth.h"
#include "models/Catalog/MCPConnector.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <QTimer>
#include <QUuid>

#include <QCoroFuture>

namespace quillmar {

namespace {

QUILLMAR_LOGGING_CATEGORY(lcMCPOAuth, QUILLMAR_LOG_COMPANION, "mcp-oauth")

// How the wait for the redirect ended: a code, or a failure.
struct Outcome {
    // Meaningful only while `failure` is null; the failing path leaves it empty.
    QString code;
    std::exception_ptr failure;
};

// Runs `work` from a later turn of the main thread's event loop.
void post(std::function<void()> work)
{
    // Queued even when the caller is already on the main thread, so `work` cannot run inside the
    // call that posts it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// `message` goes into the markup as it stands, so callers pass the fixed page sentences and not
// text from the request.
http::HttpReply page(const QString& message)
{
    static const QByteArray prefix =
        "<!doctype html><html><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\"></head>"
        "<body style=\"font:-apple-system-body,system-ui,sans-serif;display:grid;place-items:center;"
        "height:100vh;margin:0;color-scheme:light dark\"><p>";
    http::HttpReply reply;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}};
    reply.body = prefix + message.toUtf8() + "</p></body>";
    return reply;
}

http::HttpReply notFound()
{
    http::HttpReply reply;
    reply.status = 404;
    return reply;
}

// The query's items, the first occurrence of a name counting.
QMap<QString, QString> firstItems(QByteArrayView target)
{
    // For example "/mcp/callback?state=a&state=b&code=x+y" gives state "a" and code "x y". A
    // target without '?' gives an empty map.
    QMap<QString, QString> items;
    const qsizetype mark = target.indexOf('?');
    if (mark < 0)
        return items;
    for (const QByteArray& piece : target.sliced(mark + 1).toByteArray().split('&')) {
        if (piece.isEmpty())
            continue;
        const qsizetype equals = piece.indexOf('=');
        // A piece without '=' is a name with an empty value, so `contains` finds it although
        // `value` is empty.
        const QByteArray rawKey = equals < 0 ? piece : piece.left(equals);
        const QByteArray rawValue = equals < 0 ? QByteArray() : piece.mid(equals + 1);
        // '+' must become a space before percent-decoding; the other way round, an encoded plus
        // ("%2B") would turn into a space as well.
        const QString key = QUrl::fromPercentEncoding(QByteArray(rawKey).replace('+', ' '));
        if (key.isEmpty() || items.contains(key))
            continue;
        items.insert(key, QUrl::fromPercentEncoding(QByteArray(rawValue).replace('+', ' ')));
    }
    return items;
}

// `port` matters to `listenerUnavailable` alone; the other sentences ignore it.
QString failureText(MCPOAuthCoordinator::FailureCase code, quint16 port)
{
    switch (code) {
    case MCPOAuthCoordinator::FailureCase::alreadyRunning:
        return QStringLiteral("Another sign-in is already open. Finish or cancel it first.");
    case MCPOAuthCoordinator::FailureCase::cancelled:
        return QStringLiteral("Sign-in was cancelled or timed out.");
    case MCPOAuthCoordinator::FailureCase::stateMismatch:
        return QStringLiteral("That sign-in response didn't match this request.");
    case MCPOAuthCoordinator::FailureCase::listenerUnavailable:
        return u"Port " + QString::number(port) + u" is in use, so sign-in can't complete.";
    }
    return {};
}

} // namespace

// What a sign-in shares with its listener, timers and posted work. It lives in a `shared_ptr`, so
// a `connect` still suspended can finish after the coordinator is gone.
struct MCPOAuthCoordinator::State {
    MCPOAuthCoordinator::Options options;
    // A reference bound in the constructor, so a clock given in the options must outlive this
    // state. It is declared after `options` because its initialiser reads `options.clock`.
    const Clock& clock;
    // Covers the whole of `connect`, including discovery and the token exchange, where `pending`
    // is empty.
    bool busy = false;
    // Set while a sign-in waits for its redirect; emptying it is what makes a second outcome
    // harmless.
    std::optional<QPromise<Outcome>> pending;
    // Numbers the waits, so a time-out or cancellation queued for an earlier one cannot end the
    // current one.
    quint64 waitID = 0;
    // The state value the redirect must carry. None before listening starts and after the wait
    // ends, when no request can match.
    std::optional<QString> expectedState;
    std::unique_ptr<http::HttpServer> server;
    // A stopped listener, kept until the next sign-in so the answer it sent still drains.
    std::unique_ptr<http::HttpServer> stopped;
    std::unique_ptr<async::ClockTimer> timeout;

    State(MCPOAuthCoordinator::Options given)
        : options(std::move(given)), clock(options.clock ? *options.clock : SystemClock::shared())
    {
        if (!options.keychain)
            options.keychain = std::make_shared<ConnectorKeychain>();
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State()
    {
        // A process-wide coordinator outlives the application: its sockets are left to the
        // exit then, rather than torn down without an event loop.
        if (!QCoreApplication::instance()) {
            (void)server.release();
            (void)stopped.release();
            (void)timeout.release();
        }
    }

    [[nodiscard]] Failure failure(FailureCase code) const { return Failure(code, options.port); }

    [[nodiscard]] QUrl redirectURI() const
    {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(QStringLiteral("127.0.0.1"));
        // Falls back to the configured port when nothing is bound. With a configured port of 0 the
        // usable address is therefore known only once `startListener` has run.
        url.setPort(server && server->port() ? *server->port() : options.port);
        url.setPath(kCallbackPath.toString());
        return url;
    }

    // The single way out of a wait. Calling it again, or with no wait open, completes nothing, so
    // callers such as the destructor need not check first.
    void end(Outcome outcome)
    {
        if (pending) {
            pending->addResult(std::move(outcome));
            pending->finish();
            pending.reset();
        }
        if (timeout)
            timeout->stop();
        expectedState.reset();
    }
    void deliver(const QString& code) { end(Outcome{.code = code, .failure = nullptr}); }
    void finish(std::exception_ptr failure) { end(Outcome{.code = QString(), .failure = std::move(failure)}); }

    void stopListener(const std::weak_ptr<State>& self)
    {
        // Nothing to do when the listener never started or was already stopped, so the failure
        // paths and the destructor may both call this.
        if (!server)
            return;
        server->detach(notFound());
        stopped = std::move(server);
        // Kept a little while, so the answer it sent drains before its connection goes.
        const http::HttpServer* kept = stopped.get();
        // Without an application there is no event loop to run the timer.
        if (!QCoreApplication::instance())
            return;
        // `kept` is compared and never dereferenced: by the time the timer fires, a newer sign-in
        // may have freed that listener and put another in `stopped`.
        QTimer::singleShot(std::chrono::seconds(5), QCoreApplication::instance(), [self, kept] {
            const std::shared_ptr<State> owner = self.lock();
            if (owner && owner->stopped.get() == kept)
                owner->stopped.reset();
        });
    }

    // Each path ends the wait before returning its page, so the first request to arrive decides
    // the sign-in. The method and path are not looked at.
    http::HttpReply answer(const http::HttpRequest& request)
    {
        const QMap<QString, QString> items = firstItems(request.target);
        // An empty "error=" counts as no error and falls through to the state check.
        if (const QString error = items.value(QStringLiteral("error")); !error.isEmpty()) {
            const QString message = items.contains(QStringLiteral("error_description"))
                                        ? items.value(QStringLiteral("error_description"))
                                        : error;
            finish(std::make_exception_ptr(MCPOAuth::Failure::tokenRequestFailed(message)));
            return page(kRefusedPage);
        }
        const auto state = items.constFind(QStringLiteral("state"));
        // Once the wait has ended `expectedState` is empty, so repeating a successful redirect
        // lands on the mismatch page instead of delivering its code twice.
        if (state != items.cend() && expectedState && *state == *expectedState) {
            const QString code = items.value(QStringLiteral("code"));
            if (!code.isEmpty()) {
                deliver(code);
                return page(kConnectedPage);
            }
            // The right state without a code is reported as a cancelled sign-in, though the
            // browser's page names the missing code.
            finish(std::make_exception_ptr(failure(FailureCase::cancelled)));
            return page(kNoCodePage);
        }
        finish(std::make_exception_ptr(failure(FailureCase::stateMismatch)));
        return page(kMismatchPage);
    }

    // Listens for the redirect that must carry `state`; throws listenerUnavailable.
    void startListener(const QString& state, const std::weak_ptr<State>& self)
    {
        // Set before listening, so a request can be checked from the first moment the port is
        // open.
        expectedState = state;
        stopped.reset();
        auto listener = std::make_unique<http::HttpServer>(http::HttpServerSettings{}, clock);
        // The state owns the server and the server owns this handler; a strong pointer here would
        // be a cycle that keeps both alive.
        listener->handleAll([self](const http::HttpRequest& request, const http::HttpResponder& responder) {
            if (const std::shared_ptr<State> owner = self.lock())
                responder.reply(owner->answer(request));
            else
                responder.reply(notFound());
        });
        try {
            listener->listen(options.port);
        } catch (const http::HttpServerError&) {
            expectedState.reset();
            throw failure(FailureCase::listenerUnavailable);
        }
        // Stored only after `listen` succeeded, so a failed start leaves no half-open server for
        // `redirectURI` or `stopListener` to find.
        server = std::move(listener);
    }

    [[nodiscard]] QFuture<Outcome> awaitCode(const std::weak_ptr<State>& self)
    {
        QPromise<Outcome> promise;
        promise.start();
        QFuture<Outcome> future = promise.future();
        // The future is taken before the promise moves into `pending`; both refer to the same
        // shared result.
        pending = std::move(promise);
        const quint64 wait = ++waitID;
        if (!timeout)
            timeout = std::make_unique<async::ClockTimer>(clock);
        // Runs on the injected clock. The wait ID is checked again when it fires, in case the wait
        // it was armed for has been replaced.
        timeout->start(std::chrono::seconds(kSignInTimeout), [self, wait] {
            const std::shared_ptr<State> owner = self.lock();
            if (owner && owner->pending && owner->waitID == wait)
                owner->finish(std::make_exception_ptr(owner->failure(FailureCase::cancelled)));
        });
        return future;
    }
};

MCPOAuthCoordinator::Failure::Failure(FailureCase code, quint16 port) : ErrorWithCode(code, failureText(code, port)) {}

MCPOAuthCoordinator::MCPOAuthCoordinator(Options options) : m_state(std::make_shared<State>(std::move(options))) {}

// Ending the wait lets a suspended `connect` resume and throw; it holds its own reference to the
// state. With no sign-in running, the state and its listener go with `m_state`.
MCPOAuthCoordinator::~MCPOAuthCoordinator()
{
    m_state->finish(std::make_exception_ptr(m_state->failure(FailureCase::cancelled)));
    m_state->stopListener(m_state);
}

QUrl MCPOAuthCoordinator::redirectURI() const
{
    return m_state->redirectURI();
}

bool MCPOAuthCoordinator::isBusy() const
{
    return m_state->busy;
}

http::HttpReply MCPOAuthCoordinator::handleCallback(const http::HttpRequest& request)
{
    return m_state->answer(request);
}

// The arguments are taken by value because the coroutine outlives the caller's expressions once it
// suspends. The order is fixed by what each step needs: the bound port comes before registration
// and the authorization URL, and the code before the exchange. The keyring is written last, so an
// earlier failure stores nothing.
QCoro::Task<void> MCPOAuthCoordinator::connect(QString connectorID, QUrl resourceURL, QString clientID,
                                               std::optional<QString> clientSecret, QStringList scopes,
                                               async::CancellationToken cancellation)
{
    // The sign-in keeps the state alive; the listener's handler and the timers hold it weakly.
    const std::shared_ptr<State> state = m_state;
    const std::weak_ptr<State> weak = state;
    // Tested before `busy` is set and before `Idle` exists, so a rejected second call cannot clear
    // the flag of the sign-in already running.
    if (state->busy || state->pending)
        throw state->failure(FailureCase::alreadyRunning);
    state->busy = true;
    // Clears `busy` on return and on every throw. Declared after `state`, it is destroyed first,
    // while the reference it holds is still valid.
    struct Idle {
        State& state;
        ~Idle() { state.busy = false; }
    } idle{*state};
    // Stopping is posted because this coroutine may have been resumed by the request being
    // answered; the listener should not be taken down in the middle of that.
    const auto scheduleStop = [weak] {
        post([weak] {
            if (const std::shared_ptr<State> owner = weak.lock())
                owner->stopListener(weak);
        });
    };

    const MCPOAuth::Discovery discovery = co_await MCPOAuth::discoverServer(resourceURL);
    const MCPOAuth::Endpoints& endpoints = discovery.endpoints;
    // Without a client ID of the user's, the authorization server must register one.
    if (clientID.isEmpty() && !discovery.registration)
        throw MCPOAuth::Failure::discoveryFailed(MCPOAuth::kNoRegistration);
    const MCPOAuth::PKCE pkce = MCPOAuth::PKCE::generate();
    // Fresh for each sign-in. `answer` compares it character for character with the redirect's
    // "state".
    const QString expected = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Listening first gives the redirect the bound port (the one asked for, unless that is 0).
    state->startListener(expected, weak);
    const QUrl redirect = state->redirectURI();
    if (clientID.isEmpty()) {
        try {
            // Registration names the redirect with its real port, so it has to follow
            // `startListener`. The ID and secret it returns replace the arguments, and the
            // exchange and the stored record then use them.
            const MCPOAuth::RegisteredClient registered = co_await MCPOAuth::registerClient(*discovery.registration, redirect);
            clientID = registered.clientID;
            clientSecret = registered.clientSecret;
        } catch (...) {
            // No wait is open yet, so `end` has not run: the expected state and the listener are
            // cleared by hand here.
            state->expectedState.reset();
            state->stopListener(weak);
            throw;
        }
    }
    const std::optional<QUrl> authorization =
        MCPOAuth::authorizationURL(endpoints, clientID, redirect, scopes, pkce, expected);
    if (!authorization) {
        state->expectedState.reset();
        state->stopListener(weak);
        throw MCPOAuth::Failure::discoveryFailed(QStringLiteral("Its authorization URL couldn't be built."));
    }
    if (state->options.openBrowser)
        state->options.openBrowser(*authorization);

    // Nothing suspends between opening the browser and this call, so a redirect handled by the
    // event loop finds the wait already open. An `openBrowser` that ran the event loop itself
    // would break that.
    QFuture<Outcome> future = state->awaitCode(weak);
    const quint64 wait = state->waitID;
    // The work is posted to the main thread, where the state may be touched, and it checks the
    // wait ID there, so a cancellation arriving late ends nothing else.
    async::CancellationRegistration onCancel = cancellation.onCancelled([weak, wait] {
        post([weak, wait] {
            const std::shared_ptr<State> owner = weak.lock();
            if (owner && owner->pending && owner->waitID == wait)
                owner->finish(std::make_exception_ptr(owner->failure(FailureCase::cancelled)));
        });
    });
    const Outcome outcome = co_await future;
    // From here on a cancellation no longer reaches this sign-in; the exchange and the store run
    // to their end.
    onCancel.reset();
    if (outcome.failure) {
        scheduleStop();
        std::rethrow_exception(outcome.failure);
    }

    MCPOAuth::Token token;
    try {
        // The redirect must be the one the authorization URL carried, and the verifier the partner
        // of its challenge, or the server refuses the code. That is why both are kept across the
        // wait.
        token = co_await MCPOAuth::exchange(outcome.code, endpoints, clientID, clientSecret, redirect, pkce.verifier,
                                            state->clock.now());
    } catch (...) {
        scheduleStop();
        throw;
    }
    // Holds all that a later refresh needs, including the endpoints and client, so
    // `validAccessToken` can work without another discovery.
    const MCPConnection connection{
        .connectorID = connectorID,
        .resourceURL = resourceURL.toString(QUrl::FullyEncoded),
        .clientID = clientID,
        .clientSecret = clientSecret,
        .authorizationEndpoint = endpoints.authorization.toString(QUrl::FullyEncoded),
        .tokenEndpoint = endpoints.token.toString(QUrl::FullyEncoded),
        .resource = endpoints.resource,
        .accessToken = token.accessToken,
        .refreshToken = token.refreshToken,
        .expiresAt = token.expiresAt,
    };
    const std::shared_ptr<ConnectorKeychain> keychain = state->options.keychain;
    (void)co_await keychain->write(MCPConnectorList::connectionAccount(connectorID), connection.storedForm());
    qCInfo(lcMCPOAuth).noquote() << u"connected MCP server " + connectorID;
    scheduleStop();
}

QCoro::Task<std::optional<QString>> MCPOAuthCoordinator::validAccessToken(QString connectorID,
                                                                         std::shared_ptr<ConnectorKeychain> keychain,
                                                                         const Clock& clock)
{
    if (!keychain)
        keychain = std::make_shared<ConnectorKeychain>();
    std::optional<MCPConnection> connection = co_await loadConnection(*keychain, connectorID);
    if (!connection)
        co_return std::nullopt;
    // The comparison is strict: 61 seconds left returns the stored token, 60 or fewer refreshes,
    // and so does an expiry already passed. A record without an expiry is used as it is.
    if (!connection->expiresAt || connection->expiresAt->secondsSince(clock.now()) > kRefreshWindow)
        co_return connection->accessToken;
    if (!connection->refreshToken) {
        qCCritical(lcMCPOAuth).noquote() << u"mcp token for " + connectorID + u" expired with no refresh token";
        co_return std::nullopt;
    }
    // Rebuilt from the stored record, with no discovery request.
    const std::optional<MCPOAuth::Endpoints> endpoints = MCPOAuth::endpoints(*connection);
    if (!endpoints)
        co_return std::nullopt;
    MCPOAuth::Token token;
    try {
        token = co_await MCPOAuth::refresh(*connection->refreshToken, *endpoints, connection->clientID,
                                           connection->clientSecret, clock.now());
    } catch (const MCPOAuth::Failure& failure) {
        // The record has not been touched at this point, so a later call can try again with the
        // same refresh token.
        qCCritical(lcMCPOAuth).noquote() << u"mcp refresh failed for " + connectorID + u": "
                                                + failure.errorDescription();
        co_return std::nullopt;
    }
    connection->accessToken = token.accessToken;
    connection->refreshToken = token.refreshToken;
    connection->expiresAt = token.expiresAt;
    // An exception from the store is swallowed, because the fresh token is still good for this
    // caller.
    try {
        (void)co_await keychain->write(MCPConnectorList::connectionAccount(connectorID), connection->storedForm());
    } catch (const std::exception&) {
    }
    co_return token.accessToken;
}

} // namespace quillmar
