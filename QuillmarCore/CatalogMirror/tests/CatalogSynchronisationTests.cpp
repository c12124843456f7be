/*
 * Follows a catalog mirror through its exchanges with the endpoint and its cache folder:
 * conditional requests, refused or broken answers, time-outs, cached files, and skill bodies
 * fetched apart from the catalog. Most tests script replies on a loopback server, make a mirror on
 * a temporary folder, run a refresh, then compare the snapshot, the files, the recorded requests
 * and the captured log lines. Server and mirror share one manual clock, so held replies and time
 * limits pass only when a test advances it. Replies to one path are used up in the order scripted,
 * so the number and order of refreshes in a test matter.
 */
#include "QuillmarCore/CatalogMirror/CatalogMirror.h"

#include "QuillmarCore/Http/HttpClient.h"

#include "TestCertificates.h"

#include "CatalogTestSupport.h"
#include "LogCapture.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::catalogmirror;
using namespace quillmar::catalogmirror::testsupport;
using namespace std::chrono_literals;

namespace {

// Several tests compare the complete list of lines captured in this category, so adding or
// rewording a log message there makes them fail.
constexpr const char* kCategory = "com.quillmar.core.catalog-mirror";
// `GH_ORG` is optional and so must be missing from the required variables, which leaves `GH_TOKEN`
// and `GH_HOST`. The cached file is compared with these exact bytes.
const QByteArray kIntegrations =
    R"({"version":2,"integrations":[{"id":"gh","name":"GitHub","fields":[{"envVar":"GH_TOKEN","label":"Token"},)"
    R"({"envVar":"GH_ORG","label":"Org","optional":true},{"envVar":"GH_HOST","label":"Host"}]}]})";

// The tag is passed with its double quotes, as they are part of an ETag's value and must come back
// unchanged in `If-None-Match`.
ScriptedReply tagged(const QByteArray& body, const QByteArray& tag)
{
    ScriptedReply reply = jsonReply(body);
    reply.headers.append({"ETag", tag});
    return reply;
}

QByteArray skillsDocument(int version, const QList<Skill>& skills)
{
    QByteArray out = "{\"version\":" + QByteArray::number(version) + ",\"skills\":[";
    for (qsizetype i = 0; i < skills.size(); ++i)
        out += (i ? "," : "") + bodyBytes(skills.at(i));
    return out + "]}";
}

// Tells a file that cannot be opened (no value) from one that is empty (an empty array).
std::optional<QByteArray> fileBytes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// A refresh left running; `done` is set when it ends.
QCoro::Task<> refreshing(std::shared_ptr<CatalogMirror> mirror, bool* done)
{
    // The mirror is passed by value, so the coroutine keeps it alive while suspended. `done` is a
    // plain pointer: the caller's flag must outlive the task.
    co_await mirror->ensureFresh();
    *done = true;
}

class CatalogSyncTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    std::shared_ptr<CatalogMirror> mirror(std::optional<QString> cacheFolder = std::nullopt,
                                          const QString& endpoint = QStringLiteral("/catalog")) const
    {
        // Without a folder of its own, a mirror uses the fixture's. Two mirrors made that way
        // share a cache, which is how a test plays two processes run one after the other.
        return CatalogMirror::make(server.url(endpoint).toString(),
                                   cacheFolder ? cacheFolder : std::optional(folder.path()), clock);
    }
    QString cached() const { return folder.filePath(QStringLiteral("catalog-mirror.json")); }
    QString tagFile() const { return folder.filePath(QStringLiteral("catalog-mirror.etag")); }
    // Holds no value when the request was unconditional. At least one request must have been
    // recorded before this is called.
    std::optional<QByteArray> lastIfNoneMatch() const { return server.requests().last().header("If-None-Match"); }

    ManualClock clock;
    // Built from `clock`, which therefore has to be declared before it. Sharing the clock is what
    // lets a test release a held reply by advancing time.
    ScriptedHttpServer server{clock};
    QTemporaryDir folder;
};

} // namespace

