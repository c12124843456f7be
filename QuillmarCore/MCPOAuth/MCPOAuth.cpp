/*
 * Finds over HTTP which authorization server stands behind an MCP server, builds the browser
 * address for the sign-in, and trades a code or refresh token for an access token. Discovery comes
 * first: the Endpoints it yields feed authorizationURL, exchange and refresh, and its registration
 * address feeds registerClient. One PKCE pair spans a sign-in, its challenge going into the
 * browser address and its verifier into exchange. Both grants only build a form and leave the
 * request and the reading of its answer to tokenRequest. Transport errors and unusable answers
 * reach the caller as a Failure, and the functions share nothing but constants.
 */
#include "QuillmarCore/MCPOAuth/MCPOAuth.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "models/Catalog/MCPConnector.h"
#include "protocol/Crypto/SecureRandom.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>
#include <chrono>

namespace quillmar::MCPOAuth {

namespace {

constexpr std::chrono::seconds kRequestTimeout{60};
// The limit given to readAll for each answer read through send, so it covers token and
// registration answers as well as metadata: 1024 * 1024 = 1,048,576 bytes.
constexpr qsizetype kMetadataBytes = 1024 * 1024;

// The URL alphabet without "=" padding, as RFC 7636 wants for verifier and challenge; 32 bytes
// come out as 43 characters.
QString base64url(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// A text that forms an absolute URL with a host.
std::optional<QUrl> usableURL(const QJsonValue& value)
{
    // A key missing from a JSON object reads as undefined, which is no string, so callers can pass
    // value() straight in.
    if (!value.isString())
        return std::nullopt;
    // Strict parsing makes a malformed address invalid instead of quietly repairing it into
    // another one.
    const QUrl url(value.toString(), QUrl::StrictMode);
    // A relative address such as "/token" parses as valid but has neither scheme nor host, so it
    // ends here.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// The answer's body, read whole; none when the transfer fails.
QCoro::Task<std::optional<std::pair<int, QByteArray>>> send(http::HttpClientRequest request)
{
    // Any status counts as an answer, a 404 too; judging it is left to the caller. Only a thrown
    // Error, from opening or from reading the body, becomes none.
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
    // With an expiry 300 s after now, a `within` of 300 gives true and 299 gives false; an expiry
    // already 10 s past counts as -10 and gives true for 0.
    return expiresAt && expiresAt->secondsSince(now) <= within;
}

PKCE PKCE::generate()
{
    // 32 bytes become 43 characters, the shortest verifier RFC 7636 allows, so fewer bytes would
    // break the rule.
    return PKCE(base64url(crypto::SecureRandom::bytes(32)));
}

// The challenge must read this->verifier: the parameter of the same name has been moved from by
// then. This also relies on verifier being declared before challenge, since members are
// initialised in declaration order.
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
    // The detail goes in twice, once inside the full sentence and once alone, so that a caller can
    // show it without the lead.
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
    // The host matters only for http. Any other scheme, an empty one included, is refused even on
    // this computer.
    const QString scheme = url.scheme().toLower();
    return scheme == u"https" || (scheme == u"http" && http::isLoopbackHost(url.host()));
}

QUrl wellKnownURL(const QUrl& url, const QString& suffix)
{
    if (!url.isValid())
        return url;
    // The path is handled in its encoded form throughout, so an escaped slash (%2F) stays part of
    // its segment.
    QString path = url.path(QUrl::FullyEncoded);
    // Avoids a trailing slash in the result: "/mcp/" gives "/.well-known/<suffix>/mcp", and a bare
    // "/" gives "/.well-known/<suffix>".
    if (path.endsWith(u'/'))
        path.chop(1);
    // Built up from an empty URL, so query and fragment are left behind without being cleared.
    QUrl result;
    result.setScheme(url.scheme());
    result.setUserInfo(url.userInfo(QUrl::FullyEncoded), QUrl::TolerantMode);
    result.setHost(url.host(QUrl::FullyEncoded));
    // port() is -1 when the address names none, and setting -1 leaves the port unset.
    result.setPort(url.port());
    // Tolerant mode takes the text as already encoded; the default decoded mode would turn "%20"
    // into "%2520".
    result.setPath(u"/.well-known/" + suffix + path, QUrl::TolerantMode);
    if (!result.isValid())
        return url;
    return result;
}

QCoro::Task<QJsonObject> fetchMetadata(QUrl url)
{
    const QString host = url.host().isEmpty() ? QStringLiteral("The server") : url.host();
    // Every way to fail gives this same sentence, with the host in it; firstMetadata catches it to
    // go on to the next address.
    const Failure failure = Failure::discoveryFailed(host + u" didn't return metadata.");
    http::HttpClientRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}};
    request.transferTimeout = kRequestTimeout;
    const std::optional<std::pair<int, QByteArray>> answer = co_await send(std::move(request));
    // Only 200 counts; another success status such as 204 is refused as well.
    if (!answer || answer->first != 200)
        throw failure;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(answer->second, &error);
    // A well-formed document whose top level is an array is refused too, since the callers look up
    // keys.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw failure;
    co_return document.object();
}

QUrl appendedWellKnownURL(const QUrl& url, const QString& suffix)
{
    if (!url.isValid())
        return url;
    QString path = url.path(QUrl::FullyEncoded);
    if (path.endsWith(u'/'))
        path.chop(1);
    // Starts from a copy, unlike wellKnownURL, so query and fragment have to be removed by hand;
    // user info, host and port stay. The path "/tenant/" becomes "/tenant/.well-known/<suffix>".
    QUrl result = url;
    result.setQuery(QString());
    result.setFragment(QString());
    result.setPath(path + u"/.well-known/" + suffix, QUrl::TolerantMode);
    if (!result.isValid())
        return url;
    return result;
}

std::optional<QString> resourceMetadataOf(QByteArrayView wwwAuthenticate)
{
    const QByteArray header = wwwAuthenticate.toByteArray();
    // The name is searched in lower case because parameter names ignore case, while the value is
    // taken from the untouched header. Both have the same length, so one index serves for both.
    const QByteArray lower = header.toLower();
    for (qsizetype at = lower.indexOf("resource_metadata"); at >= 0; at = lower.indexOf("resource_metadata", at + 1)) {
        // A parameter name stands after the scheme, a comma or blanks.
        if (at > 0 && lower[at - 1] != ' ' && lower[at - 1] != ',' && lower[at - 1] != '\t')
            continue;
        // sizeof counts the closing zero byte: 18 - 1 = 17 characters to step over the name.
        qsizetype i = at + qsizetype(sizeof("resource_metadata")) - 1;
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t'))
            ++i;
        // Without "=" this is a longer name or a bare word, so the search goes on behind it.
        if (i >= header.size() || header[i] != '=')
            continue;
        ++i;
        while (i < header.size() && (header[i] == ' ' || header[i] == '\t'))
            ++i;
        QByteArray value;
        if (i < header.size() && header[i] == '"') {
            // A quoted string, its backslash escapes undone.
            for (++i; i < header.size() && header[i] != '"'; ++i) {
                // Skips the backslash and takes the next character as it is, so an escaped quote
                // does not end the value.
                if (header[i] == '\\' && i + 1 < header.size())
                    ++i;
                value += header[i];
            }
            // The closing quote never came. The value may be cut short, so the whole search ends
            // with none.
            if (i >= header.size())
                return std::nullopt;
        } else {
            // An unquoted value ends at a comma or blank, where the next parameter starts.
            while (i < header.size() && header[i] != ',' && header[i] != ' ' && header[i] != '\t')
                value += header[i++];
        }
        if (value.isEmpty())
            return std::nullopt;
        return QString::fromUtf8(value);
    }
    return std::nullopt;
}

namespace {

// The `resource_metadata` a 401 of the server names for an unauthenticated request: an MCP
// initialize, as a client's first message is; none for any other answer.
QCoro::Task<std::optional<QUrl>> resourceMetadataPointer(QUrl resource)
{
    // The request carries no credentials; it is sent to provoke the 401 whose headers name the
    // metadata.
    http::HttpClientRequest request;
    request.method = "POST";
    request.url = resource;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
    request.body = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                   R"("capabilities":{},"clientInfo":{"name":"Quillmar","version":"1"}}})";
    request.transferTimeout = kRequestTimeout;
    try {
        const http::HttpResponse response = co_await http::HttpClient::open(std::move(request));
        if (response.status() != 401)
            co_return std::nullopt;
        // A server may send several challenges in separate headers; one without a usable pointer
        // is passed over for the next.
        for (const http::HttpHeader& header : response.headers()) {
            if (header.name.compare("www-authenticate", Qt::CaseInsensitive) != 0)
                continue;
            if (const std::optional<QString> pointer = resourceMetadataOf(header.value)) {
                const QUrl url(*pointer, QUrl::StrictMode);
                if (url.isValid() && !url.host().isEmpty())
                    co_return url;
            }
        }
    } catch (const Error&) {
    }
    // A caught Error ends here too, so an unreachable server looks like one without a pointer and
    // discoverServer goes on to the well-known addresses.
    co_return std::nullopt;
}

// The first of `urls` that gives metadata, with its place in `urls`; the last one's failure
// when none does.
QCoro::Task<std::pair<QJsonObject, qsizetype>> firstMetadata(QList<QUrl> urls)
{
    std::optional<Failure> failure;
    for (qsizetype at = 0; at < urls.size(); ++at) {
        const QUrl& url = urls.at(at);
        // This throw stands outside the try, so an address that fails the check ends the whole
        // search instead of giving way to the next one.
        if (!isTrustedEndpoint(url))
            throw Failure::discoveryFailed(kNoEndpoints);
        try {
            QJsonObject metadata = co_await fetchMetadata(url);
            co_return std::pair{std::move(metadata), at};
        } catch (const Failure& refused) {
            // Overwritten at each refusal, which is why the last address's failure is the one
            // reported.
            failure = refused;
        }
    }
    // The fallback sentence serves an empty list only; otherwise some failure has been kept by
    // now.
    throw failure.value_or(Failure::discoveryFailed(QStringLiteral("The server didn't return metadata.")));
}

// A peer's text in a sentence of ours: one line, at most 120 characters.
QString shownPeerText(const QString& text)
{
    // Line breaks and runs of blanks become single blanks, so a peer cannot spread its text over
    // several lines of the message.
    QString line = text.simplified();
    // 119 characters and the ellipsis make 120; a text of exactly 120 stays whole.
    if (line.size() > 120)
        line = line.left(119) + u'\u2026';
    return line;
}

int effectivePort(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    // An https address without a port gives 443, the same as one that writes ":443". Other schemes
    // without a port give -1.
    return url.port(scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1);
}

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    // User info, path and query play no part here; sameIdentifier compares those itself.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
           && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && effectivePort(a) == effectivePort(b);
}

} // namespace

