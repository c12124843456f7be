/*
 * Plays the MCP resource server and the authorization server of a sign-in inside the test, with
 * one handler that picks its answer from the path and the public switches. An authorization
 * request stores a challenge and a one-time code, and the token request that follows must match
 * both. A successful grant stores the refresh token that the next refresh has to present. Tests
 * set the switches before a request and read the recorded forms, paths and counters after it. A
 * browser made of curl processes and a keychain kept in a map complete the set.
 */
#include "QuillmarCore/MCPOAuth/tests/OAuthFake.h"

#include "models/Foundation/Clock.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace quillmar::testing {

namespace {

// Splits before decoding, so an escaped separator inside a value survives: "a=1%262" gives a =
// "1&2". A piece without "=" is skipped, a repeated name keeps its last value, and "+" stays a
// plus sign.
QMap<QString, QString> formItems(const QByteArray& text)
{
    QMap<QString, QString> items;
    for (const QByteArray& piece : text.split('&')) {
        const qsizetype equals = piece.indexOf('=');
        if (equals < 0)
            continue;
        items.insert(QUrl::fromPercentEncoding(piece.left(equals)), QUrl::fromPercentEncoding(piece.mid(equals + 1)));
    }
    return items;
}

// The status is 400 for each error built here, invalid_client included, so a client has to tell
// them apart by the "error" member.
http::HttpReply oauthError(const QString& error)
{
    return http::HttpReply::json(400, QJsonObject{{QStringLiteral("error"), error}});
}

} // namespace

// The handler captures `this` and reads the switches on each request. A test may therefore change
// them between requests, but the object must not be moved once built.
OAuthFake::OAuthFake() : m_server(std::make_unique<http::HttpServer>(http::HttpServerSettings{}, SystemClock::shared()))
{
    m_server->handleAll([this](const http::HttpRequest& request, const http::HttpResponder& responder) {
        const QByteArray path = request.target.left(request.target.indexOf('?') < 0 ? request.target.size()
                                                                                   : request.target.indexOf('?'));
        paths.append(path);
        using Resource = ResourceMetadataAt;
        using Server = ServerMetadataAt;
        // Only one address is live for each document at a time. The other well-known paths fall
        // through to the 404 at the end, which makes a client try its next candidate.
        const QByteArray resourceDocument = resourceMetadataAt == Resource::pathInserted
                                                ? "/.well-known/oauth-protected-resource/mcp"
                                            : resourceMetadataAt == Resource::root ? "/.well-known/oauth-protected-resource"
                                                                                   : "/meta/prm";
        const QByteArray serverDocument = serverMetadataAt == Server::rfc8414
                                              ? "/.well-known/oauth-authorization-server/as"
                                          : serverMetadataAt == Server::openIDInserted ? "/.well-known/openid-configuration/as"
                                                                                       : "/as/.well-known/openid-configuration";
        if (path == "/mcp") {
            ++resourceRequests;
            http::HttpReply unauthorized = http::HttpReply::json(401, QJsonObject{{QStringLiteral("error"), QStringLiteral("unauthorized")}});
            // Only the pointer mode names a metadata address. In the other modes the client gets a
            // bare realm and has to find the document by its well-known path.
            unauthorized.headers.append(http::HttpHeader{
                "WWW-Authenticate", resourceMetadataAt == Resource::pointer
                                        ? "Bearer error=\"invalid_token\", resource_metadata=\"" + pointer.value_or(url(QStringLiteral("/meta/prm"))).toUtf8() + '"'
                                        : QByteArray("Bearer realm=\"mcp\"")});
            responder.reply(unauthorized);
        } else if (path == resourceDocument) {
            responder.reply(http::HttpReply::json(
                200, protectedResource.value_or(QJsonObject{
                         {QStringLiteral("resource"), url(QStringLiteral("/mcp"))},
                         {QStringLiteral("authorization_servers"), QJsonArray{url(QStringLiteral("/as"))}}})));
        } else if (path == serverDocument) {
            QJsonObject metadata{{QStringLiteral("issuer"), url(QStringLiteral("/as"))},
                                 {QStringLiteral("authorization_endpoint"), url(QStringLiteral("/authorize"))},
                                 {QStringLiteral("token_endpoint"), url(QStringLiteral("/token"))}};
            if (offersRegistration)
                metadata.insert(QStringLiteral("registration_endpoint"), url(QStringLiteral("/register")));
            // An `authorizationServer` set by the test replaces the whole document, so
            // `offersRegistration` then no longer affects the metadata, though it still opens
            // /register.
            responder.reply(http::HttpReply::json(200, authorizationServer.value_or(metadata)));
        } else if (path == "/register" && request.method == "POST" && offersRegistration) {
            lastRegistration = QJsonDocument::fromJson(request.body).object();
            // From here on the token endpoint accepts only the new ID: after a second registration
            // "registered-2" works and "registered-1" gets invalid_client.
            clientID = u"registered-" + QString::number(++registrations);
            QJsonObject answer = lastRegistration;
            answer.insert(QStringLiteral("client_id"), clientID);
            responder.reply(http::HttpReply::json(201, answer));
        } else if (path == "/authorize") {
            answerAuthorize(request, responder);
        } else if (path == "/token" && request.method == "POST") {
            answerToken(request, responder);
        } else {
            http::HttpReply missing;
            missing.status = 404;
            responder.reply(missing);
        }
    });
    // Port 0 asks the system for a free port. `url` is built from `m_port`, so its addresses are
    // usable only after this line.
    m_port = m_server->listen(0);
}

