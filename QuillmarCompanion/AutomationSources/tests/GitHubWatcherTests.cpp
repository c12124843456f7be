/*
 * Runs the GitHub watcher against a scripted local HTTP server and checks the requests it sends,
 * the events it emits and the status lines it reports. A test scripts replies for an exact path
 * and query, primes the watcher so that its cursor starts at the manual clock's time, then calls
 * pollOnce itself instead of waiting for a polling loop. The cursor, the stored list tag and the
 * already told failure keys carry over from one poll to the next, so most tests poll more than
 * once and compare the outcomes.
 */
#include "QuillmarCompanion/AutomationSources/GitHubWatcher.h"

#include "QuillmarCore/tests/support/ScriptedHttpServer.h"
#include "TaskWait.h"
#include "WatcherTestSupport.h"
#include "models/Foundation/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quillmar;
using namespace Qt::StringLiterals;
using namespace quillmar::automationsources;
using namespace quillmar::automationsources::testing;
using quillmar::testing::ScriptedHttpServer;
using quillmar::testing::ScriptedReply;

namespace {

// The request has to match this text, query order included. It asks for the newest items first,
// while events are expected oldest first, so the watcher has to reorder what it gets.
const QByteArray kPulls = "/repos/acme/tools/pulls?state=open&sort=created&direction=desc&per_page=10";
const QByteArray kIssues = "/repos/acme/tools/issues?state=open&sort=created&direction=desc&per_page=10";
// The Authorization check further down spells this value out again, so the two must change
// together.
const QString kGitHubToken = QStringLiteral("ghp_secret123");

// Without a user the whole key is left out, not set to null.
QJsonObject item(int number, const QString& title, const QString& created, bool withUser = true)
{
    QJsonObject object{{u"number"_s, number},
                       {u"title"_s, title},
                       {u"created_at"_s, created},
                       {u"html_url"_s, QStringLiteral("https://github.example/acme/tools/%1").arg(number)}};
    if (withUser)
        object.insert(u"user"_s, QJsonObject{{u"login"_s, u"octo"_s}});
    return object;
}

// An empty tag leaves the ETag header out of the reply altogether.
ScriptedReply list(const QJsonArray& items, QByteArray etag = {})
{
    ScriptedReply reply = ScriptedReply::text(200, QJsonDocument(items).toJson(QJsonDocument::Compact),
                                              "application/json");
    if (!etag.isEmpty())
        reply.headers.append(http::HttpHeader{"ETag", etag});
    return reply;
}

// The watcher primed at 2024-05-01T12:00:00Z: items created before it are old.
class GitHubWatcherTest : public ::testing::Test {
protected:
    void SetUp() override { m_server.start(); }

    std::shared_ptr<GitHubWatcher> make(QList<GitHubWatcher::Kind> kinds, std::optional<QString> token = kGitHubToken)
    {
        // Primes before returning, so the cursor of each kind stands at the clock's time when a
        // test starts polling. The server must already be started, since its address is passed in
        // here.
        auto watcher = std::make_shared<GitHubWatcher>(
            QStringLiteral("acme"), QStringLiteral("tools"), std::move(kinds), fixedCredential(std::move(token)),
            m_reports.emitter(), m_reports.status(), m_clock, m_server.url(QStringLiteral("/")));
        tests::runWithin(watcher->primeOnce());
        return watcher;
    }

