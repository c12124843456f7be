#include "adapters/Framework/AgentLookup.h"

#include "AdapterTestSupport.h"
#include "ScriptFolder.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

using namespace quillmar;
using namespace quillmar::adapters;
using namespace quillmar::tests;

namespace {

TEST(AgentProgramLookup, PinnedProgramsAreFoundWithTheirVersions)
{
    EnvironmentOverride environment;
    environment.set("NPM_CONFIG_PREFIX", std::nullopt);
    const QString programs = QFileInfo(quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude)).absolutePath();
    environment.set("PATH", programs + QStringLiteral(":/usr/bin:/bin"));
    // Without it gemini starts a second node process for its heap size: twice the CPU.
    environment.set("GEMINI_CLI_NO_RELAUNCH", QStringLiteral("true"));
    const QByteArray mark = markChildren(environment);
    const struct {
        quillmar::testing::AgentProgram program;
        std::optional<QString> version;
    } cases[] = {
        {quillmar::testing::AgentProgram::claude, QStringLiteral("2.1.348 (Claude Code)")},
        {quillmar::testing::AgentProgram::codex, QStringLiteral("codex-cli 0.177.3")},
        {quillmar::testing::AgentProgram::gemini, QStringLiteral("0.72.0")},
        {quillmar::testing::AgentProgram::openCode, QStringLiteral("1.19.5")},
        // It has no version option: it starts serving the protocol instead, and is stopped.
        {quillmar::testing::AgentProgram::claudeAgentAcp, std::nullopt},
    };
    for (const auto& item : cases) {
        const QString name = quillmar::testing::agentProgramName(item.program);
        const auto path = runWithin(AgentLookup::locate(name), kTaskLimit);
        ASSERT_EQ(path, programs + QLatin1Char('/') + name);
        // A program that answers gets the ceiling that only ends a hung one; the Agent Client
        // Protocol agent, which serves in place of answering, the short one.
        const AgentLookup::VersionProbe probe = item.program == quillmar::testing::AgentProgram::claudeAgentAcp
                                                    ? AgentLookup::VersionProbe::mayServe()
                                                    : AgentLookup::VersionProbe{};
        const auto version =
            runWithin(AgentLookup::probeVersion(*path, process::CommandRunner::live(), probe), kTaskLimit);
        EXPECT_EQ(version, item.version) << name.toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return processesMarkedWith(mark).isEmpty(); }, 60000));
}

} // namespace
