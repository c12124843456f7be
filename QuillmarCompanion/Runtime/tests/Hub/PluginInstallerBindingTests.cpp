// The skill-pack centre holding the plugin installer the composition binds, over real git
// against an https git host of the test's own.

#include "QuillmarCompanion/Runtime/Hub/PluginInstallerBinding.h"

#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"
#include "QuillmarCompanion/Runtime/Hub/SkillPackServiceBinding.h"
#include "QuillmarCore/Process/tests/AwaitWithin.h"
#include "QuillmarCore/SkillPackGit/tests/HttpsPackHost.h"

#include "models/Foundation/Clock.h"
#include "models/Plugins/PluginInstallFailure.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using skillpackgit::packtests::HttpsPackHost;
using skillpackgit::packtests::kPackURL;

class StandInService final : public ISkillPackService {
public:
    QCoro::Task<SkillPackManifest> importPack(SkillPack, QSet<QString>) override { co_return SkillPackManifest(); }
    QCoro::Task<QString> remoteHead(SkillPack) override { co_return QString(); }
    void remove(const QString&) override {}
};

TEST(PluginInstallerBinding, TheCentreInspectsAPluginAtItsPinnedCommit)
{
    QTemporaryDir folder;
    // Declared before the centre because the service factory's lambda holds it by reference:
    // locals are destroyed in reverse order, so the centre goes first.
    HttpsPackHost remote;
    if (remote.unavailable())
        GTEST_SKIP() << *remote.unavailable();
    // Three files under plugins/lint, one for each outcome: a skill that is listed, an MCP server
    // whose environment refers to a variable, and a bot file that has to be skipped.
    const QString sha = remote.commit({
        {u"plugins/lint/skills/review/SKILL.md"_s, "---\nname: Review\ndescription: Reviews\n---\nLook twice.\n"},
        {u"plugins/lint/.mcp.json"_s, R"({"mcpServers": {"db": {"command": "node", "env": {"K": "${KEY}"}}}})"},
        {u"plugins/lint/bots/nobody.json"_s, R"({"id": "n", "name": "N"})"},
    });
    const ManualClock clock(Date::fromUnixSeconds(1'700'000'000));
    auto centre = std::make_shared<SkillPackCenter>(SkillPackCenter::Deps{
        .packHealth = std::make_shared<PackHealthService>(PackHealthService::Deps{
            .runner = process::CommandRunner::live(), .clock = clock, .storeURL = QString()}),
        .factories = {.service = skillPackServiceFactory([&](QString) { return remote.runner(); },
                                                         HttpsPackHost::resolver(), clock),
                      .pins = nullptr,
                      .installer = pluginInstallerFactory()},
    });
    // The centre gets its folder here, before the first inspection.
    centre->configure(folder.path());

    PluginInstallRequest request{.name = u"Lint"_s,
                                 .url = kPackURL.toString(),
                                 .sha = sha,
                                 .path = u"plugins/lint"_s,
                                 .category = std::nullopt,
                                 .description = u"Lints"_s};
    const PluginInspection inspection = quillmar::tests::awaitWithin(centre->inspectPlugin(request), 60s);
    EXPECT_EQ(inspection.sha, sha);
    ASSERT_EQ(inspection.skills.size(), 1);
    // The request's name Lint and the skill review join into lint-review.
    EXPECT_EQ(inspection.skills.at(0).id, u"lint-review");
    ASSERT_EQ(inspection.mcpServers.size(), 1);
    EXPECT_TRUE(inspection.mcpServers.at(0).gated);
    // The placeholder is reduced to the variable it names: K set to ${KEY} is reported as K
    // needing KEY.
    EXPECT_EQ(inspection.mcpServers.at(0).env, (StringMap{{u"K"_s, u"KEY"_s}}));
    EXPECT_TRUE(inspection.bots.isEmpty());
    // A bot file without a profile doesn't fail the inspection. It is listed with its reason,
    // under a path relative to the plugin's folder rather than the repo's root.
    EXPECT_EQ(inspection.skipped, QStringList{u"bots/nobody.json: no `bot` profile"_s});

    // The same commit in capitals: the pin is compared as exact text, so this one doesn't match
    // what the host serves.
    request.sha = sha.toUpper();
    std::exception_ptr failure;
    try {
        (void)quillmar::tests::awaitWithin(centre->inspectPlugin(request), 60s);
    } catch (...) {
        // Kept as a pointer because the message function takes one; it stays null if nothing was
        // thrown, which the assertion below catches.
        failure = std::current_exception();
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(pluginInstallFailureMessage(failure),
              u"The repo served commit "_s + sha.left(8) + u", not the pinned "_s + sha.toUpper().left(8)
                  + u". Nothing was installed."_s);
    // Checked after both a completed and a refused inspection, so neither may leave a checkout
    // behind.
    EXPECT_EQ(remote.leftInTemporaryFolder(), QStringList());

    // A service of another kind lends no checkout: no installer.
    EXPECT_EQ(pluginInstallerFactory()(std::make_shared<StandInService>(), SkillPackCenter::kPluginCaps), nullptr);
}

} // namespace
} // namespace quillmar::runtime::tests
