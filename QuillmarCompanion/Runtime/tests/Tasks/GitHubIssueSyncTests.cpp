// The GitHub issue client against a loopback stand-in answering as GitHub's REST API does:
// the requests sent (URLs, conditional headers, the token), the outcomes of issues fetched by
// number and of the paged listing, the ETag cache, and the rate-limit block and its sentence.

#include "QuillmarCompanion/Runtime/Tasks/GitHubIssueSync.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"

#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include "models/Foundation/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;
using quillmar::tests::runWithin;

// Both fixture helpers pass this token, and the header test rebuilds the expected Authorization
// value from it.
const QString kToken = u"ghp_secret"_s;
// Tests append the page number to this, so it has to end at `page=`. A listing with a since date
// carries that parameter before `page`, so its query is written out where it is used.
const QByteArray kListQuery = "?state=all&sort=updated&direction=asc&per_page=100&page=";

// The title is derived from the number, as in `tracked`, so a decoded issue and its expected value
// agree without being spelled out twice.
QJsonObject issueObject(qint64 number, const QString& state = u"open"_s, bool pullRequest = false)
{
    QJsonObject object{{u"number"_s, QJsonValue(number)},
                       {u"title"_s, QJsonValue(u"Issue "_s + QString::number(number))},
                       {u"state"_s, QJsonValue(state)},
                       {u"state_reason"_s, QJsonValue(QJsonValue::Null)},
                       {u"labels"_s, QJsonValue(QJsonArray())}};
    // The presence of this key is all that marks a pull request here. Number, title and state look
    // like an issue's, so the client has to go by the key.
    if (pullRequest)
        object.insert(u"pull_request"_s, QJsonObject{{u"url"_s, u"x"_s}});
    return object;
}

ScriptedReply issueReply(qint64 number, const QString& state = u"open"_s, bool pullRequest = false)
{
    return ScriptedReply::json(200, issueObject(number, state, pullRequest));
}

// The reply is taken by value, so headers are added to this copy and calls can be nested inside
// `script`.
ScriptedReply withHeaders(ScriptedReply reply, QList<http::HttpHeader> headers)
{
    reply.headers.append(headers);
    return reply;
}

// A listing page of `count` items numbered from `first`.
ScriptedReply page(qint64 first, int count)
{
    // Whether `count` reaches 100 decides if the client reads on: page(1, 100) holds issues 1 to
    // 100 and is full, page(101, 3) holds 101 to 103 and is short.
    QJsonArray items;
    for (int index = 0; index < count; ++index)
        items.append(issueObject(first + index));
    return ScriptedReply::text(200, QJsonDocument(items).toJson(QJsonDocument::Compact), "application/json");
}

// The expected form of what `issueObject` describes. The number is cut from the ref after the `#`,
// so "acme/tools#7" gets the title "Issue 7".
tasks::TrackerIssue tracked(const QString& ref, bool closed = false, std::optional<QString> reason = std::nullopt)
{
    const QString number = ref.section(u'#', 1);
    return {.ref = ref, .title = u"Issue "_s + number, .isClosed = closed, .stateReason = std::move(reason)};
}

struct GitHubIssueSyncTest : ::testing::Test {
    // The server has to run before the first request, because the client asks `base` for its
    // address.
    void SetUp() override { server.start(); }

    QString base() const { return server.url(QString()).toString(); }
    QByteArray issuePath(qint64 number, const QByteArray& slug = "acme/tools") const
    {
        return "/repos/" + slug + "/issues/" + QByteArray::number(number);
    }
    IssueFetch fetch(const QString& slug, QList<qint64> numbers)
    {
        return runWithin(client.fetchIssues(slug, std::move(numbers), kToken));
    }
    // Only the numbers in `wanted` are reported, whatever else the pages hold.
    IssueFetch list(QSet<qint64> wanted, std::optional<Date> since = std::nullopt)
    {
        return runWithin(client.listIssues(u"acme/tools"_s, std::move(wanted), since, kToken));
    }

    // The order of these three matters: the client holds the clock's address and a callback that
    // reads the server, so it is built after them and destroyed before them. The base URL is a
    // callback rather than a value because the client is constructed before SetUp starts the
    // server.
    ManualClock clock;
    ScriptedHttpServer server;
    GitHubIssueSync client{{.clock = &clock, .baseURL = [this] { return QUrl(base()); }}};
};