QString OAuthFake::url(const QString& path) const
{
    return u"http://127.0.0.1:" + QString::number(m_port) + path;
}

// Redirects straight back, as there is no user to ask. What the client sent stays in
// `lastAuthorization` for the test to check.
void OAuthFake::answerAuthorize(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    lastAuthorization = http::queryItems(request.target);
    QUrl redirect(lastAuthorization.value(QStringLiteral("redirect_uri")));
    const QString state = lastAuthorization.value(QStringLiteral("state"));
    // Encoding keeps a "&" or "=" inside the state from splitting the redirect's query.
    QByteArray query = "state=" + QUrl::toPercentEncoding(state);
    if (deny) {
        query += "&error=access_denied";
    } else {
        // A new approval overwrites the previous challenge and code, so only the latest one can be
        // redeemed. A denial leaves an earlier unspent pair in place.
        m_challenge = lastAuthorization.value(QStringLiteral("code_challenge"));
        // Codes and tokens share one counter: a first sign-in yields code-1, then access-2 and
        // refresh-2.
        m_code = u"code-" + QString::number(++m_issued);
        query += "&code=" + m_code.toUtf8();
    }
    redirect.setQuery(QString::fromLatin1(query));
    http::HttpReply found;
    found.status = 302;
    found.headers = {{"Location", redirect.toEncoded()}};
    responder.reply(found);
}

