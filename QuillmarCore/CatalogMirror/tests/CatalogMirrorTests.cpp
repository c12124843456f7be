/*
 * Exercises what a catalog mirror answers from the copy it holds: lookups by id, job references,
 * planner capabilities, capture routing and the endpoint setting. The fixture pairs a hand-moved
 * clock with a scripted server whose catalog path replies 500, so a mirror pointed there stays on
 * the built-in seed while the server's request list shows when a lookup went to the network. The
 * other mirrors have no usable endpoint; where a test needs more than the seed, they take a
 * document through `apply`, which merges it with the built-in entries. `runWithin` drives each
 * asynchronous call to its end, so the order of statements is the order of events.
 */
#include "QuillmarCore/CatalogMirror/CatalogMirror.h"

#include "models/Catalog/ModelCatalog.h"
#include "models/Foundation/UserDefaults.h"

#include "CatalogTestSupport.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace quillmar;
using namespace quillmar::catalogmirror;
using namespace quillmar::catalogmirror::testsupport;
using namespace std::chrono_literals;

namespace {

// Taken from the seed, so the document's jobs can name a recipe the mirror already holds although
// the document lists none. The capture routing test needs this for `a.example` to be usable.
const QString kRecipe = CatalogContents::seed().recipes.first().id;

// Two solutions: "ops" listed first, a job id with a slash, one with a leading space, and
// "logo" in both.
QByteArray solutionsDocument()
{
    // Every `%1` is filled by the single `arg` call below. The odd entries are deliberate:
    // `nowhere@1` and `no-such-recipe` are declared nowhere in the document, and `m.z` stands
    // before `m.b` so that a sorted result differs from the listed order.
    return QStringLiteral(R"({"version":4,
        "jobContracts":[{"id":"brief@1","inputs":[{"id":"a","label":"Brand brief"},
            {"id":"b","label":"Mood","required":false},{"id":"c","label":"Colours"}]}],
        "solutions":[
          {"id":"ops","name":"Operations","jobs":[{"id":"logo","name":"Ops logo","recipeID":"%1","contractID":"nowhere@1"},
                                              {"id":"deploy","name":"Deploy","recipeID":"%1"}]},
          {"id":"design","name":"Design","jobs":[
              {"id":"logo","name":"Logo","recipeID":"%1","capabilities":["branding","print"],"contractID":"brief@1"},
              {"id":"b/c","name":"Slashed","recipeID":"no-such-recipe"},
              {"id":" x","name":"Spaced","recipeID":"%1"}]}],
        "workflowMachines":[
          {"id":"m.z","initial":"a","states":{"a":{"invoke":{"executor":{"type":"agent"}},"on":{"step.done":"z"}},"z":{"type":"final"}}},
          {"id":"m.b","initial":"a","states":{"a":{"invoke":{"executor":{"type":"agent"}},"on":{"step.done":"z"}},"z":{"type":"final"}}}],
        "captureRoutes":[{"host":"a.example","job":"design/logo"},{"host":"b.example","job":"design/b/c"},
                         {"host":"c.example","job":"logo"}]})")
        .arg(kRecipe)
        .toUtf8();
}

class CatalogMirrorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.start();
        // A 500 leaves the held catalog as it is but is still recorded, which lets the tests count
        // attempts. The one scripted reply answers every request to this path.
        server.script("GET", "/catalog", jsonReply("{}", 500));
    }

    std::shared_ptr<CatalogMirror> unreachable() const
    {
        // The server does answer here, only with the 500 scripted in `SetUp`. With no cache folder
        // either, the seed is all such a mirror can hold.
        return CatalogMirror::make(server.url(QStringLiteral("/catalog")).toString(), std::nullopt, clock);
    }
    // A mirror without an endpoint holding the solutions document.
    std::shared_ptr<CatalogMirror> withSolutions() const
    {
        auto mirror = CatalogMirror::make(QString(), std::nullopt, clock);
        // EXPECT and not ASSERT, because a failing ASSERT returns without a value and this
        // function must return a pointer.
        EXPECT_TRUE(mirror->apply(solutionsDocument()));
        return mirror;
    }

    // The mirrors take their time from this clock, so advancing it after a mirror is made moves
    // that mirror's retry and freshness limits.
    ManualClock clock;
    ScriptedHttpServer server;
};

} // namespace

