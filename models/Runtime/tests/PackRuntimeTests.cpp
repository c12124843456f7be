/*
 * Checks runtime packs: how they decode and encode, which ones are built in, and how a worker
 * recipe and a list of packs combine into the image, CPUs and memory to run with. A pack needs
 * only its id, and its resources may be absent, empty or partly filled, which are different
 * states. Resolution looks up the recipe's pack id in the given list and lets each value of the
 * pack replace the recipe's, keeping the recipe's where the pack has none. The tests use the
 * built-in catalog as well as small packs made here for the partly filled cases.
 */
#include "models/Catalog/WorkerRecipe.h"
#include "models/Runtime/RuntimePack.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace quillmar;

namespace {

// The image is derived from the id, so "cpus.only" gives "img/cpus.only" and a resolved image
// shows that the pack was found.
RuntimePack packRuntimeWith(const char* id, std::optional<RuntimePack::Resources> resources)
{
    return RuntimePack{QString::fromUtf8(id), QStringLiteral("1.0.0"), QString(u"img/" + QString::fromUtf8(id)), {}, {},
                       std::move(resources), std::nullopt, {}};
}

} // namespace

TEST(PackRuntime, DecodingIsLenientExceptForTheId)
{
    // Version and image have defaults, so a pack that gives only its id still names an image to
    // run.
    const auto minimal = decodeJson<RuntimePack>(R"({"id":"acme.pack"})");
    EXPECT_EQ(minimal, (RuntimePack{QStringLiteral("acme.pack"), QStringLiteral("1.0.0"),
                                    QStringLiteral("quillmar/agent:claude"), {}, {}, std::nullopt, std::nullopt, {}}));
    EXPECT_EQ(decodeJson<RuntimePack>(
                  R"({"id":"acme.pack","version":null,"image":null,"capabilities":null,"resources":null,"skills":null,"x":1})"),
              minimal);

    // An empty object yields resources that are present but hold no values, and the two states
    // don't compare equal. Both resolve to the recipe's own CPUs and memory.
    const auto emptyResources = decodeJson<RuntimePack>(R"({"id":"p","resources":{}})");
    ASSERT_TRUE(emptyResources.resources.has_value()) << "empty resources differ from absent ones";
    EXPECT_EQ(*emptyResources.resources, RuntimePack::Resources{});
    EXPECT_NE(emptyResources, decodeJson<RuntimePack>(R"({"id":"p"})"));

    // The types inside resources are fixed: CPUs must be a number and memory a text, so "4" and 8
    // are both refused. An empty list isn't accepted as empty resources.
    const char* failing[] = {
        R"({})",
        R"({"id":null})",
        R"({"id":"p","image":3})",
        R"({"id":"p","skills":[1]})",
        R"({"id":"p","resources":{"cpus":"4"}})",
        R"({"id":"p","resources":{"memory":8}})",
        R"({"id":"p","resources":[]})",
        R"({"id":"p","licenses":false})",
    };
    for (const char* json : failing)
        EXPECT_THROW((void)decodeJson<RuntimePack>(json), DecodingError) << json;
}

TEST(PackRuntime, EncodingLeavesOutAbsentResourcesAndLicenses)
{
    const RuntimePack general = RuntimePackCatalog::general();
    const QJsonObject json = toJson(general).toObject();
    EXPECT_FALSE(json.contains(u"resources"));
    EXPECT_FALSE(json.contains(u"licenses"));
    EXPECT_EQ(json.value(u"skills"), QJsonValue(QJsonArray{}));
    // Six of the eight fields are written. The lists appear even when empty, while resources and
    // licenses need a value.
    EXPECT_EQ(json.size(), 6);

    // This is a copy, so replacing its resources doesn't affect the catalog's pack used in the
    // loop below.
    RuntimePack partial = RuntimePackCatalog::docs();
    partial.resources = RuntimePack::Resources{std::nullopt, QStringLiteral("6g"), std::nullopt};
    // Only the value that is set gets a key, so "no limit given" isn't confused with zero or an
    // empty text.
    EXPECT_EQ(toJson(partial).toObject().value(u"resources"), QJsonValue(QJsonObject{{QStringLiteral("memory"), QStringLiteral("6g")}}));

    for (const RuntimePack& pack : RuntimePackCatalog::all())
        EXPECT_EQ(decodeJson<RuntimePack>(encodeJson(pack)), pack) << pack.id.toStdString();
    EXPECT_EQ(decodeJson<RuntimePack>(encodeJson(partial)), partial);
}

