/*
 * Drives a body resolver against a scripted HTTP server and a temporary cache folder, checking
 * which bodies it accepts, what it stores and how many requests it sends. The tests build a full
 * skill, derive the catalog's row from it with lazySkill, and compare the outcome with
 * acceptedFor, or with the untouched row where the body must be refused. Asynchronous calls run to
 * their end inside tests::runWithin, except in the concurrency test, which moves the manual clock
 * itself because its replies are held on it.
 */
#include "QuillmarCore/CatalogMirror/SkillBodyResolver.h"

#include "CatalogTestSupport.h"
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

// The server is started before each test body, so the addresses built from server.url belong to a
// running server.
class SkillBodyResolverTest : public ::testing::Test {
protected:
    void SetUp() override { server.start(); }

    // Builds a new resolver on each call. Two of them share the cache folder and the clock, so a
    // body stored by one can reach the next only through a file.
    SkillBodyResolver resolver(const QString& endpointPath = QStringLiteral("/v2/api"), int concurrency = 6) const
    {
        return SkillBodyResolver(server.url(endpointPath).toString(), cache(), clock, concurrency);
    }
    // Names a folder inside the temporary one without creating it. fileNames gives an empty list
    // for a missing folder too, so the "nothing cached" checks hold whether or not the resolver
    // made it.
    QString cache() const { return folder.filePath(QStringLiteral("skill-bodies")); }

    // Declared before the server, which is constructed with a reference to it and is destroyed
    // first.
    ManualClock clock;
    ScriptedHttpServer server{clock};
    QTemporaryDir folder;
};

// What the catalog declares once a body has been accepted for it.
Skill acceptedFor(const Skill& full, const Skill& row)
{
    // The result has neither bodyPath nor pinnedHash, because fullSkill sets none. Comparing with
    // it therefore also demands that an accepted body drops both.
    Skill out = full;
    out.declaredHash = row.declaredHash;
    return out;
}

} // namespace