TEST_F(CatalogMirrorTest, TheSeedAnswersWithoutTheNetworkAndAMissTriesOncePerThirtySeconds)
{
    const auto mirror = unreachable();
    const JobContract builtIn = CatalogContents::seed().jobContracts.first();
    // Ids found in the seed are answered at once, although this mirror has never fetched anything;
    // the request list stays empty.
    EXPECT_EQ(tests::runWithin(mirror->jobContract(builtIn.id)), builtIn);
    EXPECT_EQ(tests::runWithin(mirror->recipe(kRecipe))->id, kRecipe);
    EXPECT_TRUE(server.requests().isEmpty());
    // Exact ids only.
    EXPECT_FALSE(tests::runWithin(mirror->jobContract(u' ' + builtIn.id)));
    // The leading space is not trimmed, so the lookup misses, and this first miss costs one
    // request. It also starts the thirty seconds measured below.
    EXPECT_EQ(server.requests().size(), 1);

    // These misses concern other kinds of entry but share the one waiting period. At 29.9 s there
    // is still a single request; at 29.9 + 0.1 = 30 s the next miss may ask again, so the limit
    // itself already counts as elapsed.
    EXPECT_FALSE(tests::runWithin(mirror->integration(QStringLiteral("gh"))));
    EXPECT_EQ(tests::runWithin(mirror->requiredEnvVars(QStringLiteral("gh"))), QStringList{});
    EXPECT_FALSE(tests::runWithin(mirror->resolveJobRefreshing(QStringLiteral("a/b"))));
    clock.advanceSeconds(29.9);
    EXPECT_FALSE(tests::runWithin(mirror->recipe(QStringLiteral("nope"))));
    EXPECT_EQ(server.requests().size(), 1);
    clock.advanceSeconds(0.1);
    EXPECT_FALSE(tests::runWithin(mirror->recipe(QStringLiteral("nope"))));
    EXPECT_EQ(server.requests().size(), 2);

    // Without an endpoint nothing is ever fetched and the gates still answer.
    const auto none = CatalogMirror::make(QStringLiteral("::not a url"), std::nullopt, clock);
    // Text that does not parse as a URL leaves the mirror without an endpoint instead of making
    // `make` fail.
    EXPECT_FALSE(none->catalogURL());
    EXPECT_EQ(tests::runWithin(none->modelRoutes()), CatalogContents::seed().modelRoutes);
    EXPECT_FALSE(tests::runWithin(none->jobContract(QStringLiteral("nope"))));
    EXPECT_EQ(none->snapshot().source, CatalogMirror::Source::seed);
}

TEST_F(CatalogMirrorTest, JobReferences)
{
    const auto mirror = withSolutions();
    struct Case {
        QString reference;
        std::optional<QString> solution;
        QString job;
    };
    // Spaces and tabs around the whole reference are dropped, but a newline is not. The part
    // before the first slash names the solution and the rest is the job id, taken exactly:
    // `design/b/c` gives `design` and `b/c`, and `design/ x` keeps its space. A bare id must
    // belong to one solution only, so `deploy` resolves and `logo`, found in two, does not.
    const Case cases[] = {
        {QStringLiteral(" \tdesign/logo \t"), QStringLiteral("design"), QStringLiteral("logo")},
        {QStringLiteral("design/ x"), QStringLiteral("design"), QStringLiteral(" x")},
        {QStringLiteral("design/x"), std::nullopt, {}},
        {QStringLiteral("design/b/c"), QStringLiteral("design"), QStringLiteral("b/c")},
        {QStringLiteral("deploy"), QStringLiteral("ops"), QStringLiteral("deploy")},
        {QStringLiteral("logo"), std::nullopt, {}},
        {QStringLiteral("nope/logo"), std::nullopt, {}},
        {QStringLiteral("design/"), std::nullopt, {}},
        {QStringLiteral("\ndesign/logo"), std::nullopt, {}},
        {QString(), std::nullopt, {}},
        {QStringLiteral(" \t "), std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference.toStdString());
        const std::optional<CatalogMirror::JobMatch> match = mirror->resolveJob(c.reference);
        // Must stop the test on a mismatch: the block below dereferences `c.solution`, which is
        // empty for the references that should not resolve.
        ASSERT_EQ(match.has_value(), c.solution.has_value());
        if (match) {
            EXPECT_EQ(match->solution.id, *c.solution);
            EXPECT_EQ(match->job.id, c.job);
        }
    }
}