bool sameIdentifier(const QUrl& a, const QUrl& b)
{
    if (!a.isValid() || !b.isValid() || !sameOrigin(a, b))
        return false;
    const auto path = [](const QUrl& url) {
        const QString text = url.path(QUrl::FullyEncoded);
        return text.isEmpty() ? QStringLiteral("/") : text;
    };
    // Paths are compared by letter, so "/mcp" and "/mcp/" differ. hasQuery is compared besides the
    // text because "/mcp?" and "/mcp" both have an empty query text; the same holds for the
    // fragment.
    return path(a) == path(b) && a.userInfo(QUrl::FullyEncoded) == b.userInfo(QUrl::FullyEncoded)
           && a.hasQuery() == b.hasQuery() && a.query(QUrl::FullyEncoded) == b.query(QUrl::FullyEncoded)
           && a.hasFragment() == b.hasFragment() && a.fragment(QUrl::FullyEncoded) == b.fragment(QUrl::FullyEncoded);
}

namespace {

} // namespace

QCoro::Task<Endpoints> discover(QUrl resource)
{
    const Discovery found = co_await discoverServer(std::move(resource));
    co_return found.endpoints;
}

QCoro::Task<Discovery> discoverServer(QUrl resource)
{
    // Checked before anything is sent, since resourceMetadataPointer posts to this address without
    // a check of its own.
    if (!isTrustedEndpoint(resource))
        throw Failure::discoveryFailed(kNoEndpoints);
    // The resource identifiers the protected-resource document may name (RFC 9728 section 3.3):
    // the server's own URL, and for the document at the root the root as well.
    QList<QUrl> resourceMetadata;
    // Runs parallel to resourceMetadata: entry n lists the identifiers allowed in the document at
    // address n, so both lists must grow together.
    QList<QList<QUrl>> identifiers;
    if (const std::optional<QUrl> pointer = co_await resourceMetadataPointer(resource)) {
        // Only the server's own origin speaks for it.
        if (!sameOrigin(*pointer, resource))
            throw Failure::discoveryFailed(u"It pointed to its sign-in settings on another server, "
                                           + shownPeerText(pointer->adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath
                                                                             | QUrl::RemoveQuery | QUrl::RemoveFragment)
                                                               .toDisplayString())
                                           + u", which can't speak for it.");
        // A pointer is the only address tried; if its document fails, the well-known addresses are
        // not asked.
        resourceMetadata = {*pointer};
        identifiers = {{resource}};
    } else {
        const QString suffix = QStringLiteral("oauth-protected-resource");
        resourceMetadata = {wellKnownURL(resource, suffix)};
        identifiers = {{resource}};
        QUrl root = resource;
        root.setPath(QString());
        root.setQuery(QString());
        root.setFragment(QString());
        // For a server at "/mcp" the two addresses differ and both are tried. For one at "/" or
        // without a path they are equal, and the comparison saves a second request.
        if (const QUrl atRoot = wellKnownURL(root, suffix); atRoot != resourceMetadata.front()) {
            resourceMetadata.append(atRoot);
            identifiers.append({resource, root});
        }
    }
    const auto [protectedResource, resourceAt] = co_await firstMetadata(resourceMetadata);
    const QJsonValue indicator = protectedResource.value(u"resource");
    // A document without "resource" is accepted, but one where it is null or a number is refused,
    // because those are defined and not strings.
    if (!indicator.isUndefined()) {
        const QUrl named(indicator.toString(), QUrl::StrictMode);
        const QList<QUrl>& allowed = identifiers.at(resourceAt);
        if (!indicator.isString()
            || std::none_of(allowed.cbegin(), allowed.cend(), [&](const QUrl& own) { return sameIdentifier(named, own); }))
            throw Failure::discoveryFailed(u"Its sign-in settings are for another server, "
                                           + (indicator.isString() ? shownPeerText(indicator.toString()) : QStringLiteral("something that is no address"))
                                           + u", not for " + shownPeerText(resource.toDisplayString()) + u'.');
    }
    const QJsonValue servers = protectedResource.value(u"authorization_servers");
    const QJsonArray list = servers.toArray();
    // toArray gives an empty list for anything but an array. Only the first entry is looked at, so
    // an unusable one ends discovery whatever follows it.
    const std::optional<QUrl> server = servers.isArray() && !list.isEmpty() ? usableURL(list.first()) : std::nullopt;
    if (!server)
        throw Failure::noAuthorizationServer();
    // The document's own spelling is kept, not the normalised URL, as this text goes back out as
    // "resource" in the browser address and both grants.
    const QString resourceIndicator = indicator.isString() ? indicator.toString() : resource.toString(QUrl::FullyEncoded);
    if (!isTrustedEndpoint(*server))
        throw Failure::discoveryFailed(kNoEndpoints);
    const QString oauth = QStringLiteral("oauth-authorization-server");
    const QString openID = QStringLiteral("openid-configuration");
    QList<QUrl> serverMetadata{wellKnownURL(*server, oauth), wellKnownURL(*server, openID)};
    // For an issuer path "/tenant" this adds "/tenant/.well-known/openid-configuration". Without a
    // path it would repeat the second address.
    if (const QString path = server->path(); !path.isEmpty() && path != u"/")
        serverMetadata.append(appendedWellKnownURL(*server, openID));
    // The first document that parses is final: if a check below refuses it, the remaining
    // addresses are not tried.
    const QJsonObject authorizationServer = (co_await firstMetadata(serverMetadata)).first;
    // The document speaks for the issuer it was fetched for, and no other (RFC 8414 section
    // 3.3, OpenID Connect Discovery section 4.3).
    const QJsonValue issuer = authorizationServer.value(u"issuer");
    if (!issuer.isString() || issuer.toString().isEmpty())
        throw Failure::discoveryFailed(kNoIssuer);
    // An unparsable issuer gives an invalid URL, which sameIdentifier never matches, so it is
    // refused here as well.
    if (!sameIdentifier(QUrl(issuer.toString(), QUrl::StrictMode), *server))
        throw Failure::discoveryFailed(u"Its account server's settings are those of " + shownPeerText(issuer.toString())
                                       + u", not of " + shownPeerText(server->toDisplayString())
                                       + u", which it named.");
    const std::optional<QUrl> authorization = usableURL(authorizationServer.value(u"authorization_endpoint"));
    const std::optional<QUrl> token = usableURL(authorizationServer.value(u"token_endpoint"));
    if (!authorization || !token || !isTrustedEndpoint(*authorization) || !isTrustedEndpoint(*token))
        throw Failure::discoveryFailed(kNoEndpoints);
    Discovery found{.endpoints = Endpoints{.authorization = *authorization, .token = *token, .resource = resourceIndicator},
                    .registration = usableURL(authorizationServer.value(u"registration_endpoint"))};
    // Registration is optional, so an address that fails the check is dropped as if never named,
    // and discovery still succeeds.
    if (found.registration && !isTrustedEndpoint(*found.registration))
        found.registration.reset();
    co_return found;
}

