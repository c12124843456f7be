// The capture server as the browser extension reaches it: the real server on 127.0.0.1 with
// curl as the client (raw bytes where curl will not send them), its token in a keyring of the
// test's own, real listeners holding candidate ports, and the real app-group suite of the
// test's private home.

#include "QuillmarCompanion/Runtime/Capture/CaptureIngressServer.h"

#include "QuillmarCore/Capture/CaptureIngress.h"
#include "QuillmarCore/Http/HttpMessage.h"
#include "QuillmarCore/Keychain/Keychain.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "LogCapture.h"
#include "LoopbackCurl.h"
#include "LoopbackIngress.h"
#include "LoopbackPort.h"
#include "PrivateKeyring.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <memory>

namespace quillmar::runtime::tests {
namespace {
namespace QUILLMAR_UNITY_ID {

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using quillmar::tests::LogCapture;
using quillmar::tests::freeLoopbackPorts;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;
using Server = CaptureIngressServer;

// Every LogCapture in these tests listens to this one category, so the line counts they check take
// in what the ingress logs and nothing from other parts of the program.
constexpr const char* kIngressCategory = "com.quillmar.companion.capture-ingress";
// The dereference needs the literal to parse as a UUID. The same text stands inside kFiled, so the
// two have to be changed together.
const WorkSessionID kFiledSession = *WorkSessionID::fromString(u"5A0C2A3B-4D5E-4F60-8172-93A4B5C6D7E8");

using CaptureCall = quillmar::tests::CurlCall;
using CaptureAnswer = quillmar::tests::CurlAnswer;

// Answers are compared by status and whole body, so a changed word in an error text fails the
// test. The text goes into the JSON unescaped and must therefore hold no quote or backslash.
CaptureAnswer refusedWith(int status, const char* error)
{
    return CaptureAnswer{status, QByteArray(R"({"error":")") + error + "\"}"};
}

// The body is compact JSON with its keys in alphabetical order, "ok" before "sessionID". The
// session is the one the fixture's file() hands back, which shows that the callback's result
// reaches the client.
const CaptureAnswer kFiled{200, R"({"ok":true,"sessionID":"5A0C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"})"};

QByteArray captureBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A capture of exactly `size` bytes, padded inside its title.
QByteArray captureOfSize(qsizetype size)
{
    // Head and tail take 10 and 2 bytes, so the title gets size - 12 characters. The 4 MiB row of
    // the route table relies on this when it expects a title of kMaxCaptureBytes - 12. Sizes under
    // 12 cannot be met.
    const QByteArray head = R"({"title":")";
    const QByteArray tail = R"("})";
    return head + QByteArray(size - head.size() - tail.size(), 'x') + tail;
}

// The app-group suite as another program of the group reads it.
std::unique_ptr<QSettings> sharedSuite()
{
    // Each call opens a settings object of its own, which the caller owns. A test that writes
    // through one calls sync() so that the value is in the file before the server or the next
    // reader looks.
    return std::make_unique<QSettings>(UserDefaults::appGroupFilePath(), QSettings::IniFormat);
}

void clearSharedSuite()
{
    auto suite = sharedSuite();
    suite->clear();
    suite->sync();
}

// Runs a server whose two callbacks lead back into the fixture: file() records captures in
// m_filed, listCases() reads m_cases. A test steers the server's answers by changing
// m_sessionsOpen and m_cases while it runs. The callbacks hold a plain pointer to the test, so no
// server made here may outlive it.
class CaptureIngressTest : public quillmar::tests::LoopbackIngressTest<Server> {
protected:
    CaptureIngressTest() : LoopbackIngressTest(u"com.quillmar.tests.capture-ingress."_s) {}

    void SetUp() override
    {
        LoopbackIngressTest::SetUp();
        // A port, token or case list published by an earlier test would otherwise still be in the
        // suite and satisfy, or spoil, the checks on what this server publishes.
        clearSharedSuite();
    }

