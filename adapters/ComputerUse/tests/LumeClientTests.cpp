/*
 * Checks the Lume client at the HTTP level: the exact requests it sends, how replies decode or
 * fail, how machine names become path segments, and how waiting for a machine ends. Most tests
 * script replies on a loopback server, call the client and then compare the result with the
 * server's request log. The waiting tests pass in a manual clock, so deadlines pass only when a
 * test advances it, while real Qt timers do the advancing or the cancelling as the event loop
 * runs. Where the number of polls matters without a server, a performer function takes the place
 * of the network.
 */
#include "adapters/ComputerUse/LumeClient.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"
#include "ServiceTestSupport.h"
#include "TaskWait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <limits>

using namespace quillmar;
using namespace quillmar::computeruse;
using namespace quillmar::testing;
using namespace std::chrono_literals;
using quillmar::tests::closedPort;
using quillmar::tests::failureOf;

namespace lume_client_tests {

// A body that is not valid JSON gives an empty object, which then fails the comparison with the
// expected one. Comparing objects also leaves key order out of the check.
QJsonObject objectOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

class LumeClientTest : public ::testing::Test {
protected:
    void SetUp() override { port = server.start(); }

    // The tail is appended to the base address, which lets a test try the same calls with and
    // without a final slash. The empty second member leaves the client on its ordinary HTTP route.
    LumeClient client(const char* tail = "") const { return LumeClient{tests::loopbackBase(port, tail), {}}; }

    // One scripted reply is enough for repeated reads: tests below script it once and get the same
    // machine on every poll.
    void scriptMachine(const QJsonObject& machine)
    {
        server.script("GET", "/lume/vms/vm1", ScriptedReply::json(200, machine));
    }

    ScriptedHttpServer server;
    quint16 port = 0;
};

TEST_F(LumeClientTest, EveryCallSendsItsMethodPathAndBodyWithOrWithoutATrailingSlash)
{
    // Each reply is scripted once although both rounds of the loop use it, so the test counts on
    // the server repeating the last reply for a path.
    server.script("POST", "/lume/pull", ScriptedReply::json(200, {}));
    server.script("POST", "/lume/vms", ScriptedReply::json(201, {}));
    server.script("GET", "/lume/vms", ScriptedReply::text(200, "[]", "application/json"));
    scriptMachine({{QStringLiteral("name"), QStringLiteral("vm1")}, {QStringLiteral("state"), QStringLiteral("stopped")}});
    server.script("POST", "/lume/vms/vm1/run", ScriptedReply::json(202, {}));
    server.script("POST", "/lume/vms/vm1/stop", ScriptedReply::json(200, {}));
    server.script("DELETE", "/lume/vms/vm1", ScriptedReply::json(200, {}));

    const LumeClient::CreateSpec spec{QStringLiteral("vm1"), QStringLiteral("linux"), 4, QStringLiteral("8GB"),
                                      QStringLiteral("50GB"), QStringLiteral("1024x768")};
    const LumeClient::RunOptions options{true, {QStringLiteral("/srv/shared")}, false};
    // Both rounds must produce identical targets; a base ending in a slash must not lead to a
    // doubled slash before the path.
    for (const char* tail : {"", "/"}) {
        SCOPED_TRACE(tail);
        const LumeClient lume = client(tail);
        tests::runWithin(lume.pull(QStringLiteral("ghcr.io/trycua/ubuntu:latest")));
        tests::runWithin(lume.create(spec));
        EXPECT_TRUE(tests::runWithin(lume.list()).isEmpty());
        EXPECT_EQ(tests::runWithin(lume.get(QStringLiteral("vm1"))).state, QStringLiteral("stopped"));
        tests::runWithin(lume.run(QStringLiteral("vm1"), options));
        tests::runWithin(lume.stop(QStringLiteral("vm1")));
        tests::runWithin(lume.remove(QStringLiteral("vm1")));
    }

    struct Expected {
        QByteArray method;
        QByteArray target;
        bool json;
    };
    // Listed in the order the loop makes its calls, since requests are matched by position. A call
    // added to the loop needs its row at the same place.
    const QList<Expected> expected{{"POST", "/lume/pull", true},      {"POST", "/lume/vms", true},
                                   {"GET", "/lume/vms", false},       {"GET", "/lume/vms/vm1", false},
                                   {"POST", "/lume/vms/vm1/run", true}, {"POST", "/lume/vms/vm1/stop", false},
                                   {"DELETE", "/lume/vms/vm1", false}};
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2 * expected.size());
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const RecordedRequest& request = requests[i];
        // The seven rows are used twice. Request 9, for example, is row 2 of the second round, the
        // GET of /lume/vms.
        const Expected& want = expected[i % expected.size()];
        SCOPED_TRACE(want.target.toStdString());
        EXPECT_EQ(request.method, want.method);
        EXPECT_EQ(request.target, want.target);
        if (want.json) {
            EXPECT_EQ(request.header("Content-Type"), std::optional<QByteArray>("application/json"));
        } else {
            // A call without a body must not claim a content type, which covers stop as well
            // although it is a POST.
            EXPECT_EQ(request.header("Content-Type"), std::nullopt);
            EXPECT_TRUE(request.body.isEmpty());
        }
    }
    // Bytes can be compared directly because a single key leaves no order to vary.
    EXPECT_EQ(requests[0].body, QByteArray(R"({"image":"ghcr.io/trycua/ubuntu:latest"})"));
    EXPECT_EQ(objectOf(requests[1].body),
              QJsonObject({{QStringLiteral("name"), QStringLiteral("vm1")},
                           {QStringLiteral("os"), QStringLiteral("linux")},
                           {QStringLiteral("cpu"), 4},
                           {QStringLiteral("memory"), QStringLiteral("8GB")},
                           {QStringLiteral("diskSize"), QStringLiteral("50GB")},
                           {QStringLiteral("display"), QStringLiteral("1024x768")}}));
    // Index 4 is the run request of the first round.
    EXPECT_EQ(objectOf(requests[4].body),
              QJsonObject({{QStringLiteral("noDisplay"), true},
                           {QStringLiteral("sharedDirectories"), QJsonArray{QStringLiteral("/srv/shared")}},
                           {QStringLiteral("clipboard"), false}}));
}

