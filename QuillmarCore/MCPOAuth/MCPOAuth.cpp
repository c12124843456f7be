#include "QuillmarCore/MCPOAuth/MCPOAuth.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "models/Catalog/MCPConnector.h"
#include "protocol/Crypto/SecureRandom.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <chrono>

namespace quillmar::MCPOAuth {

namespace {

constexpr std::chrono::seconds kRequestTimeout{60};
constexpr qsizetype kMetadataBytes = 1024 * 1024;

QString base64url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A text that forms an absolute URL with a host.
std::optional<QUrl> usableURL(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// The answer's body, read whole; none when the transfer fails.
QCoro::Task<std::optional<std::pair<int, QByteArray>>> send(http::HttpClientRequest request)
{
    try {
        http::HttpResponse response = co_await http::HttpClient::open(std::move(request));
        const int status = response.status();
        QByteArray body = co_await response.readAll(kMetadataBytes);
        co_return std::pair{status, std::move(body)};
    } catch (const Error&) {
        co_return std::nullopt;
    }
}

} // namespace

bool Token::isExpiring(Date now, double within) const
{
    return expiresAt && expiresAt->secondsSince(now) <= within;
}

PKCE PKCE::generate()
{
    return PKCE(base64url(crypto::SecureRandom::bytes(32)));
}

PKCE::PKCE(QString verifier)
    : verifier(std::move(verifier)),
      challenge(base64url(QCryptographicHash::hash(this->verifier.toUtf8(), QCryptographicHash::Sha256)))
{
}

Failure::Failure(FailureCase code, QString message, QString detail)
    : ErrorWithCode(code, std::move(message)), m_detail(std::move(detail))
{
}

Failure Failure::discoveryFailed(const QString& detail)
{
    return {FailureCase::discoveryFailed, u"Couldn't read that server's OAuth settings. " + detail, detail};
}

Failure Failure::tokenRequestFailed(const QString& detail)
{
    return {FailureCase::tokenRequestFailed, u"Sign-in didn't complete. " + detail, detail};
}

Failure Failure::noAuthorizationServer()
{
    return {FailureCase::noAuthorizationServer,
            QStringLiteral("That server didn't say which account it signs you in with."), QString()};
}

bool isTrustedEndpoint(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || (scheme == u"http" && http::isLoopbackHost(url.host()));
}

QUrl wellKnownURL(const QUrl& url, const QString& suffix)
{
    if (!url.isValid())
        return url;
    QString path = url.path(QUrl::FullyEncoded);
    if (path.endsWith(u'/'))
        path.chop(1);
    QUrl result;
    result.setScheme(url.scheme());
    result.setUserInfo(url.userInfo(QUrl::FullyEncoded), QUrl::TolerantMode);
    result.setHost(url.host(QUrl::FullyEncoded));
    result.setPort(url.port());
    result.setPath(u"/.well-known/" + suffix + path, QUrl::TolerantMode);
    if (!result.isValid())
        return url;
    return result;
}

QCoro::Task<QJsonObject> fetchMetadata(QUrl url)
{
    const QString host = url.host().isEmpty() ? QStringLiteral("The server") : url.host();
    const Failure failure = Failure::discoveryFailed(host + u" didn't return metadata.");
    http::HttpClientRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}};
    request.transferTimeout = kRequestTimeout;
    const std::optional<std::pair<int, QByteArray>> answer = co_await send(std::move(request));
    if (!answer || answer->first != 200)
        throw failure;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer->second, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw failure;
    co_return document.object();
}

QCoro::Task<Endpoints> discover(QUrl resource)
{
    if (!isTrustedEndpoint(resource))
        throw Failure::discoveryFailed(kNoEndpoints);
    const QJsonObject protectedResource =
        co_await fetchMetadata(wellKnownURL(resource, QStringLiteral("oauth-protected-resource")));
    const QJsonValue servers = protectedResource.value(u"authorization_servers");
    const QJsonArray list = servers.toArray();
    const std::optional<QUrl> server = servers.isArray() && !list.isEmpty() ? usableURL(list.first()) : std::nullopt;
    if (!server)
        throw Failure::noAuthorizationServer();
    const QJsonValue indicator = protectedResource.value(u"resource");
    const QString resourceIndicator = indicator.isString() ? indicator.toString() : resource.toString(QUrl::FullyEncoded);
    if (!isTrustedEndpoint(*server))
        throw Failure::discoveryFailed(kNoEndpoints);
    const QJsonObject authorizationServer =
        co_await fetchMetadata(wellKnownURL(*server, QStringLiteral("oauth-authorization-server")));
    const std::optional<QUrl> authorization = usableURL(authorizationServer.value(u"authorization_endpoint"));
    const std::optional<QUrl> token = usableURL(authorizationServer.value(u"token_endpoint"));
    if (!authorization || !token || !isTrustedEndpoint(*authorization) || !isTrustedEndpoint(*token))
        throw Failure::discoveryFailed(kNoEndpoints);
    co_return Endpoints{.authorization = *authorization, .token = *token, .resource = resourceIndicator};
}