    // Each call gives a new server over the same defaults, keychain service, candidate ports and
    // clock. A second server therefore meets what the first one stored, which the tests of the
    // reused token and of the stored port build on.
    std::unique_ptr<Server> makeServer() override
    {
        Server::Options options;
        options.candidatePorts = m_candidates;
        options.keychainService = m_service;
        // The lambda only forwards to a static coroutine and passes the test as an argument.
        // Arguments are copied into the coroutine's frame, whereas the captures of a coroutine
        // lambda die with the lambda object, possibly while the coroutine is still suspended.
        return std::make_unique<Server>([this](BrowserCapture capture) { return file(this, std::move(capture)); },
                                        [this] { return listCases(this); }, *m_defaults, m_clock, std::move(options));
    }

    CaptureAnswer send(quint16 port, const CaptureCall& call) { return quillmar::tests::curlOnce(port, call); }
    CaptureAnswer send(const CaptureCall& call) { return send(m_port, call); }

    // Time stands still unless a test advances it, so the filing rate depends on the steps a test
    // takes and not on how fast curl runs.
    ManualClock m_clock{Date::fromUnixSeconds(1'800'000'000)};
    QList<BrowserCapture> m_filed;
    // Whether the sessions are there: none answers nothing.
    bool m_sessionsOpen = true;
    // Read anew for each request of the list, so a test can replace it while the server is
    // listening.
    QList<CaptureCase> m_cases;

private:
    static QCoro::Task<std::optional<CaptureIngestResult>> file(CaptureIngressTest* test, BrowserCapture capture)
    {
        // Suspends for real, so the server has to keep the connection and answer after a turn of
        // the event loop. A callback that finished at once would not exercise that path.
        co_await QCoro::sleepFor(1ms);
        // Looked at after the suspension. An empty result is what the server turns into 503
        // "sessions unavailable".
        if (!test->m_sessionsOpen)
            co_return std::nullopt;
        // Recorded before the result is returned, so once curl has its 200 the capture is already
        // in m_filed and the test needs no further wait.
        test->m_filed.append(std::move(capture));
        co_return CaptureIngestResult{kFiledSession, std::nullopt};
    }

    static QList<CaptureCase> listCases(CaptureIngressTest* test) { return test->m_cases; }
};

// One server answers all rows in turn. Each row checks the exact answer and, through m_filed,
// whether the request got as far as the callback, so a refusal that still filed something would
// fail too.
TEST_F(CaptureIngressTest, RequestsAreAnsweredByTheRoutesRules)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const QByteArray token = bearer();
    const QByteArray titled = captureBody({{u"title"_s, u"Page"_s}});
    // Keeps the token's length and changes its last character alone: a token ending in "A" gets
    // "B", one with another ending gets "A". The row thus fails if the comparison stops early or
    // looks at the length only.
    const QByteArray offByOne = "Bearer " + m_token.toUtf8().chopped(1) + (m_token.endsWith(u'A') ? "B" : "A");
    const struct {
        const char* name;
        CaptureCall call;
        CaptureAnswer answer;
        // The title of the capture filed, when one is.
        std::optional<QString> filed;
    } cases[] = {
        {"a titled capture", {"POST", "/capture", token, titled}, kFiled, u"Page"_s},
        {"query string", {"POST", "/capture?from=toolbar", token, titled}, kFiled, u"Page"_s},
        {"trailing slash", {"POST", "/capture/", token, titled}, refusedWith(404, "no such route"), {}},
        {"other case", {"POST", "/Capture", token, titled}, refusedWith(404, "no such route"), {}},
        {"another path", {"POST", "/elsewhere", token, titled}, refusedWith(404, "no such route"), {}},
        {"GET with the token", {"GET", "/capture", token, {}}, refusedWith(405, "POST only"), {}},
        {"GET of the cases", {"GET", "/cases", token, {}}, refusedWith(405, "POST only"), {}},
        // HTTP methods are case-sensitive: the listener's parser takes "post" for no method.
        {"lower-case post", {"post", "/capture", token, titled},
         CaptureAnswer{400, R"({"error":"malformed request","ok":false})"}, {}},
        {"BEARER with blanks", {"POST", "/capture", "BEARER  \t " + m_token.toUtf8() + " \t", titled}, kFiled, u"Page"_s},
        {"lower-case bearer", {"POST", "/capture", "bearer " + m_token.toUtf8(), titled}, kFiled, u"Page"_s},
        {"Basic", {"POST", "/capture", "Basic " + m_token.toUtf8(), titled}, refusedWith(401, "bad token"), {}},
        {"the token alone", {"POST", "/capture", m_token.toUtf8(), titled}, refusedWith(401, "bad token"), {}},
        {"one character off", {"POST", "/capture", offByOne, titled}, refusedWith(401, "bad token"), {}},
        // The token comes first: without it nothing tells which routes or methods exist.
        {"GET without a token", {"GET", "/capture", {}, {}}, refusedWith(401, "bad token"), {}},
        {"elsewhere without a token", {"POST", "/elsewhere", {}, titled}, refusedWith(401, "bad token"), {}},
        {"exactly 4 MiB", {"POST", "/capture", token, captureOfSize(CaptureIngress::kMaxCaptureBytes)}, kFiled,
         QString(CaptureIngress::kMaxCaptureBytes - 12, u'x')},
        {"one byte more", {"POST", "/capture", token, captureOfSize(CaptureIngress::kMaxCaptureBytes + 1)},
         refusedWith(413, "capture too large"), {}},
        {"{}", {"POST", "/capture", token, "{}"}, refusedWith(400, "a capture needs a title or a url"), {}},
        {"a title of blanks", {"POST", "/capture", token, R"({"title":"   "})"},
         refusedWith(400, "a capture needs a title or a url"), {}},
        {"not JSON", {"POST", "/capture", token, "title=Page"}, refusedWith(400, "a capture needs a title or a url"), {}},
        {"an array", {"POST", "/capture", token, R"([{"title":"Page"}])"},
         refusedWith(400, "a capture needs a title or a url"), {}},
        {"a number as url", {"POST", "/capture", token, R"({"title":"Page","url":5})"},
         refusedWith(400, "a capture needs a title or a url"), {}},
        {"no body", {"POST", "/capture", token, {}}, refusedWith(400, "a capture needs a title or a url"), {}},
        {"a blank title and a url", {"POST", "/capture", token, R"({"title":"  ","url":"https://example.org/a"})"},
         kFiled, u"  "_s},
        // One reading of the body only: what another parser could read otherwise is no capture.
        {"a key twice", {"POST", "/capture", token, R"({"title":"Page","title":"Other"})"},
         refusedWith(400, "a capture needs a title or a url"), {}},
        {"a key twice once escaped", {"POST", "/capture", token, R"({"title":"Page","t\u0069tle":"Other"})"},
         refusedWith(400, "a capture needs a title or a url"), {}},
        {"a lone surrogate", {"POST", "/capture", token, R"({"title":"Pa\ud800ge"})"},
         refusedWith(400, "a capture needs a title or a url"), {}},
    };
    for (const auto& example : cases) {
        SCOPED_TRACE(example.name);
        // Emptied for each row, so the size checked below counts this row's capture and not those
        // of the rows before.
        m_filed.clear();
        // Past the filing rate's burst, a second apart.
        m_clock.advanceSeconds(1);
        EXPECT_EQ(send(example.call), example.answer);
        // A row without a title expects no filing at all, whatever the status of its refusal.
        if (!example.filed) {
            EXPECT_TRUE(m_filed.isEmpty());
            continue;
        }
        // Has to stop the test when it fails, because the next line reads the first element.
        ASSERT_EQ(m_filed.size(), 1);
        // The title arrives as sent, without trimming: the row with a blank title and a url
        // expects its two spaces back, although blanks do not count as a title when there is no
        // url.
        EXPECT_EQ(m_filed[0].title, *example.filed);
    }
}

TEST_F(CaptureIngressTest, CapturesPastTheFilingRateAreRefusedAndFileNothing)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const QByteArray titled = captureBody({{u"title"_s, u"Page"_s}});
    // The clock does not move in this loop, so these five are the whole burst and nothing is
    // refilled between them.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(send({"POST", "/capture", bearer(), titled}), kFiled) << i;
    const CaptureAnswer refused{429, R"({"error":"too many captures; try again shortly"})"};
    // Refused twice on purpose. If refusals were charged as well, the single second granted below
    // would not be enough for the next capture to go through.
    EXPECT_EQ(send({"POST", "/capture", bearer(), titled}), refused);
    EXPECT_EQ(send({"POST", "/capture", bearer(), titled}), refused);
    EXPECT_EQ(m_filed.size(), 5);
    // The case list is no capture, and a second gives room for one more.
    EXPECT_EQ(send({"POST", "/cases", bearer(), {}}), (CaptureAnswer{200, R"({"cases":[],"ok":true})"}));
    // One second refills exactly one capture: the next request is filed and the one after it
    // refused, which brings the total from 5 to 6.
    m_clock.advanceSeconds(1);
    EXPECT_EQ(send({"POST", "/capture", bearer(), titled}), kFiled);
    EXPECT_EQ(send({"POST", "/capture", bearer(), titled}), refused);
    EXPECT_EQ(m_filed.size(), 6);
}

TEST_F(CaptureIngressTest, TheCasesTheSessionsAndTheHeadersOfEveryReply)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    EXPECT_EQ(send({"POST", "/cases", bearer(), {}}), (CaptureAnswer{200, R"({"cases":[],"ok":true})"}));
    // The second name has letters outside ASCII and a quote. In the reply the letters stay plain
    // UTF-8 and only the quote is escaped.
    m_cases = {{u"5A0C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"_s, u"Quarterly report"_s}, {u"11111111-2222-4333-8444-555555555555"_s, u"Ünïcode \"case\""_s}};
    EXPECT_EQ(send({"POST", "/cases?x=1", bearer(), {}}),
              (CaptureAnswer{200, R"({"cases":[{"id":"5A0C2A3B-4D5E-4F60-8172-93A4B5C6D7E8","name":"Quarterly report"},)"
                                  R"({"id":"11111111-2222-4333-8444-555555555555","name":"Ünïcode \"case\""}],"ok":true})"}));

    // Without the sessions nothing is filed, and the server goes on listening.
    m_sessionsOpen = false;
    // Four capture requests are sent in this test with the clock standing still, the two here and
    // two raw ones below. That stays within the burst of five; two more would begin to draw 429.
    EXPECT_EQ(send({"POST", "/capture", bearer(), captureBody({{u"url"_s, u"https://example.org"_s}})}),
              refusedWith(503, "sessions unavailable"));
    EXPECT_TRUE(m_server->isListening());
    m_sessionsOpen = true;
    // The same request succeeds as soon as the sessions are back, without a restart of the server.
    EXPECT_EQ(send({"POST", "/capture", bearer(), captureBody({{u"url"_s, u"https://example.org"_s}})}), kFiled);

    // Every reply, the listener's own refusals included, names its type and forbids sniffing.
    const struct {
        // The first row's Content-Length of 16 counts 15 bytes of JSON and the newline after it.
        // The second row announces one byte more than allowed and sends no body, so its 413 has to
        // come from the header alone.
        QByteArray request;
        QByteArray statusLine;
    } raws[] = {
        {"POST /capture HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + m_token.toUtf8()
             + "\r\nContent-Length: 16\r\n\r\n{\"title\":\"raw\"}\n",
         "HTTP/1.1 200 OK\r\n"},
        {"POST /capture HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + m_token.toUtf8() + "\r\nContent-Length: "
             + QByteArray::number(CaptureIngress::kMaxCaptureBytes + 1) + "\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large\r\n"},
        {"GET /cases HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 401 Unauthorized\r\n"},
        {"NONSENSE\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
    };
    for (const auto& raw : raws) {
        const auto exchange = quillmar::testing::exchangeRaw(m_port, raw.request);
        EXPECT_TRUE(exchange.received.startsWith(raw.statusLine)) << exchange.received.left(200).toStdString();
        // The line ends on both sides of the text make it match a complete header line, not a part
        // of some longer value.
        EXPECT_TRUE(exchange.received.contains("\r\nContent-Type: application/json\r\n")) << raw.statusLine.toStdString();
        EXPECT_TRUE(exchange.received.contains("\r\nX-Content-Type-Options: nosniff\r\n")) << raw.statusLine.toStdString();
    }
}