// The form is recorded before any check, so a test can inspect refused requests too. The client is
// checked first, then the resource, then the grant, and the first mismatch decides the error.
void OAuthFake::answerToken(const http::HttpRequest& request, const http::HttpResponder& responder)
{
    lastForm = formItems(request.body);
    // A preset reply skips every check and leaves the code, tokens and grant counters as they
    // were.
    if (tokenReply) {
        responder.reply(*tokenReply);
        return;
    }
    const QString grant = lastForm.value(QStringLiteral("grant_type"));
    // The secret must match in both directions: with none configured, even an empty client_secret
    // field is refused.
    if (lastForm.value(QStringLiteral("client_id")) != clientID
        || (clientSecret && lastForm.value(QStringLiteral("client_secret")) != *clientSecret)
        || (!clientSecret && lastForm.contains(QStringLiteral("client_secret")))) {
        responder.reply(oauthError(QStringLiteral("invalid_client")));
        return;
    }
    if (lastForm.value(QStringLiteral("resource")) != url(QStringLiteral("/mcp"))) {
        responder.reply(oauthError(QStringLiteral("invalid_target")));
        return;
    }
    bool newRefresh = true;
    if (grant == u"authorization_code") {
        const QString verifier = lastForm.value(QStringLiteral("code_verifier"));
        // S256 is the unpadded base64url form of the SHA-256 digest, so its 32 bytes become 43
        // characters.
        const QString challenge = QString::fromLatin1(
            QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // The empty test matters once a code is spent, because a request without a code would
        // otherwise equal the cleared `m_code`. A failed attempt does not spend the code.
        if (m_code.isEmpty() || lastForm.value(QStringLiteral("code")) != m_code || challenge != m_challenge) {
            responder.reply(oauthError(QStringLiteral("invalid_grant")));
            return;
        }
        m_code.clear();
        ++codeGrants;
    } else if (grant == u"refresh_token") {
        if (lastRefreshToken.isEmpty() || lastForm.value(QStringLiteral("refresh_token")) != lastRefreshToken) {
            responder.reply(oauthError(QStringLiteral("invalid_grant")));
            return;
        }
        ++refreshGrants;
        // Without rotation the answer omits refresh_token and the old one stays valid. With
        // rotation the old one is refused from then on.
        newRefresh = rotateRefreshToken;
    } else {
        responder.reply(oauthError(QStringLiteral("unsupported_grant_type")));
        return;
    }
    ++m_issued;
    lastAccessToken = u"access-" + QString::number(m_issued);
    QJsonObject answer{{QStringLiteral("access_token"), lastAccessToken},
                       {QStringLiteral("token_type"), QStringLiteral("Bearer")}};
    if (newRefresh) {
        lastRefreshToken = u"refresh-" + QString::number(m_issued);
        answer.insert(QStringLiteral("refresh_token"), lastRefreshToken);
    }
    if (lifetime)
        answer.insert(QStringLiteral("expires_in"), *lifetime);
    responder.reply(http::HttpReply::json(200, answer));
}

// Ends fetches that are still running, waiting up to five seconds for each in turn.
CurlBrowser::~CurlBrowser()
{
    for (const std::unique_ptr<QProcess>& run : m_runs) {
        run->kill();
        run->waitForFinished(5000);
    }
}

// Returns without waiting for curl, since the fake answers on the test's own thread and blocking
// here would hold up its replies. The count rises even if curl fails to start.
void CurlBrowser::open(const QUrl& url)
{
    ++m_opened;
    auto run = std::make_unique<QProcess>();
    run->start(QStringLiteral("curl"), {QStringLiteral("--silent"), QStringLiteral("--location"),
                                        QStringLiteral("--max-time"), QStringLiteral("60"), url.toString(QUrl::FullyEncoded)});
    m_runs.push_back(std::move(run));
}

// The zero timeout keeps this from blocking, so an unfinished fetch may give a partial page.
// Reading consumes the output: a second call returns only what arrived since.
QByteArray CurlBrowser::lastPage()
{
    if (m_runs.empty())
        return {};
    QProcess& run = *m_runs.back();
    run.waitForFinished(0);
    return run.readAllStandardOutput();
}

// An absent account gives no value, which differs from a stored empty one.
QCoro::Task<std::optional<QByteArray>> MemoryKeychain::read(QString account)
{
    if (!items.contains(account))
        co_return std::nullopt;
    co_return items.value(account);
}

// Overwriting an existing item counts as a write too; removals are not counted.
QCoro::Task<bool> MemoryKeychain::write(QString account, QByteArray data)
{
    ++writes;
    items.insert(account, data);
    co_return true;
}

QCoro::Task<void> MemoryKeychain::remove(QString account)
{
    items.remove(account);
    co_return;
}

} // namespace quillmar::testing
