/*
 * Checks worker recipes from their JSON form up to the built-in list. Reading fills in missing
 * members but fails as a whole on a bad one, in contrast to model entries, which fall back member
 * by member. The built-in tests pin ids, counts, grouping and selected values, so a change to the
 * catalog has to be repeated here. The last tests cover copies made for another agent or runtime
 * and the check of toolchain versions, first on hand-made versions and then on two built-in
 * recipes.
 */
#include "models/Catalog/AgentCatalog.h"
#include "models/Catalog/RecipeCatalog.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace quillmar;

namespace {

WorkerRecipe recipeFrom(const char* json)
{
    return decodeJson<WorkerRecipe>(QByteArray(json));
}

// Reduces recipes to their ids in the order given, so that a group can be compared, order
// included, with a short list.
QStringList recipeIDs(const QList<WorkerRecipe>& recipes)
{
    QStringList ids;
    for (const WorkerRecipe& recipe : recipes)
        ids.append(recipe.id);
    return ids;
}

} // namespace

TEST(CatalogRecipes, MinimalObjectTakesTheDefaults)
{
    // The id and the role are the two members without a default; the expectations below spell out
    // the default of the others.
    const WorkerRecipe recipe = recipeFrom(R"({"id":"r","role":"Role"})");
    EXPECT_EQ(recipe.section, RecipeSection::general);
    EXPECT_EQ(recipe.tagline, u""_qs);
    EXPECT_EQ(recipe.symbol, u"shippingbox"_qs);
    EXPECT_TRUE(recipe.inside.isEmpty());
    EXPECT_EQ(recipe.image, u"quillmar/agent:claude"_qs);
    EXPECT_FALSE(recipe.packID);
    EXPECT_EQ(recipe.runtime, u"claude-code"_qs);
    EXPECT_FALSE(recipe.backend);
    EXPECT_EQ(recipe.cpus, 2);
    EXPECT_EQ(recipe.memory, u"2g"_qs);
    EXPECT_TRUE(recipe.aptPackages.isEmpty() && recipe.pipPackages.isEmpty() && recipe.npmPackages.isEmpty());
    EXPECT_TRUE(recipe.toolchains.isEmpty());
    // Nulls count as missing.
    EXPECT_EQ(recipeFrom(R"({"id":"r","role":"Role","section":null,"cpus":null,"inside":null})"), recipe);
    // A CPU count is any JSON integer, as the pack resources it stands beside.
    EXPECT_EQ(recipeFrom(R"({"id":"r","role":"Role","cpus":10000000000})").cpus, qint64{10000000000});

    // The fourteen members that are not optional are written even when they hold their defaults.
    // Setting packID and backend below brings the count to sixteen, so absent optional members are
    // left out rather than written as null.
    EXPECT_EQ(toJson(recipe).toObject().size(), 14);
    WorkerRecipe full = recipe;
    full.packID = QStringLiteral("quillmar.docs");
    full.backend = QStringLiteral("glm");
    const QJsonObject written = toJson(full).toObject();
    EXPECT_EQ(written.size(), 16);
    // A section is written as its title, General with a capital, and has to be read back in that
    // form.
    EXPECT_EQ(written.value(u"section"), QJsonValue(u"General"_qs));
    EXPECT_EQ(fromJson<WorkerRecipe>(written), full);
}

TEST(CatalogRecipes, ReadingFailsWholeOnABadValue)
{
    // A single bad value rejects the whole recipe. That reaches into lists: a toolchain without a
    // version, one of an unknown kind, or a number after a valid toolchain each fail the recipe
    // instead of being skipped.
    const char* failing[] = {
        R"({"role":"Role"})",
        R"({"id":"r"})",
        R"({"id":"r","role":"Role","section":"general"})",      // sections code by their titles
        R"({"id":"r","role":"Role","cpus":"2"})",
        R"({"id":"r","role":"Role","pipPackages":"numpy"})",
        R"({"id":"r","role":"Role","toolchains":[{"kind":"rust"}]})",
        R"({"id":"r","role":"Role","toolchains":[{"kind":"java","version":"21"}]})",
        R"({"id":"r","role":"Role","toolchains":[{"kind":"go","version":"1.26"},3]})",
    };
    for (const char* json : failing)
        EXPECT_THROW(recipeFrom(json), DecodingError) << json;

    // Unknown members such as extra are still ignored; strictness applies to the values of known
    // ones.
    const WorkerRecipe documents = recipeFrom(
        R"({"id":"r","role":"Role","section":"Documents","toolchains":[{"kind":"python","version":"3.14"}],"extra":1})");
    EXPECT_EQ(documents.section, RecipeSection::documents);
    ASSERT_EQ(documents.toolchains.size(), 1);
    EXPECT_EQ(documents.toolchains.first().spec(), u"python@3.14"_qs);
}

