/*
 * Exercises the coordinator against fake servers, at two depths. Full runs let a curl-based
 * browser follow the redirect to the real loopback listener. The `Fixture` tests instead record
 * the authorization URL and pass the redirect straight to `handleCallback`, with a manual clock,
 * so time-outs and odd redirects are exact. Token tests put a record in the keychain, call
 * `validAccessToken` and compare both the result and the record left behind. Tasks progress only
 * while `runWithin` or `waitUntil` turns the event loop.
 */
#include "QuillmarCore/MCPOAuth/MCPOAuthCoordinator.h"

#include "QuillmarCore/Http/HttpClient.h"

#include "QuillmarCore/MCPOAuth/MCPConnectorList.h"
#include "QuillmarCore/MCPOAuth/MCPOAuth.h"
#include "QuillmarCore/MCPOAuth/tests/OAuthFake.h"
#include "QuillmarCore/tests/support/ProtocolPeers.h"

#include "models/Catalog/MCPConnector.h"
#include "models/Foundation/Clock.h"
#include "EventWait.h"
#include "LogCapture.h"
#include "PrivateKeyring.h"
#include "TaskWait.h"

#include <QJsonArray>
#include <QTcpServer>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using namespace Qt::StringLiterals;
using testing::CurlBrowser;
using testing::MemoryKeychain;
using testing::OAuthFake;
using tests::runWithin;
using tests::waitUntil;
using Case = MCPOAuthCoordinator::FailureCase;

// The connector ID throughout; it also appears in the expected log lines.
const QString kID = u"docs"_s;

// The sentence a finished connect failed with; none when it succeeded.
std::optional<QString> outcome(QCoro::Task<void> task)
{
    // Only the project's `Error` is turned into a sentence, so any other exception escapes and
    // fails the test. Comparing whole sentences checks both the failure case and the text the user
    // reads.
    try {
        runWithin(std::move(task), std::chrono::seconds(60));
    } catch (const Error& error) {
        return error.message();
    }
    return std::nullopt;
}

