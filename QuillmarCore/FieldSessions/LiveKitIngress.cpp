/*
 * Creates and deletes a session's pair of LiveKit ingresses, one WHIP and one RTMP, over LiveKit's
 * HTTP API, and signs the tokens used with them. Each API call goes through twirpPost, which
 * checks the server URL and attaches a fresh admin token. createIngress stores both ingress ids
 * and the room name; until then accessToken and workerEnvironment throw notStarted, and they do so
 * again once deleteIngress has cleared that state. Only one pair is remembered, so a second
 * createIngress belongs after deleteIngress.
 */
#include "QuillmarCore/FieldSessions/LiveKitIngress.h"

#include "QuillmarCore/Http/HttpClient.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Logging.h"

#include <QJsonDocument>
#include <QStringDecoder>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>

namespace quillmar::field_sessions {

using namespace Qt::StringLiterals;

namespace {

QUILLMAR_LOGGING_CATEGORY(lcLiveKitIngress, QUILLMAR_LOG_CORE, "livekit-ingress")

constexpr qsizetype kDetailCharacters = 300;
constexpr qsizetype kMaxReplyBytes = 1024 * 1024;

// The token alphabet swaps + and / for - and _ and drops the padding: the bytes FB FF give "-_8"
// where plain base64 gives "+/8=".
QByteArray base64url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Gives the start of an error body for the message, at most kDetailCharacters UTF-16 units. A body
// that isn't valid UTF-8 gives an empty string instead of replacement characters.
QString bodyDetail(const QByteArray& body)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return {};
    return text.first(std::min(text.size(), kDetailCharacters));
}

} // namespace

// All three values are needed: one that is absent, empty or only whitespace gives none. The values
// are stored untrimmed; apiBaseURL trims the URL itself when it uses it.
std::optional<LiveKitCredentials> LiveKitCredentials::from(const std::optional<QString>& url,
                                                           const std::optional<QString>& apiKey,
                                                           const std::optional<QString>& apiSecret)
{
    const auto blank = [](const std::optional<QString>& value) { return !value || value->trimmed().isEmpty(); };
    if (blank(url) || blank(apiKey) || blank(apiSecret))
        return std::nullopt;
    return LiveKitCredentials{.url = *url, .apiKey = *apiKey, .apiSecret = *apiSecret};
}

IngressError::IngressError(IngressErrorCode code, QString message, int status, QString detail)
    : ErrorWithCode(code, std::move(message)), m_status(status), m_detail(std::move(detail))
{
}

// Status and detail are kept as fields beside the message, so a caller can branch on the status
// without parsing text.
IngressError IngressError::server(int status, const QString& detail)
{
    return IngressError(IngressErrorCode::server,
                        u"LiveKit refused the request ("_s + QString::number(status) + u"): "_s + detail, status, detail);
}

IngressError IngressError::badURL()
{
    return IngressError(IngressErrorCode::badURL,
                        u"That LiveKit URL isn't usable \u2014 it should look like wss://your-project.livekit.cloud"_s);
}

IngressError IngressError::notStarted()
{
    return IngressError(IngressErrorCode::notStarted, u"No LiveKit room has been created for this session yet."_s);
}

IngressError IngressError::malformedResponse()
{
    return IngressError(IngressErrorCode::malformedResponse, u"LiveKit answered in a shape Quillmar didn't expect."_s);
}

LiveKitIngress::LiveKitIngress(LiveKitCredentials credentials, const Clock& clock)
    : m_credentials(std::move(credentials)), m_clock(clock)
{
}

// The name is derived from the session id alone, so the same session always maps to the same room.
// The id text 01234567-89AB-CDEF-0123-456789ABCDEF gives "fs-0123456789abcdef": hyphens go first,
// so the 16 characters are all digits of the id.
QString LiveKitIngress::roomName(const QUuid& sessionID)
{
    return u"fs-"_s + uuidText(sessionID).remove(u'-').first(16).toLower();
}

QString LiveKitIngress::ingressName(const QUuid& sessionID) { return u"quillmar-"_s + uuidText(sessionID).first(8); }

QUrl LiveKitIngress::apiBaseURL() const
{
    QString text = m_credentials.url.trimmed();
    if (text.startsWith(u"wss://"))
        text = u"https://"_s + text.sliced(6);
    else if (text.startsWith(u"ws://"))
        text = u"http://"_s + text.sliced(5);
    // Trailing slashes go because twirpPost appends its path directly to this text.
    while (text.endsWith(u'/'))
        text.chop(1);
    const QUrl url(text, QUrl::StrictMode);
    // The admin tokens travel with every request: over https, or in the clear to this computer only.
    const bool secure = url.scheme() == u"https" || (url.scheme() == u"http" && http::isLoopbackHost(url.host()));
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !secure)
        throw IngressError::badURL();
    return url;
}