TEST(CatalogRecipes, BuiltInCatalog)
{
    const auto& recipes = RecipeCatalog::recipes();
    ASSERT_EQ(recipes.size(), 24);
    EXPECT_EQ(recipes.first().id, u"n8n-runner"_qs);
    EXPECT_EQ(recipes.last().id, u"general"_qs);
    // Twenty of the twenty-four recipes run on the default image, so the other four name an image
    // of their own.
    EXPECT_EQ(std::count_if(recipes.begin(), recipes.end(),
                            [](const WorkerRecipe& r) { return r.image == RecipeCatalog::kDefaultImage; }),
              20);
    QSet<QString> ids;
    for (const WorkerRecipe& recipe : recipes) {
        ids.insert(recipe.id);
        EXPECT_EQ(recipe.cpus, 2);
        EXPECT_FALSE(recipe.backend);
        EXPECT_TRUE(recipe.npmPackages.isEmpty());
        // Every built-in survives its own JSON form.
        EXPECT_EQ(fromJson<WorkerRecipe>(toJson(recipe)), recipe) << recipe.id.toStdString();
    }
    // A set drops repeats, so a size equal to the number of recipes proves that no id occurs
    // twice.
    EXPECT_EQ(ids.size(), 24);

    const auto rust = RecipeCatalog::builtIn(u"rust");
    // The optional and then the list size are asserted first, because the next check dereferences
    // both.
    ASSERT_TRUE(rust);
    ASSERT_EQ(rust->toolchains.size(), 1);
    EXPECT_EQ(rust->toolchains.first().spec(), u"rust@1.93.0"_qs);
    const auto invoices = RecipeCatalog::recipe(u"invoice-processing");
    ASSERT_TRUE(invoices);
    EXPECT_EQ(invoices->packID, u"quillmar.docs"_qs);
    EXPECT_EQ(invoices->image, u"quillmar/agent:docs"_qs);
    EXPECT_EQ(RecipeCatalog::builtIn(u"capture-ingestion")->runtime, u"pi"_qs);
    EXPECT_EQ(RecipeCatalog::builtIn(u"n8n-runner")->memory, u"4g"_qs);
    EXPECT_EQ(RecipeCatalog::builtIn(u"document-analysis")->aptPackages, QStringList{u"tesseract-ocr"_qs});
    EXPECT_EQ(RecipeCatalog::builtIn(u"general")->role, u"General Purpose"_qs);
    // Ids are matched with their case, so the role-like spelling General finds nothing although
    // general exists.
    EXPECT_FALSE(RecipeCatalog::builtIn(u"General"));
    EXPECT_FALSE(RecipeCatalog::recipe(u""));
}

TEST(CatalogRecipes, GroupedBySectionInSectionOrder)
{
    const auto groups = RecipeCatalog::grouped();
    // The loop below indexes the expected array by the group number, so a sixth group would read
    // past its end without this check.
    ASSERT_EQ(groups.size(), 5);
    // Groups follow the order of the sections and not that of the catalog: n8n-runner is the first
    // recipe of all, yet it appears in the last group. Order inside a group is compared too.
    const std::pair<RecipeSection, QStringList> expected[] = {
        {RecipeSection::web, {u"nextjs"_qs, u"react"_qs, u"react-native"_qs, u"frontend"_qs}},
        {RecipeSection::backend,
         {u"api-fastapi"_qs, u"api-hono"_qs, u"bun"_qs, u"go"_qs, u"rust"_qs, u"node-ts"_qs, u"backend"_qs,
          u"software-engineering"_qs}},
        {RecipeSection::data, {u"web-scraping"_qs, u"data-analyst"_qs, u"data-processing"_qs, u"ml"_qs}},
        {RecipeSection::documents,
         {u"document-analysis"_qs, u"document-processing"_qs, u"resume-studio"_qs, u"invoice-processing"_qs,
          u"capture-ingestion"_qs}},
        {RecipeSection::general, {u"n8n-runner"_qs, u"live-vision"_qs, u"general"_qs}},
    };
    for (qsizetype i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].first, expected[i].first);
        EXPECT_EQ(recipeIDs(groups[i].second), expected[i].second);
    }
}

TEST(CatalogRecipes, ImageForRuntime)
{
    const QString def = RecipeCatalog::kDefaultImage.toString();
    // The runtime replaces the image only when that is still the default one. Hermes, in whatever
    // case, turns the default into its own image, while a recipe that already names the docs image
    // keeps it, and pi has no image to substitute.
    EXPECT_EQ(RecipeCatalog::image(u"Hermes"_qs, def), u"quillmar/agent:hermes"_qs);
    EXPECT_EQ(RecipeCatalog::image(u"hermes"_qs, u"quillmar/agent:docs"_qs), u"quillmar/agent:docs"_qs);
    EXPECT_EQ(RecipeCatalog::image(u"pi"_qs, def), def);
}