// A coordinator with everything around it replaced. `coordinator` is declared last and so
// destroyed first, while the clock it borrows, and the `opened` its callback writes to, still
// exist.
struct Fixture {
    OAuthFake fake;
    // Moves only when a test advances it, so a slow run cannot trigger the sign-in's time-out.
    ManualClock clock{Date::fromUnixSeconds(1'750'000'000)};
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    // Stands in for the browser: the URL is recorded and nothing is fetched. It stays empty when a
    // sign-in fails before that step.
    std::optional<QUrl> opened;
    std::unique_ptr<MCPOAuthCoordinator> coordinator;

    // Port 0 lets the system pick, so tests do not compete for a fixed port; the busy-port test
    // passes its own.
    explicit Fixture(quint16 port = 0)
        : coordinator(std::make_unique<MCPOAuthCoordinator>(MCPOAuthCoordinator::Options{
              .port = port, .openBrowser = [this](const QUrl& url) { opened = url; }, .keychain = keychain,
              .clock = &clock}))
    {
    }

    QCoro::Task<void> connect(async::CancellationToken cancellation = {})
    {
        return coordinator->connect(kID, fake.resourceURL(), fake.clientID, fake.clientSecret, {u"tools"_s},
                                    cancellation);
    }
    // Starts a sign-in and returns once it waits for its redirect.
    QCoro::Task<void> waiting(async::CancellationToken cancellation = {})
    {
        // Cleared so that a URL left from an earlier sign-in cannot satisfy the wait below.
        opened.reset();
        QCoro::Task<void> task = connect(cancellation);
        // The coordinator opens the browser and begins its wait without suspending in between, so
        // once the URL is seen from the event loop, the wait is open too.
        EXPECT_TRUE(waitUntil([&] { return opened.has_value(); }));
        return task;
    }
    // The random value the coordinator put in the URL, needed to build a redirect it will accept.
    // `opened` must be set.
    [[nodiscard]] QString state() const { return QUrlQuery(*opened).queryItemValue(u"state"_s); }
    // Skips the socket and returns the page directly, so a test sees the reply and the sign-in's
    // outcome separately.
    http::HttpReply callback(const QByteArray& target)
    {
        http::HttpRequest request;
        request.method = "GET";
        request.target = target;
        return coordinator->handleCallback(request);
    }
    [[nodiscard]] std::optional<MCPConnection> stored() const
    {
        // Tells "nothing stored" apart by the key itself; a record that cannot be read also comes
        // back as none.
        if (!keychain->items.contains(MCPConnectorList::connectionAccount(kID)))
            return std::nullopt;
        return MCPConnection::fromStoredForm(keychain->items.value(MCPConnectorList::connectionAccount(kID)));
    }
};

// The tail of the answer page. Tests compare with `endsWith`, which leaves the styling in the
// page's head free to change.
QByteArray pageOf(const QString& message)
{
    return message.toUtf8() + "</p></body>";
}

// The whole path with the system clock, a real listener and a browser that follows the redirect.
TEST(MCPOAuthCoordinatorTest, SignsInThroughTheBrowserAndStoresTheConnection)
{
    OAuthFake fake;
    // Makes the fake a server with a client secret, so the stored record must carry it for later
    // refreshes.
    fake.clientSecret = u"s3cret"_s;
    CurlBrowser browser;
    const auto keychain = std::make_shared<MemoryKeychain>();
    MCPOAuthCoordinator coordinator(MCPOAuthCoordinator::Options{
        .port = 0, .openBrowser = [&](const QUrl& url) { browser.open(url); }, .keychain = keychain, .clock = nullptr});
    // Created before the sign-in, so that it sees all the sign-in logs in this category.
    tests::LogCapture log("com.quillmar.companion.mcp-oauth");
    EXPECT_EQ(outcome(coordinator.connect(kID, fake.resourceURL(), fake.clientID, fake.clientSecret, {})), std::nullopt);
    EXPECT_EQ(fake.codeGrants, 1);
    const std::optional<MCPConnection> connection =
        MCPConnection::fromStoredForm(keychain->items.value(MCPConnectorList::connectionAccount(kID)));
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->accessToken, fake.lastAccessToken);
    EXPECT_EQ(connection->refreshToken, std::optional(fake.lastRefreshToken));
    EXPECT_EQ(connection->clientSecret, std::optional(u"s3cret"_s));
    EXPECT_EQ(connection->tokenEndpoint, fake.url(u"/token"_s));
    EXPECT_EQ(connection->resource, fake.url(u"/mcp"_s));
    EXPECT_TRUE(connection->expiresAt);
    EXPECT_EQ(fake.lastAuthorization.value(u"redirect_uri"_s).left(17), u"http://127.0.0.1:"_s);
    // Comparing the whole list also shows that nothing else, such as a token or code, was logged
    // in this category.
    EXPECT_EQ(log.lines, QStringList{u"info connected MCP server docs"_s});
    // The browser may receive its page after `connect` has returned: the listener's stop is posted
    // and its connections are kept for a while, so the answer still arrives.
    ASSERT_TRUE(waitUntil([&] { return browser.lastPage().endsWith(pageOf(MCPOAuthCoordinator::kConnectedPage)); }));
    EXPECT_FALSE(coordinator.isBusy());
}

TEST(MCPOAuthCoordinatorTest, SignsInWhereverTheServersPublishTheirMetadata)
{
    using Resource = OAuthFake::ResourceMetadataAt;
    using Server = OAuthFake::ServerMetadataAt;
    // The first four rows vary where the metadata is found while using a known client ID. The last
    // offers registration and gives no ID.
    const struct {
        const char* name;
        Resource resource;
        Server server;
        bool registration;
    } cases[] = {
        {"only a WWW-Authenticate pointer", Resource::pointer, Server::rfc8414, false},
        {"only root metadata", Resource::root, Server::rfc8414, false},
        {"only OpenID Connect discovery, path inserted", Resource::pathInserted, Server::openIDInserted, false},
        {"only OpenID Connect discovery, path appended", Resource::pathInserted, Server::openIDAppended, false},
        {"registration and no client ID", Resource::pathInserted, Server::rfc8414, true},
    };
    // A new fake, keychain and coordinator for each row, so the counters below start afresh.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OAuthFake fake;
        fake.resourceMetadataAt = c.resource;
        fake.serverMetadataAt = c.server;
        fake.offersRegistration = c.registration;
        CurlBrowser browser;
        const auto keychain = std::make_shared<MemoryKeychain>();
        MCPOAuthCoordinator coordinator(MCPOAuthCoordinator::Options{
            .port = 0, .openBrowser = [&](const QUrl& url) { browser.open(url); }, .keychain = keychain, .clock = nullptr});
        // Empty only in the registration row, since an empty ID is what makes `connect` register a
        // client.
        const QString clientID = c.registration ? QString() : fake.clientID;
        EXPECT_EQ(outcome(coordinator.connect(kID, fake.resourceURL(), clientID, std::nullopt, {})), std::nullopt);
        EXPECT_EQ(fake.codeGrants, 1);
        EXPECT_GE(fake.resourceRequests, 1);
        const std::optional<MCPConnection> connection =
            MCPConnection::fromStoredForm(keychain->items.value(MCPConnectorList::connectionAccount(kID)));
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->tokenEndpoint, fake.url(u"/token"_s));
        EXPECT_EQ(connection->accessToken, fake.lastAccessToken);
        if (c.registration) {
            // A public client with this sign-in's redirect, its ID kept with the connection.
            EXPECT_EQ(fake.registrations, 1);
            EXPECT_EQ(connection->clientID, u"registered-1"_s);
            // The registered redirect must equal the one later sent for authorization, port
            // included. It can, because the listener is bound before the client is registered.
            EXPECT_EQ(fake.lastRegistration.value(u"redirect_uris"_s).toArray().first().toString(),
                      fake.lastAuthorization.value(u"redirect_uri"_s));
            EXPECT_EQ(fake.lastRegistration.value(u"token_endpoint_auth_method"_s).toString(), u"none"_s);
            EXPECT_EQ(fake.lastAuthorization.value(u"client_id"_s), u"registered-1"_s);
        } else {
            EXPECT_EQ(connection->clientID, fake.clientID);
        }
    }

    // No client ID and no registration: nothing is opened.
    Fixture f;
    // Discovery succeeds here, but there is neither an ID nor a place to register one, so
    // `connect` throws before it listens.
    EXPECT_EQ(outcome(f.coordinator->connect(kID, f.fake.resourceURL(), QString(), std::nullopt, {})),
              std::optional(MCPOAuth::Failure::discoveryFailed(MCPOAuth::kNoRegistration).message()));
    EXPECT_FALSE(f.opened);
}

