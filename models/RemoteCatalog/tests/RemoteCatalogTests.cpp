/*
 * Checks how a RemoteCatalog is read, written and merged. fromDocument throws for bytes that are
 * not a single JSON object; otherwise it reads key by key and leaves out what it cannot use,
 * reporting the number of dropped rows to the caller or in one log line. Expected records are
 * built by changing an empty RemoteCatalog and are compared whole. The remaining tests cover the
 * round trip through JSON, mergeByID and the LenientRow wrapper that turns an unreadable row into
 * an empty value.
 */
#include "models/RemoteCatalog/RemoteCatalog.h"

#include "CatalogLogCapture.h"
#include "CodingMatchers.h"
#include "QtPrinters.h"
#include "RecordChecks.h"
#include "TestText.h"

#include <gtest/gtest.h>

#include <functional>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Expected rows go through the JSON decoder as well, so fields left out of the text get the same
// defaults as in the document under test.
template <typename Row>
Row row(const char* json)
{
    return decodeJson<Row>(QByteArray(json));
}

const char* const kRecipeA = R"({"id":"a","role":"Alpha"})";
const char* const kRecipeC = R"({"id":"c","role":"Gamma","aptPackages":["jq"]})";
const char* const kSeed = R"({"id":"gpt-x","label":"GPT X"})";
const char* const kMCP = R"({"id":"fs","name":"Files","blurb":"","symbol":"folder","command":"npx","args":[]})";
const char* const kWorkflow = R"({"id":"w","name":"W","rawURL":"https://example.org/w.json"})";

ProviderModelSeed seed(const char* id, const char* label)
{
    return ProviderModelSeed{q(id), q(label)};
}

} // namespace

TEST(RemoteCatalogDocument, DecodesKeyByKey)
{
    struct Case {
        const char* name;
        const char* document;
        std::function<void(RemoteCatalog&)> expected; // applied to an empty record
    };
    // Absent and empty are different results. A null or a value of the wrong type leaves the key
    // absent, while a list whose rows are all unreadable becomes a present, empty list. Provider
    // models are all or nothing instead: the groq seed without a label also discards the valid
    // openai list.
    const Case cases[] = {
        {"empty object", "{}", [](RemoteCatalog&) {}},
        {"unknown keys and nulls", R"({"colour":"red","recipes":null,"version":null,"providerModels":null})",
         [](RemoteCatalog&) {}},
        {"a bad middle recipe", R"({"recipes":[{"id":"a","role":"Alpha"},{"id":"b"},{"id":"c","role":"Gamma","aptPackages":["jq"]}]})",
         [](RemoteCatalog& c) { c.recipes = QList{row<WorkerRecipe>(kRecipeA), row<WorkerRecipe>(kRecipeC)}; }},
        {"rows that are not objects", R"({"recipes":[1,"x",null,[]]})", [](RemoteCatalog& c) { c.recipes = QList<WorkerRecipe>{}; }},
        {"an empty list stays a list", R"({"jobContracts":[]})", [](RemoteCatalog& c) { c.jobContracts = QList<JobContract>{}; }},
        {"skills as an object", R"({"skills":{"id":"s"},"version":2,"recipes":[{"id":"a","role":"Alpha"}]})",
         [](RemoteCatalog& c) {
             // The malformed skills value affects only its own key; the version and recipes beside
             // it are still read.
             c.version = 2;
             c.recipes = QList{row<WorkerRecipe>(kRecipeA)};
         }},
        {"versions as strings", R"({"version":"5","modelRoutesVersion":"3"})", [](RemoteCatalog&) {}},
        {"versions that are not integers", R"({"version":2.5,"modelRoutesVersion":true})", [](RemoteCatalog&) {}},
        {"route-table version alone", R"({"modelRoutesVersion":4})", [](RemoteCatalog& c) { c.modelRoutesVersion = 4; }},
        {"provider models", R"({"providerModels":{"openai":[{"id":"gpt-x","label":"GPT X"}],"groq":[]}})",
         [](RemoteCatalog& c) {
             // The empty groq list is kept when the document is decoded; it is when contents are
             // updated that an empty provider list has no effect.
             c.providerModels = ProviderModelLists{{u"openai"_qs, {row<ProviderModelSeed>(kSeed)}}, {u"groq"_qs, {}}};
         }},
        {"one bad seed drops the map", R"({"providerModels":{"openai":[{"id":"gpt-x","label":"GPT X"}],"groq":[{"id":"g"}]}})",
         [](RemoteCatalog&) {}},
        {"a provider value that is not a list drops the map", R"({"providerModels":{"openai":[],"groq":{}}})",
         [](RemoteCatalog&) {}},
        {"model routes", R"({"modelRoutes":[{"capability":"vision.ocr"},{"defaultPolicy":"cost"}]})",
         [](RemoteCatalog& c) { c.modelRoutes = QList{row<ModelRoute>(R"({"capability":"vision.ocr"})")}; }},
        {"carried-only keys read leniently",
         R"({"mcpServers":[{"id":"fs","name":"Files","blurb":"","symbol":"folder","command":"npx","args":[]},{"name":"no id"}],
             "workflows":[{"id":"w","name":"W","rawURL":"https://example.org/w.json"},{"id":7}],
             "templates":[{"id":"t"}]})",
         [](RemoteCatalog& c) {
             c.mcpServers = QList{row<MCPServer>(kMCP)};
             c.workflows = QList{row<WorkflowTemplate>(kWorkflow)};
             // The lone template row is unreadable with just an id, so the key stays present with
             // no rows.
             c.templates = QList<AutomationTemplate>{};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteCatalog expected;
        c.expected(expected);
        EXPECT_EQ(RemoteCatalog::fromDocument(QByteArray(c.document)), expected);
    }
}

