// The lazily created stores: where they live and what their factories are asked.

#include "RuntimeFixture.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "models/Foundation/Paths.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

TEST(RuntimeLazyStores, WithoutApplicationSupportAllLiveInThePrivateTemporaryFolder)
{
    RuntimeFixture fixture;
    // No support folder is given, so the stores have to fall back to the temporary one. The two
    // discarded calls below are what creates the stores; without them the factories would have
    // logged nothing.
    auto runtime = fixture.compose(QString());
    RuntimeStores& stores = runtime->stores();
    const QString temporary = paths::privateTemporaryFolder();

    (void)stores.catalog();
    (void)stores.knowledgeCuration();

    EXPECT_EQ(stores.solutionKnowledgeFolder(), temporary + u"/Quillmar/SolutionKnowledge");
    EXPECT_EQ(fixture.catalogMirrors->calls,
              QStringList{u"make https://built-in.example/catalog | " + temporary + u"/Quillmar"});
    EXPECT_EQ(fixture.knowledgeCuration->calls,
              QStringList{u"make " + temporary + u"/Quillmar/SolutionKnowledge | quiet 180 | after 10 | burst 10/180"});
    EXPECT_EQ(stores.hermesProfilesDirectory(), temporary + u"/Quillmar/HermesProfiles");
    // Masks out the read bits for group and others; the result is 0 only if neither is set.
    EXPECT_EQ(QFileInfo(temporary).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);
    // The folders are left to their owners, of which the Tossbin centre makes its own folder
    // when it is created.
    EXPECT_EQ(QDir(temporary + u"/Quillmar").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("Tossbin")}));
}

TEST(RuntimeLazyStores, EachStoreIsCreatedOnceAndKept)
{
    RuntimeFixture fixture;
    const QString support = fixture.folder.filePath(QStringLiteral("support"));
    auto runtime = fixture.compose(support);
    RuntimeStores& stores = runtime->stores();

    const auto catalog = stores.catalog();
    const auto curation = stores.knowledgeCuration();

    EXPECT_EQ(stores.catalog(), catalog);
    EXPECT_EQ(stores.knowledgeCuration(), curation);
    // Equal results alone could come from a factory that returns the same object twice. One logged
    // call shows that the second access did not ask the factory again.
    EXPECT_EQ(fixture.catalogMirrors->calls.size(), 1);
    EXPECT_EQ(fixture.knowledgeCuration->calls.size(), 1);
    EXPECT_EQ(stores.hermesProfilesDirectory(), support + u"/Quillmar/HermesProfiles");
    // Asking for the path only works it out; the folder is not made on the way.
    EXPECT_FALSE(QFileInfo::exists(stores.hermesProfilesDirectory()));
}

TEST(RuntimeLazyStores, TheCatalogEndpointComesFromTheSettingWhenItIsNotBlank)
{
    struct Case {
        const char* name;
        std::optional<QString> setting;
        QString endpoint;
    };
    // White space is trimmed at both ends, and a setting with nothing left counts as not set.
    // "empty" and "missing" differ in that the first writes the key with an empty text and the
    // second leaves it out.
    const std::vector<Case> cases = {
        {"padded", QStringLiteral("  https://catalog.example/v2 \n"), QStringLiteral("https://catalog.example/v2")},
        {"blank", QStringLiteral(" \t\n"), QStringLiteral("https://built-in.example/catalog")},
        {"empty", QString(), QStringLiteral("https://built-in.example/catalog")},
        {"missing", std::nullopt, QStringLiteral("https://built-in.example/catalog")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own fixture and runtime, since a catalog is kept once created and
        // would go on using the endpoint of the case before. The setting is written before the
        // runtime is composed.
        RuntimeFixture fixture;
        const QString support = fixture.folder.filePath(QStringLiteral("support"));
        if (c.setting)
            fixture.defaults->setString(QStringLiteral("QUILLMAR_CATALOG_URL"), *c.setting);
        auto runtime = fixture.compose(support);
        (void)runtime->stores().catalog();
        // Comparing the whole list checks the trimmed endpoint, the folder and that there was
        // exactly one call.
        EXPECT_EQ(fixture.catalogMirrors->calls, QStringList{u"make " + c.endpoint + u" | " + support + u"/Quillmar"});
    }
}

} // namespace
} // namespace quillmar::runtime::tests