TEST(MCPOAuthCoordinatorTest, SignsInAndRefreshesAtAnOutsideOpenIDConnectServer)
{
    // oauth2-mock-server publishes OpenID Connect discovery only; the fake plays the MCP server
    // that names it, behind a WWW-Authenticate pointer.
    testing::OAuthMockServer issuer;
    // Without a running issuer the steps below would fail for reasons that have nothing to do with
    // the coordinator.
    ASSERT_FALSE(issuer.issuer().isEmpty());
    OAuthFake fake;
    fake.resourceMetadataAt = OAuthFake::ResourceMetadataAt::pointer;
    // Replaces the fake's own answer: the resource stays on the fake, while the authorization
    // server it names is the outside one.
    fake.protectedResource = QJsonObject{{u"resource"_s, fake.url(u"/mcp"_s)},
                                         {u"authorization_servers"_s, QJsonArray{issuer.issuer().toString()}}};
    CurlBrowser browser;
    const auto keychain = std::make_shared<MemoryKeychain>();
    // Starts at the present time and then moves by hand, so the test can pass the expiry without
    // waiting for it.
    ManualClock clock{SystemClock::shared().now()};
    MCPOAuthCoordinator coordinator(MCPOAuthCoordinator::Options{
        .port = 0, .openBrowser = [&](const QUrl& url) { browser.open(url); }, .keychain = keychain, .clock = &clock});
    EXPECT_EQ(outcome(coordinator.connect(kID, fake.resourceURL(), u"quillmar-test"_s, std::nullopt, {u"openid"_s})),
              std::nullopt);
    const std::optional<MCPConnection> connection =
        MCPConnection::fromStoredForm(keychain->items.value(MCPConnectorList::connectionAccount(kID)));
    ASSERT_TRUE(connection);
    // The token endpoint has to come from the outside issuer's discovery document and not from the
    // fake.
    EXPECT_EQ(connection->tokenEndpoint, issuer.issuer().toString() + u"/token"_s);
    EXPECT_TRUE(connection->refreshToken);
    // An assertion, not an expectation, because the clock step below dereferences the expiry.
    ASSERT_TRUE(connection->expiresAt);

    // Once it has expired, the next use refreshes it there.
    clock.advanceSeconds(connection->expiresAt->secondsSince(clock.now()) + 1);
    const std::optional<QString> token = runWithin(MCPOAuthCoordinator::validAccessToken(kID, keychain, clock),
                                                   std::chrono::seconds(60));
    ASSERT_TRUE(token);
    const std::optional<MCPConnection> refreshed =
        MCPConnection::fromStoredForm(keychain->items.value(MCPConnectorList::connectionAccount(kID)));
    ASSERT_TRUE(refreshed && refreshed->expiresAt);
    EXPECT_EQ(refreshed->accessToken, *token);
    // More than the refresh window remains, so the next use would return this token without
    // another request.
    EXPECT_GT(refreshed->expiresAt->secondsSince(clock.now()), MCPOAuthCoordinator::kRefreshWindow);
    EXPECT_TRUE(waitUntil([&] { return issuer.grants().size() == 2; }));
    // Checks the order as well as the number: the sign-in's exchange comes first, then one
    // refresh.
    EXPECT_EQ(issuer.grants(), (QList<QByteArray>{"authorization_code", "refresh_token"}));
}