QCoro::Task<RegisteredClient> registerClient(QUrl registrationEndpoint, QUrl redirectURI)
{
    if (!isTrustedEndpoint(registrationEndpoint))
        throw Failure::discoveryFailed(kNoEndpoints);
    // The "none" method declares a client without a secret, whose code grant rests on the PKCE
    // verifier. The redirect address is written fully encoded here, in authorizationURL and in
    // exchange, because servers compare it as text.
    const QJsonObject metadata{
        {QStringLiteral("client_name"), QStringLiteral("Quillmar")},
        {QStringLiteral("redirect_uris"), QJsonArray{redirectURI.toString(QUrl::FullyEncoded)}},
        {QStringLiteral("grant_types"), QJsonArray{QStringLiteral("authorization_code"), QStringLiteral("refresh_token")}},
        {QStringLiteral("response_types"), QJsonArray{QStringLiteral("code")}},
        {QStringLiteral("token_endpoint_auth_method"), QStringLiteral("none")},
    };
    http::HttpClientRequest request;
    request.method = "POST";
    request.url = registrationEndpoint;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = QJsonDocument(metadata).toJson(QJsonDocument::Compact);
    request.transferTimeout = kRequestTimeout;
    const std::optional<std::pair<int, QByteArray>> answer = co_await send(std::move(request));
    const QString lead = QStringLiteral("Its client registration didn't complete: ");
    if (!answer)
        throw Failure::discoveryFailed(lead + kUnreachable);
    // A body that is not a JSON object reads as an empty one, so every lookup below finds nothing
    // and the status is reported instead.
    const QJsonObject body = QJsonDocument::fromJson(answer->second).object();
    const QJsonValue clientID = body.value(u"client_id");
    // RFC 7591 answers with 201; 200 is taken as well. Either one without a client_id falls
    // through to the errors below.
    if ((answer->first == 201 || answer->first == 200) && clientID.isString() && !clientID.toString().isEmpty()) {
        RegisteredClient client{.clientID = clientID.toString(), .clientSecret = std::nullopt};
        // A server may hand out a secret although "none" was asked for; it is kept because the
        // grants must then send it.
        if (const QJsonValue secret = body.value(u"client_secret"); secret.isString() && !secret.toString().isEmpty())
            client.clientSecret = secret.toString();
        co_return client;
    }
    // The readable description wins over the bare error code. With neither, a 500 ends as "HTTP
    // 500.".
    for (const QStringView key : {u"error_description", u"error"}) {
        if (const QJsonValue text = body.value(key); text.isString())
            throw Failure::discoveryFailed(lead + text.toString());
    }
    throw Failure::discoveryFailed(lead + u"HTTP " + QString::number(answer->first) + u'.');
}

