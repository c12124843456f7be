// The catalog ports over a real catalog mirror and a scripted endpoint: each member with its
// gate, and the ports the composition binds before any mirror exists.

#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Hub/CatalogMirrorBinding.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"

#include "QuillmarCore/CatalogMirror/tests/CatalogTestSupport.h"

#include "models/Foundation/Paths.h"
#include "models/RemoteCatalog/CatalogContents.h"

#include "TaskWait.h"
#include "support/HostOwnerFakes.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using catalogmirror::testsupport::fullSkill;
using catalogmirror::testsupport::ids;
using catalogmirror::testsupport::jsonReply;
using catalogmirror::testsupport::lazySkill;
using quillmar::testing::ScriptedHttpServer;
using quillmar::tests::runWithin;

// Taken from the built-in catalog, because the document below serves no recipes of its own: its
// jobs must name a recipe the seed already has, or looking it up would be a miss.
const QString kRecipe = CatalogContents::seed().recipes.first().id;
// Far longer than a usual id. The tests expect it back unchanged, so ids are neither cut nor
// cleaned the way display names are.
const QString kLongID = QString(300, u'm');

// Two solutions sharing the job id "logo", a connector with one required variable, a model
// whose name carries control marks, a skill with its body and one whose body is not served.
QByteArray catalogDocument()
{
    // The body goes into the "skills" array without quotes, so it has to be a complete JSON object
    // by itself.
    const QByteArray withBody = catalogmirror::testsupport::bodyBytes(fullSkill(QStringLiteral("ready")));
    // This entry names "later.json" in place of its body. The fixture answers that path with 404,
    // so the skill is listed in the document but never becomes readable.
    const QByteArray pending =
        catalogmirror::testsupport::bodyBytes(lazySkill(fullSkill(QStringLiteral("later")), QStringLiteral("later.json")));
    return QStringLiteral(R"({"version":3,
        "integrations":[{"id":"gh","name":"GitHub","fields":[{"envVar":"GH_TOKEN","label":"Token"},
            {"envVar":"GH_HOST","label":"Host","optional":true}]}],
        "models":[{"id":"%2","name":"Fast\u0007 \u202emodel","provider":"openrouter","category":"text"}],
        "solutions":[
          {"id":"ops","name":"Op\ns","jobs":[{"id":"logo","name":"Ops logo","recipeID":"%1"}]},
          {"id":"design","name":"Design","jobs":[{"id":"logo","name":"Logo","recipeID":"%1"},
                                               {"id":"brand","name":"Bra\tnd","recipeID":"%1"}]}],
        "captureRoutes":[{"host":"a.example","job":"design/brand"}],
        "providerModels":{"anthropic":[{"id":"claude-x","label":"Claude\u001b X"}]},
        "skills":[%3,%4]})")
        .arg(kRecipe, kLongID, QString::fromUtf8(withBody), QString::fromUtf8(pending))
        .toUtf8();
}

// Holds what a mirror needs to outlast it: the clock that decides when it may fetch, its cache
// folder and the endpoint. A mirror is made inside the test body, so the test's own reference goes
// before these members do.
class CatalogMirrorBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Started first, since made() asks the running server for its URL.
        server.start();
        server.script("GET", "/catalog", jsonReply(catalogDocument()));
        server.script("GET", "/catalog/later.json", jsonReply({}, 404));
    }

    // Builds a mirror on the fixture's clock, so advancing that clock later moves the mirror's
    // gates as well. The cast yields null if the factory makes some other kind of mirror.
    std::shared_ptr<MirrorCatalog> made()
    {
        CatalogMirrorFactory factory(clock);
        return std::dynamic_pointer_cast<MirrorCatalog>(factory.make(
            {.endpoint = server.url(QStringLiteral("/catalog")).toString(), .cacheFolder = folder.path()}));
    }
    // Compares whole request lines, so the request for /catalog/later.json is not counted as a
    // catalog fetch.
    int catalogFetches() const { return server.requestLines().count(QStringLiteral("GET /catalog")); }

    // Time stands still until a test advances it, so the 30 s and 900 s limits can be met to the
    // second without waiting.
    ManualClock clock;
    QTemporaryDir folder;
    ScriptedHttpServer server;
};