TEST_F(CaptureIngressTest, WithoutTheTokenNoBodyIsReadAndTheTokenIsNeverLoggedOrPublished)
{
    // Has to exist before the server starts, or the "listening on" line checked further down would
    // be missed.
    LogCapture log(kIngressCategory);
    ASSERT_NO_FATAL_FAILURE(startServer());
    // A head that announces a body is answered without the body ever being sent.
    quillmar::testing::RawHttpClient raw(m_port);
    raw.write("POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 900\r\n\r\n");
    // The 900 announced bytes never come, so a server that waited for them would keep the
    // connection open and this wait would fail.
    EXPECT_TRUE(raw.waitClosed(5000));
    EXPECT_EQ(raw.status(), 401);
    EXPECT_EQ(raw.body(), R"({"error":"bad token"})");

    // A connection that closes in the middle of its body files nothing.
    quillmar::testing::RawHttpClient cut(m_port);
    // Announces 200 bytes and sends 13, with a valid token, so the request gets past the token
    // check and breaks off in its body.
    cut.write("POST /capture HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + m_token.toUtf8()
              + "\r\nContent-Length: 200\r\n\r\n{\"title\":\"cut");
    cut.finishSending();
    EXPECT_TRUE(cut.waitClosed(5000));
    // Leaves open whether the server sends an error or just closes. What matters is that no
    // success is reported and nothing is filed.
    EXPECT_NE(cut.status(), 200);
    EXPECT_TRUE(m_filed.isEmpty());

    EXPECT_EQ(send({"POST", "/capture", "Bearer wrong", captureBody({{u"title"_s, u"a"_s}})}),
              refusedWith(401, "bad token"));
    EXPECT_TRUE(m_filed.isEmpty());
    // The two are the head without a token and "Bearer wrong". The connection that was cut off
    // carried the right token and adds no such line.
    EXPECT_EQ(log.lines.count(u"warning capture rejected: bad or missing token"_s), 2) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.contains(u"info capture ingress listening on 127.0.0.1:%1"_s.arg(m_port)))
        << log.lines.join(u'\n').toStdString();

    // The suite holds the port, never the token; neither defaults file nor any log line does.
    EXPECT_EQ(sharedSuite()->value(u"companion.captureIngressPort"_s).toInt(), m_port);
    EXPECT_FALSE(sharedSuite()->contains(u"companion.captureIngressToken"_s));
    for (const QString& line : log.lines)
        EXPECT_FALSE(line.contains(m_token)) << line.toStdString();
    // Written out first, because the search that follows reads files and would not see a value
    // still held in memory.
    m_defaults->sync();
    EXPECT_EQ(quillmar::tests::filesContaining(m_home.path(), m_token.toUtf8()), QStringList());
    QFile suiteFile(UserDefaults::appGroupFilePath());
    // Must stop the test on failure: a file that did not open reads as empty and would pass the
    // next check without proving anything.
    ASSERT_TRUE(suiteFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(suiteFile.readAll().contains(m_token.toUtf8()));
}

