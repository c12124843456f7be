/*
 * Exercises OAuth sign-in for MCP servers, from metadata discovery through the authorization URL
 * to token requests, refresh and expiry. The network tests start a local OAuthFake, shape its
 * answers by assigning its fields, drive one asynchronous MCPOAuth call to its end with runWithin,
 * and then compare the result with literal expectations. Some also compare what the fake recorded,
 * namely the request paths or the last posted form. Refusals arrive as thrown MCPOAuth::Failure
 * values, and discoveryFailure turns those of discovery into optionals so that tables can list
 * them. Tests share no state, but where a loop reuses one fake, its fields persist from case to
 * case until reassigned.
 */
#include "QuillmarCore/MCPOAuth/MCPOAuth.h"
#include "QuillmarCore/MCPOAuth/tests/OAuthFake.h"

#include "models/Catalog/MCPConnector.h"
#include "TaskWait.h"

#include "QuillmarCore/Http/HttpClient.h"
#include "QuillmarCore/tests/support/ProtocolPeers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using namespace Qt::StringLiterals;

using tests::runWithin;
using testing::OAuthFake;

// Gives the failure that discovery threw, or nullopt when discovery succeeded, in which case the
// endpoints are dropped. Any exception of another type passes through to the calling test instead
// of being taken for a refusal.
std::optional<MCPOAuth::Failure> discoveryFailure(QUrl resource)
{
    try {
        (void)runWithin(MCPOAuth::discover(std::move(resource)));
    } catch (const MCPOAuth::Failure& failure) {
        return failure;
    }
    return std::nullopt;
}

TEST(MCPOAuthTest, WellKnownURLsInsertTheSuffixBeforeThePath)
{
    // An empty path and a lone slash must give the same URL, with no slash after the suffix. The
    // last row keeps the port but loses the trailing slash, the query and the fragment:
    // /t/1/?q=1#top ends up as /t/1 behind the suffix.
    const struct {
        QString url;
        QString suffix;
        QString expected;
    } cases[] = {
        {u"https://mcp.example.com/api/mcp"_s, u"oauth-protected-resource"_s,
         u"https://mcp.example.com/.well-known/oauth-protected-resource/api/mcp"_s},
        {u"https://auth.example.com"_s, u"oauth-authorization-server"_s,
         u"https://auth.example.com/.well-known/oauth-authorization-server"_s},
        {u"https://auth.example.com/"_s, u"oauth-authorization-server"_s,
         u"https://auth.example.com/.well-known/oauth-authorization-server"_s},
        {u"https://mcp.example.com:8443/t/1/?q=1#top"_s, u"oauth-protected-resource"_s,
         u"https://mcp.example.com:8443/.well-known/oauth-protected-resource/t/1"_s},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(MCPOAuth::wellKnownURL(QUrl(entry.url), entry.suffix).toString(), entry.expected) << entry.url.toStdString();
    }
}

TEST(MCPOAuthTest, PKCEPairsAreBase64urlOfS256)
{
    // RFC 7636, appendix B.
    const MCPOAuth::PKCE known(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s);
    // A published pair catches a wrong hash or the wrong base64 alphabet. Checks on generated
    // pairs alone would not, since they compare the code only with itself.
    EXPECT_EQ(known.challenge, u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);
    const MCPOAuth::PKCE first = MCPOAuth::PKCE::generate();
    const MCPOAuth::PKCE second = MCPOAuth::PKCE::generate();
    // Unpadded base64url carries 6 bits per character, so 32 bytes (256 bits) need 43 characters.
    // That is the size of a SHA-256 digest, and 43 is also the shortest verifier the RFC permits.
    EXPECT_EQ(first.verifier.size(), 43);
    EXPECT_EQ(first.challenge.size(), 43);
    EXPECT_NE(first.verifier, second.verifier);
    // Building a pair from a generated verifier has to reproduce its challenge, because the server
    // repeats this computation when the code is redeemed.
    EXPECT_EQ(MCPOAuth::PKCE(first.verifier).challenge, first.challenge);
}