TEST_F(LumeClientTest, RecordsDecodeWithOptionalKeysAbsentAndExtraKeysIgnored)
{
    // All nine known keys are present plus sharedDirectories, which the record has no field for
    // and which must not make decoding fail.
    scriptMachine({{QStringLiteral("name"), QStringLiteral("vm1")},
                   {QStringLiteral("state"), QStringLiteral("running")},
                   {QStringLiteral("os"), QStringLiteral("macOS")},
                   {QStringLiteral("cpuCount"), 8},
                   {QStringLiteral("memorySize"), QStringLiteral("16GB")},
                   {QStringLiteral("diskSize"), QStringLiteral("80GB")},
                   {QStringLiteral("display"), QStringLiteral("1920x1080")},
                   {QStringLiteral("ipAddress"), QStringLiteral("192.168.64.5")},
                   {QStringLiteral("vncUrl"), QStringLiteral("vnc://192.168.64.5:5900")},
                   {QStringLiteral("sharedDirectories"), QJsonArray{}}});
    const VMDescriptor full{QStringLiteral("vm1"), QStringLiteral("running"), QStringLiteral("macOS"), 8,
                            QStringLiteral("16GB"), QStringLiteral("80GB"), QStringLiteral("1920x1080"),
                            QStringLiteral("192.168.64.5"), QStringLiteral("vnc://192.168.64.5:5900")};
    EXPECT_EQ(tests::runWithin(client().get(QStringLiteral("vm1"))), full);
    EXPECT_EQ(decodeJson<VMDescriptor>(encodeJson(full)), full);

    // Machine a has some keys set to null and others missing, machine b has them all missing. Both
    // must come out as absent values, not as zero or empty text.
    const QByteArray sparse = R"([{"name":"a","state":"stopped","cpuCount":null,"ipAddress":null,"vncUrl":null},
                                  {"name":"b","state":"running"}])";
    server.script("GET", "/lume/vms", ScriptedReply::text(200, sparse, "application/json"));
    const QList<VMDescriptor> machines = tests::runWithin(client().list());
    VMDescriptor a;
    a.name = QStringLiteral("a");
    a.state = QStringLiteral("stopped");
    VMDescriptor b;
    b.name = QStringLiteral("b");
    b.state = QStringLiteral("running");
    EXPECT_EQ(machines, (QList<VMDescriptor>{a, b}));
}