// The steps build on one another: the fetch count and the clock carry over, so inserting a read or
// a time step shifts the expectations after it.
TEST_F(CatalogMirrorBindingTest, EachPortMemberAnswersFromTheMirrorBehindItsGate)
{
    const std::shared_ptr<MirrorCatalog> catalog = made();
    ASSERT_NE(catalog, nullptr);
    // Nothing is fetched before a read, and a snapshot never fetches.
    EXPECT_EQ(runWithin(catalog->snapshot()).source, CatalogSnapshot::Source::seed);
    EXPECT_EQ(catalogFetches(), 0);

    // The staleness gate: the first collection read fetches, the next ones within 900 s not.
    const QList<ModelInfo> models = runWithin(catalog->freshModels());
    EXPECT_EQ(catalogFetches(), 1);
    // Stops the test here, because last() on an empty list is not allowed.
    ASSERT_FALSE(models.isEmpty());
    // The served model follows the built-in ones, so it is the last.
    EXPECT_EQ(models.last().id, kLongID);
    // The bell and the right-to-left override are removed while the ordinary space between them
    // stays, which gives "Fast model".
    EXPECT_EQ(models.last().name, QStringLiteral("Fast model"));
    // The document's two solutions over the built-in ones.
    const QList<Solution> solutions = runWithin(catalog->freshSnapshot());
    // Built-in solutions come first, so "ops" sits at index builtIn and "design" right after it.
    // The size check guards that index.
    const qsizetype builtIn = CatalogContents::seed().solutions.size();
    ASSERT_EQ(solutions.size(), builtIn + 2);
    // The line break in "Op\ns" is dropped, not turned into a space; the tab in "Bra\tnd" goes the
    // same way.
    EXPECT_EQ(solutions[builtIn].name, QStringLiteral("Ops"));
    EXPECT_EQ(solutions.last().jobs.last().name, QStringLiteral("Brand"));
    QStringList skills;
    for (const Skill& skill : runWithin(catalog->freshSkills()))
        skills.append(skill.id);
    // "later" is left out without failing the read or hiding "ready".
    EXPECT_EQ(skills, QStringList{QStringLiteral("ready")});
    EXPECT_EQ(runWithin(catalog->routeCapture(QStringLiteral("https://a.example/page"), false)).bind,
              std::optional<QString>(QStringLiteral("design/brand")));
    EXPECT_EQ(runWithin(catalog->freshProviderModels()).value(QStringLiteral("anthropic")),
              (QList<ProviderModelSeed>{{.id = QStringLiteral("claude-x"), .label = QStringLiteral("Claude X")}}));
    (void)runWithin(catalog->modelRoutes());
    (void)runWithin(catalog->workflowMachines());
    // Seven collection reads, among them the routes and the workflow machines, share the first
    // fetch because the clock has not moved.
    EXPECT_EQ(catalogFetches(), 1);

    const CatalogSnapshot held = runWithin(catalog->snapshot());
    EXPECT_EQ(held.version, std::optional<qint64>(3));
    EXPECT_EQ(held.source, CatalogSnapshot::Source::network);
    // Equal to the present time only because the clock has stood still since the fetch.
    EXPECT_EQ(held.fetchedAt, std::optional<Date>(clock.now()));
    // GH_HOST is marked optional in the document, so it is not among the required variables.
    EXPECT_EQ(runWithin(catalog->requiredEnvVars(QStringLiteral("gh"))), QStringList{QStringLiteral("GH_TOKEN")});

    // Job references: a bare id two solutions share resolves to none.
    EXPECT_EQ(runWithin(catalog->resolveJobRefreshing(QStringLiteral("design/brand")))->id, QStringLiteral("brand"));
    // "brand" occurs in one solution, so the bare id is enough; "logo" is in both "ops" and
    // "design".
    EXPECT_EQ(runWithin(catalog->solutionOfJob(QStringLiteral("brand")))->id, QStringLiteral("design"));
    EXPECT_EQ(runWithin(catalog->recipe(kRecipe))->id, kRecipe);
    EXPECT_EQ(catalogFetches(), 1);

    // The miss gate: a miss asks the endpoint only 30 s after the last attempt, then once.
    EXPECT_FALSE(runWithin(catalog->solutionOfJob(QStringLiteral("logo"))));
    EXPECT_FALSE(runWithin(catalog->jobContract(QStringLiteral("nowhere"))));
    // Both misses come 0 s after the last fetch, so neither may ask again.
    EXPECT_EQ(catalogFetches(), 1);
    clock.advanceSeconds(30);
    EXPECT_FALSE(runWithin(catalog->recipe(QStringLiteral("nowhere"))));
    EXPECT_FALSE(runWithin(catalog->resolveJobRefreshing(QStringLiteral("nowhere/job"))));
    // At 30 s the first miss fetches and so becomes the last attempt; the second miss, at the same
    // moment, finds the gate closed again. The count rises by one, not two.
    EXPECT_EQ(catalogFetches(), 2);

    // Stale 900 s after the last answer.
    clock.advanceSeconds(899);
    (void)runWithin(catalog->freshModels());
    // The last answer came with the miss at 30 s, not with the first read. At 929 s it is 899 s
    // old and still fresh; one second later it reaches 900 s and is stale, so the limit itself
    // counts as stale.
    EXPECT_EQ(catalogFetches(), 2);
    clock.advanceSeconds(1);
    (void)runWithin(catalog->freshModels());
    EXPECT_EQ(catalogFetches(), 3);
    // Fetches although the answer held is 0 s old: this call does not wait for the 900 s to pass.
    runWithin(catalog->ensureFresh());
    EXPECT_EQ(catalogFetches(), 4);
}