std::optional<QUrl> authorizationURL(const Endpoints& endpoints, const QString& clientID, const QUrl& redirectURI,
                                     const QStringList& scopes, const PKCE& pkce, const QString& state)
{
    QUrl url = endpoints.authorization;
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    QByteArrayList items;
    if (const QString existing = url.query(QUrl::FullyEncoded); !existing.isEmpty())
        items.append(existing.toUtf8());
    items.append(formPair(QStringLiteral("response_type"), QStringLiteral("code")));
    items.append(formPair(QStringLiteral("client_id"), clientID));
    items.append(formPair(QStringLiteral("redirect_uri"), redirectURI.toString(QUrl::FullyEncoded)));
    items.append(formPair(QStringLiteral("state"), state));
    items.append(formPair(QStringLiteral("code_challenge"), pkce.challenge));
    items.append(formPair(QStringLiteral("code_challenge_method"), QStringLiteral("S256")));
    items.append(formPair(QStringLiteral("resource"), endpoints.resource));
    if (!scopes.isEmpty())
        items.append(formPair(QStringLiteral("scope"), scopes.join(u' ')));
    url.setQuery(QString::fromUtf8(items.join('&')), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QByteArray formPair(const QString& key, const QString& value)
{
    return QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
}

QCoro::Task<Token> tokenRequest(QUrl url, QList<std::pair<QString, QString>> form, Date now)
{
    if (!isTrustedEndpoint(url))
        throw Failure::discoveryFailed(kNoEndpoints);
    QByteArrayList pairs;
    for (const auto& [key, value] : form)
        pairs.append(formPair(key, value));
    http::HttpClientRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = pairs.join('&');
    request.transferTimeout = kRequestTimeout;
    const std::optional<std::pair<int, QByteArray>> answer = co_await send(std::move(request));
    if (!answer)
        throw Failure::tokenRequestFailed(kUnreachable);
    const QJsonObject body = QJsonDocument::fromJson(answer->second).object();
    const QJsonValue access = body.value(u"access_token");
    if (answer->first == 200 && access.isString()) {
        Token token{.accessToken = access.toString(), .refreshToken = std::nullopt, .expiresAt = std::nullopt};
        if (const QJsonValue refreshed = body.value(u"refresh_token"); refreshed.isString())
            token.refreshToken = refreshed.toString();
        if (const QJsonValue lifetime = body.value(u"expires_in"); lifetime.isDouble())
            token.expiresAt = now.addingSeconds(lifetime.toDouble());
        co_return token;
    }
    for (const QStringView key : {u"error_description", u"error"}) {
        if (const QJsonValue text = body.value(key); text.isString())
            throw Failure::tokenRequestFailed(text.toString());
    }
    throw Failure::tokenRequestFailed(u"HTTP " + QString::number(answer->first) + u'.');
}

namespace {

void addSecret(QList<std::pair<QString, QString>>& form, const std::optional<QString>& clientSecret)
{
    if (clientSecret && !clientSecret->isEmpty())
        form.append({QStringLiteral("client_secret"), *clientSecret});
}

} // namespace

QCoro::Task<Token> exchange(QString code, Endpoints endpoints, QString clientID, std::optional<QString> clientSecret,
                            QUrl redirectURI, QString verifier, Date now)
{
    QList<std::pair<QString, QString>> form{
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("code"), code},
        {QStringLiteral("redirect_uri"), redirectURI.toString(QUrl::FullyEncoded)},
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("code_verifier"), verifier},
        {QStringLiteral("resource"), endpoints.resource},
    };
    addSecret(form, clientSecret);
    co_return co_await tokenRequest(endpoints.token, std::move(form), now);
}

QCoro::Task<Token> refresh(QString refreshToken, Endpoints endpoints, QString clientID,
                           std::optional<QString> clientSecret, Date now)
{
    QList<std::pair<QString, QString>> form{
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), refreshToken},
        {QStringLiteral("client_id"), clientID},
        {QStringLiteral("resource"), endpoints.resource},
    };
    addSecret(form, clientSecret);
    Token token = co_await tokenRequest(endpoints.token, std::move(form), now);
    if (!token.refreshToken)
        token.refreshToken = refreshToken;
    co_return token;
}

std::optional<Endpoints> endpoints(const MCPConnection& connection)
{
    const std::optional<QUrl> authorization = usableURL(connection.authorizationEndpoint);
    const std::optional<QUrl> token = usableURL(connection.tokenEndpoint);
    if (!authorization || !token)
        return std::nullopt;
    return Endpoints{.authorization = *authorization, .token = *token, .resource = connection.resource};
}

} // namespace quillmar::MCPOAuth