// The status is judged before the body: a 500 with broken JSON is a badResponse(500), and
// invalidResponse is left for a 200 whose body does not decode.
TEST_F(LumeClientTest, BadRepliesFailAsTheServiceError)
{
    struct Case {
        const char* what;
        ScriptedReply reply;
        LumeError expected;
    };
    const std::vector<Case> cases{
        {"server error", ScriptedReply::text(500, "{not json"), LumeError::badResponse(500)},
        {"not found", ScriptedReply::json(404, {{QStringLiteral("name"), QStringLiteral("vm1")}}),
         LumeError::badResponse(404)},
        {"missing state", ScriptedReply::json(200, {{QStringLiteral("name"), QStringLiteral("vm1")}}),
         LumeError::invalidResponse()},
        {"missing name", ScriptedReply::json(200, {{QStringLiteral("state"), QStringLiteral("running")}}),
         LumeError::invalidResponse()},
        {"size as a number",
         ScriptedReply::json(200, {{QStringLiteral("name"), QStringLiteral("vm1")},
                                   {QStringLiteral("state"), QStringLiteral("running")},
                                   {QStringLiteral("memorySize"), 8192}}),
         LumeError::invalidResponse()},
        {"not JSON", ScriptedReply::text(200, "<html>"), LumeError::invalidResponse()},
        {"empty body", ScriptedReply::text(200, ""), LumeError::invalidResponse()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each row keeps an earlier row's reply from being served first.
        ScriptedHttpServer peer;
        const quint16 peerPort = peer.start();
        peer.script("GET", "/lume/vms/vm1", c.reply);
        peer.script("GET", "/lume/vms", c.reply);
        const LumeClient lume{tests::loopbackBase(peerPort), {}};
        EXPECT_EQ(failureOf<LumeError>(lume.get(QStringLiteral("vm1"))), c.expected);
        // Only the 500 and 404 rows are also checked on list; the 200 rows hold bodies meant for a
        // single machine, and nothing is asserted about them there.
        if (c.reply.status != 200) {
            EXPECT_EQ(failureOf<LumeError>(lume.list()), c.expected);
        }
    }
}

TEST_F(LumeClientTest, BodylessAnswersEndTheCallsWithoutAResult)
{
    server.script("POST", "/lume/vms/vm1/stop", ScriptedReply::text(204, ""));
    server.script("DELETE", "/lume/vms/vm1", ScriptedReply::text(409, "busy"));
    // An empty optional means that stop ended without a LumeError, even though a 204 has no body
    // to decode.
    EXPECT_EQ(failureOf<LumeError>(client().stop(QStringLiteral("vm1"))), std::nullopt);
    EXPECT_EQ(failureOf<LumeError>(client().remove(QStringLiteral("vm1"))), LumeError::badResponse(409));
}

TEST_F(LumeClientTest, NamesTravelAsOneEncodedSegmentAndUnsafeOnesAreRefused)
{
    // A raw slash would add a segment, and a raw ? or # would end the path. Encoding the slash in
    // "../x" also keeps its dots from standing alone as a parent segment, and "..." has no special
    // meaning in a path, so it travels as it is.
    const std::vector<std::pair<const char*, QByteArray>> encoded{
        {"a/b", "/lume/vms/a%2Fb"}, {"../x", "/lume/vms/..%2Fx"}, {"x?y", "/lume/vms/x%3Fy"},
        {"a b#c", "/lume/vms/a%20b%23c"}, {"...", "/lume/vms/..."}};
    for (const auto& [name, target] : encoded) {
        server.script("POST", target + "/stop", ScriptedReply::json(200, {}));
        EXPECT_EQ(failureOf<LumeError>(client().stop(QString::fromUtf8(name))), std::nullopt) << name;
    }
    const QList<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), qsizetype(encoded.size()));
    for (size_t i = 0; i < encoded.size(); ++i)
        EXPECT_EQ(requests[qsizetype(i)].target, encoded[i].second + "/stop");

    // Encoding cannot help these: an empty name would address the collection itself, and "." and
    // ".." are dot segments that URL handling may resolve away, so that a remove could reach
    // another path.
    for (const char* name : {"", ".", ".."}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf<LumeError>(client().remove(QString::fromUtf8(name))), LumeError::invalidName());
        EXPECT_EQ(failureOf<LumeError>(client().get(QString::fromUtf8(name))), LumeError::invalidName());
        EXPECT_EQ(failureOf<LumeError>(client().run(QString::fromUtf8(name), {})), LumeError::invalidName());
    }
    // The earlier list is a copy, so equal sizes show that none of the refused names led to a
    // request.
    EXPECT_EQ(server.requests().size(), requests.size());
}