// Drives the shared port trials: each row stores a port, occupies some others and names the port
// the server should end up on, if any.
TEST_F(CaptureIngressTest, PortsAreTriedStoredFirstAndTheBoundOneIsStored)
{
    const quint16 a = m_candidates[0], b = m_candidates[1], c = m_candidates[2], d = m_candidates[3];
    const quint16 elsewhere = freeLoopbackPorts(1).front();
    const QString key = u"companion.captureIngressPort"_s;
    const auto number = [](quint16 port) { return QString::number(port); };
    // A row gives its name, the stored port, the ports already taken, the port expected and the
    // ports logged as unavailable in the order tried. With c stored and c and a taken, the server
    // tries c, then a, and binds b. A stored 0 or 70000 is no usable port number; it is passed
    // over without a log line and a is bound.
    const quillmar::tests::PortTrial cases[] = {
        {"nothing stored", {}, {}, a, {}},
        // As a stored 8767 is tried before 8765, 8766 and 8768.
        {"the third stored", c, {c, a}, b, {number(c), number(a)}},
        {"the third stored, the next two taken", c, {c, a, b}, d, {number(c), number(a), number(b)}},
        // As a stored 9000 is tried before the four.
        {"stored elsewhere", elsewhere, {}, elsewhere, {}},
        {"stored 0", 0, {}, a, {}},
        {"stored 70000", 70000, {}, a, {}},
        {"every one taken", {}, m_candidates, {}, {number(a), number(b), number(c), number(d)}},
    };
    quillmar::tests::PortTrials<Server> trials;
    trials.makeServer = serverMaker();
    trials.defaults = m_defaults.get();
    trials.key = key;
    trials.category = kIngressCategory;
    trials.unavailableLine = u"critical capture port "_s;
    // The suite outlives a single trial, so a port published in one row would otherwise be found
    // in the next, above all in the row that expects none.
    trials.beforeEach = [] { clearSharedSuite(); };
    trials.whenBound = [&](Server& server, quint16 bound, const LogCapture& log) {
        EXPECT_EQ(sharedSuite()->value(key).toInt(), bound);
        // A second start binds nothing more.
        EXPECT_EQ(start(server), bound);
        EXPECT_EQ(log.lines.filter(u"listening on"_s).size(), 1);
        // If no token can be read, the empty string makes the request below fail with a 401 that
        // shows in the output, where dereferencing an empty optional would be undefined.
        const QString token = runWithin(server.storedToken(), 20s).value_or(QString());
        EXPECT_EQ(send(bound, {"POST", "/capture", "Bearer " + token.toUtf8(), captureBody({{u"title"_s, u"port"_s}})}),
                  kFiled);
    };
    trials.whenClosed = [&](Server& server, const LogCapture& log) {
        EXPECT_EQ(log.lines.last(), u"critical no capture port available; ingress stays closed"_s);
        // With every candidate taken neither place may name a port, or the extension would be sent
        // to a listener that belongs to someone else.
        EXPECT_FALSE(m_defaults->contains(key));
        EXPECT_FALSE(sharedSuite()->contains(key));
        EXPECT_FALSE(server.isListening());
    };
    quillmar::tests::runPortTrials(trials, cases);
}