// The fields are compared one by one, so a failing test names the one that differs.
void expectFetch(const IssueFetch& actual, const IssueFetch& expected)
{
    EXPECT_EQ(actual.issues, expected.issues);
    EXPECT_EQ(actual.failure, expected.failure);
    EXPECT_EQ(actual.notModified, expected.notModified);
}

TEST_F(GitHubIssueSyncTest, IssuesByNumberReportOnlyIssuesAndStopAtTheFirstFailure)
{
    // An empty `requested` means the request lines are not compared, except when `numbers` is
    // empty too: then it states that no request was made.
    struct Case {
        const char* name;
        QList<std::pair<qint64, ScriptedReply>> replies;
        QList<qint64> numbers;
        IssueFetch expected;
        QStringList requested;
    };
    // 9 * 1024 * 1024 is 9437184 spaces, a body with no JSON value in it. It must be passed over
    // like the other undecodable ones, with issue 4 still fetched after it.
    const QByteArray big(9 * 1024 * 1024, ' ');
    // Each expected result reads issues, failure, notModified. In "the third of five failing",
    // issues 1 and 2 are kept beside the failure sentence and 4 and 5 are not requested.
    // notModified is true when every number answered 304 and also when no numbers were given; one
    // decoded issue or a failure makes it false.
    const QList<Case> cases{
        {"none", {}, {}, {{}, std::nullopt, true}, {}},
        {"a pull request",
         {{1, issueReply(1)}, {2, issueReply(2, u"open"_s, true)}},
         {1, 2},
         {{tracked(u"acme/tools#1"_s)}, std::nullopt, false},
         {u"GET /repos/acme/tools/issues/1"_s, u"GET /repos/acme/tools/issues/2"_s}},
        {"the third of five failing",
         {{1, issueReply(1)}, {2, issueReply(2)}, {3, ScriptedReply::text(500, "oops")}},
         {1, 2, 3, 4, 5},
         {{tracked(u"acme/tools#1"_s), tracked(u"acme/tools#2"_s)}, u"GitHub returned 500."_s, false},
         {u"GET /repos/acme/tools/issues/1"_s, u"GET /repos/acme/tools/issues/2"_s, u"GET /repos/acme/tools/issues/3"_s}},
        {"all not modified",
         {{1, ScriptedReply::text(304, {})}, {2, ScriptedReply::text(304, {})}},
         {1, 2},
         {{}, std::nullopt, true},
         {u"GET /repos/acme/tools/issues/1"_s, u"GET /repos/acme/tools/issues/2"_s}},
        {"states",
         {{1, issueReply(1, u"closed"_s)},
          {2, issueReply(2, u"Closed"_s)},
          {3, issueReply(3, u"CLOSED"_s)},
          {4, issueReply(4, u"reopened"_s)},
          {5, ScriptedReply::json(200, QJsonObject{{u"number"_s, 5}, {u"title"_s, u"Issue 5"_s},
                                                   {u"state"_s, u"closed"_s}, {u"state_reason"_s, u"completed"_s}})}},
         {1, 2, 3, 4, 5},
         {{tracked(u"acme/tools#1"_s, true), tracked(u"acme/tools#2"_s, true), tracked(u"acme/tools#3"_s, true),
           tracked(u"acme/tools#4"_s), tracked(u"acme/tools#5"_s, true, u"completed"_s)},
          std::nullopt,
          false},
         {}},
        {"undecodable bodies are passed over",
         {{1, ScriptedReply::text(200, "not json")},
          {2, ScriptedReply::json(200, QJsonObject{{u"number"_s, 2}, {u"state"_s, u"open"_s}})},
          {3, ScriptedReply::text(200, big)},
          {4, issueReply(4)}},
         {1, 2, 3, 4},
         {{tracked(u"acme/tools#4"_s)}, std::nullopt, false},
         {}},
        {"a rejected token",
         {{1, ScriptedReply::text(401, "{}")}},
         {1, 2},
         {{}, u"GitHub rejected the token (401). Update GITHUB_TOKEN in Settings."_s, false},
         {u"GET /repos/acme/tools/issues/1"_s}},
        {"no such repository",
         {{1, ScriptedReply::text(404, "{}")}},
         {1},
         {{}, u"Couldn't find that repository on GitHub, or the token can't see it."_s, false},
         {u"GET /repos/acme/tools/issues/1"_s}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Each case gets its own server and client, so no scripted reply, recorded request, ETag
        // or rate-limit block carries over from the case before.
        ScriptedHttpServer fresh;
        fresh.start();
        GitHubIssueSync sync{{.clock = &clock, .baseURL = [&fresh] { return fresh.url(QString()); }}};
        for (const auto& [number, reply] : testCase.replies)
            fresh.script("GET", issuePath(number), reply);
        expectFetch(runWithin(sync.fetchIssues(u"acme/tools"_s, testCase.numbers, kToken)), testCase.expected);
        // The "none" case passes through here because both lists are empty, which proves that an
        // empty fetch sends nothing.
        if (!testCase.requested.isEmpty() || testCase.numbers.isEmpty()) {
            EXPECT_EQ(fresh.requestLines(), testCase.requested);
        }
    }
}

TEST_F(GitHubIssueSyncTest, ASlugThatIsNotOwnerAndRepositoryIsRefusedWithoutARequest)
{
    // Put into a request path, "a/../../user" would climb out of /repos/ and the `?` in
    // "owner/re?po" would start a query, so the shape is checked before a URL is used.
    for (const QString& slug : {u"owner/repo/extra"_s, u"a/.."_s, u"../repo"_s, u"owner"_s, u"own er/repo"_s,
                                u"a/../../user"_s, u"owner/re?po"_s}) {
        SCOPED_TRACE(slug.toStdString());
        expectFetch(fetch(slug, {7}), {{}, u"Bad tracker URL."_s, false});
        // The listing has to refuse the same slugs as the fetch by number, since both build their
        // path from the slug.
        expectFetch(runWithin(client.listIssues(slug, {7}, std::nullopt, kToken)), {{}, u"Bad tracker URL."_s, false});
    }
    EXPECT_TRUE(server.requestLines().isEmpty());
    // Dots, hyphens and underscores are fine inside a name; "a/.." above is refused because the
    // whole part is two dots.
    EXPECT_TRUE(GitHubIssueSync::isPlainSlug(u"my-org.x/tool_s"_s));
}

TEST_F(GitHubIssueSyncTest, RequestsCarryTheTokenAndTheCachedETagOfTheirExactURL)
{
    // Two replies for one path are given out in the order scripted: the first fetch of issue 7
    // gets the 200 with its ETag, the second gets the 304.
    server.script("GET", issuePath(7), withHeaders(issueReply(7), {{"ETag", "W/\"one\""}}));
    server.script("GET", issuePath(7), ScriptedReply::text(304, {}));
    server.script("GET", issuePath(8), issueReply(8));
    expectFetch(fetch(u"acme/tools"_s, {7, 8}), {{tracked(u"acme/tools#7"_s), tracked(u"acme/tools#8"_s)}, {}, false});
    expectFetch(fetch(u"acme/tools"_s, {7}), {{}, std::nullopt, true});

    const QList<testing::RecordedRequest> requests = server.requests();
    // The requests are 7, 8 and 7 again. This has to be an ASSERT because the checks below index
    // the list.
    ASSERT_EQ(requests.size(), 3);
    for (const testing::RecordedRequest& request : requests) {
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer " + kToken.toUtf8()));
        EXPECT_EQ(request.header("Accept"), QByteArray("application/vnd.github+json"));
        EXPECT_EQ(request.header("X-GitHub-Api-Version"), QByteArray("2022-11-28"));
        EXPECT_EQ(request.header("User-Agent"), QByteArray("Quillmar"));
    }
    // `std::nullopt` means the header was absent, not that it was sent empty.
    EXPECT_EQ(requests[0].header("If-None-Match"), std::nullopt);
    EXPECT_EQ(requests[1].header("If-None-Match"), std::nullopt) << "no ETag came for issue 8";
    // The weak prefix and the quotes go back exactly as they came.
    EXPECT_EQ(requests[2].header("If-None-Match"), QByteArray("W/\"one\""));

    // A 200 without an ETag keeps the cached one; a new token's fingerprint empties the cache.
    server.script("GET", issuePath(7), issueReply(7));
    (void)fetch(u"acme/tools"_s, {7});
    // The cache is keyed by the full URL, base included, so the key is built from the running
    // server's address.
    const QString url = base() + u"/repos/acme/tools/issues/7"_s;
    EXPECT_EQ(client.etags().value(url), u"W/\"one\""_s);
    // The second call repeats the fingerprint: the cache stays empty and the fingerprint stays
    // "1".
    client.useTokenFingerprint(u"1"_s);
    client.useTokenFingerprint(u"1"_s);
    EXPECT_TRUE(client.etags().isEmpty());
    EXPECT_EQ(client.tokenFingerprint(), u"1"_s);
}

TEST_F(GitHubIssueSyncTest, TheListingReadsPagesUntilAShortOneOrTheTenth)
{
    // A tracked set of none still reads until the short page.
    server.script("GET", "/repos/acme/tools/issues" + kListQuery + "1", page(1, 100));
    // Three items are fewer than 100, so this page ends the listing and two requests are expected.
    server.script("GET", "/repos/acme/tools/issues" + kListQuery + "2", page(101, 3));
    // Nothing was wanted, so no issue is reported, but pages did arrive with a 200, so notModified
    // is false.
    expectFetch(list({}), {{}, std::nullopt, false});
    EXPECT_EQ(server.requestLines().size(), 2);

    // A page answered not modified goes on to the next; pull requests count toward a full page.
    ScriptedHttpServer mixed;
    mixed.start();
    GitHubIssueSync sync{{.clock = &clock, .baseURL = [&mixed] { return mixed.url(QString()); }}};
    // Index 4 is number 5, the one pull request, which leaves 99 issues among 100 items. If only
    // issues were counted, the page would look short and pages 2 and 3 would not be read.
    QJsonArray first;
    for (int index = 0; index < 100; ++index)
        first.append(issueObject(index + 1, u"open"_s, index == 4));
    // The since date is expected in UTC to the second with a trailing Z, and before `page`.
    const QByteArray sinceList = "/repos/acme/tools/issues?state=all&sort=updated&direction=asc&per_page=100"
                                 "&since=2025-03-01T09:30:00Z&page=";
    mixed.script("GET", sinceList + "1", ScriptedReply::text(200, QJsonDocument(first).toJson(), "application/json"));
    mixed.script("GET", sinceList + "2", ScriptedReply::text(304, {}));
    mixed.script("GET", sinceList + "3", page(300, 2));
    const Date since = Date::fromDateTime(QDateTime(QDate(2025, 3, 1), QTime(9, 30), QTimeZone::utc()));
    // Of the wanted numbers, 5 is a pull request and 999 is on no page, so neither is reported and
    // neither counts as a failure. 9 comes from page 1 and 301 from page 3, which holds 300 and
    // 301.
    expectFetch(runWithin(sync.listIssues(u"acme/tools"_s, {5, 9, 301, 999}, since, kToken)),
                {{tracked(u"acme/tools#9"_s), tracked(u"acme/tools#301"_s)}, std::nullopt, false});
    const QString sinceQuery = u"?state=all&sort=updated&direction=asc&per_page=100&since=2025-03-01T09:30:00Z&page="_s;
    EXPECT_EQ(mixed.requestLines(), (QStringList{u"GET /repos/acme/tools/issues"_s + sinceQuery + u"1",
                                                 u"GET /repos/acme/tools/issues"_s + sinceQuery + u"2",
                                                 u"GET /repos/acme/tools/issues"_s + sinceQuery + u"3"}));
}

TEST_F(GitHubIssueSyncTest, TenFullPagesAreTheCeiling)
{
    // Page n starts at (n - 1) * 100 + 1, so page 10 holds 901 to 1000 and page 11 starts at 1001.
    // Page 11 is scripted as well, so a client that went too far would get a normal answer and be
    // caught by the results and the request count.
    for (int number = 1; number <= 11; ++number)
        server.script("GET", "/repos/acme/tools/issues" + kListQuery + QByteArray::number(number),
                      page((number - 1) * 100 + 1, 100));
    quillmar::tests::LogCapture log("com.quillmar.companion.tracker-sync");
    // 1 is the first item read, 1000 the last one under the ceiling and 1001 the first beyond it.
    const IssueFetch found = list({1, 1000, 1001});
    // Reaching the ceiling is not a failure: what was found is returned, and only the log line
    // tells that the listing was cut.
    expectFetch(found, {{tracked(u"acme/tools#1"_s), tracked(u"acme/tools#1000"_s)}, std::nullopt, false});
    EXPECT_EQ(server.requestLines().size(), 10);
    EXPECT_EQ(log.lines, QStringList{u"info tracker sync: hit the page ceiling for acme/tools"_s});
}

TEST_F(GitHubIssueSyncTest, RateLimitedAnswersBlockTheTokenAndNameTheWait)
{
    // With no block noted there is no wait to name, so the sentence ends early.
    EXPECT_EQ(client.rateLimitMessage(), u"GitHub is rate limiting this token."_s);
    // The manual clock stands still while the cases run, so one reading serves them all. The reset
    // header carries whole seconds, so the exact comparisons below need a clock that starts on a
    // whole second.
    const double now = clock.now().unixSeconds();
    struct Case {
        const char* name;
        int status;
        QList<http::HttpHeader> headers;
        double blockedFor;
        QString sentence;
    };
    const QString waits = u"GitHub is rate limiting this token \u2014 retrying in "_s;
    // A usable Retry-After decides the wait. With "soon" the client falls back to the reset time,
    // but only when no requests remain; with 3 remaining, or without headers, it waits 60 seconds.
    // "1e400" overflows a double and is treated like "inf". A reset 500 seconds ago is kept as it
    // is, while the sentence still names at least 1s.
    const QList<Case> cases{
        {"Retry-After in seconds", 429, {{"Retry-After", "120"}}, 120, waits + u"120s."},
        {"Retry-After not a number", 403, {{"Retry-After", "soon"}, {"X-RateLimit-Remaining", "0"},
                                           {"X-RateLimit-Reset", QByteArray::number(qint64(now) + 30)}}, 30, waits + u"30s."},
        {"Retry-After out of range", 429, {{"Retry-After", "1e400"}}, 60, waits + u"60s."},
        {"Retry-After not finite", 429, {{"Retry-After", "inf"}}, 60, waits + u"60s."},
        {"a reset in the past", 403, {{"X-RateLimit-Remaining", "0"},
                                      {"X-RateLimit-Reset", QByteArray::number(qint64(now) - 500)}}, -500, waits + u"1s."},
        {"requests left", 403, {{"X-RateLimit-Remaining", "3"},
                                {"X-RateLimit-Reset", QByteArray::number(qint64(now) + 30)}}, 60, waits + u"60s."},
        {"a 403 without headers", 403, {}, 60, waits + u"60s."},
    };
    qint64 number = 0;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A new issue number per case keeps its scripted reply apart from the others.
        ++number;
        server.script("GET", issuePath(number),
                      withHeaders(ScriptedReply::text(testCase.status, "{}"), testCase.headers));
        // Each case starts unblocked, so the block read below can only come from its own reply.
        client.clearBlock();
        expectFetch(fetch(u"acme/tools"_s, {number, 100}), {{}, testCase.sentence, false});
        ASSERT_TRUE(client.blockedUntil());
        EXPECT_DOUBLE_EQ(client.blockedUntil()->unixSeconds(), now + testCase.blockedFor);
    }
    // The sentence counts down on the clock, and a block already past names one second.
    client.noteRateLimit({{"Retry-After", "120"}});
    // 120 - 100.5 leaves 19.5 seconds, which the sentence gives as 20s. After another 100 the
    // block is 80.5 seconds past, and the sentence stays at 1s.
    clock.advanceSeconds(100.5);
    EXPECT_EQ(client.rateLimitMessage(), waits + u"20s.");
    clock.advanceSeconds(100);
    EXPECT_EQ(client.rateLimitMessage(), waits + u"1s.");
}

