#include "QuillmarCompanion/Runtime/Capture/CaptureIngressServer.h"

#include "QuillmarCore/Capture/CaptureIngress.h"
#include "QuillmarCore/Http/LoopbackTokenServer.h"
#include "QuillmarCore/Keychain/StoredToken.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <utility>

QUILLMAR_LOGGING_CATEGORY(lcCaptureIngress, QUILLMAR_LOG_COMPANION, "capture-ingress")

namespace quillmar::runtime {

struct CaptureIngressServerState {
    CaptureIngressServerState(CaptureIngressServer::Ingest ingest, CaptureIngressServer::Cases cases,
                              UserDefaults& defaults, const Clock& clock, CaptureIngressServer::Options options)
        : ingest(std::move(ingest)), cases(std::move(cases)), defaults(defaults), clock(clock),
          options(std::move(options))
    {
    }

    CaptureIngressServer::Ingest ingest;
    CaptureIngressServer::Cases cases;
    UserDefaults& defaults;
    const Clock& clock;
    CaptureIngressServer::Options options;
    // Made once the state is, since its handler holds the state weakly.
    std::unique_ptr<http::LoopbackTokenServer> listener;
    std::optional<QByteArray> publishedCases;
    // The filing rate's bucket: the captures that may be filed now and when that was counted.
    double filingRoom = 0;
    std::optional<Date> filingCounted;
    bool filingRefusalLogged = false;
};

namespace {

using State = CaptureIngressServerState;

// The head and the body each have this long to arrive.
constexpr std::chrono::seconds kCaptureReadTime{15};

// Every answer of this server carries these two headers.
http::HttpReply captureReply(int status, QByteArray body, std::optional<QByteArray> reason = std::nullopt)
{
    return http::HttpReply{status,
                           {{"Content-Type", "application/json"}, {"X-Content-Type-Options", "nosniff"}},
                           std::move(body),
                           std::move(reason)};
}

http::HttpReply captureError(int status, const QString& text, std::optional<QByteArray> reason = std::nullopt)
{
    return captureReply(status, canonicalJson(QJsonObject{{QStringLiteral("error"), text}}), std::move(reason));
}

http::HttpReply badToken()
{
    qCWarning(lcCaptureIngress) << "capture rejected: bad or missing token";
    return captureError(401, QStringLiteral("bad token"));
}

http::HttpReply noSuchRoute()
{
    return captureError(404, QStringLiteral("no such route"));
}

http::HttpReply postOnly()
{
    return captureError(405, QStringLiteral("POST only"));
}

http::HttpReply tooLarge()
{
    return captureError(413, QStringLiteral("capture too large"), QByteArray("Payload Too Large"));
}

http::HttpReply needsTitleOrURL()
{
    return captureError(400, QStringLiteral("a capture needs a title or a url"));
}

http::HttpReply tooManyCaptures()
{
    return captureError(429, QStringLiteral("too many captures; try again shortly"), QByteArray("Too Many Requests"));
}

// Takes room for one capture from the bucket; false past the rate (logged once a run).
bool takeFilingRoom(State& state)
{
    const double burst = std::max(1.0, state.options.captureBurst);
    const Date now = state.clock.now();
    if (!state.filingCounted)
        state.filingRoom = burst;
    else if (const double elapsed = now.secondsSince(*state.filingCounted); elapsed > 0)
        state.filingRoom = std::min(burst, state.filingRoom + elapsed * state.options.capturesPerSecond);
    state.filingCounted = now;
    if (state.filingRoom >= burst)
        state.filingRefusalLogged = false;
    if (state.filingRoom >= 1) {
        state.filingRoom -= 1;
        return true;
    }
    if (!std::exchange(state.filingRefusalLogged, true))
        qCWarning(lcCaptureIngress) << "capture refused: captures arrive faster than the filing rate";
    return false;
}

http::HttpReply sessionsUnavailable()
{
    return captureError(503, QStringLiteral("sessions unavailable"));
}

// The listener's own refusals in this server's words; the rest keep the core's text with this
// server's headers.
http::HttpReply captureRefusal(http::HttpRefusal refusal)
{
    switch (refusal) {
    case http::HttpRefusal::badToken:
        return badToken();
    case http::HttpRefusal::unknownRoute:
        return noSuchRoute();
    case http::HttpRefusal::wrongMethod:
        return postOnly();
    case http::HttpRefusal::bodyTooLarge:
        return tooLarge();
    case http::HttpRefusal::malformed:
    case http::HttpRefusal::incomplete:
    case http::HttpRefusal::headTooLarge:
    case http::HttpRefusal::tooManyHeaders:
    case http::HttpRefusal::timedOut:
    case http::HttpRefusal::tooManyConnections:
    case http::HttpRefusal::internalError:
        break;
    }
    qCDebug(lcCaptureIngress) << "capture refused by the listener:" << static_cast<int>(refusal);
    http::HttpReply reply = http::HttpReply::refusal(refusal);
    reply.headers.push_back({"X-Content-Type-Options", "nosniff"});
    return reply;
}

QCoro::Task<std::optional<QString>> storedCaptureToken(QString service)
{
    const keychain::StoredTokenRead read
        = co_await keychain::readStoredToken(std::move(service), CaptureIngress::kTokenAccount.toString());
    co_return read.token;
}

QCoro::Task<std::optional<QString>> ensureCaptureToken(QString service)
{
    // Never minted over an unreadable keychain: the extension's options page may still hold
    // the token.
    const keychain::EnsuredToken ensured = co_await keychain::ensureStoredToken(
        std::move(service), CaptureIngress::kTokenAccount.toString(), [] { return CaptureIngress::mintToken(); });
    switch (ensured.failure) {
    case keychain::EnsuredToken::Failure::none:
        break;
    case keychain::EnsuredToken::Failure::unreadable:
        qCCritical(lcCaptureIngress).noquote()
            << QStringLiteral("could not persist the capture token; ingress stays closed (keyring code %1)").arg(ensured.code);
        break;
    case keychain::EnsuredToken::Failure::unwritable:
        qCCritical(lcCaptureIngress) << "could not persist the capture token; ingress stays closed";
        break;
    }
    co_return ensured.token;
}

// The path before any query part.
QByteArrayView routeOf(const QByteArray& target)
{
    const QByteArrayView whole = target;
    const qsizetype query = whole.indexOf('?');
    return query < 0 ? whole : whole.first(query);
}

QCoro::Task<http::HttpReply> handleCaptureRequest(std::weak_ptr<State> weak, http::HttpRequest request)
{
    CaptureIngressServer::Ingest ingest;
    CaptureIngressServer::Cases cases;
    bool casesRoute = false;
    BrowserCapture capture;
    {
        const auto state = weak.lock();
        if (!state)
            co_return http::LoopbackTokenServer::gone();
        const QByteArrayView route = routeOf(request.target);
        casesRoute = route == CaptureIngress::kCasesPath.toUtf8();
        if (!casesRoute && route != CaptureIngress::kCapturePath.toUtf8())
            co_return noSuchRoute();
        if (request.method.compare("POST", Qt::CaseInsensitive) != 0)
            co_return postOnly();
        if (casesRoute) {
            cases = state->cases;
        } else {
            if (request.body.size() > CaptureIngress::kMaxCaptureBytes)
                co_return tooLarge();
            try {
                // One reading of the body: a duplicate key or a lone surrogate is no capture.
                capture = CaptureIngress::decodeCapture(request.body);
            } catch (const std::exception&) {
                co_return needsTitleOrURL();
            }
            if (!takeFilingRoom(*state))
                co_return tooManyCaptures();
            ingest = state->ingest;
        }
    }
    if (casesRoute) {
        const QList<CaptureCase> list = cases ? cases() : QList<CaptureCase>();
        try {
            QByteArray body = R"({"cases":)" + encodeJson(list) + R"(,"ok":true})";
            co_return captureReply(200, std::move(body));
        } catch (const std::exception&) {
            co_return captureError(500, QStringLiteral("could not encode the case list"));
        }
    }
    // Awaited in a statement of its own: GCC 12 destroys a class-typed result awaited inside a
    // conditional expression once too often.
    std::optional<CaptureIngestResult> result;
    if (ingest)
        result = co_await ingest(std::move(capture));
    if (!result)
        co_return sessionsUnavailable();
    co_return captureReply(200, canonicalJson(QJsonObject{{QStringLiteral("ok"), true},
                                                          {QStringLiteral("sessionID"), result->sessionID.description()}}));
}

// The server on the shared loopback server: every route reaches the handler, where the method
// is compared without regard to case and routes and methods are answered in this server's words.
std::unique_ptr<http::LoopbackTokenServer> makeCaptureListener(const std::shared_ptr<State>& state)
{
    http::LoopbackTokenServer::Settings settings;
    settings.readTime = kCaptureReadTime;
    settings.bodyBytes = CaptureIngress::kMaxCaptureBytes;
    settings.connections = CaptureIngressServer::kMaxConnections;
    settings.budget = state->options.budget;
    settings.refusalReply = &captureRefusal;
    return std::make_unique<http::LoopbackTokenServer>(
        std::move(settings),
        [weak = std::weak_ptr<State>(state)](http::HttpRequest request) {
            return handleCaptureRequest(weak, std::move(request));
        },
        state->clock);
}

QCoro::Task<std::optional<quint16>> startCaptureListener(std::weak_ptr<State> weak)
{
    QCoro::Task<std::optional<http::LoopbackTokenServer::Listening>> starting;
    {
        const auto state = weak.lock();
        if (!state)
            co_return std::nullopt;
        starting = state->listener->start(
            [service = state->options.keychainService] { return ensureCaptureToken(service); },
            http::LoopbackTokenServer::candidatesAfter(state->defaults.intValue(CaptureIngressServer::kPortKey.toString(), 0),
                                                       state->options.candidatePorts));
    }
    const std::optional<http::LoopbackTokenServer::Listening> listening = co_await std::move(starting);
    const auto state = weak.lock();
    if (!state || !listening)
        co_return std::nullopt;
    if (listening->already)
        co_return listening->port;
    const std::optional<quint16> port = listening->told(
        {&lcCaptureIngress, QtCriticalMsg, "capture port %1 unavailable", "no capture port available; ingress stays closed"});
    if (!port)
        co_return std::nullopt;
    state->defaults.setInt(CaptureIngressServer::kPortKey.toString(), *port);
    CaptureIngressServer::publishEndpoint(*port, state->listener->token(), state->options.appGroup);
    qCInfo(lcCaptureIngress).noquote() << QStringLiteral("capture ingress listening on 127.0.0.1:%1").arg(*port);
    co_return port;
}

QCoro::Task<void> reloadCaptureToken(std::weak_ptr<State> weak)
{
    QString service;
    {
        const auto state = weak.lock();
        if (!state)
            co_return;
        service = state->options.keychainService;
    }
    std::optional<QString> token = co_await storedCaptureToken(std::move(service));
    if (const auto state = weak.lock())
        state->listener->setToken(std::move(token));
}

} // namespace

CaptureIngressServer::CaptureIngressServer(Ingest ingest, Cases cases, UserDefaults& defaults, const Clock& clock,
                                           Options options)
    : m_state(std::make_shared<State>(std::move(ingest), std::move(cases), defaults, clock, std::move(options)))
{
    m_state->listener = makeCaptureListener(m_state);
}

CaptureIngressServer::CaptureIngressServer(Ingest ingest, Cases cases, UserDefaults& defaults, const Clock& clock)
    : CaptureIngressServer(std::move(ingest), std::move(cases), defaults, clock, Options{})
{
}

CaptureIngressServer::~CaptureIngressServer() = default;

QCoro::Task<std::optional<quint16>> CaptureIngressServer::start()
{
    return startCaptureListener(m_state);
}

void CaptureIngressServer::stop()
{
    m_state->listener->close();
    unpublish();
}

std::optional<quint16> CaptureIngressServer::boundPort() const
{
    return m_state->listener->boundPort();
}

bool CaptureIngressServer::isListening() const
{
    return m_state->listener->isListening();
}

QCoro::Task<void> CaptureIngressServer::reloadToken()
{
    return reloadCaptureToken(m_state);
}

void CaptureIngressServer::publishCases(const QList<CaptureCase>& cases)
{
    const std::unique_ptr<QSettings> suite
        = CaptureContainer::openSuite(CaptureContainer::SuiteFile::createFile, m_state->options.appGroup);
    if (!suite)
        return;
    QByteArray bytes;
    try {
        bytes = encodeJson(cases);
    } catch (const std::exception& error) {
        qCWarning(lcCaptureIngress) << "capture cases: the list could not be coded:" << error.what();
        return;
    }
    if (m_state->publishedCases == bytes)
        return;
    suite->setValue(CaptureContainer::kCasesKey.toString(), bytes);
    suite->sync();
    m_state->publishedCases = std::move(bytes);
}

void CaptureIngressServer::unpublish()
{
    m_state->publishedCases.reset();
    const std::unique_ptr<QSettings> suite
        = CaptureContainer::openSuite(CaptureContainer::SuiteFile::existingOnly, m_state->options.appGroup);
    if (!suite)
        return;
    suite->remove(CaptureContainer::kIngressPortKey.toString());
    suite->remove(CaptureContainer::kIngressTokenKey.toString());
    suite->remove(CaptureContainer::kCasesKey.toString());
    suite->sync();
}

QCoro::Task<http::HttpReply> CaptureIngressServer::handle(http::HttpRequest request)
{
    return m_state->listener->handle(std::move(request));
}

QCoro::Task<std::optional<QString>> CaptureIngressServer::storedToken() const
{
    return storedCaptureToken(m_state->options.keychainService);
}

QCoro::Task<std::optional<QString>> CaptureIngressServer::ensureToken() const
{
    return ensureCaptureToken(m_state->options.keychainService);
}

QCoro::Task<std::optional<QString>> CaptureIngressServer::storedTokenUnder(QString service)
{
    return storedCaptureToken(std::move(service));
}

QCoro::Task<std::optional<QString>> CaptureIngressServer::ensureTokenUnder(QString service)
{
    return ensureCaptureToken(std::move(service));
}

QCoro::Task<void> CaptureIngressServer::deleteTokenUnder(QString service)
{
    const keychain::KeychainStatus status
        = co_await keychain::deleteItem(std::move(service), CaptureIngress::kTokenAccount.toString());
    (void)status;
}

void CaptureIngressServer::publishEndpoint(quint16 port, const std::optional<QString>& token, QStringView appGroup)
{
    if (!token)
        return;
    const std::unique_ptr<QSettings> suite
        = CaptureContainer::openSuite(CaptureContainer::SuiteFile::createFile, appGroup);
    if (!suite)
        return;
    suite->setValue(CaptureContainer::kIngressPortKey.toString(), static_cast<int>(port));
    suite->sync();
}

} // namespace quillmar::runtime