TEST(PackRuntime, BuiltInPacks)
{
    const QList<RuntimePack>& all = RuntimePackCatalog::all();
    // A fatal check, because the lines below index positions 0 to 3 and would run past a shorter
    // list.
    ASSERT_EQ(all.size(), 4);
    // The order of the catalog is fixed here as well as its content, so a new pack inserted in the
    // middle fails these lines.
    EXPECT_EQ(all.at(0).id, QStringLiteral("quillmar.general"));
    EXPECT_EQ(all.at(1).id, QStringLiteral("quillmar.docs"));
    EXPECT_EQ(all.at(2).id, QStringLiteral("quillmar.rireza"));
    EXPECT_EQ(all.at(3).id, QStringLiteral("quillmar.resume"));
    EXPECT_EQ(all.at(2).image, QStringLiteral("quillmar/agent:gstack"));
    EXPECT_EQ(all.at(0).resources, std::nullopt);
    EXPECT_EQ(all.at(1).resources, (RuntimePack::Resources{4, QStringLiteral("8g"), QStringLiteral("8g")}));
    EXPECT_EQ(all.at(3).resources, (RuntimePack::Resources{2, QStringLiteral("3g"), QStringLiteral("4g")}));
    EXPECT_EQ(all.at(1).capabilities,
              (QList<QString>{QStringLiteral("pdf"), QStringLiteral("images"), QStringLiteral("ocr"), QStringLiteral("tables"),
                              QStringLiteral("markdown"), QStringLiteral("structured_output"), QStringLiteral("rag"),
                              QStringLiteral("qkf")}));
    EXPECT_EQ(all.at(1).skills, (QList<QString>{QStringLiteral("quillmar-result"), QStringLiteral("document-pipeline")}));
    EXPECT_EQ(all.at(2).agentRequires,
              (QList<QString>{QStringLiteral("tool_calling"), QStringLiteral("filesystem"), QStringLiteral("shell")}));
    for (const RuntimePack& pack : all)
        EXPECT_EQ(pack.version, QStringLiteral("1.0.0"));
    // Four members in the set mean that no two built-in packs are equal.
    EXPECT_EQ(QSet<RuntimePack>(all.begin(), all.end()).size(), 4);

    // The lookup matches the complete id exactly: other letter case or a trailing space finds
    // nothing, and the result is then empty instead of a default pack.
    EXPECT_EQ(RuntimePackCatalog::builtIn(u"quillmar.resume"), RuntimePackCatalog::resume());
    EXPECT_EQ(RuntimePackCatalog::builtIn(u""), std::nullopt);
    EXPECT_EQ(RuntimePackCatalog::builtIn(u"Quillmar.Resume"), std::nullopt);
    EXPECT_EQ(RuntimePackCatalog::builtIn(u"quillmar.resume "), std::nullopt);
}

TEST(PackRuntime, Resolution)
{
    const QString image = QStringLiteral("acme/recipe:1");
    const QString memory = QStringLiteral("2g");
    // Each of the first three packs leaves out a different part of its resources. The "99g" in the
    // third position must not turn up as memory. The two packs named "twice" differ in their
    // values, so the result shows which one was used.
    const QList<RuntimePack> custom{
        packRuntimeWith("cpus.only", RuntimePack::Resources{6, std::nullopt, QStringLiteral("99g")}),
        packRuntimeWith("memory.only", RuntimePack::Resources{std::nullopt, QStringLiteral("12g"), std::nullopt}),
        packRuntimeWith("empty.resources", RuntimePack::Resources{}),
        packRuntimeWith("twice", RuntimePack::Resources{1, QStringLiteral("1g"), std::nullopt}),
        packRuntimeWith("twice", RuntimePack::Resources{9, QStringLiteral("9g"), std::nullopt}),
    };

    struct Case {
        const char* name;
        std::optional<QString> packID;
        QList<RuntimePack> packs;
        ResolvedRuntime expected;
    };
    // Image, CPUs and memory are decided separately. For "cpus.only" the image and 6 CPUs come
    // from the pack, while "2g" stays from the recipe. Without a pack id or a match, all three
    // stay the recipe's, and nothing throws. With two packs of one id the first wins, giving 1 CPU
    // and "1g".
    const Case cases[] = {
        {"no pack id", std::nullopt, RuntimePackCatalog::all(), {image, 2, memory}},
        {"docs", QStringLiteral("quillmar.docs"), RuntimePackCatalog::all(), {QStringLiteral("quillmar/agent:docs"), 4, QStringLiteral("8g")}},
        {"general has no resources", QStringLiteral("quillmar.general"), RuntimePackCatalog::all(),
         {QStringLiteral("quillmar/agent:claude"), 2, memory}},
        {"letter case differs", QStringLiteral("Quillmar.Docs"), RuntimePackCatalog::all(), {image, 2, memory}},
        {"no match", QStringLiteral("acme.none"), RuntimePackCatalog::all(), {image, 2, memory}},
        {"empty list", QStringLiteral("quillmar.docs"), {}, {image, 2, memory}},
        {"cpus only", QStringLiteral("cpus.only"), custom, {QStringLiteral("img/cpus.only"), 6, memory}},
        {"memory only", QStringLiteral("memory.only"), custom, {QStringLiteral("img/memory.only"), 2, QStringLiteral("12g")}},
        {"empty resources", QStringLiteral("empty.resources"), custom, {QStringLiteral("img/empty.resources"), 2, memory}},
        {"first of two with one id", QStringLiteral("twice"), custom, {QStringLiteral("img/twice"), 1, QStringLiteral("1g")}},
    };
    for (const Case& c : cases) {
        WorkerRecipe recipe;
        recipe.id = QStringLiteral("acme");
        recipe.image = image;
        recipe.packID = c.packID;
        // These values differ from those of the packs with resources in the table, so each
        // expected number shows whether it came from the recipe or the pack.
        recipe.cpus = 2;
        recipe.memory = memory;
        const ResolvedRuntime resolved = RuntimePackCatalog::resolve(recipe, c.packs);
        // The fields are compared one by one, so a failing row shows which of the three went
        // wrong.
        EXPECT_EQ(resolved.image, c.expected.image) << c.name;
        EXPECT_EQ(resolved.cpus, c.expected.cpus) << c.name;
        EXPECT_EQ(resolved.memory, c.expected.memory) << c.name;
    }

    // A recipe decoded without image, CPUs or memory resolves to the recipe defaults.
    const auto bare = decodeJson<WorkerRecipe>(R"({"id":"bare","role":"Bare","tagline":"","packID":"quillmar.resume"})");
    // The 2 CPUs and "3g" equal the resources of the built-in resume pack, which replace whatever
    // the recipe holds once the pack is found.
    EXPECT_EQ(RuntimePackCatalog::resolve(bare, RuntimePackCatalog::all()),
              (ResolvedRuntime{QStringLiteral("quillmar/agent:resume"), 2, QStringLiteral("3g")}));
}