TEST(RemoteCatalogDocument, OnlyNonObjectsAreRejected)
{
    // Valid JSON such as 3 or null is rejected too, as are two objects in a row.
    for (const char* bytes : {"", "not json", "[]", "[{}]", "3", "\"catalog\"", "null", "{\"version\":1", "{} {}"}) {
        SCOPED_TRACE(bytes);
        EXPECT_THAT([&] { (void)RemoteCatalog::fromDocument(QByteArray(bytes)); }, ::testing::Throws<DecodingError>());
    }
}

TEST(RemoteCatalogDocument, EncodingWritesPresentKeysAndReadsBackEqual)
{
    // The version is written even for an empty record; the other keys appear only when they are
    // set.
    EXPECT_EQ(encodeJson(RemoteCatalog{}), QByteArray(R"({"version":0})"));

    RemoteCatalog catalog;
    catalog.version = 7;
    catalog.recipes = QList{row<WorkerRecipe>(kRecipeA)};
    // Set but empty, so it must be written as [] and not left out, or reading it back would give
    // an absent list and break the equality below.
    catalog.skills = QList<Skill>{};
    catalog.providerModels = ProviderModelLists{{u"openai"_qs, {seed("m", "M")}}};
    catalog.modelRoutesVersion = 2;
    catalog.templates = QList{AutomationTemplate::captureIngestion()};
    catalog.workflows = QList{row<WorkflowTemplate>(kWorkflow)};
    const QJsonObject written = toJson(catalog).toObject();
    // QJsonObject returns its keys sorted, so this list is alphabetical whatever the order of the
    // assignments above.
    EXPECT_EQ(written.keys(), (QStringList{u"modelRoutesVersion"_qs, u"providerModels"_qs, u"recipes"_qs, u"skills"_qs,
                                           u"templates"_qs, u"version"_qs, u"workflows"_qs}));
    EXPECT_EQ(written.value(u"skills"), QJsonValue(QJsonArray()));
    EXPECT_EQ(RemoteCatalog::fromDocument(canonicalJson(written)), catalog);

    // Built from its seventeen fields; every one counts for equality and hashing.
    checkFieldChanges(catalog,
                      {
                          {"version", [](RemoteCatalog& c) { c.version = 8; }},
                          {"recipes", [](RemoteCatalog& c) { c.recipes.reset(); }},
                          {"mcpServers", [](RemoteCatalog& c) { c.mcpServers = QList{row<MCPServer>(kMCP)}; }},
                          {"skills", [](RemoteCatalog& c) { c.skills.reset(); }},
                          {"solutions", [](RemoteCatalog& c) { c.solutions = QList<Solution>{}; }},
                          {"integrations", [](RemoteCatalog& c) { c.integrations = QList<Integration>{}; }},
                          {"jobContracts", [](RemoteCatalog& c) { c.jobContracts = QList<JobContract>{}; }},
                          {"packs", [](RemoteCatalog& c) { c.packs = QList<RuntimePack>{}; }},
                          {"schemas", [](RemoteCatalog& c) { c.schemas = QList<DocumentSchema>{}; }},
                          {"models", [](RemoteCatalog& c) { c.models = QList<ModelInfo>{}; }},
                          {"modelRoutes", [](RemoteCatalog& c) { c.modelRoutes = QList<ModelRoute>{}; }},
                          {"modelRoutesVersion", [](RemoteCatalog& c) { c.modelRoutesVersion.reset(); }},
                          {"providerModels", [](RemoteCatalog& c) { c.providerModels = ProviderModelLists{}; }},
                          {"workflowMachines", [](RemoteCatalog& c) { c.workflowMachines = QList<WorkflowMachine>{}; }},
                          {"workflows", [](RemoteCatalog& c) { c.workflows.reset(); }},
                          {"templates",
                           [](RemoteCatalog& c) {
                               // Needs the template set above, since it reaches into the first
                               // row. Changing a nested list shows that equality looks inside
                               // rows. Several other entries only turn an absent list into an
                               // empty one, which has to count as a difference as well.
                               c.templates->first().asks.append(
                                   AutomationTemplate::Ask::of(AutomationTemplate::Ask::Kind::repo));
                           }},
                          {"captureRoutes", [](RemoteCatalog& c) { c.captureRoutes = QList<CaptureRoute>{}; }},
                      });
}