TEST(MCPOAuthCoordinatorTest, ABusyPortFailsAtOnceWithoutOpeningTheBrowser)
{
    // Holds a loopback port for the whole test; the coordinator is then told to use that same
    // port.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    Fixture f(taken.serverPort());
    // The port in the sentence is the configured one, as no listener was bound.
    EXPECT_EQ(outcome(f.connect()),
              std::optional(u"Port "_s + QString::number(taken.serverPort()) + u" is in use, so sign-in can't complete."_s));
    // The listener starts before the browser opens, so the user is not sent to a page whose
    // redirect could not be received.
    EXPECT_FALSE(f.opened);
    // `busy` is cleared on the throwing path too, so another attempt is possible.
    EXPECT_FALSE(f.coordinator->isBusy());
}

// Each row sends one redirect to a waiting sign-in and checks the page, the failure sentence and
// whether a connection was stored.
TEST(MCPOAuthCoordinatorTest, RedirectsEndTheWaitAsTheyShould)
{
    // The words the protocol failure puts before the server's own error text.
    const QString refused = u"Sign-in didn't complete. "_s;
    // The port argument has no part in this sentence, so 0 will do.
    const QString mismatch = MCPOAuthCoordinator::Failure(Case::stateMismatch, 0).message();
    const struct {
        QString name;
        // "STATE" becomes the sign-in's own state.
        QByteArray target;
        // The sentence the browser shows, then the one the sign-in fails with. No failure means
        // the sign-in succeeds and stores a connection.
        QString page;
        std::optional<QString> failure;
    } cases[] = {
        {u"denied"_s, "/mcp/callback?error=access_denied&state=STATE", MCPOAuthCoordinator::kRefusedPage,
         refused + u"access_denied"_s},
        {u"denied, described"_s, "/mcp/callback?error=access_denied&error_description=Not%20today",
         MCPOAuthCoordinator::kRefusedPage, refused + u"Not today"_s},
        {u"no code"_s, "/mcp/callback?state=STATE", MCPOAuthCoordinator::kNoCodePage,
         MCPOAuthCoordinator::Failure(Case::cancelled, 0).message()},
        {u"wrong state"_s, "/mcp/callback?state=other&code=x", MCPOAuthCoordinator::kMismatchPage, mismatch},
        {u"icon"_s, "/favicon.ico", MCPOAuthCoordinator::kMismatchPage, mismatch},
        {u"repeated state"_s, "/mcp/callback?state=STATE&state=other&code=CODE", MCPOAuthCoordinator::kConnectedPage,
         std::nullopt},
    };
    for (const auto& entry : cases) {
        Fixture f;
        QCoro::Task<void> task = f.waiting();
        // `f.state()` dereferences this URL below, so the row cannot go on without it.
        ASSERT_TRUE(f.opened) << entry.name.toStdString();
        // The code the fake's authorization endpoint would hand out.
        runWithin([&]() -> QCoro::Task<void> {
            http::HttpClientRequest request;
            request.url = *f.opened;
            // Not followed, because the redirect would reach the real listener and end the wait
            // before the row's own target is tried.
            request.redirects = http::Redirects::none;
            (void)co_await http::HttpClient::open(request);
        }());
        QByteArray target = entry.target;
        // With its own state S, the last row becomes "state=S&state=other&code=code-1" and
        // succeeds because the first "state" counts. S is made of hex digits and dashes, so
        // putting it in cannot create a "CODE" for the second replacement.
        target.replace("STATE", f.state().toUtf8()).replace("CODE", "code-1");
        const http::HttpReply reply = f.callback(target);
        // Refusals and mismatches are pages for a person to read, so they are sent with status 200
        // as well.
        EXPECT_EQ(reply.status, 200);
        EXPECT_TRUE(reply.body.endsWith(pageOf(entry.page))) << entry.name.toStdString();
        // The callback has already settled the wait; running the task lets `connect` resume,
        // exchange the code if there is one, and finish.
        EXPECT_EQ(outcome(std::move(task)), entry.failure) << entry.name.toStdString();
        EXPECT_EQ(f.stored().has_value(), !entry.failure) << entry.name.toStdString();
        // One after the end changes nothing.
        const QString late = target.contains("error=") ? MCPOAuthCoordinator::kRefusedPage : MCPOAuthCoordinator::kMismatchPage;
        // After the end no state is expected any more, so even the redirect that succeeded now
        // gets the mismatch page. An "error" is looked at before the state and still gives the
        // refusal page.
        EXPECT_TRUE(f.callback(target).body.endsWith(pageOf(late))) << entry.name.toStdString();
        EXPECT_EQ(f.stored().has_value(), !entry.failure) << entry.name.toStdString();
    }
}