TEST_F(CatalogSyncTest, AnAppliedAnswerIsCachedWithItsTagAndTheNextProcessAsksConditionally)
{
    // Each request takes the next reply; the last answers the rest.
    server.script("GET", "/catalog", tagged(kIntegrations, "\"v1\""));
    // The two 304s go to the second mirror's first check and to its refresh at 900 s. The version
    // 3 reply then serves both `ensureFresh` calls at the end.
    server.script("GET", "/catalog", jsonReply({}, 304));
    server.script("GET", "/catalog", jsonReply({}, 304));
    server.script("GET", "/catalog", jsonReply(R"({"version":3})"));
    {
        tests::LogCapture log(kCategory);
        const auto first = mirror();
        const CatalogMirror::Snapshot snapshot = tests::runWithin(first->freshSnapshot());
        EXPECT_EQ(snapshot.source, CatalogMirror::Source::network);
        EXPECT_EQ(snapshot.version, 2);
        EXPECT_EQ(snapshot.fetchedAt, clock.now());
        EXPECT_EQ(tests::runWithin(first->requiredEnvVars(QStringLiteral("gh"))),
                  (QStringList{u"GH_TOKEN"_qs, u"GH_HOST"_qs}));
        // `requiredEnvVars` was answered from the copy just fetched, so there is still one
        // request.
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first().header("x-quillmar-catalog"), "lazy-skills");
        EXPECT_FALSE(lastIfNoneMatch());
        EXPECT_EQ(fileBytes(cached()), kIntegrations);
        EXPECT_EQ(fileBytes(tagFile()), "\"v1\"");
        // The contract count is that of the merged catalog. This document lists none, so the
        // number comes from the seed, while the one integration is the document's.
        EXPECT_EQ(log.lines, QStringList{QStringLiteral("info catalog: v2, %1 contracts, 1 integrations")
                                             .arg(snapshot.jobContracts.size())});
    }

    // The next process starts from the cache, stale until the endpoint answers.
    clock.advanceSeconds(5000);
    const auto second = mirror();
    // Making a mirror does not read the cache, and neither does `snapshot()`;
    // `cachedWorkflowMachines()` does. The order of these three lines matters, as the source
    // changes from seed to cache in between. The machines still equal the seed's because the
    // cached document has none.
    EXPECT_EQ(second->snapshot().source, CatalogMirror::Source::seed);
    EXPECT_EQ(second->cachedWorkflowMachines(), CatalogContents::seed().workflowMachines);
    EXPECT_EQ(second->snapshot().source, CatalogMirror::Source::cache);
    EXPECT_FALSE(second->snapshot().fetchedAt);
    // A hit in an undated copy is served without asking the endpoint; `freshSnapshot` below does
    // ask.
    EXPECT_TRUE(tests::runWithin(second->integration(QStringLiteral("gh"))));
    EXPECT_EQ(server.requests().size(), 1);
    const CatalogMirror::Snapshot confirmed = tests::runWithin(second->freshSnapshot());
    EXPECT_EQ(lastIfNoneMatch(), "\"v1\"");
    // The 304 dates the copy but brings no new content, so its source stays the cache.
    EXPECT_EQ(confirmed.source, CatalogMirror::Source::cache);
    EXPECT_EQ(confirmed.fetchedAt, clock.now());

    // Fresh for 899 s, stale at 900 s; a date ahead of the clock counts as fresh.
    clock.advanceSeconds(899);
    (void)tests::runWithin(second->modelRoutes());
    EXPECT_EQ(server.requests().size(), 2);
    clock.advanceSeconds(1);
    (void)tests::runWithin(second->modelRoutes());
    EXPECT_EQ(server.requests().size(), 3);
    // The last 304 dated the copy at the old time, which now lies 4000 s ahead.
    clock.set(clock.now().addingSeconds(-4000));
    (void)tests::runWithin(second->captureRoutes());
    EXPECT_EQ(server.requests().size(), 3);

    // A 200 without a tag removes the tag file; the next request is unconditional.
    tests::runWithin(second->ensureFresh());
    // `ensureFresh` sent its request although the copy still counted as fresh, as the lines above
    // show; it does not apply the 900 s limit.
    EXPECT_EQ(second->snapshot().version, 3);
    EXPECT_FALSE(QFile::exists(tagFile()));
    tests::runWithin(second->ensureFresh());
    EXPECT_FALSE(lastIfNoneMatch());
}