TEST(RemoteCatalogDocument, DroppedRowsAreCountedInOneLine)
{
    const QByteArray document = R"({"recipes":[{"id":"a","role":"Alpha"},{"id":"secret-b"}],
        "skills":[1,2],"packs":[{"id":"p"}],"providerModels":{"x":[{"id":"only-id"}]}})";
    RemoteCatalog::DroppedRows dropped;
    (void)RemoteCatalog::fromDocument(document, dropped);
    // The recipe without a role, both numbers under skills and the seed without a label are
    // counted. The pack is not, because an id alone is enough for it to decode.
    EXPECT_EQ(dropped, (RemoteCatalog::DroppedRows{{u"recipes"_qs, 1}, {u"skills"_qs, 2}, {u"providerModels"_qs, 1}}));

    // Created after the first call, so it holds only what the overload without a DroppedRows
    // argument writes.
    CatalogLogCapture log;
    (void)RemoteCatalog::fromDocument(document);
    EXPECT_EQ(log.all(), (QList<std::pair<QtMsgType, QString>>{
                             {QtInfoMsg, u"catalog: skipped unreadable rows — recipes 1, skills 2, providerModels 1"_qs}}));
    // The line gives key names and counts, never the content of a dropped row.
    EXPECT_FALSE(log.joined().contains(u"secret-b"));

    CatalogLogCapture quiet;
    (void)RemoteCatalog::fromDocument(QByteArray(R"({"recipes":[{"id":"a","role":"Alpha"}]})"));
    EXPECT_TRUE(quiet.all().isEmpty());
}

TEST(RemoteCatalogDocument, MergeByID)
{
    using Seeds = QList<ProviderModelSeed>;
    // The digit in a name is the label, so a and a2 are two rows that share one id.
    const ProviderModelSeed a = seed("a", "1"), b = seed("b", "1"), a2 = seed("a", "2"), b2 = seed("b", "2"),
                            b3 = seed("b", "3"), c = seed("c", "1"), c2 = seed("c", "2"), upperA = seed("A", "1");
    struct Case {
        const char* name;
        Seeds base;
        Seeds overlay;
        Seeds expected;
    };
    // In the repeated-id case c and b2 are appended after a, then c2 takes the place of c and b3
    // that of b2, giving a, c2, b3. Duplicates in the base survive only when the overlay is empty;
    // any overlay row causes a2 to be dropped in favour of a.
    const Case cases[] = {
        {"an empty overlay keeps base duplicates", {a, b, a2}, {}, {a, b, a2}},
        {"a new id is appended, the first base row wins", {a, b, a2}, {c}, {a, b, c}},
        {"an overlay row replaces in place", {a, b, a2}, {b2}, {a, b2}},
        {"a repeated overlay id takes the later row at the first place", {a}, {c, b2, c2, b3}, {a, c2, b3}},
        {"ids are case-sensitive", {a}, {upperA}, {a, upperA}},
        {"an empty base", {}, {b, a}, {b, a}},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(RemoteCatalog::mergeByID(cs.base, cs.overlay), cs.expected);
    }
    // Routes merge by their capability.
    const ModelRoute ocr = row<ModelRoute>(R"({"capability":"vision.ocr","notes":"old"})");
    const ModelRoute ocr2 = row<ModelRoute>(R"({"capability":"vision.ocr","notes":"new"})");
    const ModelRoute tts = row<ModelRoute>(R"({"capability":"speech.tts"})");
    EXPECT_EQ(RemoteCatalog::mergeByID(QList{ocr, tts}, QList{ocr2}), (QList{ocr2, tts}));
}

TEST(RemoteCatalogDocument, LenientRowNeverFails)
{
    EXPECT_EQ(fromJson<LenientRow<WorkerRecipe>>(parseJson(QByteArray(kRecipeA))).value, row<WorkerRecipe>(kRecipeA));
    // The last row has every required field, but a value of the wrong type in cpus, which may be
    // omitted, still makes the whole row unreadable.
    for (const char* json : {R"({"id":"x"})", "3", "null", R"(["a"])", R"({"id":"x","role":"R","cpus":"two"})"}) {
        SCOPED_TRACE(json);
        EXPECT_FALSE(fromJson<LenientRow<WorkerRecipe>>(parseJson(QByteArray(json))).value);
    }
}