TEST(MCPOAuthCoordinatorTest, OneSignInAtATimeThatTimesOutOrIsCancelled)
{
    Fixture f;
    const QString cancelled = MCPOAuthCoordinator::Failure(Case::cancelled, 0).message();
    QCoro::Task<void> first = f.waiting();
    // Uses `connect` directly, since `waiting` would look for a browser that is never opened. The
    // first sign-in must survive this rejection.
    EXPECT_EQ(outcome(f.connect()), std::optional(MCPOAuthCoordinator::Failure(Case::alreadyRunning, 0).message()));
    // One second short of the 300-second limit. Turning the event loop gives a time-out that came
    // too early the chance to show itself.
    f.clock.advanceSeconds(299);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.coordinator->isBusy());
    // 299 + 1 reaches the limit exactly, which is enough to end the wait.
    f.clock.advanceSeconds(1);
    EXPECT_EQ(outcome(std::move(first)), std::optional(cancelled));

    // A later sign-in gets its own full wait, and ends when its task is cancelled.
    async::CancellationSource source;
    QCoro::Task<void> second = f.waiting(source.token());
    // The clock has now moved 500 seconds in all, but only 200 of them belong to this wait. A
    // timer left over from the first sign-in would have ended it.
    f.clock.advanceSeconds(200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.coordinator->isBusy());
    // Cancelling posts its work, so the sign-in ends once `outcome` turns the event loop.
    source.cancel();
    EXPECT_EQ(outcome(std::move(second)), std::optional(cancelled));
    // Neither the time-out nor the cancellation may leave a record behind.
    EXPECT_FALSE(f.stored());
}

// Access tokens of stored connections, refreshed within the last minute.
struct TokenCase {
    QString name;
    // Seconds from the fixture's clock; a negative value has already passed, and none means the
    // record has no expiry.
    std::optional<double> expiresIn;
    bool withRefreshToken = true;
    // What the fake's refresh answers carry.
    bool rotate = true;
    // Seconds the new token lasts; none leaves the lifetime out of the answer.
    std::optional<double> lifetime = 3600;
    bool refused = false;
    // The token handed out: "stored", "fresh" or none.
    std::optional<QString> given = std::nullopt;
    // Refreshes the fake grants. A refused one is not counted, so the "refused" row keeps 0.
    int refreshes = 0;
};

