// The sandbox bridge client against the https fake of the bridge: the settings it accepts, the
// addresses, headers and bodies it sends, the replies it reads and the sentences of its errors.

#include "adapters/Cloud/CloudflareSandboxClient.h"

#include "CloudBridgeTesting.h"
#include "CloudflareBridgeFake.h"
#include "EventWait.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCore/Http/HttpClient.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

using namespace quillmar;
using namespace quillmar::cloud;
using namespace quillmar::cloud::testing;
using namespace std::chrono_literals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using namespace Qt::StringLiterals;

namespace {

// Given to both the fake and the clients; if the two differed, the fake would answer 401.
const QByteArray kBridgeKey = "bridge-test-key-41d2";

// Gives each test the certificates for a fake bridge and a client that points at it.
class CloudflareSandboxClientTest : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, so the helpers and tests may use m_trust
    // without a null check.
    void SetUp() override
    {
        m_trust = bridgeTrust();
        if (!m_trust)
            GTEST_SKIP() << "openssl could not make the test certificates";
    }

    [[nodiscard]] std::unique_ptr<CloudflareBridgeFake> fake(QByteArray subPath = {}) const
    {
        return std::make_unique<CloudflareBridgeFake>(m_trust->certificates.localhost,
                                                      m_trust->certificates.localhostKey, kBridgeKey,
                                                      std::move(subPath));
    }
    // Reads the bridge's address at once, which works because the fake already listens when its
    // constructor returns. Tests of time limits pass a ManualClock in place of the system's.
    [[nodiscard]] static CloudflareSandboxClient client(const CloudflareBridgeFake& bridge,
                                                        const Clock& clock = SystemClock::shared())
    {
        return CloudflareSandboxClient({bridge.url(), QString::fromUtf8(kBridgeKey)}, clock);
    }

    const BridgeTrust* m_trust = nullptr;
};