// Builds a compact JWT: encoded header, dot, encoded claims, dot, encoded signature. The HMAC
// covers the encoded text including the first dot, so the exact bytes signed must be the ones
// sent; serialising the claims again for the output could break the match.
QString LiveKitIngress::signToken(const QJsonObject& claims) const
{
    const QJsonObject header{{u"alg"_s, u"HS256"_s}, {u"typ"_s, u"JWT"_s}};
    const QByteArray input = base64url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.'
        + base64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray key = m_credentials.apiSecret.toUtf8();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(input.constData()), static_cast<size_t>(input.size()), digest,
              &length))
        throw IngressError::malformedResponse();
    // SHA-256 fills 32 bytes of the larger buffer, so only that length is encoded, giving 43
    // characters.
    const QByteArray signature(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length));
    return QString::fromLatin1(input + '.' + base64url(signature));
}

QString LiveKitIngress::adminToken() const
{
    // JWT times are whole seconds here, with the fraction dropped: a clock at 1000.9 gives nbf
    // 1000, never a moment still ahead of this clock.
    const auto now = static_cast<qint64>(std::trunc(m_clock.now().unixSeconds()));
    return signToken(QJsonObject{
        {u"iss"_s, m_credentials.apiKey},
        {u"nbf"_s, now},
        {u"exp"_s, now + kAdminTokenLifetime.count()},
        {u"video"_s, QJsonObject{{u"roomCreate"_s, true}, {u"ingressAdmin"_s, true}}},
    });
}

// Grants entry to the current room only, under the given identity, from now until now plus the
// lifetime.
QString LiveKitIngress::accessToken(const QString& identity, std::chrono::seconds lifetime) const
{
    if (!m_room)
        throw IngressError::notStarted();
    const auto now = static_cast<qint64>(std::trunc(m_clock.now().unixSeconds()));
    return signToken(QJsonObject{
        {u"iss"_s, m_credentials.apiKey},
        {u"sub"_s, identity},
        {u"nbf"_s, now},
        {u"exp"_s, now + lifetime.count()},
        {u"video"_s, QJsonObject{{u"room"_s, *m_room},
                                 {u"roomJoin"_s, true},
                                 // The watcher only watches: it can publish nothing into the room.
                                 {u"canSubscribe"_s, true},
                                 {u"canPublish"_s, false},
                                 {u"canPublishData"_s, false}}},
    });
}

// Parameters are taken by value because the coroutine suspends: references to a caller's
// temporaries could dangle by the time it resumes.
QCoro::Task<QJsonObject> LiveKitIngress::twirpPost(QString path, QJsonObject body) const
{
    const QUrl url(apiBaseURL().toString(QUrl::FullyEncoded) + path, QUrl::StrictMode);
    if (!url.isValid())
        throw IngressError::badURL();
    http::HttpClientRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + adminToken().toLatin1()}, {"Content-Type", "application/json"}};
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    // With no redirect followed, the bearer token goes only to the address apiBaseURL accepted.
    request.redirects = http::Redirects::none;
    request.transferTimeout = kRequestTimeout;
    http::HttpResponse response = co_await http::HttpClient::open(std::move(request));
    // The body is read before the status is checked, so that a refusal can carry the server's own
    // explanation.
    const QByteArray reply = co_await response.readAll(kMaxReplyBytes);
    if (response.status() < 200 || response.status() > 299)
        throw IngressError::server(response.status(), bodyDetail(reply));
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    // A reply that is no JSON object becomes an empty one. requestIngress then fails on the
    // missing ingress_id, while deleteOne ignores the reply and counts any 2xx as done.
    co_return document.isObject() ? document.object() : QJsonObject();
}

QCoro::Task<LiveKitIngress::Made> LiveKitIngress::requestIngress(QString inputType, QString room, QUuid sessionID) const
{
    QJsonObject body;
    body.insert(u"input_type"_s, inputType);
    body.insert(u"name"_s, ingressName(sessionID));
    body.insert(u"room_name"_s, room);
    body.insert(u"participant_identity"_s, u"glasses"_s);
    body.insert(u"participant_name"_s, u"Glasses"_s);
    const QJsonObject reply = co_await twirpPost(QString::fromLatin1(kCreatePath), std::move(body));
    const QJsonValue id = reply.value(u"ingress_id");
    if (!id.isString())
        throw IngressError::malformedResponse();
    QString url = reply.value(u"url").toString();
    const QJsonValue streamKey = reply.value(u"stream_key");
    if (inputType == u"RTMP_INPUT" && streamKey.isString() && !streamKey.toString().isEmpty()) {
        if (!url.endsWith(u'/'))
            url += u'/';
        url += streamKey.toString();
    }
    if (url.isEmpty())
        throw IngressError::malformedResponse();
    co_return Made{.id = id.toString(), .url = url};
}