    // Not advanced by the tests here, so events carry exactly this time.
    ManualClock m_clock{Date::fromUnixSeconds(1714564800.0)};
    ScriptedHttpServer m_server;
    Reports m_reports;
};

TEST_F(GitHubWatcherTest, ReportsNewItemsOldestFirstAndMovesTheCursorPastThem)
{
    // With the cursor at 12:00, items 14, 13 and 12 are new and 11, from 11:59, is old. The entry
    // without a number and the one whose date can't be parsed are dropped without spoiling the
    // rest of the list.
    m_server.script("GET", kPulls,
                    list({item(14, u"newest"_s, u"2024-05-01T12:05:00Z"_s), item(13, u"no user"_s, u"2024-05-01T12:03:00Z"_s, false),
                          item(12, u"middle"_s, u"2024-05-01T12:03:00Z"_s), item(11, u"old"_s, u"2024-05-01T11:59:00Z"_s),
                          QJsonObject{{u"title"_s, u"no number"_s}, {u"created_at"_s, u"2024-05-01T12:04:00Z"_s}},
                          item(15, u"bad date"_s, u"yesterday"_s)},
                         "\"tag-1\""));
    // Item 16 shares the 12:05 cursor left by the first poll and must be held back; only 17, at
    // 12:06, is later.
    m_server.script("GET", kPulls,
                    list({item(16, u"same time as newest"_s, u"2024-05-01T12:05:00Z"_s),
                          item(17, u"later"_s, u"2024-05-01T12:06:00Z"_s)}));
    auto watcher = make({GitHubWatcher::Kind::pr});

    tests::runWithin(watcher->pollOnce());
    // Items 13 and 12 share 12:03 and keep their order from the list. Simply reversing the reply
    // would put "middle" before "no user", so the order has to come from a stable sort by creation
    // time.
    EXPECT_EQ(m_reports.subjects(), (QStringList{u"no user"_s, u"middle"_s, u"newest"_s}));
    // The cursor moves to the newest reported creation time, not to the time of the poll.
    EXPECT_EQ(watcher->cursor(GitHubWatcher::Kind::pr), dates::parseIso8601(u"2024-05-01T12:05:00Z"));
    EXPECT_EQ(watcher->etag(GitHubWatcher::Kind::pr), std::optional<QByteArray>("\"tag-1\""));

    // A reference into the event list, valid only until the list is cleared below.
    const AutomationEvent& noUser = m_reports.events.at(0);
    EXPECT_EQ(noUser.type, u"github.pr.opened");
    EXPECT_EQ(noUser.source, u"github://acme/tools");
    // The watcher's clock supplies the time: 12:00, although the item was created at 12:03.
    EXPECT_EQ(noUser.time, m_clock.now());
    // A missing user gives an empty author; the item is still reported.
    EXPECT_EQ(noUser.metadata, (StringMap{{u"repo"_s, u"acme/tools"_s}, {u"author"_s, u""_s}}));
    EXPECT_EQ(noUser.data, JSONValue(JSONValue::Object{{u"number"_s, JSONValue(13.0)},
                                                       {u"title"_s, JSONValue(u"no user")},
                                                       {u"author"_s, JSONValue(u"")},
                                                       {u"url"_s, JSONValue(u"https://github.example/acme/tools/13")},
                                                       {u"repo"_s, JSONValue(u"acme/tools")}}));
    EXPECT_EQ(m_reports.events.at(1).metadata.value(u"author"_s), u"octo");
    EXPECT_NE(m_reports.events.at(0).id, m_reports.events.at(1).id);
    // Equal to its own upper-case form, so the id must contain no lower-case letters.
    EXPECT_EQ(m_reports.events.at(0).id, m_reports.events.at(0).id.toUpper());

    // An item at the cursor's own time is not new; the tag of the last list goes along.
    m_reports.events.clear();
    tests::runWithin(watcher->pollOnce());
    EXPECT_EQ(m_reports.subjects(), QStringList{u"later"_s});
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2);
    // No list had been received before the first request, so there was no tag to send.
    EXPECT_EQ(requests[0].header("If-None-Match"), std::nullopt);
    EXPECT_EQ(requests[1].header("If-None-Match"), std::optional<QByteArray>("\"tag-1\""));
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), std::optional<QByteArray>("Bearer ghp_secret123"));
        EXPECT_EQ(request.header("Accept"), std::optional<QByteArray>("application/vnd.github+json"));
        EXPECT_EQ(request.header("X-GitHub-Api-Version"), std::optional<QByteArray>("2022-11-28"));
        EXPECT_EQ(request.header("User-Agent"), std::optional<QByteArray>("Quillmar-Automation"));
    }
    EXPECT_TRUE(m_reports.lines.isEmpty());
}