// The ports are given a function that supplies the mirror. Whether it throws, returns another
// implementation or returns null, a lookup answers empty and no exception reaches the caller.
TEST(StoresCatalogPorts, WithoutTheMirrorEveryPortAnswersNoCatalog)
{
    const std::vector<std::pair<const char*, std::function<std::shared_ptr<ICatalogMirror>()>>> cases = {
        {"no base folder", []() -> std::shared_ptr<ICatalogMirror> { throw PathError(PathErrorCode::noApplicationSupport, QStringLiteral("no folder")); }},
        {"another mirror", [] { return std::make_shared<RecordingCatalogMirror>(); }},
        {"none", [] { return nullptr; }},
    };
    for (const auto& [name, catalog] : cases) {
        SCOPED_TRACE(name);
        StoresCatalogPorts ports(catalog);
        EXPECT_FALSE(runWithin(ports.resolveJobRefreshing(QStringLiteral("a/b"))));
        EXPECT_FALSE(runWithin(ports.recipe(kRecipe)));
        EXPECT_FALSE(runWithin(ports.solutionOfJob(QStringLiteral("b"))));
    }
}

// The runtime over the fixture's folder with `endpoint` as "QUILLMAR_CATALOG_URL".
std::unique_ptr<CompanionRuntime> runtimeReading(RuntimeFixture& fixture, const QString& endpoint,
                                                 const Clock* clock = nullptr)
{
    // Set before the runtime is composed, so whatever reads the setting finds it there.
    fixture.defaults->setString(QStringLiteral("QUILLMAR_CATALOG_URL"), endpoint);
    // No mirror factory is given, so the composition uses its real mirror instead of the fixture's
    // recording one.
    return quillmar::runtime::tests::composeHosted({
        .basics = {clock ? *clock : fixture.clock, *fixture.defaults},
        .applicationSupport = fixture.folder.filePath(QStringLiteral("support")),
    });
}

TEST(CatalogMirrorComposition, TheJobPortsReachTheStoresOneMirror)
{
    ManualClock clock;
    ScriptedHttpServer server;
    server.start();
    server.script("GET", "/catalog", jsonReply(catalogDocument()));
    server.script("GET", "/catalog/later.json", jsonReply({}, 404));
    RuntimeFixture fixture;
    auto runtime = runtimeReading(fixture, server.url(QStringLiteral("/catalog")).toString(), &clock);

    // This first read, through the device service's port, causes the one fetch; the reads after it
    // find the catalog in place.
    const auto job =
        runWithin(runtime->devices().ports().catalogJobs.get().resolveJobRefreshing(QStringLiteral("design/brand")));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->name, QStringLiteral("Brand"));
    EXPECT_EQ(runWithin(runtime->automation().ports().jobs.get().solutionOfJob(QStringLiteral("brand")))->id,
              QStringLiteral("design"));
    EXPECT_EQ(runWithin(runtime->stores().catalog()->snapshot()).version, std::optional<qint64>(3));
    // Reads through two services and the stores leave a single request, which shows that they
    // share a mirror instead of fetching for themselves.
    EXPECT_EQ(server.requestLines().count(QStringLiteral("GET /catalog")), 1);
}