TEST_F(CatalogMirrorTest, PlanCapabilitiesMachinesRoutesAndTheCaptureJobPredicate)
{
    const auto mirror = withSolutions();
    using Capability = tasks::TaskPlanEmission::Capability;
    const QList<Capability> capabilities = tests::runWithin(mirror->planCapabilities());
    // `design` comes before `ops` although the document lists it second, while jobs keep their
    // listed order within a solution. Of `branding` and `print` only the first is given, and the
    // input `Mood` is left out because it is not required. An undeclared contract yields no
    // inputs, and a job with a missing recipe is still listed.
    const QList<Capability> expected = {
        {u"design/logo"_qs, u"Logo"_qs, u"Design"_qs, u"branding"_qs, {u"Brand brief"_qs, u"Colours"_qs}},
        {u"design/b/c"_qs, u"Slashed"_qs, u"Design"_qs, std::nullopt, {}},
        {u"design/ x"_qs, u"Spaced"_qs, u"Design"_qs, std::nullopt, {}},
        {u"ops/logo"_qs, u"Ops logo"_qs, u"Operations"_qs, std::nullopt, {}},
        {u"ops/deploy"_qs, u"Deploy"_qs, u"Operations"_qs, std::nullopt, {}},
    };
    // The document's solutions among the built-in ones, which the planner sees as well.
    QList<Capability> fromDocument;
    for (const Capability& capability : capabilities)
        if (capability.id.startsWith(u"design/") || capability.id.startsWith(u"ops/"))
            fromDocument.append(capability);
    EXPECT_EQ(fromDocument, expected);
    qsizetype builtInJobs = 0;
    for (const Solution& solution : CatalogContents::seed().solutions)
        builtInJobs += solution.jobs.size();
    // Five jobs from the document plus those of the seed: nothing built in was lost or listed
    // twice by the merge.
    EXPECT_EQ(capabilities.size(), expected.size() + builtInJobs);

    QStringList machineIDs = ids(CatalogContents::seed().workflowMachines) + QStringList{u"m.z"_qs, u"m.b"_qs};
    // Ids come back sorted across the seed and the document together, and the three ways of
    // reading the machines must agree on that order.
    machineIDs.sort();
    EXPECT_EQ(ids(tests::runWithin(mirror->workflowMachines())), machineIDs);
    EXPECT_EQ(ids(mirror->cachedWorkflowMachines()), machineIDs);
    EXPECT_EQ(ids(mirror->snapshot().workflowMachines), machineIDs);
    EXPECT_EQ(tests::runWithin(mirror->modelRoutes()), CatalogContents::seed().modelRoutes);
    const QList<CaptureRoute> routes = tests::runWithin(mirror->captureRoutes());
    const CatalogMirror::Snapshot held = mirror->snapshot();
    EXPECT_EQ(routes, held.captureRoutes);
    // Stops the test here, since `last()` must not be called on an empty list.
    ASSERT_FALSE(routes.isEmpty());
    EXPECT_EQ(routes.last().host, u"c.example"_qs);

    // Usable: resolves and its recipe is held. Not: a missing recipe, an ambiguous bare id.
    EXPECT_EQ(tests::runWithin(mirror->routeCapture(u"https://a.example/p"_qs, false)).bind, u"design/logo"_qs);
    EXPECT_FALSE(tests::runWithin(mirror->routeCapture(u"https://b.example/p"_qs, false)).bind);
    EXPECT_FALSE(tests::runWithin(mirror->routeCapture(u"https://c.example/p"_qs, false)).bind);
}

TEST_F(CatalogMirrorTest, TheEndpointSettingIsTrimmedOrTheDeploymentDefault)
{
    QTemporaryDir folder;
    // The settings live in a temporary file, so the test neither reads nor changes those of the
    // person running it.
    UserDefaults defaults(folder.filePath(QStringLiteral("defaults.json")));
    const QString fallback = QStringLiteral("https://catalog.example/v1");
    EXPECT_EQ(CatalogMirror::configuredEndpoint(defaults, fallback), fallback);
    // A value of blanks alone trims to nothing and counts as unset. Newlines are trimmed here,
    // unlike in a job reference.
    defaults.setString(CatalogMirror::endpointKey.toString(), QStringLiteral(" \n\t"));
    EXPECT_EQ(CatalogMirror::configuredEndpoint(defaults, fallback), fallback);
    defaults.setString(CatalogMirror::endpointKey.toString(), QStringLiteral(" https://mine.example/c\n"));
    EXPECT_EQ(CatalogMirror::configuredEndpoint(defaults, fallback), u"https://mine.example/c"_qs);
}