TEST_F(GitHubWatcherTest, KeepsPullRequestsOutOfTheIssueList)
{
    // GitHub's issue list also contains pull requests, marked by a pull_request object. This one
    // must be dropped from the issue reply yet still be reported from the pull reply.
    QJsonObject pull = item(21, u"a pull"_s, u"2024-05-01T12:01:00Z"_s);
    pull.insert(u"pull_request"_s, QJsonObject{{u"url"_s, u"https://github.example/pulls/21"_s}});
    QJsonObject nullPull = item(22, u"an issue"_s, u"2024-05-01T12:02:00Z"_s);
    // A null marker counts as no marker, so this item remains an issue.
    nullPull.insert(u"pull_request"_s, QJsonValue::Null);
    m_server.script("GET", kIssues, list({pull, nullPull}));
    m_server.script("GET", kPulls, list({pull}));
    auto watcher = make({GitHubWatcher::Kind::issue, GitHubWatcher::Kind::pr});

    tests::runWithin(watcher->pollOnce());
    QStringList seen;
    for (const AutomationEvent& event : m_reports.events)
        seen.append(event.type + u':' + event.subject.value_or(QString()));
    // Issue before pull, the same order as the kinds passed to make().
    EXPECT_EQ(seen, (QStringList{u"github.issue.opened:an issue"_s, u"github.pr.opened:a pull"_s}));
}

// Codes 401, 403 and 404 have wording of their own; 429 and 502 share the general line that quotes
// the number.
TEST_F(GitHubWatcherTest, StatusLinesAreToldOncePerKeyUntilASuccess)
{
    const struct {
        int status;
        QString line;
    } cases[] = {
        {401, u"GitHub rejected the token for acme/tools (401). Check GITHUB_TOKEN."_s},
        {403, u"GitHub denied access to acme/tools (403). The token may lack scope or be rate limited."_s},
        {404, u"Couldn't find acme/tools on GitHub (404). Check the owner and repo."_s},
        {429, u"GitHub returned status 429 for acme/tools."_s},
        {502, u"GitHub returned status 502 for acme/tools."_s},
    };
    for (const auto& c : cases) {
        // Each case gets its own server and recorder, so the lines of one status can't mix with
        // those of another. Both are declared before the watcher and therefore outlive it.
        ScriptedHttpServer server;
        server.start();
        Reports reports;
        server.script("GET", kPulls, ScriptedReply::text(c.status, "{}"));
        auto watcher = std::make_shared<GitHubWatcher>(u"acme"_s, u"tools"_s, QList{GitHubWatcher::Kind::pr},
                                                       fixedCredential(kGitHubToken), reports.emitter(), reports.status(),
                                                       m_clock, server.url(QStringLiteral("/")));
        tests::runWithin(watcher->primeOnce());
        // Taken after priming. A failed poll must leave it alone, or items created during an
        // outage would fall behind the cursor and never be reported.
        const auto cursor = watcher->cursor(GitHubWatcher::Kind::pr);
        tests::runWithin(watcher->pollOnce());
        tests::runWithin(watcher->pollOnce());
        // Two failing polls, one line: the second failure has the same key and stays silent.
        EXPECT_EQ(reports.lines, QStringList{c.line}) << c.status;
        EXPECT_EQ(watcher->cursor(GitHubWatcher::Kind::pr), cursor);
        EXPECT_TRUE(reports.events.isEmpty());
        for (const QString& line : reports.lines)
            EXPECT_FALSE(line.contains(kGitHubToken));
    }
}

