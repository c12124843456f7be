/*
 * Pins down how automation templates are built and how they pass through JSON. The tests feed
 * small hand-made records from the anonymous namespace into two factories, fromSolutionJob and
 * captureIngestion, and compare the template, its automation and its action with literal values.
 * Settings common to both factories are checked in one helper, so each factory test lists what is
 * its own. Automation ids are minted per call, so the tests check their form and that two differ,
 * not a fixed value.
 */
#include "models/AutomationRules/AutomationTemplate.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Coding/Uuid.h"
#include "models/Skills/SkillCatalog.h"
#include "models/Solutions/Solution.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

using Ask = AutomationTemplate::Ask;
using Kind = Ask::Kind;

// The connector "b" also stands in job(), so the list made from both shows whether repeats are
// kept or merged.
Solution solution()
{
    Solution s;
    s.id = QStringLiteral("ledger");
    s.name = QStringLiteral("Ledger");
    s.tagline = QStringLiteral("Books that balance");
    s.connectorIDs = {QStringLiteral("a"), QStringLiteral("b")};
    return s;
}

// The recipe id and the prompt are parameters because the factory's outcome turns on them: an
// empty recipe id yields no template, and a missing prompt yields an action without a prompt
// template.
SolutionJob job(const char* recipeID, std::optional<QString> prompt)
{
    SolutionJob j;
    j.id = QStringLiteral("reconcile");
    j.name = QStringLiteral("Reconcile");
    j.symbol = QStringLiteral("checkmark");
    j.recipeID = q(recipeID);
    j.prompt = std::move(prompt);
    j.connectorIDs = {QStringLiteral("b"), QStringLiteral("c")};
    return j;
}

// The id doubles as the name; the test that uses these skills compares ids alone, so the other
// members are filler.
Skill skill(const char* id)
{
    Skill s;
    s.id = q(id);
    s.name = q(id);
    s.instructions = QStringLiteral("Do it.");
    return s;
}

// The settings both factories give every automation.
void expectSharedSettings(const Automation& automation)
{
    EXPECT_TRUE(parseUuid(automation.id)) << automation.id.toStdString();
    // Parsing alone does not settle the letter case. toUpper leaves digits and hyphens as they
    // are, so one lower-case hex letter makes this fail.
    EXPECT_EQ(automation.id, automation.id.toUpper());
    EXPECT_TRUE(automation.enabled);
    EXPECT_TRUE(automation.conditions.isEmpty());
    EXPECT_FALSE(automation.schedule);
    EXPECT_EQ(automation.runtime, RuntimePreference::automatic());
    EXPECT_EQ(automation.resultHandlers, QList<ResultHandler>{ResultHandler::notify(std::nullopt, std::nullopt)});
    // The outer parentheses are needed because the preprocessor does not treat braces as grouping;
    // without them the commas would split this into extra macro arguments.
    EXPECT_EQ(automation.rateLimit, (RateLimit{6, 60, std::nullopt}));
    EXPECT_EQ(automation.concurrency, Concurrency::serialize());
    EXPECT_EQ(automation.status, AutomationStatus::waiting);
    EXPECT_FALSE(automation.lastRunAt);
    EXPECT_FALSE(automation.lastError);
    EXPECT_FALSE(automation.trigger.webhookToken);
    EXPECT_FALSE(automation.action.machineID);
    EXPECT_FALSE(automation.action.maxRuntimeSeconds);
    EXPECT_FALSE(automation.action.plan);
    EXPECT_TRUE(automation.action.mcpServers.isEmpty());
}

} // namespace

