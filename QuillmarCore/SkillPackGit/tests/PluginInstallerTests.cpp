#include "QuillmarCore/SkillPackGit/PluginInstaller.h"

#include "QuillmarCore/Process/tests/AwaitWithin.h"
#include "QuillmarCore/SkillPackGit/tests/HttpsPackHost.h"
#include "models/Plugins/PluginInstallFailure.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillmar;
using namespace quillmar::skillpackgit;
using namespace quillmar::skillpackgit::packtests;
using namespace std::chrono_literals;

namespace {

QByteArray repoSkill(const QByteArray& name)
{
    return "---\nname: " + name + "\ndescription: Does " + name + "\n---\nSteps for " + name + ".\n";
}

PluginInstallRequest request(const QString& sha, std::optional<QString> path)
{
    return PluginInstallRequest{.name = u"Lint"_qs,
                                .url = kPackURL.toString(),
                                .sha = sha,
                                .path = std::move(path),
                                .category = u"Quality"_qs,
                                .description = u"Lints"_qs};
}

QStringList fetchedIDs(const QList<Skill>& skills)
{
    QStringList out;
    for (const Skill& skill : skills)
        out.append(skill.id);
    return out;
}

} // namespace

TEST(PluginInstaller, ReadsThePluginFolderOnlyAtThePinnedCommitAndARealFolderInside)
{
    HttpsPackHost remote;
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    const QString earlier = remote.commit({{u"README.md"_qs, "first"}});
    const QString pinned = remote.commit({
        {u"plugins/lint/skills/review/SKILL.md"_qs, repoSkill("Review")},
        {u"plugins/lint/skills/review/notes.md"_qs, "notes"},
        {u"plugins/lint/.mcp.json"_qs, R"({"db": {"command": "node"}})"},
        {u"plugins/lint/README.md"_qs, "a file"},
        {u"plugins/.hidden/SKILL.md"_qs, repoSkill("Hidden")},
        {u"plugins/outside"_qs, "link:/etc"},
        {u"plugins/inner"_qs, "link:lint"},
        {u"plugins/top/SKILL.md"_qs, repoSkill("Top")},
    });
    const QString storeRoot = remote.path(u"store"_qs);
    const PluginInstaller installer(remote.service(storeRoot), PluginReader(PluginReader::kApplicationCaps));

    struct Case {
        std::string name;
        QString sha;
        std::optional<QString> path;
        // The skills read, or the failure's case and its text.
        QStringList skills;
        std::optional<PluginInstallFailureCode> failure = std::nullopt;
        QString text = {};
    };
    const std::vector<Case> cases = {
        {"a path with slashes and spaces around", pinned, u" /plugins/lint/ "_qs, {u"lint-review"_qs}},
        {"a path of a slash is the whole checkout",
         pinned,
         u"/"_qs,
         {u"lint-review"_qs, u"lint-top"_qs}},
        {"no path is the whole checkout", pinned, std::nullopt, {u"lint-review"_qs, u"lint-top"_qs}},
        {"a parent step", pinned, u"plugins/../etc"_qs, {}, PluginInstallFailureCode::badPath, u"plugins/../etc"_qs},
        {"a hidden folder", pinned, u"plugins/.hidden"_qs, {}, PluginInstallFailureCode::badPath, u"plugins/.hidden"_qs},
        {"a file", pinned, u"plugins/lint/README.md/"_qs, {}, PluginInstallFailureCode::badPath,
         u"plugins/lint/README.md"_qs},
        {"a missing folder", pinned, u"plugins/none"_qs, {}, PluginInstallFailureCode::badPath, u"plugins/none"_qs},
        {"a link out of the checkout", pinned, u"plugins/outside"_qs, {}, PluginInstallFailureCode::badPath,
         u"plugins/outside"_qs},
        {"a link inside the checkout", pinned, u"plugins/inner"_qs, {}, PluginInstallFailureCode::badPath,
         u"plugins/inner"_qs},
        {"the commit in upper case, even with a bad path", pinned.toUpper(), u"plugins/../etc"_qs, {},
         PluginInstallFailureCode::shaMismatch, pinned},
        {"an abbreviated commit", pinned.left(12), u"plugins/lint"_qs, {}, PluginInstallFailureCode::shaMismatch,
         pinned},
        {"the folder read at an earlier commit, which lacks it", earlier, u"plugins/lint"_qs, {},
         PluginInstallFailureCode::badPath, u"plugins/lint"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const PluginFetch fetched = quillmar::tests::awaitWithin(installer.fetch(request(c.sha, c.path)), 60s);
            EXPECT_FALSE(c.failure) << "the fetch succeeded";
            EXPECT_EQ(fetched.commit, pinned);
            EXPECT_EQ(fetchedIDs(fetched.contents.skills), c.skills);
        } catch (const PluginInstallFailure& failure) {
            EXPECT_EQ(failure.code(), c.failure);
            EXPECT_EQ(failure.text(), c.text);
            if (failure.code() == PluginInstallFailureCode::shaMismatch) {
                EXPECT_EQ(failure.expected(), c.sha);
            }
        }
        EXPECT_EQ(remote.leftInTemporaryFolder(), QStringList());
    }

    const PluginFetch lint =
        quillmar::tests::awaitWithin(installer.fetch(request(pinned, u"plugins/lint"_qs)), 60s);
    ASSERT_EQ(lint.contents.skills.size(), 1);
    EXPECT_EQ(lint.contents.skills.at(0).extraFrontmatter, u"source: marketplace plugin Lint (skills/review)"_qs);
    ASSERT_EQ(lint.contents.mcpServers.size(), 1);
    EXPECT_EQ(lint.contents.mcpServers.at(0).id, u"lint-mcp-db");
    EXPECT_TRUE(lint.contents.mcpServers.at(0).gated);
    EXPECT_EQ(lint.contents.skipped, QStringList());

    // The service's own errors pass through, and leave nothing behind either.
    try {
        (void)quillmar::tests::awaitWithin(installer.fetch(request(u"not a ref"_qs, std::nullopt)), 60s);
        ADD_FAILURE() << "an invalid ref was fetched";
    } catch (const SkillPackError& error) {
        EXPECT_EQ(error.code(), SkillPackErrorCode::invalidRef);
    }
    EXPECT_EQ(remote.leftInTemporaryFolder(), QStringList());
}