// Every failure is logged and swallowed, so cleanup can go on to the next ingress and
// createIngress can still report its original error.
QCoro::Task<void> LiveKitIngress::deleteOne(QString ingressID) const
{
    try {
        QJsonObject body;
        body.insert(u"ingress_id"_s, ingressID);
        co_await twirpPost(QString::fromLatin1(kDeletePath), std::move(body));
    } catch (...) {
        qCWarning(lcLiveKitIngress).noquote()
            << u"couldn't delete ingress %1: %2"_s.arg(ingressID, describeFailure(std::current_exception()));
    }
}

// Asks for WHIP first, then RTMP, both feeding the same room. Either both are kept or the call
// throws after trying to delete what it had recorded.
QCoro::Task<MentraIngestEndpoint> LiveKitIngress::createIngress(QUuid sessionID)
{
    const QString room = roomName(sessionID);
    const Made whip = co_await requestIngress(u"WHIP_INPUT"_s, room, sessionID);
    std::optional<Made> rtmp;
    // C++ allows no co_await inside a catch handler, so the exception is held here and the cleanup
    // runs after the block.
    std::exception_ptr failure;
    try {
        rtmp = co_await requestIngress(u"RTMP_INPUT"_s, room, sessionID);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // No WHIP ingress is left on the server for a session that never got its endpoint.
        co_await deleteOne(whip.id);
        std::rethrow_exception(failure);
    }
    // State is set only once both ingresses exist, but before the URL check below, because
    // deleteIngress finds what to delete through these fields.
    m_whipID = whip.id;
    m_rtmpID = rtmp->id;
    m_room = room;
    qCInfo(lcLiveKitIngress).noquote() << u"ingress up for room %1"_s.arg(room);
    const QUrl whipURL(whip.url, QUrl::StrictMode);
    const QUrl rtmpURL(rtmp->url, QUrl::StrictMode);
    if (!whipURL.isValid() || whipURL.scheme().isEmpty() || !rtmpURL.isValid() || rtmpURL.scheme().isEmpty()) {
        // A session whose start failed is never ended by its owner: its ingresses go now.
        co_await deleteIngress();
        throw IngressError::malformedResponse();
    }
    co_return MentraIngestEndpoint{
        .whip = whip.url, .rtmp = rtmp->url, .rtspRead = std::nullopt, .hlsRead = std::nullopt, .path = room};
}

// Does nothing when no ingress is recorded, so it can be called again after a delete or before any
// create.
QCoro::Task<void> LiveKitIngress::deleteIngress()
{
    // The fields are emptied before the first suspension: a second call arriving while a delete is
    // awaited finds no ids to delete twice, and no new token is issued for the closing room.
    const std::optional<QString> whip = std::exchange(m_whipID, std::nullopt);
    const std::optional<QString> rtmp = std::exchange(m_rtmpID, std::nullopt);
    m_room.reset();
    if (whip)
        co_await deleteOne(*whip);
    if (rtmp)
        co_await deleteOne(*rtmp);
}

// Gives the worker a room token in place of the API key and secret, which stay out of the map.
// Throws notStarted through accessToken when there is no room.
QMap<QString, QString> LiveKitIngress::workerEnvironment(const QString& identity,
                                                        const std::optional<QString>& visionModelID,
                                                        const std::optional<QString>& prompt) const
{
    QMap<QString, QString> environment{
        {QString::fromUtf16(LiveKitCredentials::kURLVariable), m_credentials.url},
        {u"LIVEKIT_TOKEN"_s, accessToken(identity, kWorkerTokenLifetime)},
    };
    // An absent or empty option leaves its variable out altogether, so the worker never sees a
    // blank value from this map.
    if (visionModelID && !visionModelID->isEmpty())
        environment.insert(u"QUILLMAR_VISION_MODEL"_s, *visionModelID);
    if (prompt && !prompt->isEmpty())
        environment.insert(u"QUILLMAR_JOB_PROMPT"_s, *prompt);
    return environment;
}

} // namespace quillmar::field_sessions