TEST_F(CaptureIngressTest, AMintedTokenIsReusedAndARotatedOneReplacesItAtOnce)
{
    quillmar::tests::ReusedToken<Server> next;
    // The helper checks the reuse itself and fills in the server that is running at the end, with
    // its port and token. Server::stop goes in as the way to shut a server down.
    ASSERT_NO_FATAL_FAILURE(quillmar::tests::expectMintedTokenReused<Server>(serverMaker(), next, &Server::stop));
    m_server = std::move(next.server);
    // send() without a port goes to m_port. This test never calls startServer(), so the port is
    // set by hand and the token is taken from the helper's result.
    m_port = next.port;
    const QString token = next.token;
    const QByteArray body = captureBody({{u"title"_s, u"again"_s}});
    EXPECT_EQ(send({"POST", "/capture", "Bearer " + token.toUtf8(), body}), kFiled);

    // The settings card rotates the token: the running server takes the new one and refuses
    // the old at once.
    const QString rotated = CaptureIngress::mintToken();
    // Writing the item does not reach the running server by itself. It takes over the new value in
    // reloadToken() below, and from then on the old token gets 401.
    ASSERT_TRUE(runWithin(keychain::writeItem(m_service, CaptureIngress::kTokenAccount.toString(), rotated.toUtf8()), 20s)
                    .isSuccess());
    runWithin(m_server->reloadToken(), 20s);
    EXPECT_EQ(send({"POST", "/capture", "Bearer " + token.toUtf8(), body}), refusedWith(401, "bad token"));
    EXPECT_EQ(send({"POST", "/capture", "Bearer " + rotated.toUtf8(), body}), kFiled);

    // With the item gone the server takes no token at all.
    ASSERT_TRUE(runWithin(keychain::deleteItem(m_service, CaptureIngress::kTokenAccount.toString()), 20s).isSuccess());
    runWithin(m_server->reloadToken(), 20s);
    // The last token is not kept when the item is missing, so a deletion followed by a reload
    // shuts out a client that was accepted a moment ago.
    EXPECT_EQ(send({"POST", "/capture", "Bearer " + rotated.toUtf8(), body}), refusedWith(401, "bad token"));
}