TEST(MCPOAuthCoordinatorTest, ValidAccessTokensRefreshWithinAMinute)
{
    // The 61 s and 60 s rows mark the edge of the window: the stored token is returned only with
    // more than 60 seconds left.
    const TokenCase cases[] = {
        {.name = u"no expiry"_s, .expiresIn = std::nullopt, .given = u"stored"_s},
        {.name = u"61 s"_s, .expiresIn = 61, .given = u"stored"_s},
        {.name = u"60 s"_s, .expiresIn = 60, .given = u"fresh"_s, .refreshes = 1},
        {.name = u"passed"_s, .expiresIn = -600, .given = u"fresh"_s, .refreshes = 1},
        {.name = u"no new refresh token"_s, .expiresIn = 10, .rotate = false, .given = u"fresh"_s, .refreshes = 1},
        {.name = u"no new lifetime"_s, .expiresIn = 10, .lifetime = std::nullopt, .given = u"fresh"_s, .refreshes = 1},
        {.name = u"no refresh token"_s, .expiresIn = 10, .withRefreshToken = false},
        {.name = u"refused"_s, .expiresIn = 10, .refused = true},
    };
    for (const TokenCase& entry : cases) {
        Fixture f;
        // The fake must know the same refresh token as the record written below.
        f.fake.lastRefreshToken = u"refresh-0"_s;
        f.fake.rotateRefreshToken = entry.rotate;
        f.fake.lifetime = entry.lifetime;
        // Makes the token endpoint answer with an OAuth error whatever the request holds.
        if (entry.refused)
            f.fake.tokenReply = http::HttpReply::json(400, {{u"error"_s, u"invalid_grant"_s}});
        MCPConnection record{.connectorID = kID, .resourceURL = f.fake.url(u"/mcp"_s), .clientID = f.fake.clientID,
                             .clientSecret = std::nullopt, .authorizationEndpoint = f.fake.url(u"/authorize"_s),
                             .tokenEndpoint = f.fake.url(u"/token"_s), .resource = f.fake.url(u"/mcp"_s),
                             .accessToken = u"stored"_s, .refreshToken = std::nullopt, .expiresAt = std::nullopt};
        if (entry.withRefreshToken)
            record.refreshToken = u"refresh-0"_s;
        if (entry.expiresIn)
            record.expiresAt = f.clock.now().addingSeconds(*entry.expiresIn);
        // Kept as bytes, so the check further down can show that the stored item was left exactly
        // as it was.
        const QByteArray before = record.storedForm();
        f.keychain->items.insert(MCPConnectorList::connectionAccount(kID), before);

        tests::LogCapture log("com.quillmar.companion.mcp-oauth");
        const std::optional<QString> token =
            runWithin(MCPOAuthCoordinator::validAccessToken(kID, f.keychain, f.clock));
        const std::string name = entry.name.toStdString();
        // For rows given "stored" this shows that no refresh was granted, and for "fresh" rows
        // that one was enough.
        EXPECT_EQ(f.fake.refreshGrants, entry.refreshes) << name;
        if (entry.given == u"fresh"_s) {
            EXPECT_EQ(token, std::optional(f.fake.lastAccessToken)) << name;
            const std::optional<MCPConnection> stored = f.stored();
            ASSERT_TRUE(stored) << name;
            EXPECT_EQ(stored->accessToken, f.fake.lastAccessToken) << name;
            // A server may leave the refresh token out of its answer. The old one must then stay
            // in the record, or the next refresh would be impossible.
            EXPECT_EQ(stored->refreshToken, std::optional(entry.rotate ? f.fake.lastRefreshToken : u"refresh-0"_s))
                << name;
            // Without a lifetime in the answer the stored expiry goes too. Keeping the old one
            // would make each later call refresh again.
            EXPECT_EQ(stored->expiresAt.has_value(), entry.lifetime.has_value()) << name;
        } else {
            // Covers both the stored token and none, since `given` is none in the failing rows.
            EXPECT_EQ(token, entry.given) << name;
            EXPECT_EQ(f.keychain->items.value(MCPConnectorList::connectionAccount(kID)), before) << name;
            // An unchanged item could also have been rewritten with equal bytes; the counter rules
            // that out.
            EXPECT_EQ(f.keychain->writes, 0) << name;
        }
        if (!entry.withRefreshToken) {
            // The line names the connector and the reason, with no token in it.
            EXPECT_EQ(log.lines, QStringList{u"critical mcp token for docs expired with no refresh token"_s});
        }
        if (entry.refused) {
            // The server's error code appears in the log, but neither the refresh token nor the
            // stored access token does.
            EXPECT_EQ(log.lines,
                      QStringList{u"critical mcp refresh failed for docs: Sign-in didn't complete. invalid_grant"_s});
        }
    }
}