TEST(MCPOAuthTest, DiscoveryFindsTheEndpointsAndTheResource)
{
    OAuthFake fake;
    const MCPOAuth::Endpoints endpoints = runWithin(MCPOAuth::discover(fake.resourceURL()));
    EXPECT_EQ(endpoints.authorization, QUrl(fake.url(u"/authorize"_s)));
    EXPECT_EQ(endpoints.token, QUrl(fake.url(u"/token"_s)));
    // The resource is compared as text, unlike the two endpoints, because it is an identifier to
    // be sent back as it was given.
    EXPECT_EQ(endpoints.resource, fake.url(u"/mcp"_s));

    // Without u"resource"_s the indicator is the resource URL's own text.
    fake.protectedResource = QJsonObject{{u"authorization_servers"_s, QJsonArray{fake.url(u"/as"_s)}}};
    // The override replaces the fake's whole document, so the account server had to be listed
    // again above; only the resource member is absent.
    QUrl typed = fake.resourceURL();
    EXPECT_EQ(runWithin(MCPOAuth::discover(typed)).resource, typed.toString());
}

TEST(MCPOAuthTest, DiscoveryLooksWhereMCPsAuthorizationSaysInItsOrder)
{
    using Resource = OAuthFake::ResourceMetadataAt;
    using Server = OAuthFake::ServerMetadataAt;
    const QByteArray insertedResource = "/.well-known/oauth-protected-resource/mcp";
    const QByteArray rootResource = "/.well-known/oauth-protected-resource";
    const QByteArray rfc8414 = "/.well-known/oauth-authorization-server/as";
    const QByteArray openIDInserted = "/.well-known/openid-configuration/as";
    const QByteArray openIDAppended = "/as/.well-known/openid-configuration";
    // Each row places a document at one location, and the expected paths list every request up to
    // it, in order. With the resource document only at the root, for example, the client asks for
    // /mcp, then the path-inserted document, then the root one, and only then for the account
    // server's metadata. Comparing the whole list also rules out extra requests after a hit, as in
    // the first row, where the pointer makes the well-known resource locations unnecessary.
    const struct {
        const char* name;
        Resource resource;
        Server server;
        QList<QByteArray> paths;
    } cases[] = {
        {"the 401's pointer first, and nothing else", Resource::pointer, Server::rfc8414, {"/mcp", "/meta/prm", rfc8414}},
        {"path-inserted, then the root", Resource::root, Server::rfc8414, {"/mcp", insertedResource, rootResource, rfc8414}},
        {"RFC 8414, then OpenID Connect inserted", Resource::pathInserted, Server::openIDInserted,
         {"/mcp", insertedResource, rfc8414, openIDInserted}},
        {"then OpenID Connect appended", Resource::pathInserted, Server::openIDAppended,
         {"/mcp", insertedResource, rfc8414, openIDInserted, openIDAppended}},
    };
    // The fake adds every request to its paths, so each case needs a new one to start with an
    // empty record.
    for (const auto& c : cases) {
        OAuthFake fake;
        fake.resourceMetadataAt = c.resource;
        fake.serverMetadataAt = c.server;
        fake.offersRegistration = true;
        const MCPOAuth::Discovery found = runWithin(MCPOAuth::discoverServer(fake.resourceURL()));
        EXPECT_EQ(fake.paths, c.paths) << c.name;
        EXPECT_EQ(found.endpoints.token, QUrl(fake.url(u"/token"_s))) << c.name;
        // The registration endpoint is optional in the result; it is expected here because
        // offersRegistration was switched on.
        EXPECT_EQ(found.registration, std::optional(QUrl(fake.url(u"/register"_s)))) << c.name;
    }

    // An issuer without a path: RFC 8414's document, then OpenID Connect's, at the root.
    OAuthFake rooted;
    rooted.serverMetadataAt = Server::openIDInserted;
    rooted.protectedResource = QJsonObject{{u"authorization_servers"_s, QJsonArray{rooted.url(QString())}}};
    // Discovery is expected to fail here, so the recorded paths show the search carried to its
    // end.
    EXPECT_TRUE(discoveryFailure(rooted.resourceURL()));
    // The first two requests concern the resource and are skipped. Without an issuer path, the
    // inserted and the appended OpenID Connect locations are the same URL, so two requests remain
    // rather than the three made for /as.
    EXPECT_EQ(rooted.paths.mid(2), (QList<QByteArray>{"/.well-known/oauth-authorization-server",
                                                      "/.well-known/openid-configuration"}));
}