// A start that cannot read its token must not take the keyring for empty: minting a new token
// would cut off the extension that holds the stored one.
TEST_F(CaptureIngressTest, ALockedKeyringLeavesTheServerClosedAndTheItemAsItWas)
{
    const QString account = CaptureIngress::kTokenAccount.toString();
    // Stored while the keyring is still open, so there is something that a wrong start could
    // overwrite.
    ASSERT_TRUE(runWithin(keychain::writeItem(m_service, account, "token-the-extension-holds"), 20s).isSuccess());
    // From here to the unlock only EXPECT checks are used. A failing ASSERT in between would leave
    // the test with the login keyring still locked.
    ASSERT_EQ(quillmar::tests::PrivateKeyringControl::lockLogin(), QString());
    LogCapture log(kIngressCategory);
    auto server = makeServer();
    EXPECT_EQ(start(*server), std::nullopt);
    EXPECT_EQ(runWithin(server->storedToken(), 20s), std::nullopt);
    // A fresh account under the locked keyring is not minted into either.
    Server::Options options;
    options.candidatePorts = m_candidates;
    options.keychainService = m_service + u".fresh"_s;
    // Its callbacks do nothing because it never gets as far as listening. Its service name has no
    // item yet, so this is the path on which a token would have to be minted.
    Server other([](BrowserCapture) -> QCoro::Task<std::optional<CaptureIngestResult>> { co_return std::nullopt; },
                 [] { return QList<CaptureCase>{}; }, *m_defaults, m_clock, std::move(options));
    EXPECT_EQ(start(other), std::nullopt);
    ASSERT_EQ(quillmar::tests::PrivateKeyringControl::unlockLogin(), QString());

    // One line from each of the two servers.
    EXPECT_EQ(log.lines.filter(u"could not persist the capture token; ingress stays closed"_s).size(), 2)
        << log.lines.join(u'\n').toStdString();
    // Both items can be read only after the unlock. The old one has to be unchanged and the fresh
    // account has to have no entry.
    EXPECT_EQ(runWithin(keychain::readItem(m_service, account), 20s).data, "token-the-extension-holds");
    EXPECT_TRUE(runWithin(keychain::readItem(m_service + u".fresh"_s, account), 20s)
                    .status.is(keychain::KeychainCode::entryNotFound));
    EXPECT_FALSE(m_defaults->contains(u"companion.captureIngressPort"_s));
    EXPECT_FALSE(sharedSuite()->contains(u"companion.captureIngressPort"_s));
}