TEST_F(LumeClientTest, ABaseThatGivesNoHttpAddressSendsNothing)
{
    // An empty address, one with a scheme other than HTTP and a relative one with no scheme at
    // all.
    for (const QUrl& base : {QUrl(), QUrl(QStringLiteral("ftp://127.0.0.1:21")), QUrl(QStringLiteral("vms"))}) {
        SCOPED_TRACE(base.toString().toStdString());
        const LumeClient lume{base, {}};
        // The failure is the HTTP layer's own error type, so code that catches only LumeError does
        // not see it.
        const auto failure = failureOf<http::HttpClientError>(lume.remove(QStringLiteral("vm1")));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code(), http::HttpClientErrorCode::invalidURL);
    }
}

TEST_F(LumeClientTest, WaitingPollsUntilExactlyRunningOrTheDeadline)
{
    ManualClock clock;
    scriptMachine({{QStringLiteral("name"), QStringLiteral("vm1")}, {QStringLiteral("state"), QStringLiteral("stopped")}});
    // No time at all (a negative or not-a-number span is none) still polls once.
    const double spans[] = {0.0, -5.0, std::numeric_limits<double>::quiet_NaN()};
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(failureOf<LumeError>(client().waitUntilRunning(QStringLiteral("vm1"), spans[i], 1, clock)),
                  LumeError::timedOut());
        // The log grows by exactly one per span: 1, 2, then 3.
        EXPECT_EQ(server.requests().size(), i + 1);
    }

    ScriptedHttpServer peer;
    const LumeClient lume{tests::loopbackBase(peer.start()), {}};
    // "Running" with a capital does not count as running, so this reply only leads to another
    // poll.
    peer.script("GET", "/lume/vms/vm1",
                ScriptedReply::json(200, {{QStringLiteral("name"), QStringLiteral("vm1")},
                                          {QStringLiteral("state"), QStringLiteral("Running")}}));
    // A failed poll does not end the wait; it is treated like a machine that is not running yet.
    peer.script("GET", "/lume/vms/vm1", ScriptedReply::text(500, ""));
    peer.script("GET", "/lume/vms/vm1",
                ScriptedReply::json(200, {{QStringLiteral("name"), QStringLiteral("vm1")},
                                          {QStringLiteral("state"), QStringLiteral("running")},
                                          {QStringLiteral("ipAddress"), QStringLiteral("10.0.0.2")}}));
    // The interval of 0 needs no clock movement between polls, and on a clock that stands still
    // the deadline of 5 is never reached. The machine returned is the one from the last reply,
    // which carries the address.
    const VMDescriptor machine = tests::runWithin(lume.waitUntilRunning(QStringLiteral("vm1"), 5, 0, clock));
    EXPECT_EQ(machine.ipAddress, QStringLiteral("10.0.0.2"));
    EXPECT_EQ(peer.requests().size(), 3);
}

