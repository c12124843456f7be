/*
 * Runs the text rules for images, install entries, toolchain versions and memory limits over
 * tables of accepted and refused strings, then checks whole rows. recipeRefusal and packRefusal
 * return nothing for a row that passes and a reason otherwise. The built-in recipes and packs go
 * through the same checks, so a rule made too strict for them fails here.
 */
#include "models/RemoteCatalog/CatalogRowChecks.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Runtime/RuntimePack.h"

#include "QtPrinters.h"
#include "TestText.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;
using namespace quillmar::catalogchecks;

namespace {

struct TextCase {
    const char* text;
    bool accepted;
};

} // namespace

TEST(CatalogRowChecks, ImageReferences)
{
    // A sha256 digest is 64 hex digits. The short "abc" and the upper-case form are both refused.
    const QString digest = QString(64, u'a');
    // The row ending in a newline demands a match of the whole text: in Perl-style patterns a
    // plain $ also matches just before a final newline.
    const TextCase cases[] = {
        {"quillmar/agent:claude", true},
        {"ubuntu", true},
        {"ubuntu:24.04", true},
        {"ghcr.io/acme/tools/agent:v1.2.3-rc_1", true},
        {"localhost:5000/agent", true},
        {"registry.example.com:443/a__b/c-d.e:latest", true},
        {"--privileged", false},
        {"-ubuntu", false},
        {"", false},
        {"Ubuntu", false},
        {"ubuntu:", false},
        {"ubuntu:-tag", false},
        {"ubuntu latest", false},
        {"ubuntu;rm -rf /", false},
        {"ubuntu@sha256:abc", false},
        {"ubuntu@md5:0123", false},
        {"a//b", false},
        {"a/b/", false},
        {"$(id)", false},
        {"ubuntu\n", false},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isImageReference(q(c.text)), c.accepted);
    }
    EXPECT_TRUE(isImageReference(QString(u"ubuntu@sha256:" + digest)));
    EXPECT_TRUE(isImageReference(QString(u"quillmar/agent:claude@sha256:" + digest)));
    EXPECT_FALSE(isImageReference(QString(u"ubuntu@sha256:" + digest.toUpper())));
    // One character over the 128 that Docker allows for a tag.
    EXPECT_FALSE(isImageReference(QString(u"ubuntu:" + QString(129, u'x'))));
    // Every built-in recipe passes.
    for (const WorkerRecipe& recipe : RecipeCatalog::recipes())
        EXPECT_EQ(recipeRefusal(recipe), std::nullopt) << recipe.id.toStdString();
}

TEST(CatalogRowChecks, InstallEntriesToolchainsAndMemory)
{
    // Spaces around an entry are tolerated and a blank entry passes, but a space inside one is
    // refused. Letters outside ASCII are refused too.
    const TextCase entries[] = {
        {"jq", true},
        {"requests>=2.31,<3", true},
        {"numpy[extra]==1.26.4", true},
        {"@scope/pkg@^1.2.0", true},
        {"libfoo~1.0!", true},
        {"  padded  ", true},
        {"", true},
        {"--index-url=https://evil.example/simple", false},
        {"-e", false},
        {"curl;rm", false},
        {"a b", false},
        {"pkg$(id)", false},
        {"pkg`id`", false},
        {"pkg|sh", false},
        {"pkg&", false},
        {"pkg#x", false},
        {"pkg*", false},
        {"pkg\"", false},
        {"pkg'", false},
        {"pkg\\", false},
        {"pakké", false},
    };
    for (const TextCase& c : entries) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isInstallEntry(q(c.text)), c.accepted);
    }

    // Stricter than install entries about padding: " 1.2" is refused, although a wholly blank
    // version passes.
    const TextCase versions[] = {
        {"1.93.0", true}, {"stable", true}, {"", true}, {"  ", true}, {"-1", false}, {" 1.2", false}, {"1.2;ls", false},
    };
    for (const TextCase& c : versions) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isToolchainVersion(q(c.text)), c.accepted);
    }

    // Digits with at most one unit letter. Unlike the other two rules, empty text is refused.
    const TextCase memory[] = {
        {"2g", true}, {"512m", true}, {"1073741824", true}, {"4G", true}, {"", false}, {"g", false},
        {"2gb", false}, {"-2g", false}, {"2 g", false}, {"1.5g", false}, {"2g\n", false},
    };
    for (const TextCase& c : memory) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(isMemoryLimit(q(c.text)), c.accepted);
    }
}

TEST(CatalogRowChecks, PacksAreCheckedOnImageAndMemory)
{
    RuntimePack pack;
    pack.id = QStringLiteral("p");
    pack.image = QStringLiteral("quillmar/agent:docs");
    EXPECT_EQ(packRefusal(pack), std::nullopt);
    // The disk text breaks the memory format and still passes, because it is not checked.
    pack.resources = RuntimePack::Resources{2, std::nullopt, QStringLiteral("any disk text")};
    EXPECT_EQ(packRefusal(pack), std::nullopt);
    pack.resources->memory = QStringLiteral("8g;");
    EXPECT_TRUE(packRefusal(pack));
    // Memory is made valid again before the image is spoiled, so the second refusal can come only
    // from the image.
    pack.resources->memory = QStringLiteral("8g");
    pack.image = QStringLiteral("-v/:/host");
    EXPECT_TRUE(packRefusal(pack));
    for (const RuntimePack& builtIn : RuntimePackCatalog::all())
        EXPECT_EQ(packRefusal(builtIn), std::nullopt) << builtIn.id.toStdString();
}