std::optional<QUrl> authorizationURL(const Endpoints& endpoints, const QString& clientID, const QUrl& redirectURI,
                                     const QStringList& scopes, const PKCE& pkce, const QString& state)
{
    QUrl url = endpoints.authorization;
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    QByteArrayList items;
    // An endpoint may come with a query of its own, which RFC 6749 says to keep; it stays in
    // front, already encoded.
    if (const QString existing = url.query(QUrl::FullyEncoded); !existing.isEmpty())
        items.append(existing.toUtf8());
    items.append(formPair(QStringLiteral("response_type"), QStringLiteral("code")));
    items.append(formPair(QStringLiteral("client_id"), clientID));
    items.append(formPair(QStringLiteral("redirect_uri"), redirectURI.toString(QUrl::FullyEncoded)));
    items.append(formPair(QStringLiteral("state"), state));
    items.append(formPair(QStringLiteral("code_challenge"), pkce.challenge));
    items.append(formPair(QStringLiteral("code_challenge_method"), QStringLiteral("S256")));
    items.append(formPair(QStringLiteral("resource"), endpoints.resource));
    // Scopes are joined by blanks into one value: "read" and "write" give "scope=read%20write".
    // With none the parameter is left out, which leaves the choice to the server.
    if (!scopes.isEmpty())
        items.append(formPair(QStringLiteral("scope"), scopes.join(u' ')));
    // The pairs are encoded already, so an escaped "&" (%26) inside a value stays an escape and
    // does not split it.
    url.setQuery(QString::fromUtf8(items.join('&')), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QByteArray formPair(const QString& key, const QString& value)
{
    // Everything but letters, digits and "-._~" is escaped, so "a&b" becomes "a%26b". A blank
    // becomes "%20", which reads the same in a query and in a form body.
    return QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
}

QCoro::Task<Token> tokenRequest(QUrl url, QList<std::pair<QString, QString>> form, Date now)
{
    // Both grants pass through here before the form leaves. For endpoints rebuilt from a stored
    // connection this is the check that counts, as endpoints() looks only at their form.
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
    // A 200 without a string access_token is treated as an error answer and falls through to the
    // messages below.
    if (answer->first == 200 && access.isString()) {
        Token token{.accessToken = access.toString(), .refreshToken = std::nullopt, .expiresAt = std::nullopt};
        if (const QJsonValue refreshed = body.value(u"refresh_token"); refreshed.isString())
            token.refreshToken = refreshed.toString();
        // Counted from the caller's `now`, not from the arrival of the answer: 3600 gives now +
        // 3600 s. Without a numeric lifetime the token has no expiry, and isExpiring stays false
        // for it.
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
    // The redirect address and client ID must be those used in authorizationURL, and the verifier
    // the one whose challenge was sent there, or the server refuses the code.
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
    // A server that issues a new refresh token may void the old one, so a new one is left in place
    // and the caller should store the returned token whole.
    if (!token.refreshToken)
        token.refreshToken = refreshToken;
    co_return token;
}

std::optional<Endpoints> endpoints(const MCPConnection& connection)
{
    // Checks only that both addresses are absolute URLs with a host; the scheme is judged when
    // tokenRequest runs. The resource text is passed on as stored.
    const std::optional<QUrl> authorization = usableURL(connection.authorizationEndpoint);
    const std::optional<QUrl> token = usableURL(connection.tokenEndpoint);
    if (!authorization || !token)
        return std::nullopt;
    return Endpoints{.authorization = *authorization, .token = *token, .resource = connection.resource};
}

} // namespace quillmar::MCPOAuth