// The endpoint has no trailing slash, and ordinary URL resolution would replace its last segment:
// "skills/a.json" against "/v2/api" would give "/v2/skills/a.json". The expected target is
// "/v2/api/skills/a.json".
TEST_F(SkillBodyResolverTest, BodyPathsResolveUnderTheEndpointAsAFolder)
{
    struct Case {
        const char* name;
        QString bodyPath;
        QByteArray target;
    };
    const Case cases[] = {
        {"relative", QStringLiteral("skills/a.json"), "/v2/api/skills/a.json"},
        {"rooted under the base", QStringLiteral("/v2/api/bodies/a.json"), "/v2/api/bodies/a.json"},
        {"a full address under the base", server.url(QStringLiteral("/v2/api/b/a.json")).toString(), "/v2/api/b/a.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Turns "rooted under the base" into "rooted-under-the-base", an id that can name a cache
        // file, and gives each case a file of its own.
        const Skill full = fullSkill(QString::fromUtf8(c.name).replace(u' ', u'-'));
        Skill row = lazySkill(full, c.bodyPath);
        // Set only so that the check below can see that the pin is not carried into the fetched
        // skill.
        row.pinnedHash = QStringLiteral("sha256:pin");
        // The fetched record's own hashes and body location count for nothing.
        Skill served = full;
        served.declaredHash = QStringLiteral("sha256:other");
        served.bodyPath = QStringLiteral("x");
        const QByteArray bytes = bodyBytes(served);
        server.script("GET", c.target, jsonReply(bytes));

        const std::optional<Skill> fetched = tests::runWithin(resolver().fetchBody(row));
        ASSERT_TRUE(fetched);
        EXPECT_EQ(*fetched, acceptedFor(full, row));
        EXPECT_FALSE(fetched->bodyPath || fetched->pinnedHash);
        EXPECT_EQ(server.requests().last().target, c.target);
        QFile stored(QDir(cache()).filePath(full.id + u".json"));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        // The file holds the reply byte for byte, including the served hash and path that the
        // returned skill ignores.
        EXPECT_EQ(stored.readAll(), bytes);
    }
}

// A body path that leads out of the catalog's base is refused before any request.
TEST_F(SkillBodyResolverTest, BodyPathsOutOfTheBaseAreNotFetched)
{
    const Skill full = fullSkill(QStringLiteral("escape"));
    // A valid body waits outside the base, so a path that got there would yield a skill and fail
    // the test instead of passing on a missing reply.
    server.script("GET", "/secret.json", jsonReply(bodyBytes(full)));
    // Same port and path as the real endpoint; only the host differs.
    const QString elsewhere = u"http://127.0.0.2:"_qs + QString::number(server.url(QStringLiteral("/")).port()) + u"/v2/api/a.json"_qs;
    // "/v2/apifoo/a.json" begins with the text "/v2/api" but lies in another folder, so comparing
    // prefixes without the slash would let it through. "./a.json" would stay under the base and is
    // refused all the same.
    for (const QString& path : {u"../secret.json"_qs, u"skills/../../secret.json"_qs, u"%2e%2e/secret.json"_qs,
                                u"skills/%2E%2E/%2e%2E/secret.json"_qs, u"./a.json"_qs, u"..\\secret.json"_qs,
                                u"/secret.json"_qs, u"/v2/apifoo/a.json"_qs, u"//evil.test/v2/api/a.json"_qs,
                                server.url(QStringLiteral("/secret.json")).toString(), elsewhere,
                                u"https://evil.test/v2/api/a.json"_qs}) {
        EXPECT_FALSE(resolver().bodyURL(path)) << path.toStdString();
        EXPECT_FALSE(tests::runWithin(resolver().fetchBody(lazySkill(full, path)))) << path.toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// A refusal is no error to the caller: resolve gives the row back exactly as it went in, still
// without instructions, and writes no file.
TEST_F(SkillBodyResolverTest, RefusedBodiesLeaveTheSkillPendingAndUncached)
{
    const Skill full = fullSkill(QStringLiteral("refused"));
    const Skill row = lazySkill(full, QStringLiteral("b.json"));
    // "é" takes two bytes in UTF-8, so 614,400 characters make 1,228,800 bytes, past the 1,048,576
    // of 1 MiB although the character count is below it. Its row declares the matching hash, which
    // leaves the size as the only ground for refusal.
    const Skill big = fullSkill(full.id, QString(600 * 1024, u'é'));
    Skill noHash = row;
    noHash.declaredHash = QString();
    struct Case {
        const char* name;
        Skill row;
        ScriptedReply reply;
    };
    // The status cases carry the right body, so the status alone decides; even 201 is not taken
    // for 200.
    const Case cases[] = {
        {"another hash", row, jsonReply(bodyBytes(fullSkill(full.id, QStringLiteral("Other steps."))))},
        {"another id", row, jsonReply(bodyBytes(fullSkill(QStringLiteral("someone-else"))))},
        {"empty instructions", row, jsonReply(bodyBytes(fullSkill(full.id, QString())))},
        {"no declared hash", noHash, jsonReply(bodyBytes(full))},
        {"304", row, jsonReply(bodyBytes(full), 304)},
        {"404", row, jsonReply(bodyBytes(full), 404)},
        {"500", row, jsonReply(bodyBytes(full), 500)},
        {"201", row, jsonReply(bodyBytes(full), 201)},
        {"not a skill", row, jsonReply(R"({"title":"x"})")},
        {"not JSON", row, jsonReply("<html>")},
        {"cut short", row, ScriptedReply::cut(200, bodyBytes(full), 10)},
        {"past 1 MiB", lazySkill(big, QStringLiteral("b.json")), jsonReply(bodyBytes(big))},
    };
    // One address per case: the server answers each address from its own script.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Skill row = c.row;
        // Replaces the path the case was built with: "b0.json" for the first case, "b11.json" for
        // the twelfth.
        row.bodyPath = QStringLiteral("b%1.json").arg(index++);
        server.script("GET", "/v2/api/" + row.bodyPath->toUtf8(), c.reply);
        const QList<Skill> out = tests::runWithin(resolver().resolve({row}));
        EXPECT_EQ(out, QList<Skill>{row});
        EXPECT_EQ(fileNames(cache()), QStringList{});
    }
}

TEST_F(SkillBodyResolverTest, IDsThatAreNoSafeFileNameResolveFromTheNetworkOnly)
{
    const SkillBodyResolver r = resolver();
    EXPECT_EQ(r.cacheFileURL(QStringLiteral("ok_1.x-y")), QDir(cache()).filePath(QStringLiteral("ok_1.x-y.json")));
    for (const QString& id : {QStringLiteral("a/b"), QStringLiteral("-x"), QStringLiteral(".x"), QString()}) {
        SCOPED_TRACE(id.toStdString());
        EXPECT_FALSE(r.cacheFileURL(id));
        // The empty id is checked only for having no cache file; nothing is fetched for it.
        if (id.isEmpty())
            continue;
        const Skill full = fullSkill(id);
        // The path is made from a hash of the id, since "a/b" used directly would add a folder
        // level to the target.
        const QString path = QString::number(qHash(id)) + u".json";
        const Skill row = lazySkill(full, path);
        server.script("GET", "/v2/api/" + path.toUtf8(), jsonReply(bodyBytes(full)));
        EXPECT_EQ(tests::runWithin(r.resolve({row})), QList<Skill>{acceptedFor(full, row)});
    }
    EXPECT_EQ(fileNames(cache()), QStringList{});
    // Without a cache folder even an ordinary id has no cache file.
    EXPECT_FALSE(SkillBodyResolver(server.url({}).toString(), std::nullopt, clock, 6).cacheFileURL(QStringLiteral("ok")));
}

TEST_F(SkillBodyResolverTest, CachedBodiesCountOnlyWhileTheyVerify)
{
    const Skill full = fullSkill(QStringLiteral("kept"));
    const Skill row = lazySkill(full, QStringLiteral("kept.json"));
    const SkillBodyResolver r = resolver();
    // Puts the body straight into the cache. No reply is scripted in this test, so the file is the
    // only source for it.
    r.storeBody(bodyBytes(full), full.id);

    // Keeps the declared hash of the other instructions, and still comes back unchanged: a row
    // that has its body is not checked against its hash.
    Skill inline_ = row;
    inline_.instructions = QStringLiteral("Inline steps.");
    Skill redeclared = row;
    redeclared.declaredHash = SkillContentHash::of(fullSkill(full.id, QStringLiteral("New steps.")));
    // A body of its own, its bodyPath kept; no request for it or for the cached one.
    const QList<Skill> out = tests::runWithin(r.resolve({row, inline_}));
    EXPECT_EQ(out, (QList<Skill>{acceptedFor(full, row), inline_}));
    EXPECT_TRUE(tests::runWithin(r.resolve({})).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());

    // The catalog declaring another hash: the stored body no longer counts (and stays).
    EXPECT_EQ(r.applyCachedBodies({redeclared}), QList<Skill>{redeclared});
    EXPECT_TRUE(QFile::exists(*r.cacheFileURL(full.id)));

    // A stored body that no longer decodes, and one reached through a link.
    writeFile(*r.cacheFileURL(full.id), "{not json");
    EXPECT_EQ(r.cachedBody(row), row);
    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere.json"));
    // The linked file holds the right bytes, so the link itself is the only reason to pass it
    // over.
    writeFile(elsewhere, bodyBytes(full));
    QFile::remove(*r.cacheFileURL(full.id));
    ASSERT_TRUE(QFile::link(elsewhere, *r.cacheFileURL(full.id)));
    EXPECT_EQ(r.cachedBody(row), row);
}

TEST_F(SkillBodyResolverTest, FetchesStartInPositionOrderAtMostConcurrencyAtOnce)
{
    struct Case {
        int pending;
        int concurrency;
        int firstWave;
    };
    // Three pending stay below the limit of 6 and all start; of ten, six start; a concurrency of 0
    // counts as 1, so one of two starts.
    for (const Case c : {Case{3, 6, 3}, Case{10, 6, 6}, Case{2, 0, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.pending << " pending, concurrency " << c.concurrency);
        // A server for each case, so the request counts start from zero.
        ScriptedHttpServer held(clock);
        held.start();
        const SkillBodyResolver r(held.url(QStringLiteral("/c")).toString(), std::nullopt, clock, c.concurrency);
        QList<Skill> rows;
        QList<Skill> expected;
        for (int i = 0; i < c.pending; ++i) {
            const Skill full = fullSkill(QStringLiteral("s%1").arg(i));
            const Skill row = lazySkill(full, QStringLiteral("%1.json").arg(i));
            // The first body is held longest, so the fetches end out of order.
            held.script("GET", QStringLiteral("/c/%1.json").arg(i).toUtf8(),
                        heldReply(bodyBytes(full), i == 0 ? 8s : 4s));
            rows.append(row);
            expected.append(acceptedFor(full, row));
        }
        // Has its body already, so it causes no request, yet must keep its place at index 1 among
        // the fetched rows.
        const Skill plain = fullSkill(QStringLiteral("plain"));
        rows.insert(1, plain);
        expected.insert(1, plain);

        std::optional<QList<Skill>> out;
        // The lambda captures nothing: captures would live in the lambda object, which is gone
        // after this statement, while parameters are kept in the coroutine's frame. `r` and `out`
        // are passed by address and outlive the task.
        auto running = [](const SkillBodyResolver& r, QList<Skill> rows, std::optional<QList<Skill>>* out) -> QCoro::Task<> {
            *out = co_await r.resolve(std::move(rows));
        }(r, rows, &out);
        ASSERT_TRUE(held.waitForRequests(c.firstWave));
        // The clock has not moved, so no held body can finish and make room for another request.
        EXPECT_FALSE(held.waitForRequests(c.firstWave + 1, 300));
        // Both lists are sorted because requests sent together may arrive in any order; what
        // counts is that they are the lowest positions.
        QStringList firstTargets = targets(held);
        firstTargets.sort();
        QStringList firstPositions;
        for (int i = 0; i < c.firstWave; ++i)
            firstPositions.append(QStringLiteral("/c/%1.json").arg(i));
        firstPositions.sort();
        EXPECT_EQ(firstTargets, firstPositions);

        // One step frees the bodies held for 4 s, while the first needs two. The bound of 40 steps
        // makes a stuck resolver fail the assertion below instead of hanging the run.
        for (int step = 0; step < 40 && !out; ++step) {
            clock.advance(4s);
            tests::waitUntil([&] { return out.has_value(); }, 200);
        }
        ASSERT_TRUE(out);
        EXPECT_EQ(*out, expected);
        EXPECT_EQ(held.requests().size(), c.pending);
    }
}
