/*
 * Serves the terminal-signal route on a loopback HTTP listener and passes accepted signals to a
 * delivery callback. The server owns one shared state, which owns the listener; the listener's
 * handler and the coroutines refer back to that state weakly and lock it again after each wait, so
 * work in progress does not keep a destroyed server alive. A request is decoded, its worker
 * resolved, the signal built and then delivered, and a failure on the way becomes a JSON error
 * reply. Starting obtains the bearer token, binds a port and remembers it for the next start.
 */
#include "adapters/Terminal/TerminalSignalIngressServer.h"

#include "QuillmarCore/Http/LoopbackTokenServer.h"
#include "QuillmarCore/Keychain/StoredToken.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/UserDefaults.h"
#include "protocol/Crypto/SecureRandom.h"

#include <QJsonObject>

#include <chrono>
#include <mutex>
#include <optional>

QUILLMAR_LOGGING_CATEGORY(lcSignalIngress, QUILLMAR_LOG_COMPANION, "terminal-signal-ingress")

namespace quillmar::terminal {

// One warning a burst: the first refusal of a bad token is told, those in the minute after it
// only counted, their number told with the next warning.
class UnauthorizedLog {
public:
    static constexpr std::chrono::seconds kQuiet{60};

    // With refusals at 0, 10, 30 and 70 seconds, the first is logged, the next two are counted,
    // and the last is logged with "2 more". The count is told only by a later warning; without one
    // it stays untold.
    void note()
    {
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        const std::scoped_lock lock(m_mutex);
        // The minute runs from the last warning, not from the last refusal, so a steady stream of
        // bad tokens still gives a warning about once a minute.
        if (m_told && now - *m_told < kQuiet) {
            ++m_quieted;
            return;
        }
        m_told = now;
        if (m_quieted > 0)
            qCWarning(lcSignalIngress).nospace() << "signal rejected: bad or missing token (and " << m_quieted
                                                 << " more since the last warning)";
        else
            qCWarning(lcSignalIngress) << "signal rejected: bad or missing token";
        m_quieted = 0;
    }

private:
    std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_told;
    qint64 m_quieted = 0;
};

// What the server shares with its listener and coroutines. It is held by shared_ptr so that those
// can keep weak references and notice when the server is gone.
struct TerminalSignalIngressServerState {
    TerminalSignalIngressServerState(TerminalSignalIngressServer::Deliver deliver,
                                     TerminalSignalIngressServer::ResolveWorker resolveWorker, UserDefaults& defaults,
                                     const Clock& clock, TerminalSignalIngressServer::Options options)
        : deliver(std::move(deliver)), resolveWorker(std::move(resolveWorker)), defaults(defaults), clock(clock),
          options(std::move(options))
    {
    }

