/*
 * Checks the preset agent profiles and how ACPAdapter finds installed agents, with small scripts
 * standing in for the real programs. Each fixture test writes its scripts under path/, runs a
 * discovery task to its end through runWithin, bounded by kTaskLimit, and compares the path and
 * version found with what the script was given. The scripts have to be in place before the
 * discovery starts.
 */
#include "adapters/ACP/ACPAdapter.h"

#include "adapters/Framework/tests/ScriptFolder.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::acp;
using namespace quillmar::tests;

namespace {

class ACPDiscovery : public ProgramFolderTest {
protected:
    // The script only echoes the version, so install("gemini", "9.9.9") gives a program that
    // prints 9.9.9 whatever its arguments. The returned path is the one discovery should report.
    QString install(const char* name, const char* version)
    {
        return scripts.write(QStringLiteral("path/") + QString::fromLatin1(name),
                             QByteArray("echo ") + version + "\n");
    }
};

TEST(ACPAgentProfile, PresetsAndDetectionOrder)
{
    QStringList ids;
    for (const auto& profile : ACPAgentProfile::all())
        ids.append(profile.id);
    // The order is part of the check, because discovery takes the first installed entry. Grok has
    // a preset of its own but is not in this list.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("claude-agent-acp"), QStringLiteral("gemini"), QStringLiteral("kimi"),
                                QStringLiteral("kiro"), QStringLiteral("hermes"), QStringLiteral("dsh")}));
    EXPECT_EQ(ACPAgentProfile::grok().launchArguments, (QStringList{QStringLiteral("agent"), QStringLiteral("stdio")}));
    EXPECT_EQ(ACPAgentProfile::gemini().launchArguments, QStringList{QStringLiteral("--acp")});
    EXPECT_EQ(ACPAgentProfile::deepSeekHarness().launchArguments,
              (QStringList{QStringLiteral("--profile"), QStringLiteral("acp")}));
    EXPECT_EQ(ACPAgentProfile::kiro().executableName, QStringLiteral("kiro-cli"));
    EXPECT_EQ(ACPAgentProfile::hermes().vendor, QStringLiteral("Nous Research"));
    EXPECT_TRUE(ACPAgentProfile::claudeAgent().launchArguments.isEmpty());
    EXPECT_FALSE(ACPAgentProfile::kimi().executablePath || ACPAgentProfile::kimi().version);
}

TEST_F(ACPDiscovery, TheListOrderDecidesNotTheVersion)
{
    // Gemini has the higher version and is written first, so neither could explain why
    // claude-agent-acp wins.
    const QString gemini = install("gemini", "9.9.9");
    const QString claude = install("claude-agent-acp", "0.1.0");
    const auto found = runWithin(ACPAdapter::discover(), kTaskLimit);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (adapters::DiscoveredAgent{AgentProvider::acp, claude, QStringLiteral("0.1.0")}));
    EXPECT_EQ(runWithin(ACPAdapter::detectedProfile(), kTaskLimit), ACPAgentProfile::claudeAgent());

    QFile::remove(claude);
    const auto next = runWithin(ACPAdapter::detectInstalled(), kTaskLimit);
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, (DetectedAgent{ACPAgentProfile::gemini(), gemini, QStringLiteral("9.9.9")}));
}

TEST_F(ACPDiscovery, NothingInstalledGivesNothing)
{
    EXPECT_EQ(runWithin(ACPAdapter::discover(), kTaskLimit), std::nullopt);
    EXPECT_EQ(runWithin(ACPAdapter::detectedProfile(), kTaskLimit), std::nullopt);
}

TEST_F(ACPDiscovery, ProfilesByIdExactlyAndKiroByItsProgramName)
{
    install("grok", "1.0");
    install("kimi", "2.0");
    const QString kiro = install("kiro-cli", "3.0");
    // Installed, yet not found, because grok is not among the listed presets. The next id fails
    // only by its capital letter.
    EXPECT_EQ(runWithin(ACPAdapter::discoverProfile(QStringLiteral("grok")), kTaskLimit), std::nullopt);
    EXPECT_EQ(runWithin(ACPAdapter::discoverProfile(QStringLiteral("Kimi")), kTaskLimit), std::nullopt);
    EXPECT_EQ(runWithin(ACPAdapter::discoverProfile(QStringLiteral("kimi")), kTaskLimit)->profile, ACPAgentProfile::kimi());
    EXPECT_EQ(runWithin(ACPAdapter::discoverProfile(QStringLiteral("kiro")), kTaskLimit),
              (DetectedAgent{ACPAgentProfile::kiro(), kiro, QStringLiteral("3.0")}));
    EXPECT_EQ(runWithin(ACPAdapter::discoverProfile(QStringLiteral("hermes")), kTaskLimit), std::nullopt);
}

TEST_F(ACPDiscovery, APresetThatHangsOnVersionIsStillReported)
{
    // The script prints nothing for 30 seconds. The agent is still reported with its path, and
    // only the version stays empty.
    const QString hermes = scripts.write(QStringLiteral("path/hermes"), "sleep 30\n");
    const auto found = runWithin(ACPAdapter::discover(), kTaskLimit);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->executablePath, hermes);
    EXPECT_EQ(found->version, std::nullopt);
}

} // namespace