// The server remembers the list it wrote last and compares with that, not with what the suite
// holds. The steps below tell the two apart by changing the key behind its back.
TEST_F(CaptureIngressTest, TheCaseListIsWrittenOnlyWhenItChangedAndTheStopUnpublishes)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const QString casesKey = u"companion.captureCases"_s;
    const QList<CaptureCase> list{{u"5A0C2A3B-4D5E-4F60-8172-93A4B5C6D7E8"_s, u"Report"_s}};
    m_server->publishCases(list);
    EXPECT_EQ(CaptureContainer::readCaseList(), list);
    EXPECT_EQ(sharedSuite()->value(casesKey).toByteArray(), R"([{"id":"5A0C2A3B-4D5E-4F60-8172-93A4B5C6D7E8","name":"Report"}])");

    // Something else writes the key: the same list again is not rewritten over it...
    {
        auto suite = sharedSuite();
        suite->setValue(casesKey, QByteArray("[]"));
        suite->sync();
    }
    m_server->publishCases(list);
    EXPECT_EQ(sharedSuite()->value(casesKey).toByteArray(), "[]");
    // ...a changed list is, and after an unpublish the same list is written again.
    m_server->publishCases({});
    EXPECT_EQ(sharedSuite()->value(casesKey).toByteArray(), "[]");
    // This write happens only if the empty list was remembered as the last one. Otherwise the list
    // would equal the one published at the start and be skipped.
    m_server->publishCases(list);
    EXPECT_EQ(CaptureContainer::readCaseList(), list);
    // Removes the key and forgets the remembered list as well. Without the second part the next
    // publish of the same list would be skipped and the key would stay missing.
    m_server->unpublish();
    EXPECT_FALSE(sharedSuite()->contains(casesKey));
    m_server->publishCases(list);
    EXPECT_EQ(CaptureContainer::readCaseList(), list);

    // An older run left the token in the suite: the stop removes it with the rest.
    {
        auto suite = sharedSuite();
        suite->setValue(u"companion.captureIngressToken"_s, u"left-by-an-older-run"_s);
        suite->sync();
    }
    m_server->stop();
    EXPECT_FALSE(m_server->isListening());
    EXPECT_EQ(m_server->boundPort(), std::nullopt);
    auto suite = sharedSuite();
    EXPECT_FALSE(suite->contains(casesKey));
    EXPECT_FALSE(suite->contains(u"companion.captureIngressPort"_s));
    EXPECT_FALSE(suite->contains(u"companion.captureIngressToken"_s));
    // The stop clears the port from the shared suite but leaves it in the companion's own
    // defaults, where the next start finds it as the port to try first.
    EXPECT_EQ(m_defaults->intValue(u"companion.captureIngressPort"_s, 0), m_port);
    // Status 0 means that curl got no HTTP answer at all, as the port is closed.
    EXPECT_EQ(send({"POST", "/cases", bearer(), {}}).status, 0) << "answered after the stop";
}