TEST(MCPOAuthCoordinatorTest, UnreadableConnectionsGiveNoToken)
{
    Fixture f;
    // Nothing has been stored yet: a missing connection is an ordinary none, not an error.
    EXPECT_EQ(runWithin(MCPOAuthCoordinator::validAccessToken(kID, f.keychain, f.clock)), std::nullopt);
    // The two raw literals join into one JSON object. A stored item that cannot be read as a
    // connection gives none, just as a missing one does.
    f.keychain->items.insert(
        MCPConnectorList::connectionAccount(kID),
        R"({"connectorID":"docs","resourceURL":"u","clientID":"c","authorizationEndpoint":"https://a/a",)"
        R"("tokenEndpoint":"https://a/t","resource":"r","accessToken":"t","expiresAt":"2030-01-01T00:00:00.5Z"})");
    EXPECT_EQ(runWithin(MCPOAuthCoordinator::validAccessToken(kID, f.keychain, f.clock)), std::nullopt);
}

// Runs on a keyring of the test's own, so the real `ConnectorKeychain` can be used in place of the
// memory one.
class MCPConnectionKeyringTest : public tests::PrivateKeyringTest {};

// Repeats the refresh with the real keychain class, to show that the replacing write and the read
// after it work together.
TEST_F(MCPConnectionKeyringTest, ARefreshedRecordIsStoredInTheKeyring)
{
    OAuthFake fake;
    fake.lastRefreshToken = u"refresh-0"_s;
    ManualClock clock;
    const auto keychain = std::make_shared<ConnectorKeychain>();
    const MCPConnection record{.connectorID = kID, .resourceURL = fake.url(u"/mcp"_s), .clientID = fake.clientID,
                               .clientSecret = std::nullopt, .authorizationEndpoint = fake.url(u"/authorize"_s),
                               .tokenEndpoint = fake.url(u"/token"_s), .resource = fake.url(u"/mcp"_s),
                               .accessToken = u"stored"_s, .refreshToken = u"refresh-0"_s,
                               .expiresAt = clock.now().addingSeconds(5)};
    // Must succeed first: without a stored record `validAccessToken` returns none and nothing
    // below would be tested. The record has 5 seconds left, well inside the 60-second window.
    ASSERT_TRUE(runWithin(keychain->write(MCPConnectorList::connectionAccount(kID), record.storedForm())));
    const std::optional<QString> token = runWithin(MCPOAuthCoordinator::validAccessToken(kID, keychain, clock));
    EXPECT_EQ(token, std::optional(fake.lastAccessToken));
    // Read back through the keychain and not from memory, so this is the record a later run would
    // find.
    const std::optional<MCPConnection> stored = runWithin(loadConnection(*keychain, kID));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, fake.lastAccessToken);
    EXPECT_EQ(stored->refreshToken, std::optional(fake.lastRefreshToken));
    // A second use within the new lifetime asks nothing.
    EXPECT_EQ(runWithin(MCPOAuthCoordinator::validAccessToken(kID, keychain, clock)), token);
    // Still 1 after two calls: the second one found the new expiry in the stored record and
    // returned the same token.
    EXPECT_EQ(fake.refreshGrants, 1);
}

} // namespace
} // namespace quillmar