// The error a task threw, as the bridge client's own error.
template <typename T>
std::optional<CloudflareSandboxError> bridgeFailure(QCoro::Task<T> task)
{
    // Catches the bridge client's error alone. Any other exception leaves through here and fails
    // the test, and a task that ends normally gives an empty optional, which callers must check
    // before they use it.
    try {
        runWithin(std::move(task), 20s);
    } catch (const CloudflareSandboxError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(CloudflareSandboxConfig, LoadsOnlyAnHttpsBridgeWithAHostAndAKey)
{
    // An empty "loaded" means the pair must be refused; otherwise it is the address expected after
    // loading.
    struct Case {
        std::optional<QString> url;
        std::optional<QString> key;
        std::optional<QString> loaded;
    };
    // The accepted rows show that outer white space goes, the trailing slash stays and the scheme
    // may be in capitals. The refused ones are plain http, no host, no scheme, a space in the
    // host, and a blank or absent key or address.
    const QList<Case> cases{
        {u"  https://bridge.example/team/ \n"_s, u" key-1\t"_s, u"https://bridge.example/team/"_s},
        {u"HTTPS://bridge.example"_s, u"key-1"_s, u"https://bridge.example"_s},
        {u"http://bridge.example"_s, u"key-1"_s, std::nullopt},
        {u"https://"_s, u"key-1"_s, std::nullopt},
        {u"bridge.example/team"_s, u"key-1"_s, std::nullopt},
        {u"https://bridge example"_s, u"key-1"_s, std::nullopt},
        {u"https://bridge.example"_s, u"   "_s, std::nullopt},
        {u"https://bridge.example"_s, std::nullopt, std::nullopt},
        {std::nullopt, u"key-1"_s, std::nullopt},
        {u" \n"_s, u"key-1"_s, std::nullopt},
    };
    for (const Case& entry : cases) {
        const std::optional<CloudflareSandboxConfig> config = CloudflareSandboxConfig::fromSecrets(entry.url, entry.key);
        SCOPED_TRACE(entry.url.value_or(u"(none)"_s).toStdString());
        // Must be an ASSERT: the lines below read entry.loaded, which holds a value only if both
        // sides agree.
        ASSERT_EQ(config.has_value(), entry.loaded.has_value());
        if (config) {
            EXPECT_EQ(config->bridgeURL.toString(), *entry.loaded);
            EXPECT_EQ(config->apiKey, u"key-1"_s);
        }
    }

    // Through the vault's reader: the two named secrets, the key not read without an address.
    QStringList asked;
    const auto vault = [&asked](QHash<QString, QString> stored) {
        // A coroutine lambda keeps its captures in the closure and not in the coroutine's frame,
        // so the reader has to outlive the tasks it starts. The name is taken by value and lives
        // in the frame.
        return [&asked, stored](QString name) -> QCoro::Task<std::optional<QString>> {
            asked.append(name);
            const auto found = stored.constFind(name);
            co_return found == stored.constEnd() ? std::nullopt : std::optional<QString>(found.value());
        };
    };
    const auto loaded = runWithin(CloudflareSandboxConfig::load(vault(
        {{u"CLOUDFLARE_SANDBOX_BRIDGE_URL"_s, u"https://b.example/"_s}, {u"CLOUDFLARE_SANDBOX_API_KEY"_s, u"k"_s}})));
    EXPECT_EQ(loaded, (CloudflareSandboxConfig{QUrl(u"https://b.example/"_s), u"k"_s}));
    // Forgets the names read by the first load, so the last check sees those of the empty vault
    // alone: the address was asked for and the key was not.
    asked.clear();
    EXPECT_EQ(runWithin(CloudflareSandboxConfig::load(vault({}))), std::nullopt);
    EXPECT_EQ(asked, QStringList{u"CLOUDFLARE_SANDBOX_BRIDGE_URL"_s});
}

TEST_F(CloudflareSandboxClientTest, ABridgeAtASubPathKeepsItAndEveryRequestCarriesTheKey)
{
    auto bridge = fake("/team/bridge");
    // The added slash and spaces test the joining of paths: the requests below must start with
    // "/team/bridge/" and a single slash, not two.
    const std::optional<CloudflareSandboxConfig> config = CloudflareSandboxConfig::fromSecrets(
        u"  "_s + bridge->url().toString() + u"/ "_s, QString::fromUtf8(kBridgeKey));
    ASSERT_TRUE(config);
    const CloudflareSandboxClient sandboxes(*config);

    EXPECT_TRUE(runWithin(sandboxes.health()));
    EXPECT_EQ(runWithin(sandboxes.createSandbox()), u"sb-1"_s);
    runWithin(sandboxes.writeFile(u"sb-1"_s, u"inbox/a.txt"_s, "alpha"));
    EXPECT_EQ(runWithin(sandboxes.readFile(u"sb-1"_s, u"inbox/a.txt"_s)), QByteArray("alpha"));
    runWithin(sandboxes.destroySandbox(u"sb-1"_s));

    // Compares the whole list, so an extra, missing or reordered request fails as well. Later
    // lines use this order: index 1 is the creation, index 2 the upload.
    EXPECT_EQ(bridge->lines(), (QStringList{u"GET /team/bridge/health"_s, u"POST /team/bridge/v1/sandbox"_s,
                                            u"PUT /team/bridge/v1/sandbox/sb-1/file/workspace/inbox/a.txt"_s,
                                            u"GET /team/bridge/v1/sandbox/sb-1/file/workspace/inbox/a.txt"_s,
                                            u"DELETE /team/bridge/v1/sandbox/sb-1"_s}));
    for (const BridgeRequest& request : bridge->requests())
        EXPECT_EQ(request.header("Authorization"), "Bearer " + kBridgeKey) << request.line().toStdString();
    // A copy, because requests() returns a temporary list that is gone after this statement.
    const BridgeRequest create = bridge->requests().at(1);
    EXPECT_EQ(create.body, QByteArray("{}"));
    EXPECT_EQ(create.header("Content-Type"), QByteArray("application/json"));
    EXPECT_EQ(bridge->requests().at(2).header("Content-Type"), QByteArray("application/octet-stream"));
    EXPECT_EQ(bridge->deletedSandboxes(), QStringList{u"sb-1"_s});
}

TEST_F(CloudflareSandboxClientTest, TheKeyNeverGoesToABridgeThatIsNotHttps)
{
    auto bridge = fake();
    // Host and port stay those of the running fake, so the scheme is the one thing wrong. Building
    // the configuration by hand passes by fromSecrets, which shows that the client checks the
    // scheme itself.
    QUrl plain = bridge->url();
    plain.setScheme(u"http"_s);
    const CloudflareSandboxClient sandboxes({plain, QString::fromUtf8(kBridgeKey)});
    const std::optional<CloudflareSandboxError> error = bridgeFailure(sandboxes.createSandbox());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->detail(), u"bad url"_s);
    // The same refusal shows in three ways: creating throws it, health turns it into false, and
    // destroying ends normally.
    EXPECT_FALSE(runWithin(sandboxes.health()));
    runWithin(sandboxes.destroySandbox(u"sb-1"_s));
    EXPECT_TRUE(bridge->requests().isEmpty());
}

TEST_F(CloudflareSandboxClientTest, HealthIsTrueForAny2xxOnly)
{
    auto bridge = fake();
    bridge->setHealthStatus(204);
    EXPECT_TRUE(runWithin(client(*bridge).health()));
    bridge->setHealthStatus(401);
    EXPECT_FALSE(runWithin(client(*bridge).health()));

    // A port nobody listens on.
    QTcpServer closed;
    // Listening for a moment yields a port that was free. Its number is read before close(), since
    // serverPort() is 0 afterwards.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl unreachable(u"https://localhost:%1"_s.arg(closed.serverPort()));
    closed.close();
    EXPECT_FALSE(runWithin(CloudflareSandboxClient({unreachable, u"k"_s}).health()));

    // A bridge that never answers is given up on after 10 s.
    ManualClock clock;
    // From here the fake records requests but sends nothing back, so the probe can end only
    // through the client's own limit.
    bridge->setIntercept([](const BridgeRequest&) { return BridgeReply::silence(); });
    bool done = false;
    bool healthy = true;
    // The lambda captures nothing and gets all it needs as parameters. The closure is gone after
    // this statement while the coroutine still waits, and parameters live in the coroutine's
    // frame.
    auto probe = [](CloudflareSandboxClient sandboxes, bool* done, bool* healthy) -> QCoro::Task<> {
        *healthy = co_await sandboxes.health();
        *done = true;
    }(client(*bridge, clock), &done, &healthy);
    // Three requests: the two probes above and this one; the probe of the closed port never
    // reached this fake. Waiting for it makes sure the request is under way before the clock
    // moves.
    ASSERT_TRUE(waitUntil([&] { return bridge->requests().size() == 3; }));
    // 9 s is still inside the limit of 10 s, and the 2 s added below make 11. The short real wait
    // between them gives a limit set too low the time to show.
    clock.advance(9s);
    EXPECT_FALSE(waitUntil([&] { return done; }, 200));
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(healthy);
}

TEST_F(CloudflareSandboxClientTest, RefusalsAndUnreadableRepliesBecomeTheirSentences)
{
    auto bridge = fake();
    struct Case {
        BridgeReply reply;
        CloudflareSandboxErrorCode code;
        QString sentence;
    };
    // Longer than an error sentence may quote; the row that uses it expects 200 characters.
    const QString thousand = QString(1000, u'x');
    // An empty, absent or non-text id and a body that is not JSON all read as "no sandbox id",
    // with 201 taken as success just like 200. For refusals the body is trimmed before it is cut:
    // cutting first would spend 3 of the 200 characters on the leading white space and leave 197.
    // An empty body drops the colon, and the escape character goes while the "[2J" after it stays.
    const QList<Case> cases{
        {{200, R"({"id":""})"}, CloudflareSandboxErrorCode::badResponse,
         u"The cloud runtime's reply couldn't be read (no sandbox id)."_s},
        {{200, R"({"name":"sb"})"}, CloudflareSandboxErrorCode::badResponse,
         u"The cloud runtime's reply couldn't be read (no sandbox id)."_s},
        {{200, R"({"id":7})"}, CloudflareSandboxErrorCode::badResponse,
         u"The cloud runtime's reply couldn't be read (no sandbox id)."_s},
        {{201, "not json"}, CloudflareSandboxErrorCode::badResponse,
         u"The cloud runtime's reply couldn't be read (no sandbox id)."_s},
        {{401, "denied\n", "text/plain"}, CloudflareSandboxErrorCode::http, u"The cloud runtime replied 401: denied"_s},
        {{500, {}, "text/plain"}, CloudflareSandboxErrorCode::http, u"The cloud runtime replied 500."_s},
        {{503, "  \n" + thousand.toUtf8(), "text/plain"}, CloudflareSandboxErrorCode::http,
         u"The cloud runtime replied 503: "_s + QString(200, u'x')},
        {{502, "bad\x1b[2Jgate\n", "text/plain"}, CloudflareSandboxErrorCode::http,
         u"The cloud runtime replied 502: bad[2Jgate"_s},
    };
    for (const Case& entry : cases) {
        // Holding the row by reference is enough, since the request ends within this pass and the
        // next pass sets a new intercept.
        bridge->setIntercept([&entry](const BridgeRequest&) { return entry.reply; });
        const std::optional<CloudflareSandboxError> error = bridgeFailure(client(*bridge).createSandbox());
        ASSERT_TRUE(error) << entry.sentence.toStdString();
        EXPECT_EQ(error->code(), entry.code);
        EXPECT_EQ(error->message(), entry.sentence);
        if (entry.code == CloudflareSandboxErrorCode::http) {
            EXPECT_EQ(error->status(), entry.reply.status);
        }
    }
    EXPECT_TRUE(bridge->deletedSandboxes().isEmpty());

    // Deleting answers normally whatever the bridge says, here that no such sandbox exists.
    bridge->setIntercept({});
    // With the intercept cleared the routes answer again, here with a 404. An error thrown by the
    // task would come out of runWithin and fail the test.
    runWithin(client(*bridge).destroySandbox(u"sb-404"_s));
    // Shows that the request was really sent and its refusal passed over, not that the call was
    // skipped.
    EXPECT_TRUE(bridge->lines().endsWith(u"DELETE /v1/sandbox/sb-404"_s));

    // A missing file is a refusal, not empty data; an empty file is empty data.
    const QString id = runWithin(client(*bridge).createSandbox());
    const std::optional<CloudflareSandboxError> missing = bridgeFailure(client(*bridge).readFile(id, u"outbox/none"_s));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status(), 404);
    runWithin(client(*bridge).writeFile(id, u"outbox/empty"_s, {}));
    EXPECT_EQ(runWithin(client(*bridge).readFile(id, u"outbox/empty"_s)), QByteArray());
}