// Each case goes from text to Ask and back to text, so it fixes both what is accepted and the one
// form that is written.
TEST(AutomationTemplates, AsksReadAndWrite)
{
    struct Case {
        const char* json;
        Ask read;
        const char* written;
    };
    // Members a kind does not use are dropped: the sampleRun row loses its "id" and "note", while
    // connector keeps its id. Written keys come out in alphabetical order, so "id" precedes "kind"
    // whatever the input order. Kinds match by exact case, so "Schedule" is not Kind::schedule but
    // an unknown kind that keeps its spelling.
    const Case cases[] = {
        {R"({"kind":"folderPath"})", Ask::of(Kind::folderPath), R"({"kind":"folderPath"})"},
        {R"({"kind":"sampleRun","id":"x","note":1})", Ask::of(Kind::sampleRun), R"({"kind":"sampleRun"})"},
        {R"({"kind":"connector","id":"gmail"})", Ask::connector(u"gmail"_qs), R"({"id":"gmail","kind":"connector"})"},
        {R"({"kind":"Schedule"})", Ask::unknownKind(u"Schedule"_qs), R"({"kind":"Schedule"})"},
        {R"({"kind":"calendar","extra":true})", Ask::unknownKind(u"calendar"_qs), R"({"kind":"calendar"})"},
        // The word of the unknown case itself is an unknown kind like any other.
        {R"({"kind":"unknown"})", Ask::unknownKind(u"unknown"_qs), R"({"kind":"unknown"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const Ask ask = decodeJson<Ask>(QByteArray(c.json));
        EXPECT_EQ(ask, c.read);
        EXPECT_EQ(encodeJson(ask), QByteArray(c.written));
    }
    // An unknown ask holding a known word is written with it and reads back as that case.
    EXPECT_EQ(decodeJson<Ask>(encodeJson(Ask::unknownKind(u"repo"_qs))), Ask::of(Kind::repo));

    // An unfamiliar word is tolerated as an unknown kind, but a wrong shape is not: a connector
    // without a string id, a missing or non-string "kind", and a bare string instead of an object
    // all throw.
    for (const char* json : {R"({"kind":"connector"})", R"({"kind":"connector","id":3})", R"({})", R"({"kind":1})",
                             R"("repo")"}) {
        SCOPED_TRACE(json);
        // The matcher calls the lambda itself to catch the exception, so the decode must sit
        // inside it and not be evaluated beforehand.
        EXPECT_THAT([&] { (void)decodeJson<Ask>(QByteArray(json)); }, ::testing::Throws<DecodingError>());
    }
}

TEST(AutomationTemplates, TemplateFields)
{
    AutomationTemplate sample = AutomationTemplate::captureIngestion();
    // captureIngestion leaves asks empty, so one is put in to have the record under test hold a
    // filled list.
    sample.asks = {Ask::of(Kind::channel)};
    // Each edit touches one member, so a failure can be tied to the label beside it. The
    // solutionID edit goes from absent to set, the others change a value that is already there.
    checkFieldChanges(sample, {
                                  {"id", [](AutomationTemplate& t) { t.id += u'2'; }},
                                  {"name", [](AutomationTemplate& t) { t.name += u'2'; }},
                                  {"tagline", [](AutomationTemplate& t) { t.tagline += u'2'; }},
                                  {"symbol", [](AutomationTemplate& t) { t.symbol += u'2'; }},
                                  {"solutionID", [](AutomationTemplate& t) { t.solutionID = u"s"_qs; }},
                                  {"automation", [](AutomationTemplate& t) { t.automation.enabled = false; }},
                                  {"asks", [](AutomationTemplate& t) { t.asks.append(Ask::connector(u"x"_qs)); }},
                              });

    // No "solutionID" reads as absent and is not written; "asks" is required.
    const QByteArray json = encodeJson(AutomationTemplate::captureIngestion());
    EXPECT_FALSE(parseJson(json).toObject().contains(u"solutionID"));
    EXPECT_FALSE(decodeJson<AutomationTemplate>(json).solutionID);
    // A nullptr takes the key out of the object, hence keyNotFound. Any other argument is JSON
    // text, so "7" below puts in a number where a string belongs and gives typeMismatch.
    EXPECT_THAT([&] { (void)decodeJson<AutomationTemplate>(withMember(json, "asks", nullptr)); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    EXPECT_THAT([&] { (void)decodeJson<AutomationTemplate>(withMember(json, "symbol", "7")); },
                ThrowsDecodingError(DecodingErrorKind::typeMismatch));
}

TEST(AutomationTemplates, FromASolutionJob)
{
    // A job with an empty recipe id gives no template at all, even though it has a prompt.
    EXPECT_FALSE(AutomationTemplate::fromSolutionJob(solution(), job("", u"x"_qs)));

    const std::optional<AutomationTemplate> made = AutomationTemplate::fromSolutionJob(solution(), job("books", u"Go"_qs));
    // The lines below dereference the optional, so a failure here has to end the test instead of
    // just being recorded.
    ASSERT_TRUE(made);
    // The template id joins the solution's id and the job's id with a slash: "ledger" and
    // "reconcile" give "ledger/reconcile". Name and symbol come from the job, the tagline from the
    // solution.
    EXPECT_EQ(made->id, u"ledger/reconcile"_qs);
    EXPECT_EQ(made->name, u"Reconcile"_qs);
    EXPECT_EQ(made->tagline, u"Books that balance"_qs);
    EXPECT_EQ(made->symbol, u"checkmark"_qs);
    EXPECT_EQ(made->solutionID, u"ledger"_qs);
    EXPECT_EQ(made->asks, QList<Ask>{Ask::of(Kind::schedule)});

    const Automation& automation = made->automation;
    expectSharedSettings(automation);
    EXPECT_EQ(automation.name, u"Reconcile"_qs);
    EXPECT_EQ(automation.trigger, (Trigger(u"manual.launch"_qs, std::nullopt, std::nullopt)));
    const AutomationAction& action = automation.action;
    EXPECT_EQ(action.solutionID, u"ledger"_qs);
    EXPECT_EQ(action.jobID, u"reconcile"_qs);
    EXPECT_EQ(action.jobName, u"Reconcile"_qs);
    // The solution's connectors come first, then the job's, with repeats kept: {a, b} and {b, c}
    // give a, b, b, c. Merging them as a set would fail here.
    EXPECT_EQ(action.connectorIDs, (QStringList{u"a"_qs, u"b"_qs, u"b"_qs, u"c"_qs}));
    EXPECT_EQ(action.promptTemplate, u"Go"_qs);
    EXPECT_TRUE(action.skills.isEmpty());

    // The id, role and symbol come from the job; image, runtime, cpus and memory are fixed by the
    // factory. Members not set here stay at their defaults, so the whole-record comparison also
    // catches a factory that fills in something extra.
    WorkerRecipe expected;
    expected.id = u"books"_qs;
    expected.role = u"Reconcile"_qs;
    expected.symbol = u"checkmark"_qs;
    expected.image = u"quillmar/agent:claude"_qs;
    expected.runtime = u"claude-code"_qs;
    expected.cpus = 2;
    expected.memory = u"2g"_qs;
    EXPECT_EQ(action.recipe, expected);

    EXPECT_FALSE(AutomationTemplate::fromSolutionJob(solution(), job("books", std::nullopt))->automation.action.promptTemplate);
    // Each call mints a new automation id.
    EXPECT_NE(AutomationTemplate::fromSolutionJob(solution(), job("books", std::nullopt))->automation.id,
              AutomationTemplate::fromSolutionJob(solution(), job("books", std::nullopt))->automation.id);
}

TEST(AutomationTemplates, CaptureIngestion)
{
    const AutomationTemplate made = AutomationTemplate::captureIngestion();
    EXPECT_EQ(made.id, u"capture-ingestion"_qs);
    EXPECT_EQ(made.name, u"Organize new captures"_qs);
    // The size counts UTF-8 bytes, not characters: the 56 characters include one arrow that takes
    // three bytes, which makes 58.
    EXPECT_EQ(made.tagline.toUtf8().size(), 58);
    EXPECT_EQ(made.tagline, q("New capture collection → an organized capture-manifest@1"));
    EXPECT_EQ(made.symbol, u"square.stack.3d.up"_qs);
    EXPECT_FALSE(made.solutionID);
    EXPECT_TRUE(made.asks.isEmpty());

    const Automation& automation = made.automation;
    expectSharedSettings(automation);
    EXPECT_EQ(automation.name, u"Organize new captures"_qs);
    EXPECT_EQ(automation.trigger, (Trigger(u"capture.collection.ready"_qs, u"capture://*"_qs, std::nullopt)));
    EXPECT_EQ(automation.action.solutionID, u"capture"_qs);
    EXPECT_EQ(automation.action.jobID, u"organize-captures"_qs);
    EXPECT_EQ(automation.action.jobName, u"Organize new captures"_qs);
    // Comparing with the catalog entry itself means a change to that recipe needs no edit here.
    // The lookup is dereferenced directly, so the catalog must hold this id.
    EXPECT_EQ(automation.action.recipe, *RecipeCatalog::builtIn(u"capture-ingestion"));
    EXPECT_TRUE(automation.action.connectorIDs.isEmpty());
    EXPECT_EQ(automation.action.skills, (QList<Skill>{*SkillCatalog::builtInSkill(u"capture-ingestion"),
                                                      *SkillCatalog::builtInSkill(u"quillmar-result")}));
    // An absent prompt becomes an empty string, so the checks below fail normally instead of
    // reading an empty optional.
    const QString prompt = automation.action.promptTemplate.value_or(QString());
    // The byte count, together with the start, middle and end checks, guards the long text without
    // repeating it. Any edit that changes its length needs this number updated.
    EXPECT_EQ(prompt.toUtf8().size(), 468);
    EXPECT_TRUE(prompt.startsWith(u"A new capture collection is staged in /app/inbox — the stored originals"));
    // The {{...}} placeholders must still be in the text, since building the template does not
    // fill them in.
    EXPECT_TRUE(prompt.contains(u"Source {{data.sourceID}}, destination {{data.destination}}, {{data.assetCount}} assets."));
    EXPECT_TRUE(prompt.endsWith(u"in a single fenced `quillmar-result` block."));

    EXPECT_NE(AutomationTemplate::captureIngestion().automation.id, AutomationTemplate::captureIngestion().automation.id);
}

TEST(AutomationTemplates, CaptureIngestionOverOtherBuiltInLists)
{
    struct Case {
        QList<Skill> skills;
        QStringList expected;
    };
    // The result follows a fixed order, not that of the list passed in: the first row supplies the
    // two wanted skills reversed with a stranger between them. A wanted skill that is not in the
    // list is left out without an error, and ids match by exact case, so the last row yields
    // nothing.
    const Case cases[] = {
        {{skill("quillmar-result"), skill("other"), skill("capture-ingestion")}, {u"capture-ingestion"_qs, u"quillmar-result"_qs}},
        {{skill("capture-ingestion")}, {u"capture-ingestion"_qs}},
        {{skill("Capture-Ingestion"), skill("other")}, {}},
    };
    for (const Case& c : cases) {
        QStringList ids;
        // Binding the range to a data member of the returned temporary keeps the whole template
        // alive for the loop. Going through a function that returns a reference would not give
        // that guarantee before C++23.
        for (const Skill& s : AutomationTemplate::captureIngestion({}, c.skills).automation.action.skills)
            ids.append(s.id);
        EXPECT_EQ(ids, c.expected);
    }

    // Without the built-in recipe, one is made here that runs on Pi.
    const WorkerRecipe made = AutomationTemplate::captureIngestion({}, {}).automation.action.recipe;
    EXPECT_EQ(made.id, u"capture-ingestion"_qs);
    EXPECT_EQ(made.role, u"Capture Ingestion"_qs);
    EXPECT_EQ(made.runtime, u"pi"_qs);
    EXPECT_EQ(made.section, RecipeSection::general);
    EXPECT_EQ(made.symbol, u"square.stack.3d.up"_qs);
    EXPECT_EQ(made.image, u"quillmar/agent:claude"_qs);
    EXPECT_FALSE(made.packID);
    EXPECT_FALSE(made.backend);
}