TEST_F(CatalogSyncTest, AnswersThatAreNotAppliedKeepEverything)
{
    // A well-formed document with a version, so its 17 MiB are the only reason for it not to be
    // applied.
    const QByteArray huge = "{\"version\":5,\"pad\":\"" + QByteArray(17 * 1024 * 1024, 'x') + "\"}";
    struct Case {
        const char* name;
        ScriptedReply reply;
        QStringList lines;
    };
    // An answer that arrives whole but holds nothing to apply is dropped without a log line. The
    // 404 and 500 carry a document that would be applied with a 200, so the status alone decides.
    // A refused status and a failed transfer are logged in different words.
    const Case cases[] = {
        {"not JSON", jsonReply("catalog"), {}},
        {"an array", jsonReply("[1]"), {}},
        {"version 0, an empty list", jsonReply(R"({"version":0,"jobContracts":[]})"), {}},
        {"only provider lists", jsonReply(R"({"providerModels":{"openai":[{"id":"o1","label":"O1"}]}})"), {}},
        {"404", jsonReply(kIntegrations, 404), {u"info catalog: HTTP 404 — keeping current copy"_qs}},
        {"500", jsonReply(kIntegrations, 500), {u"info catalog: HTTP 500 — keeping current copy"_qs}},
        {"cut", ScriptedReply::cut(200, kIntegrations, 20), {u"info catalog: fetch failed — keeping seed copy"_qs}},
        {"past the cap", jsonReply(huge), {u"info catalog: fetch failed — keeping seed copy"_qs}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One path per case, so that no case is answered by a reply scripted for another.
        const QString endpoint = QStringLiteral("/catalog/%1").arg(index++);
        server.script("GET", endpoint.toUtf8(), c.reply);
        tests::LogCapture log(kCategory);
        const auto m = mirror(std::nullopt, endpoint);
        tests::runWithin(m->ensureFresh());
        const CatalogMirror::Snapshot snapshot = m->snapshot();
        EXPECT_FALSE(snapshot.fetchedAt);
        EXPECT_FALSE(snapshot.version);
        EXPECT_EQ(snapshot.source, CatalogMirror::Source::seed);
        EXPECT_TRUE(snapshot.integrations.isEmpty());
        // The folder is shared by all cases, so a file left by one would also fail those after it.
        EXPECT_EQ(fileNames(folder.path()), QStringList{});
        EXPECT_EQ(log.lines, c.lines);
    }
    // One request per case: a failed fetch is not repeated within the same refresh.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(CatalogSyncTest, ABodyThatNeverEndsTimesOutAfterFifteenSeconds)
{
    // Held for 60 s of the manual clock. The test advances it by at most 12 + 10 × 4 = 52 s, so
    // the reply cannot complete, and only the time-out can end the refresh.
    server.script("GET", "/catalog", heldReply(kIntegrations, 60s));
    tests::LogCapture log(kCategory);
    const auto m = mirror();
    bool done = false;
    auto running = refreshing(m, &done);
    // The clock may move only once the request has reached the server; advanced earlier, the 12 s
    // would not count against the time-out.
    ASSERT_TRUE(server.waitForRequests(1));
    // The time-out starts with the request, so 12 s on cannot have ended it.
    clock.advanceSeconds(12);
    EXPECT_FALSE(tests::waitUntil([&] { return done; }, 200));
    // The first step reaches 12 + 4 = 16 s, past the limit of 15. Each step also waits up to half
    // a second of real time for the refresh to notice and finish.
    for (int step = 0; step < 10 && !done; ++step) {
        clock.advanceSeconds(4);
        tests::waitUntil([&] { return done; }, 500);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(log.lines, QStringList{u"info catalog: fetch failed — keeping seed copy"_qs});
}

TEST_F(CatalogSyncTest, CachedFilesAreReadWithCare)
{
    struct Case {
        const char* name;
        std::function<void(const QString& cache, const QString& tag)> prepare;
        CatalogMirror::Source source;
    };
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere.json"));
    writeFile(elsewhere, kIntegrations);
    const Case cases[] = {
        {"a tag of blanks", [](const QString& cache, const QString& tag) {
             // A blank tag counts as no tag, so the request is unconditional, but the payload
             // beside it is still used.
             writeFile(cache, kIntegrations);
             writeFile(tag, " \n\t ");
         }, CatalogMirror::Source::cache},
        {"a payload that no longer decodes", [](const QString& cache, const QString& tag) {
             // The tag must not be sent without its payload: a 304 would then confirm a copy the
             // mirror does not hold.
             writeFile(cache, "{\"version\":");
             writeFile(tag, "\"v9\"");
         }, CatalogMirror::Source::seed},
        {"a linked payload", [&](const QString& cache, const QString& tag) {
             // The link leads to a document that would decode, so staying on the seed shows that
             // the link itself is refused.
             QFile::link(elsewhere, cache);
             writeFile(tag, "\"v9\"");
         }, CatalogMirror::Source::seed},
    };
    // With the endpoint failing, the source seen after the refresh can come only from the cached
    // files.
    server.script("GET", "/catalog", jsonReply({}, 500));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir own;
        c.prepare(own.filePath(QStringLiteral("catalog-mirror.json")), own.filePath(QStringLiteral("catalog-mirror.etag")));
        const auto m = mirror(own.path());
        tests::runWithin(m->ensureFresh());
        EXPECT_EQ(m->snapshot().source, c.source);
        EXPECT_EQ(m->snapshot().integrations.size(), c.source == CatalogMirror::Source::cache ? 1 : 0);
        EXPECT_FALSE(lastIfNoneMatch());
    }
}

TEST_F(CatalogSyncTest, OnlyHttpsOrThisComputerIsFetched)
{
    tests::LogCapture log(kCategory);
    for (const char* refused : {"http://catalog.example/v1", "ftp://127.0.0.1/catalog", "file:///etc/catalog"}) {
        SCOPED_TRACE(refused);
        const auto m = CatalogMirror::make(QString::fromUtf8(refused), folder.path(), clock);
        EXPECT_FALSE(m->catalogURL());
        EXPECT_FALSE(m->bodyResolver().catalogURL());
        tests::runWithin(m->ensureFresh());
    }
    // One line for each refused endpoint; calling `ensureFresh` on such a mirror adds none.
    EXPECT_EQ(log.lines.size(), 3);
    EXPECT_TRUE(log.lines.first().startsWith(u"info catalog: endpoint http://catalog.example is neither"_qs));
    // Plain http is accepted for this computer, by name or by loopback address. Nothing is fetched
    // here, so no server needs to listen on these ports.
    for (const char* allowed : {"https://catalog.example/v1", "http://localhost:9/c", "http://[::1]:9/c"})
        EXPECT_TRUE(CatalogMirror::make(QString::fromUtf8(allowed), std::nullopt, clock)->catalogURL()) << allowed;
}

TEST_F(CatalogSyncTest, PendingSkillBodiesAreWithheldUntilVerifiedAndRetriedOnA304)
{
    const Skill kept = fullSkill(QStringLiteral("kept"));
    // The newline in the id must appear as `\n` in the log; written raw, it would let catalog data
    // start a line of its own.
    const Skill missing = fullSkill(QStringLiteral("gone\nfake line"));
    const QList<Skill> rows = {lazySkill(kept, QStringLiteral("skills/kept.json")),
                               lazySkill(missing, QStringLiteral("skills/gone.json"))};
    server.script("GET", "/catalog", jsonReply(skillsDocument(1, rows)));
    server.script("GET", "/catalog", jsonReply({}, 304));
    server.script("GET", "/catalog", jsonReply(skillsDocument(2, {rows.first()})));
    // Body paths are resolved beneath the catalog's URL as if it were a folder: `skills/kept.json`
    // becomes `/catalog/skills/kept.json`.
    server.script("GET", "/catalog/skills/kept.json", jsonReply(bodyBytes(kept)));
    server.script("GET", "/catalog/skills/gone.json", jsonReply({}, 404));
    tests::LogCapture log(kCategory);
    const auto m = mirror();
    tests::runWithin(m->ensureFresh());
    EXPECT_EQ(ids(m->snapshot().skills), QStringList{u"kept"_qs});
    EXPECT_EQ(log.lines.first(),
              u"info catalog: 1 skill body not fetched or failed verification — withheld: gone\\nfake line"_qs);
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("skill-bodies/kept.json"))));

    // A 304 retries only the pending body.
    tests::runWithin(m->ensureFresh());
    // The first refresh made three requests: the catalog and two bodies. The 304 has no list of
    // skills, so `gone` is retried from what the mirror remembers.
    EXPECT_EQ(targets(server).mid(3), (QStringList{u"/catalog"_qs, u"/catalog/skills/gone.json"_qs}));

    // Listed again without its body, a skill is served from the body folder in the same refresh.
    tests::runWithin(m->ensureFresh());
    EXPECT_EQ(m->snapshot().skills.first().instructions, kept.instructions);
    // `kept` is not asked for again. `gone` is, although the second document no longer lists it:
    // its body is still pending from the first.
    EXPECT_EQ(targets(server).mid(5), (QStringList{u"/catalog"_qs, u"/catalog/skills/gone.json"_qs}));
}