TEST_F(CloudflareSandboxClientTest, UnsafeWorkspacePathsAreNeverSent)
{
    auto bridge = fake();
    const CloudflareSandboxClient sandboxes = client(*bridge);
    const QString id = runWithin(sandboxes.createSandbox());
    // Covers a parent step, an absolute path, a "." segment, an empty path and a blank one. "a..b"
    // is refused too, although its two dots stand inside a name.
    for (const QString& path : {u"../x"_s, u"/etc/passwd"_s, u"a/./b"_s, u"a..b"_s, QString(), u" "_s}) {
        const std::optional<CloudflareSandboxError> write = bridgeFailure(sandboxes.writeFile(id, path, "x"));
        ASSERT_TRUE(write) << path.toStdString();
        // The path is quoted as given and not trimmed, so for " " the detail ends in two spaces.
        EXPECT_EQ(write->detail(), u"unsafe path "_s + path);
        EXPECT_EQ(write->message(), u"The cloud runtime's reply couldn't be read (unsafe path "_s + path + u")."_s);
        const std::optional<CloudflareSandboxError> read = bridgeFailure(sandboxes.readFile(id, path));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->detail(), u"unsafe path "_s + path);
    }
    // The one request is the creation above; none of the refused reads and writes reached the
    // bridge.
    EXPECT_EQ(bridge->requests().size(), 1);

    // These are accepted but tidied: the doubled slash becomes one and outer spaces go, while an
    // inner space is sent as %20. A leading dot alone is no reason to refuse.
    for (const QString& path : {u"a//b"_s, u"my file.txt"_s, u"  padded.txt "_s, u".hidden"_s})
        runWithin(sandboxes.writeFile(id, path, "x"));
    QStringList targets;
    // Skips the creation. The targets are compared as sent, still percent-encoded, unlike the
    // decoded names in the fake's file store.
    for (const BridgeRequest& request : bridge->requests().mid(1))
        targets.append(QString::fromUtf8(request.target));
    EXPECT_EQ(targets, (QStringList{u"/v1/sandbox/sb-1/file/workspace/a/b"_s,
                                    u"/v1/sandbox/sb-1/file/workspace/my%20file.txt"_s,
                                    u"/v1/sandbox/sb-1/file/workspace/padded.txt"_s,
                                    u"/v1/sandbox/sb-1/file/workspace/.hidden"_s}));
}