TEST_F(GitHubWatcherTest, SuccessOfOneKindClearsTheOthersKeys)
{
    // Issues 404 on every poll, pulls answer 304: the 404 line comes back each poll.
    m_server.script("GET", kPulls, ScriptedReply::text(304, {}));
    // The single reply scripted for each path has to serve both polls.
    m_server.script("GET", kIssues, ScriptedReply::text(404, "{}"));
    auto watcher = make({GitHubWatcher::Kind::issue, GitHubWatcher::Kind::pr});
    tests::runWithin(watcher->pollOnce());
    tests::runWithin(watcher->pollOnce());
    // In each poll the 404 is told and the 304, which counts as a success, clears every key,
    // including the one for issues. Two polls therefore give two identical lines.
    EXPECT_EQ(m_reports.lines.size(), 2);
    EXPECT_EQ(m_reports.lines.value(0), m_reports.lines.value(1));
}

TEST_F(GitHubWatcherTest, UndecodableReplyClearsKeysAndKeepsTheTag)
{
    m_server.script("GET", kPulls, ScriptedReply::text(401, "{}"));
    // Valid JSON, but an object where the watcher expects an array.
    ScriptedReply garbage = ScriptedReply::text(200, "{\"message\":\"not a list\"}", "application/json");
    garbage.headers.append(http::HttpHeader{"ETag", "\"tag-2\""});
    m_server.script("GET", kPulls, garbage);
    m_server.script("GET", kPulls, ScriptedReply::text(401, "{}"));
    auto watcher = make({GitHubWatcher::Kind::pr});
    for (int i = 0; i < 3; ++i)
        tests::runWithin(watcher->pollOnce());
    // The tag is stored although the body was no use, and the 401 that follows, which carries no
    // tag, doesn't erase it.
    EXPECT_EQ(watcher->etag(GitHubWatcher::Kind::pr), std::optional<QByteArray>("\"tag-2\""));
    // The 401 after the cleared keys is told again.
    EXPECT_EQ(m_reports.lines.size(), 2);
    EXPECT_TRUE(m_reports.events.isEmpty());
}

TEST_F(GitHubWatcherTest, MissingTokenOrPlainRemoteBaseSendsNothing)
{
    // No token at all and an empty token must behave alike.
    for (const std::optional<QString>& token : {std::optional<QString>(), std::optional<QString>(QString())}) {
        Reports reports;
        QStringList asked;
        auto watcher = std::make_shared<GitHubWatcher>(u"acme"_s, u"tools"_s, QList{GitHubWatcher::Kind::pr},
                                                       fixedCredential(token, &asked), reports.emitter(),
                                                       reports.status(), m_clock, m_server.url(QStringLiteral("/")));
        tests::runWithin(watcher->pollOnce());
        tests::runWithin(watcher->pollOnce());
        // The credential is asked for on each poll, not remembered, so a token added later can be
        // picked up without a new watcher. The hint to add one is still told only once.
        EXPECT_EQ(asked, (QStringList{u"GITHUB_TOKEN"_s, u"GITHUB_TOKEN"_s}));
        EXPECT_EQ(reports.lines, QStringList{u"Add a GitHub token in Settings to watch acme/tools."_s});
    }
    Reports reports;
    // Plain http to a remote host, with a token at hand. The poll ends quietly, without even the
    // status line a missing token would give.
    auto remote = std::make_shared<GitHubWatcher>(u"acme"_s, u"tools"_s, QList{GitHubWatcher::Kind::pr},
                                                  fixedCredential(kGitHubToken), reports.emitter(), reports.status(),
                                                  m_clock, QUrl(QStringLiteral("http://api.github.example")));
    tests::runWithin(remote->pollOnce());
    EXPECT_TRUE(reports.lines.isEmpty());
    // Both token cases above used this server, so an empty list shows that neither sent a request.
    EXPECT_TRUE(m_server.requests().isEmpty());
}

} // namespace