// A listed body path that leaves the catalog's folder is never asked for, even where the
// server would answer it with a body that verifies.
TEST_F(CatalogSyncTest, ABodyPathOutOfTheCatalogIsNeverRequested)
{
    const Skill escaping = fullSkill(QStringLiteral("escaping"));
    // Resolved beneath `/catalog/`, this leads to `/secret.json`, the path scripted below, so a
    // request for it would appear among the targets.
    const Skill row = lazySkill(escaping, QStringLiteral("../secret.json"));
    server.script("GET", "/catalog", jsonReply(skillsDocument(1, {row})));
    server.script("GET", "/secret.json", jsonReply(bodyBytes(escaping)));
    const auto m = mirror();
    tests::runWithin(m->ensureFresh());
    EXPECT_TRUE(ids(m->snapshot().skills).isEmpty());
    EXPECT_EQ(targets(server), QStringList{u"/catalog"_qs});
}

TEST_F(CatalogSyncTest, RefreshesInFlightEachRunAndAMergeDuringBodyFetchesIsKept)
{
    const Skill a = fullSkill(QStringLiteral("a"));
    const Skill b = fullSkill(QStringLiteral("b"));
    // Same id as `a` but with other steps, so the final comparison can tell which of the two
    // versions was kept.
    Skill aInline = fullSkill(QStringLiteral("a"), QStringLiteral("Inline steps."));
    server.script("GET", "/catalog", jsonReply(skillsDocument(1, {lazySkill(a, QStringLiteral("a.json"))})));
    server.script("GET", "/catalog", jsonReply(skillsDocument(2, {aInline, b})));
    server.script("GET", "/catalog/a.json", heldReply(bodyBytes(a), 5s));
    const auto m = mirror();

    bool firstDone = false;
    auto first = refreshing(m, &firstDone);
    // The second request is the one for `a.json`, so by now the first refresh has merged its
    // document and is waiting for the body.
    ASSERT_TRUE(server.waitForRequests(2));
    // The second refresh runs while the first waits for its body, and merges its document.
    tests::runWithin(m->ensureFresh());
    EXPECT_FALSE(firstDone);
    EXPECT_EQ(m->snapshot().version, 2);
    clock.advanceSeconds(5);
    ASSERT_TRUE(tests::waitUntil([&] { return firstDone; }));
    // The late body of `a` must not replace the inline version that the newer document brought in
    // the meantime.
    EXPECT_EQ(m->snapshot().skills, (QList<Skill>{aInline, b}));
    EXPECT_EQ(targets(server), (QStringList{u"/catalog"_qs, u"/catalog/a.json"_qs, u"/catalog"_qs}));
}