TEST_F(CloudflareSandboxClientTest, ExecSendsTheVectorAndItsLimitAndReadsTheWholeStream)
{
    auto bridge = fake();
    // Carriage returns, a comment, "data:" without its space, output that is not UTF-8 and no
    // blank line after the last event.
    bridge->setCommand([](CloudflareBridgeFake::Files&, const QStringList&) {
        // The stdout data is the bytes h, 0xFF, i and a newline in base64. The exit code comes as
        // the text "+3" where exitData would write a bare number, and must still be read as 3.
        return QByteArray(": keep-alive\r\nevent: stdout\r\ndata:" + QByteArray("h\xffi\n").toBase64()
                          + "\r\n\r\nevent: stderr\r\ndata: " + QByteArray("warn").toBase64()
                          + "\r\n\r\nevent: exit\r\ndata: {\"exit_code\": \"+3\"}");
    });
    const CloudflareSandboxClient sandboxes = client(*bridge);
    const QString id = runWithin(sandboxes.createSandbox());
    const sandboxrules::SandboxExec::Outcome outcome =
        runWithin(sandboxes.exec(id, {u"sh"_s, u"-c"_s, u"echo hi"_s}, 600.9));
    // 0xFF can't occur in UTF-8, so it becomes one replacement character and the text around it is
    // kept.
    EXPECT_EQ(outcome.stdout, u"h\uFFFDi\n"_s);
    EXPECT_EQ(outcome.stderr, u"warn"_s);
    EXPECT_EQ(outcome.exitCode, 3);
    EXPECT_EQ(outcome.failure, std::nullopt);

    const BridgeRequest request = bridge->requests().last();
    EXPECT_EQ(request.line(), u"POST /v1/sandbox/sb-1/exec"_s);
    EXPECT_EQ(request.header("Accept"), QByteArray("text/event-stream"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // Comparing all keys also fails if the body gains a field. QJsonObject returns them sorted, so
    // the order here is not the order of sending.
    EXPECT_EQ(body.keys(), (QStringList{u"argv"_s, u"timeout_ms"_s}));
    EXPECT_EQ(body.value(u"argv").toVariant().toStringList(), (QStringList{u"sh"_s, u"-c"_s, u"echo hi"_s}));
    // The limit is given in seconds and sent in milliseconds: 600.9 becomes 600900, so the
    // fraction must not be cut off first.
    EXPECT_EQ(body.value(u"timeout_ms").toInteger(), 600900);
}

TEST_F(CloudflareSandboxClientTest, ExecAllowsItsLimitAndThirtySecondsMore)
{
    auto bridge = fake();
    ManualClock clock;
    const CloudflareSandboxClient sandboxes = client(*bridge, clock);
    const QString id = runWithin(sandboxes.createSandbox());
    // Set only after the sandbox exists, because a silent bridge would leave the creation waiting
    // as well.
    bridge->setIntercept([](const BridgeRequest&) { return BridgeReply::silence(); });
    std::optional<http::HttpClientErrorCode> failure;
    bool done = false;
    // Everything comes in as parameters for the same reason as in the health probe: the coroutine
    // outlives the lambda.
    auto running = [](CloudflareSandboxClient sandboxes, QString id, bool* done,
                      std::optional<http::HttpClientErrorCode>* failure) -> QCoro::Task<> {
        const QStringList argv{u"true"_s};
        // A timeout arrives as the HTTP client's error, not as a CloudflareSandboxError. Any other
        // exception would leave "done" false, and the last wait would fail.
        try {
            const auto outcome = co_await sandboxes.exec(id, argv, 600);
            Q_UNUSED(outcome);
        } catch (const http::HttpClientError& error) {
            *failure = error.code();
        }
        *done = true;
    }(sandboxes, id, &done, &failure);
    ASSERT_TRUE(waitUntil([&] { return bridge->requests().size() == 2; }));
    EXPECT_EQ(QJsonDocument::fromJson(bridge->requests().last().body).object().value(u"timeout_ms").toInteger(), 600000);
    // The limit of 600 s and 30 s more make 630: at 629 s the call must still wait, and at 631 s
    // it must have ended.
    clock.advance(629s);
    EXPECT_FALSE(waitUntil([&] { return done; }, 200));
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(failure, http::HttpClientErrorCode::timedOut);
}

TEST_F(CloudflareSandboxClientTest, AStreamPastItsCapIsRefused)
{
    auto bridge = fake();
    bridge->setCommand([](CloudflareBridgeFake::Files&, const QStringList&) {
        // One byte past the cap. A line that starts with a colon is a comment in an event stream,
        // so there is no event to read and size is the only ground for the refusal.
        return QByteArray(CloudflareSandboxClient::kMaxStreamBytes + 1, ':');
    });
    const CloudflareSandboxClient sandboxes = client(*bridge);
    const QString id = runWithin(sandboxes.createSandbox());
    try {
        runWithin(sandboxes.exec(id, {u"yes"_s}, 10), 30s);
        // Reached only if exec returns; without it a stream read in full would let the test pass.
        ADD_FAILURE() << "an oversized stream was read";
    } catch (const http::HttpClientError& error) {
        EXPECT_EQ(error.code(), http::HttpClientErrorCode::tooLarge);
    }
}

} // namespace