TEST_F(LumeClientTest, WaitingOnAServiceThatIsDownEndsTimedOutAfterPollingAtTheInterval)
{
    ManualClock clock;
    const auto started = clock.continuousNow();
    QTimer ticker;
    // Every 5 ms of real time counts as one second for the wait, so its 3 seconds pass in a few
    // ticks of the event loop.
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&clock] { clock.advance(1s); });
    ticker.start(5);
    const LumeClient down{tests::loopbackBase(closedPort()), {}};
    EXPECT_EQ(failureOf<LumeError>(down.waitUntilRunning(QStringLiteral("vm1"), 3, 1, clock)), LumeError::timedOut());
    // Time is measured on the manual clock, so this shows that the wait did not give up at the
    // first refused connection.
    EXPECT_GE(clock.continuousNow() - started, 3s);

    // Counted through a performer whose service refuses every connection.
    int polls = 0;
    // The coroutine reaches polls through its closure, so the closure must outlive every task made
    // from it; the client holding it lives until the test ends.
    const LumeClient counted{tests::loopbackBase(1), [&polls](http::HttpClientRequest) -> QCoro::Task<LumeReply> {
                                 ++polls;
                                 throw http::HttpClientError::transport(QStringLiteral("Connection refused"));
                                 // Never reached, but needed: without a co_return the lambda would
                                 // be no coroutine, and the exception would leave at the call
                                 // itself and not through the task.
                                 co_return LumeReply{};
                             }};
    ticker.stop();
    // A separate clock moved by exactly two steps, since the free-running ticker would make the
    // number of polls depend on timing.
    ManualClock still;
    QTimer::singleShot(0, &ticker, [&still] { still.advance(1s); });
    // The gap of 20 ms gives the wait time to poll at second 1 before the clock reaches second 2.
    // Two steps at once would skip that poll.
    QTimer::singleShot(20, &ticker, [&still] { still.advance(1s); });
    EXPECT_EQ(failureOf<LumeError>(counted.waitUntilRunning(QStringLiteral("vm1"), 2, 1, still)), LumeError::timedOut());
    // Polls happen at 0, 1 and 2 seconds. The one at the deadline still counts, which gives three
    // for a span of 2 and an interval of 1.
    EXPECT_EQ(polls, 3);
}

TEST_F(LumeClientTest, ACancelledWaitEndsWithTheCancellation)
{
    // Nothing advances this clock, so neither the interval of 10 nor the deadline of 60 can end
    // the wait; only the cancellation can.
    ManualClock clock;
    scriptMachine({{QStringLiteral("name"), QStringLiteral("vm1")}, {QStringLiteral("state"), QStringLiteral("stopped")}});
    // Declared before the timer whose callback refers to it, so it is destroyed after that timer.
    async::CancellationSource source;
    QTimer canceller;
    QObject::connect(&canceller, &QTimer::timeout, &canceller, [&source] { source.cancel(); });
    canceller.setSingleShot(true);
    canceller.start(20);
    // Cancellation must interrupt the pause between polls, and it surfaces as an AsyncError so
    // that callers can tell it from a time-out.
    const auto failure = failureOf<async::AsyncError>(
        client().waitUntilRunning(QStringLiteral("vm1"), 60, 10, clock, source.token()));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code(), async::AsyncErrorCode::cancelled);
}

TEST_F(LumeClientTest, ReachableOnlyWhenTheListAnswersInTheSuccessRange)
{
    server.script("GET", "/lume/vms", ScriptedReply::text(200, "[]", "application/json"));
    EXPECT_TRUE(tests::runWithin(LumeClient::isReachable(tests::loopbackBase(port), {}, 2)));
    EXPECT_TRUE(tests::runWithin(LumeClient::isReachable(tests::loopbackBase(port, "/"), {}, 2)));
    // One request per check: reachability is settled by a single read of the list, with no second
    // try.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests().last().target, QByteArray("/lume/vms"));

    ScriptedHttpServer missing;
    const quint16 missingPort = missing.start();
    missing.script("GET", "/lume/vms", ScriptedReply::text(404, "no"));
    // A server that answers but not with success counts as unreachable too.
    EXPECT_FALSE(tests::runWithin(LumeClient::isReachable(tests::loopbackBase(missingPort), {}, 2)));

    // A closed port answers false well inside the test's own bound.
    EXPECT_FALSE(tests::runWithin(LumeClient::isReachable(tests::loopbackBase(closedPort()), {}, 1), 5s));
    // An empty address gives false here, whereas the ordinary calls fail with invalidURL.
    EXPECT_FALSE(tests::runWithin(LumeClient::isReachable(QUrl(), {}, 1), 5s));
}

} // namespace lume_client_tests