TEST_F(CatalogSyncTest, RefusedMachineIDsAreLoggedAsText)
{
    tests::LogCapture log(kCategory);
    const auto m = mirror();
    // In a raw string `\n` is a JSON escape, so the decoded id holds a real newline. `apply`
    // returns false because the refused machine was all the document had.
    EXPECT_FALSE(m->apply(R"({"workflowMachines":[{"id":"m\nforged","initial":"a","states":{}}]})"));
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.first().startsWith(u"critical catalog: refusing workflow machine m\\nforged — "_qs))
        << log.lines.first().toStdString();
}

TEST_F(CatalogSyncTest, AnHttpsEndpointServesTheCatalogAndItsSkillBodies)
{
    quillmar::tests::TestCertificates certificates;
    if (!certificates.make())
        GTEST_SKIP() << "openssl could not make the test certificates";
    // Needs a name: as an unnamed temporary it would be destroyed at the end of this statement,
    // before the mirror connects.
    const quillmar::tests::TrustedAuthority trust(certificates.authority);
    ScriptedHttpServer secure(clock);
    ASSERT_NE(secure.startTls(certificates.localhost, certificates.localhostKey), 0);
    const Skill full = fullSkill(QStringLiteral("secure"));
    secure.script("GET", "/v1/catalog", tagged(skillsDocument(7, {lazySkill(full, QStringLiteral("s.json"))}), "\"t\""));
    secure.script("GET", "/v1/catalog/s.json", jsonReply(bodyBytes(full)));

    const auto m = CatalogMirror::make(secure.url(QStringLiteral("/v1/catalog")).toString(), folder.path(), clock);
    const CatalogMirror::Snapshot snapshot = tests::runWithin(m->freshSnapshot());
    EXPECT_EQ(snapshot.version, 7);
    ASSERT_EQ(snapshot.skills.size(), 1);
    // The row came without its body, so matching instructions show that the second request, for
    // `s.json`, also succeeded over TLS.
    EXPECT_EQ(snapshot.skills.first().instructions, full.instructions);
    EXPECT_EQ(fileBytes(tagFile()), "\"t\"");
}