TEST_F(GitHubIssueSyncTest, UnreachableOrBadAddressesGiveTheirSentences)
{
    // Plain http to the loopback address is accepted, as with the scripted server, so this case is
    // about a connection that fails.
    GitHubIssueSync unreachable{{.clock = &clock, .baseURL = [] { return QUrl(u"http://127.0.0.1:1"_s); }}};
    expectFetch(runWithin(unreachable.fetchIssues(u"acme/tools"_s, {1}, kToken)), {{}, u"Couldn't reach GitHub."_s, false});
    // The token never crosses the network in the clear.
    GitHubIssueSync plain{{.clock = &clock, .baseURL = [] { return QUrl(u"http://example.invalid"_s); }}};
    // The refusal gives the same sentence as a failed connection. Names under .invalid are
    // reserved and never resolve, so even an attempted request would reach no host.
    expectFetch(runWithin(plain.fetchIssues(u"acme/tools"_s, {1}, kToken)), {{}, u"Couldn't reach GitHub."_s, false});
    // `std::get` throws if the result holds anything but a Failure, so a wrong outcome fails the
    // test here.
    EXPECT_EQ(std::get<GitHubIssueSync::Failure>(runWithin(client.get(u"not a url"_s, kToken))).sentence,
              u"Bad tracker URL."_s);
}

} // namespace
} // namespace quillmar::runtime::tests