TEST_F(CatalogMirrorBindingTest, TheSolutionsCatalogIsTheCopyReadAndNoneForTheSeed)
{
    // An endpoint that never answers leaves the seed: no catalog read, so none.
    {
        CatalogMirrorFactory factory(clock);
        const std::shared_ptr<ICatalogMirror> unanswered =
            factory.make({.endpoint = server.url(QStringLiteral("/missing")).toString(), .cacheFolder = {}});
        // Other reads fall back to the seed, but this one answers empty, so a caller can tell a
        // catalog that was read from the built-in one.
        EXPECT_FALSE(runWithin(unanswered->freshCatalog()));
    }
    const std::shared_ptr<MirrorCatalog> catalog = made();
    const std::optional<CatalogSolutions> read = runWithin(catalog->freshCatalog());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, std::optional<qint64>(3));
    const qsizetype builtIn = CatalogContents::seed().solutions.size();
    ASSERT_EQ(read->solutions.size(), builtIn + 2);
    EXPECT_EQ(read->solutions[builtIn].name, QStringLiteral("Ops"));
    EXPECT_EQ(read->solutions.last().jobs.last().name, QStringLiteral("Brand"));
    // The document has neither recipes nor job contracts, so both counts stay those of the seed.
    EXPECT_EQ(read->recipes.size(), CatalogContents::seed().recipes.size());
    EXPECT_EQ(read->jobContracts.size(), CatalogContents::seed().jobContracts.size());

    // A refresh that fails answers the copy held.
    server.script("GET", "/catalog", jsonReply({}, 500));
    // Makes the copy exactly stale, so the next read has to ask the endpoint and meets the 500.
    clock.advanceSeconds(900);
    const std::optional<CatalogSolutions> held = runWithin(catalog->freshCatalog());
    // Shows that the refresh was really tried; without this check the held copy could have been
    // returned with no request at all.
    EXPECT_EQ(catalogFetches(), 2);
    ASSERT_TRUE(held);
    EXPECT_EQ(held->version, std::optional<qint64>(3));
    EXPECT_EQ(held->solutions.size(), builtIn + 2);
}

TEST(CatalogMirrorComposition, AnEndpointThatIsNeitherHttpsNorLocalLeavesTheSeed)
{
    RuntimeFixture fixture;
    // Capturing starts before the composition, so a line written while composing is counted as
    // well.
    quillmar::tests::LogCapture log("com.quillmar.core.catalog-mirror");
    auto runtime = runtimeReading(fixture, QStringLiteral("http://catalog.example"));

    const std::shared_ptr<ICatalogMirror> catalog = runtime->stores().catalog();
    (void)runWithin(catalog->freshModels());
    (void)runWithin(catalog->freshSnapshot());
    EXPECT_EQ(runWithin(catalog->snapshot()).source, CatalogSnapshot::Source::seed);
    // Two refreshing reads and a snapshot yield one line: the refusal is reported once, not per
    // read.
    EXPECT_EQ(log.lines.filter(u"neither https nor on this computer").size(), 1) << log.lines.join(u'\n').toStdString();
}

TEST(CatalogMirrorComposition, AnEndpointThatCannotBeReadLeavesTheSeedUntilItAnswers)
{
    // Compared as whole id lists, so a lost, added or reordered built-in model fails the test.
    const QStringList seed = ids(CatalogContents::seed().models);
    // Port 1 lies below the ephemeral range: nothing of the tests listens there.
    for (const char* endpoint : {"not a url", "::not a url", "https://127.0.0.1:1/catalog"}) {
        SCOPED_TRACE(endpoint);
        RuntimeFixture fixture;
        auto runtime = runtimeReading(fixture, QString::fromUtf8(endpoint));
        const std::shared_ptr<ICatalogMirror> catalog = runtime->stores().catalog();
        // The third endpoint is a well-formed address, so a connection is really tried; the read
        // must still end within 20 s and give the seed.
        EXPECT_EQ(ids(runWithin(catalog->freshModels(), std::chrono::seconds(20))), seed);
        // "brand" exists only in the scripted document, so with the seed alone the job port finds
        // nothing.
        EXPECT_FALSE(runWithin(runtime->automation().ports().jobs.get().solutionOfJob(QStringLiteral("brand"))));
        EXPECT_EQ(runWithin(catalog->snapshot()).source, CatalogSnapshot::Source::seed);
    }

    // A 500 at the start leaves the seed; the next read asks again and gets the catalog.
    ScriptedHttpServer server;
    server.start();
    // Replies scripted for the same path are given in turn: the 500 to the first request, the
    // document to the second.
    server.script("GET", "/catalog", jsonReply("{}", 500));
    server.script("GET", "/catalog", jsonReply(catalogDocument()));
    server.script("GET", "/catalog/later.json", jsonReply({}, 404));
    RuntimeFixture fixture;
    auto runtime = runtimeReading(fixture, server.url(QStringLiteral("/catalog")).toString());
    const std::shared_ptr<ICatalogMirror> catalog = runtime->stores().catalog();
    EXPECT_EQ(ids(runWithin(catalog->freshModels())), seed);
    // No clock is advanced between the two reads, so a failed first answer does not count as fresh
    // for 900 s. The seed's models stay in front and the served one is added behind them.
    EXPECT_EQ(ids(runWithin(catalog->freshModels())), seed + QStringList{kLongID});
    EXPECT_EQ(runWithin(catalog->snapshot()).version, std::optional<qint64>(3));
}

} // namespace
} // namespace quillmar::runtime::tests