TEST(MCPOAuthTest, TheResourceMetadataPointerIsReadFromABearerChallenge)
{
    // The parameter name matches in any letter case and may have spaces around its equals sign. A
    // bare value ends at the comma, and backslash escapes inside quotes are undone. A longer name
    // that merely ends in resource_metadata does not count, and a quoted value that is never
    // closed yields no pointer rather than a truncated one.
    const struct {
        const char* header;
        std::optional<QString> pointer;
    } cases[] = {
        {R"(Bearer resource_metadata="https://a.example/.well-known/oauth-protected-resource")",
         u"https://a.example/.well-known/oauth-protected-resource"_s},
        {R"(Bearer error="invalid_token", Resource_Metadata = "https://a.example/m", scope="x")", u"https://a.example/m"_s},
        {R"(Bearer resource_metadata=https://a.example/m, scope="x")", u"https://a.example/m"_s},
        {R"(Bearer resource_metadata="https://a.example/\"q\"")", u"https://a.example/\"q\""_s},
        {R"(Bearer not_resource_metadata="https://a.example/m")", std::nullopt},
        {R"(Bearer realm="mcp")", std::nullopt},
        {R"(Bearer resource_metadata="https://a.example/m)", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MCPOAuth::resourceMetadataOf(c.header), c.pointer) << c.header;
}

TEST(MCPOAuthTest, DiscoveryRefusesBadMetadata)
{
    OAuthFake fake;
    const QString host = u"127.0.0.1"_s;
    // The message names the host without its port, although the fake's URLs carry one. The same
    // text is expected for a 404 and for a refused connection.
    const QString noMetadata = u"Couldn't read that server's OAuth settings. "_s + host + u" didn't return metadata."_s;
    const QString noEndpoints = u"Couldn't read that server's OAuth settings. " + MCPOAuth::kNoEndpoints;
    const QString noServer = u"That server didn't say which account it signs you in with."_s;
    // One row puts this working server second, behind an entry that is no URL. The refusal
    // expected there shows that discovery judges the first entry and does not fall back to later
    // ones.
    const QJsonArray servers{fake.url(u"/as"_s)};
    const struct {
        QString name;
        // An empty optional leaves the fake's own valid document in place, which lets the endpoint
        // rows get past the resource step. An empty object is different: it is served as a
        // document without members.
        std::optional<QJsonObject> resource;
        std::optional<QJsonObject> server;
        QString path;
        QString expected;
    } cases[] = {
        {u"404"_s, std::nullopt, std::nullopt, u"/elsewhere"_s, noMetadata},
        {u"no servers"_s, QJsonObject{}, std::nullopt, u"/mcp"_s, noServer},
        {u"empty servers"_s, QJsonObject{{u"authorization_servers"_s, QJsonArray{}}}, std::nullopt, u"/mcp"_s, noServer},
        {u"servers not a list"_s, QJsonObject{{u"authorization_servers"_s, u"x"_s}}, std::nullopt, u"/mcp"_s, noServer},
        {u"first no URL"_s, QJsonObject{{u"authorization_servers"_s, QJsonArray{u"not a url"_s, servers.first()}}},
         std::nullopt, u"/mcp"_s, noServer},
        {u"no token endpoint"_s, std::nullopt,
         QJsonObject{{u"issuer"_s, fake.url(u"/as"_s)}, {u"authorization_endpoint"_s, fake.url(u"/authorize"_s)}},
         u"/mcp"_s, noEndpoints},
        {u"remote http endpoint"_s, std::nullopt,
         QJsonObject{{u"issuer"_s, fake.url(u"/as"_s)},
                     {u"authorization_endpoint"_s, fake.url(u"/authorize"_s)},
                     {u"token_endpoint"_s, u"http://tokens.example.com/token"_s}},
         u"/mcp"_s, noEndpoints},
        {u"remote http server"_s, QJsonObject{{u"authorization_servers"_s, QJsonArray{u"http://auth.example.com"_s}}},
         std::nullopt, u"/mcp"_s, noEndpoints},
    };
    // Both documents are assigned on every pass, even when empty, so a bad one from an earlier row
    // cannot cause the refusal in a later row.
    for (const auto& entry : cases) {
        fake.protectedResource = entry.resource;
        fake.authorizationServer = entry.server;
        const std::optional<MCPOAuth::Failure> failure = discoveryFailure(QUrl(fake.url(entry.path)));
        // A fatal assertion is needed because the next line dereferences the optional.
        ASSERT_TRUE(failure) << entry.name.toStdString();
        EXPECT_EQ(failure->errorDescription().toStdString(), entry.expected.toStdString()) << entry.name.toStdString();
    }
    // Nothing listening, and a remote server over plain http.
    EXPECT_EQ(discoveryFailure(QUrl(u"http://127.0.0.1:1/mcp"_s))->errorDescription().toStdString(), noMetadata.toStdString());
    // Plain http to the loopback address gets as far as looking for metadata, while plain http to
    // a remote host is refused with the endpoints message.
    EXPECT_EQ(discoveryFailure(QUrl(u"http://mcp.example.com/mcp"_s))->errorDescription(), noEndpoints);
}

// Each document speaks only for whom it was asked: a server cannot have the user sign in for
// another service by naming that service's resource, by serving another issuer's metadata
// (here the real document of oauth2-mock-server, copied), or by pointing at another host's
// protected-resource document.
TEST(MCPOAuthTest, DiscoveryRefusesDocumentsForAnotherServer)
{
    testing::OAuthMockServer outside;
    // The expected messages below are built from this issuer, so the test stops here if the mock
    // server gave none.
    ASSERT_FALSE(outside.issuer().isEmpty());
    QJsonObject outsideMetadata;
    {
        http::HttpClientRequest request;
        request.url = QUrl(outside.issuer().toString() + u"/.well-known/openid-configuration"_s);
        // The metadata is fetched live rather than written out, so the copied-document case uses a
        // complete and valid document whose only fault is whose it is. Reading is capped at 1 MiB.
        http::HttpResponse response = runWithin(http::HttpClient::open(std::move(request)));
        ASSERT_EQ(response.status(), 200);
        outsideMetadata = QJsonDocument::fromJson(runWithin(response.readAll(1024 * 1024))).object();
        // If the document did not name the outside issuer, the copied-metadata case would prove
        // nothing about issuer comparison.
        ASSERT_EQ(outsideMetadata.value(u"issuer"_s).toString(), outside.issuer().toString());
    }

    OAuthFake fake;
    const QString own = fake.url(u"/mcp"_s);
    const QString asURL = fake.url(u"/as"_s);
    const QString lead = u"Couldn't read that server's OAuth settings. "_s;
    // The rows complete this with the name that was found, then "not for" and the URL that was
    // asked about, so the message tells the user both sides of the mismatch.
    const QString notOurs = lead + u"Its sign-in settings are for another server, "_s;
    using Resource = OAuthFake::ResourceMetadataAt;
    const QJsonObject ownServer{{u"issuer"_s, asURL},
                                {u"authorization_endpoint"_s, fake.url(u"/authorize"_s)},
                                {u"token_endpoint"_s, fake.url(u"/token"_s)}};
    // Takes a QJsonValue rather than a string so that a row can pass the number 7. The account
    // server listed is the fake's own, which leaves the resource member as the only possible
    // reason for a refusal.
    const auto resourceNaming = [&](const QJsonValue& resource) {
        return QJsonObject{{u"resource"_s, resource}, {u"authorization_servers"_s, QJsonArray{asURL}}};
    };
    const struct {
        const char* name;
        Resource at;
        // When empty, the fake points to its own metadata; a value replaces that address in the
        // 401 answer.
        std::optional<QString> pointer;
        std::optional<QJsonObject> resource;
        std::optional<QJsonObject> server;
        // Empty means that discovery has to succeed. Two rows expect this: a root document that
        // names the root, and a resource whose scheme is in capitals. The latter upper-cases the
        // whole URL and then restores /mcp, because a path is case-sensitive and a changed one
        // would be a different resource.
        std::optional<QString> refusal;
    } cases[] = {
        {"the resource names another server", Resource::pathInserted, std::nullopt,
         resourceNaming(outside.issuer().toString()), std::nullopt,
         notOurs + outside.issuer().toString() + u", not for "_s + own + u'.'},
        {"the resource names another path of this server", Resource::pathInserted, std::nullopt,
         resourceNaming(fake.url(u"/other"_s)), std::nullopt,
         notOurs + fake.url(u"/other"_s) + u", not for "_s + own + u'.'},
        {"the resource is no text", Resource::pathInserted, std::nullopt, resourceNaming(7), std::nullopt,
         notOurs + u"something that is no address, not for "_s + own + u'.'},
        {"the root's document names the root", Resource::root, std::nullopt, resourceNaming(fake.url(u"/"_s)),
         std::nullopt, std::nullopt},
        {"the resource differs only in its scheme's case", Resource::pathInserted, std::nullopt,
         resourceNaming(own.toUpper().replace(u"/MCP"_s, u"/mcp"_s)), std::nullopt, std::nullopt},
        {"the pointer's document names another server", Resource::pointer, std::nullopt,
         resourceNaming(u"https://mcp.example.com/mcp"_s), std::nullopt,
         notOurs + u"https://mcp.example.com/mcp, not for "_s + own + u'.'},
        {"the pointer names another host", Resource::pointer, outside.issuer().toString() + u"/prm"_s, std::nullopt,
         std::nullopt,
         lead + u"It pointed to its sign-in settings on another server, "_s + outside.issuer().toString()
             + u", which can't speak for it."_s},
        {"another issuer's metadata, copied", Resource::pathInserted, std::nullopt, std::nullopt, outsideMetadata,
         lead + u"Its account server's settings are those of "_s + outside.issuer().toString() + u", not of "_s + asURL
             + u", which it named."_s},
        {"metadata without an issuer", Resource::pathInserted, std::nullopt, std::nullopt,
         QJsonObject{{u"authorization_endpoint"_s, fake.url(u"/authorize"_s)}, {u"token_endpoint"_s, fake.url(u"/token"_s)}},
         lead + MCPOAuth::kNoIssuer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All four settings are written on each pass because the rows share one fake.
        fake.resourceMetadataAt = c.at;
        fake.pointer = c.pointer;
        fake.protectedResource = c.resource;
        fake.authorizationServer = c.server;
        const std::optional<MCPOAuth::Failure> failure = discoveryFailure(fake.resourceURL());
        // Comparing optionals covers both directions: an unexpected refusal, a missing one and a
        // wrong message all fail here, with the actual text printed.
        EXPECT_EQ(failure ? std::optional(failure->errorDescription()) : std::nullopt, c.refusal);
    }
}

TEST(MCPOAuthTest, AuthorizationURLKeepsItsQueryFirstAndSendsScopesOnlyWhenGiven)
{
    // The endpoint already carries a query with an encoded space. Its parameters must survive and
    // stay in front of those that are added.
    const MCPOAuth::Endpoints endpoints{.authorization = QUrl(u"https://auth.example.com/authorize?tenant=a%20b"_s),
                                        .token = QUrl(u"https://auth.example.com/token"_s),
                                        .resource = u"https://mcp.example.com/mcp"_s};
    const MCPOAuth::PKCE pkce(u"verifier"_s);
    const QUrl redirect(u"http://127.0.0.1:8930/mcp/callback"_s);
    const std::optional<QUrl> url =
        MCPOAuth::authorizationURL(endpoints, u"client 1"_s, redirect, {u"read"_s, u"write"_s}, pkce, u"S+1"_s);
    ASSERT_TRUE(url);
    // The items keep their order in the URL, so comparing lists checks the sequence as well as the
    // values. Decoding fully turns a%20b back into "a b".
    const QList<std::pair<QString, QString>> items = QUrlQuery(*url).queryItems(QUrl::FullyDecoded);
    const QList<std::pair<QString, QString>> expected{
        {u"tenant"_s, u"a b"_s},
        {u"response_type"_s, u"code"_s},
        {u"client_id"_s, u"client 1"_s},
        {u"redirect_uri"_s, redirect.toString()},
        {u"state"_s, u"S+1"_s},
        {u"code_challenge"_s, pkce.challenge},
        {u"code_challenge_method"_s, u"S256"_s},
        {u"resource"_s, endpoints.resource},
        {u"scope"_s, u"read write"_s},
    };
    EXPECT_EQ(items, expected);
    // With no scopes the parameter is left out altogether, not sent with an empty value.
    const std::optional<QUrl> bare = MCPOAuth::authorizationURL(endpoints, u"c"_s, redirect, {}, pkce, u"s"_s);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(QUrlQuery(*bare).hasQueryItem(u"scope"_s));
    // Endpoints without an authorization address give no URL at all, so a caller has to check the
    // optional before opening a browser.
    EXPECT_FALSE(MCPOAuth::authorizationURL(MCPOAuth::Endpoints{}, u"c"_s, redirect, {}, pkce, u"s"_s));
}

TEST(MCPOAuthTest, FormPairsEncodeAllButUnreservedCharacters)
{
    // A space becomes %20, not a plus sign, and é is escaped as its two UTF-8 bytes, C3 A9. The
    // equals sign inside the value turns into %3D, so the single bare one left is the separator
    // between name and value.
    EXPECT_EQ(MCPOAuth::formPair(u"a b"_s, u"x=&+/~-._é"_s), QByteArray("a%20b=x%3D%26%2B%2F~-._%C3%A9"));
}

TEST(MCPOAuthTest, TokenAnswersBecomeTokensOrFailures)
{
    OAuthFake fake;
    const QUrl url(fake.url(u"/token"_s));
    // The current time is passed in rather than read from the clock, which makes the expected
    // expiry exact.
    const Date now = Date::fromUnixSeconds(1'750'000'000);
    // Sets the fake's next reply and then sends one token request. The form content is irrelevant
    // here, since only the handling of the answer is under test.
    const auto answer = [&](int status, QJsonObject body) {
        fake.tokenReply = http::HttpReply::json(status, body);
        return runWithin(MCPOAuth::tokenRequest(url, {{u"grant_type"_s, u"x"_s}}, now));
    };
    EXPECT_EQ(answer(200, {{u"access_token"_s, u"a"_s}, {u"refresh_token"_s, u"r"_s}, {u"expires_in"_s, 3600}}),
              (MCPOAuth::Token{.accessToken = u"a"_s, .refreshToken = u"r"_s, .expiresAt = now.addingSeconds(3600)}));
    // A lifetime sent as text is ignored rather than parsed or refused: the token is accepted and
    // simply has no known expiry.
    EXPECT_EQ(answer(200, {{u"access_token"_s, u"a"_s}, {u"expires_in"_s, u"3600"_s}}),
              (MCPOAuth::Token{.accessToken = u"a"_s, .refreshToken = std::nullopt, .expiresAt = std::nullopt}));
    // Fractions of a second are kept, so the lifetime must not pass through an integer.
    EXPECT_EQ(answer(200, {{u"access_token"_s, u"a"_s}, {u"expires_in"_s, 1.5}}).expiresAt, now.addingSeconds(1.5));

    // Success takes both status 200 and an access token: a 201 with a token fails, and so does a
    // 200 without one. The detail prefers error_description, then error, then the bare status, as
    // the three 400 rows show.
    const struct {
        int status;
        QJsonObject body;
        QString detail;
    } failures[] = {
        {201, {{u"access_token"_s, u"a"_s}}, u"HTTP 201."_s},
        {200, {{u"token_type"_s, u"Bearer"_s}}, u"HTTP 200."_s},
        {400, {{u"error"_s, u"invalid_grant"_s}, {u"error_description"_s, u"The code expired."_s}}, u"The code expired."_s},
        {400, {{u"error"_s, u"invalid_grant"_s}}, u"invalid_grant"_s},
        {400, {}, u"HTTP 400."_s},
    };
    for (const auto& entry : failures) {
        // The exception is caught by hand because its value is compared, which EXPECT_THROW cannot
        // do. Reaching the line after the call means that nothing was thrown.
        try {
            (void)answer(entry.status, entry.body);
            ADD_FAILURE() << entry.detail.toStdString();
        } catch (const MCPOAuth::Failure& failure) {
            EXPECT_EQ(failure, MCPOAuth::Failure::tokenRequestFailed(entry.detail));
        }
    }
    fake.tokenReply = http::HttpReply::json(400, {});
    // Replaces the JSON body with HTML, as a proxy's error page might be. An unparsable body must
    // still end in a Failure and not in some other exception.
    fake.tokenReply->body = "<html>no</html>";
    EXPECT_THROW((void)runWithin(MCPOAuth::tokenRequest(url, {}, now)), MCPOAuth::Failure);
    // With nothing listening there is no status to report, so the transport error has to be turned
    // into a Failure with wording of its own.
    try {
        (void)runWithin(MCPOAuth::tokenRequest(QUrl(u"http://127.0.0.1:1/token"_s), {}, now));
        ADD_FAILURE();
    } catch (const MCPOAuth::Failure& failure) {
        EXPECT_EQ(failure.errorDescription(), u"Sign-in didn't complete. The server couldn't be reached."_s);
    }
}

TEST(MCPOAuthTest, RefreshKeepsTheSentRefreshTokenWhenNoneComesBack)
{
    OAuthFake fake;
    fake.tokenReply = http::HttpReply::json(200, {{u"access_token"_s, u"new"_s}});
    const MCPOAuth::Endpoints endpoints{.authorization = QUrl(fake.url(u"/authorize"_s)),
                                        .token = QUrl(fake.url(u"/token"_s)),
                                        .resource = u"urn:mcp"_s};
    const MCPOAuth::Token token =
        runWithin(MCPOAuth::refresh(u"old"_s, endpoints, u"c"_s, std::optional<QString>(u""_s), Date()));
    EXPECT_EQ(token.accessToken, u"new"_s);
    // The reply held only an access token. Dropping the old refresh token at this point would
    // leave the connection unable to refresh again, and the user would have to sign in anew.
    EXPECT_EQ(token.refreshToken, std::optional(u"old"_s));
    const QMap<QString, QString> expected{{u"grant_type"_s, u"refresh_token"_s},
                                          {u"refresh_token"_s, u"old"_s},
                                          {u"client_id"_s, u"c"_s},
                                          {u"resource"_s, u"urn:mcp"_s}};
    // The whole form is compared, so a missing or an additional field fails the test. The resource
    // goes along unchanged, even when it is a URN and not a web address.
    EXPECT_EQ(fake.lastForm, expected);
}

TEST(MCPOAuthTest, TokensExpireWithinTheirMargin)
{
    const Date now = Date::fromUnixSeconds(1000);
    // Builds a token that expires the given number of seconds after now, or one without an expiry,
    // and asks with a margin of 60 seconds.
    const auto expiring = [&](std::optional<double> in) {
        MCPOAuth::Token token{.accessToken = u"a"_s, .refreshToken = std::nullopt, .expiresAt = std::nullopt};
        if (in)
            token.expiresAt = now.addingSeconds(*in);
        return token.isExpiring(now, 60);
    };
    // The margin is inclusive. With now at 1000, an expiry at 1060 already counts as expiring,
    // while 1061 does not.
    EXPECT_TRUE(expiring(60));
    EXPECT_FALSE(expiring(61));
    EXPECT_TRUE(expiring(-5));
    // A token without a known expiry is not reported as expiring, so time alone gives no cause to
    // refresh it.
    EXPECT_FALSE(expiring(std::nullopt));
}

TEST(MCPOAuthTest, StoredConnectionsGiveTheirEndpoints)
{
    MCPConnection connection{.connectorID = u"c"_s, .resourceURL = u"https://m/mcp"_s, .clientID = u"id"_s,
                             .clientSecret = std::nullopt, .authorizationEndpoint = u"https://a/authorize"_s,
                             .tokenEndpoint = u"https://a/token"_s, .resource = u"r"_s, .accessToken = u"t"_s,
                             .refreshToken = std::nullopt, .expiresAt = std::nullopt};
    EXPECT_EQ(MCPOAuth::endpoints(connection),
              (MCPOAuth::Endpoints{QUrl(u"https://a/authorize"_s), QUrl(u"https://a/token"_s), u"r"_s}));
    // Stored addresses are plain text and may not be usable. One bad endpoint makes the whole
    // result empty, so callers do not receive a half-filled set.
    connection.tokenEndpoint = u"not a url"_s;
    EXPECT_FALSE(MCPOAuth::endpoints(connection));
}

} // namespace
} // namespace quillmar