using NoSessionBusCaptureIngress = quillmar::tests::NoSessionBusTest;

// Uses a home, defaults and service of its own because the ingress fixture is not in play here.
// The free candidate ports make sure that the closed server is due to the missing token store and
// not to a lack of ports.
TEST_F(NoSessionBusCaptureIngress, WithoutASecretServiceTheServerStaysClosed)
{
    QTemporaryDir home;
    UserDefaults defaults(home.filePath(u"defaults.ini"_s));
    ManualClock clock;
    Server::Options options;
    options.candidatePorts = freeLoopbackPorts(2);
    options.keychainService = u"com.quillmar.tests.capture-ingress.nobus"_s;
    LogCapture log(kIngressCategory);
    Server server([](BrowserCapture) -> QCoro::Task<std::optional<CaptureIngestResult>> { co_return std::nullopt; },
                  [] { return QList<CaptureCase>{}; }, defaults, clock, std::move(options));
    EXPECT_EQ(runWithin(server.start(), 20s), std::nullopt);
    // Exactly one line: the server gives up at the token and does not go on to try, or log, any
    // port.
    EXPECT_EQ(log.lines.size(), 1) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.value(0).contains(u"could not persist the capture token; ingress stays closed"_s));
    EXPECT_FALSE(defaults.contains(u"companion.captureIngressPort"_s));
}

} // namespace QUILLMAR_UNITY_ID
} // namespace
} // namespace quillmar::runtime::tests