    // Both callbacks may be empty: without a resolver no worker is found, without a receiver the
    // signal is dropped.
    TerminalSignalIngressServer::Deliver deliver;
    TerminalSignalIngressServer::ResolveWorker resolveWorker;
    // Defaults and clock are held by reference, so both must outlive the state.
    UserDefaults& defaults;
    const Clock& clock;
    TerminalSignalIngressServer::Options options;
    // The listener's refusal callback holds the log too, so a refusal can be noted without locking
    // the state. The log refers to nothing in return, so no ownership cycle arises.
    std::shared_ptr<UnauthorizedLog> unauthorizedLog = std::make_shared<UnauthorizedLog>();
    // Made once the state is, since its handler holds the state weakly.
    std::unique_ptr<http::LoopbackTokenServer> listener;
};

namespace {

using Refusal = TerminalSignalIngress::Refusal;
using State = TerminalSignalIngressServerState;

constexpr std::chrono::seconds kConnectionTime{15};
constexpr qsizetype kTokenBytes = 32;

http::HttpReply jsonError(int status, const QString& text)
{
    return http::HttpReply::json(status, QJsonObject{{QStringLiteral("error"), text}});
}

http::HttpReply noSuchRoute()
{
    return jsonError(404, QStringLiteral("no such route"));
}

http::HttpReply postOnly()
{
    return jsonError(405, QStringLiteral("POST only"));
}

http::HttpReply unauthorized(UnauthorizedLog& log)
{
    log.note();
    return TerminalSignalIngressServer::errorResponse(Refusal::unauthorized);
}

// The core's own refusals in this endpoint's words.
http::HttpReply refusalReply(UnauthorizedLog& log, http::HttpRefusal refusal)
{
    switch (refusal) {
    case http::HttpRefusal::badToken:
        return unauthorized(log);
    case http::HttpRefusal::unknownRoute:
        return noSuchRoute();
    case http::HttpRefusal::wrongMethod:
        return postOnly();
    case http::HttpRefusal::bodyTooLarge:
        qCDebug(lcSignalIngress) << "signal refused: tooLarge";
        return TerminalSignalIngressServer::errorResponse(Refusal::tooLarge);
    case http::HttpRefusal::malformed:
    case http::HttpRefusal::incomplete:
    case http::HttpRefusal::headTooLarge:
    case http::HttpRefusal::tooManyHeaders:
        qCDebug(lcSignalIngress) << "signal refused: malformed";
        return TerminalSignalIngressServer::errorResponse(Refusal::malformed);
    case http::HttpRefusal::timedOut:
    case http::HttpRefusal::tooManyConnections:
    case http::HttpRefusal::internalError:
        break;
    }
    // These three have no counterpart among the endpoint's refusals, so the core's own reply is
    // used.
    qCDebug(lcSignalIngress) << "signal refused by the listener:" << static_cast<int>(refusal);
    return http::HttpReply::refusal(refusal);
}

// The service name is taken by value here and in `ensureTokenIn`: the coroutine then keeps its own
// copy while it is suspended, whatever happens to the caller's string.
QCoro::Task<std::optional<QString>> storedTokenIn(QString service)
{
    const keychain::StoredTokenRead read
        = co_await keychain::readStoredToken(std::move(service), TerminalSignalIngress::tokenAccount.toString());
    // Only the token is handed on, so a caller that gets none is not told why.
    co_return read.token;
}

QCoro::Task<std::optional<QString>> ensureTokenIn(QString service)
{
    // Never minted over an unreadable keychain: panes kept by the terminal sessions may still
    // hold the token.
    const keychain::EnsuredToken ensured
        = co_await keychain::ensureStoredToken(std::move(service), TerminalSignalIngress::tokenAccount.toString(),
                                               [] { return crypto::SecureRandom::token(kTokenBytes); });
    switch (ensured.failure) {
    case keychain::EnsuredToken::Failure::none:
        break;
    case keychain::EnsuredToken::Failure::unreadable:
        qCWarning(lcSignalIngress).noquote()
            << QStringLiteral("could not read the signal token (keyring code %1); ingress stays closed").arg(ensured.code);
        break;
    case keychain::EnsuredToken::Failure::unwritable:
        qCWarning(lcSignalIngress) << "could not persist the signal token; ingress stays closed";
        break;
    }
    co_return ensured.token;
}

// The state is locked in two short blocks and released before each wait. What is needed across a
// wait is copied or moved into locals first; keeping the lock would let a slow resolver or
// receiver hold the state of a destroyed server.
QCoro::Task<http::HttpReply> handleRequest(std::weak_ptr<State> weak, http::HttpRequest request)
{
    TerminalSignalIngress::Request decoded;
    QString session;
    std::optional<WorkerID> named;
    TerminalSignalIngressServer::ResolveWorker resolveWorker;
    {
        const auto state = weak.lock();
        if (!state)
            co_return http::LoopbackTokenServer::gone();
        const QByteArrayView target = request.target;
        // Only the part before the question mark is compared, so "/terminal-signal?x=1" still
        // names the route. The path is checked before the method: a GET of another path is
        // answered 404, not 405.
        const qsizetype query = target.indexOf('?');
        if ((query < 0 ? target : target.first(query)) != TerminalSignalIngress::path.toUtf8())
            co_return noSuchRoute();
        if (request.method.toUpper() != "POST")
            co_return postOnly();
        if (request.body.size() > TerminalSignalIngress::maxBodyBytes)
            co_return TerminalSignalIngressServer::errorResponse(Refusal::tooLarge);
        auto result = TerminalSignalIngress::decode(request.body);
        if (const auto* refusal = std::get_if<Refusal>(&result))
            co_return TerminalSignalIngressServer::errorResponse(*refusal);
        decoded = std::move(std::get<TerminalSignalIngress::Request>(result));
        named = decoded.workerID();
        // The same session goes to the resolver and, as the fallback, to `signal`.
        session = decoded.session.value_or(TerminalSignal::defaultSessionID.toString());
        resolveWorker = state->resolveWorker;
    }
    // Without a resolver the worker stays none, which `signal` answers with `unknownWorker`, a
    // 400.
    const std::optional<WorkerID> worker
        = resolveWorker ? co_await resolveWorker(named, session) : std::optional<WorkerID>();

    TerminalSignalIngressServer::Deliver deliver;
    std::variant<TerminalSignal, Refusal> built;
    {
        // The server may have been destroyed while the worker was being resolved, so the state is
        // locked afresh.
        const auto state = weak.lock();
        if (!state)
            co_return http::LoopbackTokenServer::gone();
        // The time stamp is taken here, after the worker was resolved, so it includes that wait.
        built = TerminalSignalIngress::signal(decoded, worker, session, state->clock.now());
        deliver = state->deliver;
    }
    if (const auto* refusal = std::get_if<Refusal>(&built))
        co_return TerminalSignalIngressServer::errorResponse(*refusal);
    // The reply waits for the delivery to finish. Without a receiver the post is still answered as
    // ok.
    if (deliver)
        co_await deliver(std::get<TerminalSignal>(std::move(built)));
    co_return http::HttpReply::ok();
}

// The endpoint on the shared loopback server: its one route, limits and words.
std::unique_ptr<http::LoopbackTokenServer> makeListener(const std::shared_ptr<State>& state)
{
    http::LoopbackTokenServer::Settings settings;
    settings.route = http::LoopbackTokenServer::Route{"POST", TerminalSignalIngress::path.toUtf8()};
    settings.readTime = kConnectionTime;
    settings.bodyBytes = TerminalSignalIngress::maxBodyBytes;
    settings.connections = TerminalSignalIngressServer::maxConnections;
    settings.budget = state->options.budget;
    settings.refusalReply = [log = state->unauthorizedLog](http::HttpRefusal refusal) { return refusalReply(*log, refusal); };
    // The handler must capture the state weakly: the state owns the listener, so a strong capture
    // would close a cycle and neither would be freed.
    return std::make_unique<http::LoopbackTokenServer>(
        std::move(settings),
        [weak = std::weak_ptr<State>(state)](http::HttpRequest request) { return handleRequest(weak, std::move(request)); },
        state->clock);
}

QCoro::Task<std::optional<quint16>> startListening(std::weak_ptr<State> weak)
{
    // Declared outside the block so that the strong reference is dropped before the wait begins.
    QCoro::Task<std::optional<http::LoopbackTokenServer::Listening>> starting;
    {
        const auto state = weak.lock();
        if (!state)
            co_return std::nullopt;
        // The token callback captures the service name by value, so it needs no state when it
        // runs. A default of 0 stands for no remembered port.
        starting = state->listener->start(
            [service = state->options.keychainService] { return ensureTokenIn(service); },
            http::LoopbackTokenServer::candidatesAfter(
                state->defaults.intValue(TerminalSignalIngress::portDefaultsKey.toString(), 0), state->options.candidatePorts));
    }
    const std::optional<http::LoopbackTokenServer::Listening> listening = co_await std::move(starting);
    // From here on nothing is awaited, so the state can stay locked to the end. If the server went
    // away during the start, the result is none.
    const auto state = weak.lock();
    if (!state || !listening)
        co_return std::nullopt;
    // A repeated start reports the port in use and neither logs nor stores it again.
    if (listening->already)
        co_return listening->port;
    const std::optional<quint16> port = listening->told(
        {&lcSignalIngress, QtWarningMsg, "signal port %1 unavailable", "no signal port available; ingress stays closed"});
    if (!port)
        co_return std::nullopt;
    // Stored only once a port is bound, so a failed start leaves the remembered one in place.
    state->defaults.setInt(TerminalSignalIngress::portDefaultsKey.toString(), *port);
    qCInfo(lcSignalIngress).noquote() << QStringLiteral("terminal signal ingress on 127.0.0.1:%1").arg(*port);
    co_return port;
}

} // namespace

TerminalSignalIngressServer::TerminalSignalIngressServer(Deliver deliver, ResolveWorker resolveWorker,
                                                         UserDefaults& defaults, const Clock& clock, Options options)
    : m_state(std::make_shared<State>(std::move(deliver), std::move(resolveWorker), defaults, clock, std::move(options)))
{
    // Set in the body because `makeListener` needs the finished shared state to take a weak
    // reference from. The methods below use the listener without a null check and rely on this
    // line.
    m_state->listener = makeListener(m_state);
}

TerminalSignalIngressServer::TerminalSignalIngressServer(Deliver deliver, ResolveWorker resolveWorker,
                                                         UserDefaults& defaults, const Clock& clock)
    : TerminalSignalIngressServer(std::move(deliver), std::move(resolveWorker), defaults, clock, Options{})
{
}

// Dropping the state is what ends pending work: a request that resumes afterwards finds its weak
// reference empty and answers `gone`.
TerminalSignalIngressServer::~TerminalSignalIngressServer() = default;

QCoro::Task<std::optional<quint16>> TerminalSignalIngressServer::start()
{
    // The shared pointer converts to a weak one here, so a pending start does not keep the server
    // alive.
    return startListening(m_state);
}

std::optional<quint16> TerminalSignalIngressServer::boundPort() const
{
    return m_state->listener->boundPort();
}

QCoro::Task<http::HttpReply> TerminalSignalIngressServer::handle(http::HttpRequest request)
{
    return m_state->listener->handle(std::move(request));
}

http::HttpReply TerminalSignalIngressServer::errorResponse(Refusal refusal)
{
    // Static and free of state, so the free functions above can use it for their replies too.
    return jsonError(TerminalSignalIngress::statusCode(refusal), rawValue(refusal));
}

QCoro::Task<std::optional<QString>> TerminalSignalIngressServer::storedToken() const
{
    return storedTokenIn(m_state->options.keychainService);
}

QCoro::Task<std::optional<QString>> TerminalSignalIngressServer::ensureToken() const
{
    // The same path `start` takes for its token, so both work on the same keychain entry. The task
    // holds its own copy of the service name and may outlive the server.
    return ensureTokenIn(m_state->options.keychainService);
}

} // namespace quillmar::terminal