TEST(CatalogRecipes, ShortRoleAndCopies)
{
    // The short role is the first word when the text is split at spaces. Leading spaces are
    // skipped, a tab does not split, and text without a word comes back unchanged, so three blanks
    // stay three blanks.
    const std::pair<QString, QString> roles[] = {
        {u"Next.js Engineer"_qs, u"Next.js"_qs}, {u"API \u00b7 FastAPI"_qs, u"API"_qs},
        {u"React Native / Expo"_qs, u"React"_qs}, {u"n8n Runner"_qs, u"n8n"_qs},
        {u"   "_qs, u"   "_qs},                 {u""_qs, u""_qs},
        {u"  Lead  Dev"_qs, u"Lead"_qs},         {u"Tab\tSplit No"_qs, u"Tab\tSplit"_qs},
    };
    for (const auto& [role, expected] : roles) {
        WorkerRecipe recipe;
        recipe.role = role;
        EXPECT_EQ(recipe.shortRole(), expected);
    }

    WorkerRecipe recipe = *RecipeCatalog::builtIn(u"general");
    // Choosing an agent option sets runtime and backend together: glm runs on claude-code with the
    // backend glm, and going back to claude clears the backend.
    const WorkerRecipe glm = recipe.withAgent(*AgentCatalog::option(u"glm"));
    EXPECT_EQ(glm.runtime, u"claude-code"_qs);
    EXPECT_EQ(glm.backend, u"glm"_qs);
    EXPECT_FALSE(glm.withAgent(*AgentCatalog::option(u"claude")).backend);
    // Changing the runtime alone keeps the backend. To drop it, the caller passes an explicit
    // nullopt, as in the codex line below.
    const WorkerRecipe pi = glm.withRuntime(u"pi"_qs);
    EXPECT_EQ(pi.runtime, u"pi"_qs);
    EXPECT_EQ(pi.backend, u"glm"_qs);
    EXPECT_FALSE(glm.withRuntime(u"codex"_qs, std::nullopt).backend);

    WorkerRecipe a = *RecipeCatalog::builtIn(u"ml");
    WorkerRecipe b = a;
    // The order of packages is part of equality, so swapping two of them makes a different recipe.
    std::swap(b.pipPackages[0], b.pipPackages[1]);
    EXPECT_NE(a, b);
}

// A box installs a toolchain only from Debian's package, which serves its own version and
// older ones; a newer or unnumbered version is named with the reason before any box is made.
TEST(CatalogRecipes, AToolchainNewerThanDebiansIsNamedWithTheReason)
{
    using Kind = Toolchain::Kind;
    // A null problem marks a version that can be installed. A patch number beyond the limit's own
    // parts does not count against it: 1.96.3 passes a limit of 1.96, while 1.97 does not. A
    // version with an empty part, such as 1..2, is treated as unnumbered.
    const struct {
        Kind kind;
        const char* version;
        const char* problem;
    } cases[] = {
        {Kind::rust, "1.90", nullptr},
        {Kind::rust, "1.96.3", nullptr},
        {Kind::rust, "1", nullptr},
        {Kind::go, "1.19.8", nullptr},
        {Kind::python, "3.9", nullptr},
        {Kind::rust, "1.97",
         "\u201crust@1.97\u201d can't be installed in a box: Debian's rustc-web is 1.96, the newest a box installs."},
        {Kind::go, "1.26",
         "\u201cgo@1.26\u201d can't be installed in a box: Debian's golang is 1.19, the newest a box installs."},
        {Kind::python, "3.12",
         "\u201cpython@3.12\u201d can't be installed in a box: Debian's python3 is 3.11, the newest a box installs."},
        {Kind::rust, "stable",
         "\u201crust@stable\u201d can't be installed in a box: a box installs only a numbered version at or below 1.96 "
         "(Debian's rustc-web)."},
        {Kind::go, "1..2",
         "\u201cgo@1..2\u201d can't be installed in a box: a box installs only a numbered version at or below 1.19 "
         "(Debian's golang)."},
    };
    for (const auto& c : cases) {
        const Toolchain toolchain{c.kind, QString::fromUtf8(c.version)};
        // A missing problem must come out as an empty optional and not as an empty text.
        EXPECT_EQ(toolchain.installProblem(), c.problem ? std::optional(QString::fromUtf8(c.problem)) : std::nullopt)
            << c.version;
    }
    // The built-in Go recipe asks for more than Debian's Go; the Rust one is served.
    ASSERT_TRUE(RecipeCatalog::builtIn(u"go") && RecipeCatalog::builtIn(u"rust"));
    EXPECT_TRUE(RecipeCatalog::builtIn(u"go")->toolchainProblem());
    EXPECT_EQ(RecipeCatalog::builtIn(u"rust")->toolchainProblem(), std::nullopt);
}
