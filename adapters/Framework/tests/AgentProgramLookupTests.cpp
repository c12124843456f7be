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
    // Without it gemini starts a second node process for its heap size, and its answer
    // takes longer than the probe waits (2.1 s instead of 1.3 s here).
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
        std::optional<QString> version;
        for (int attempt = 0; attempt < 3 && version != item.version; ++attempt)
            version = runWithin(AgentLookup::probeVersion(*path), kTaskLimit);
        if (version != item.version && (item.program == quillmar::testing::AgentProgram::gemini
                                        || item.program == quillmar::testing::AgentProgram::openCode)) {
            // gemini answers in about 1.3 s on an idle machine and opencode in about 1 s, both
            // in more than the probe's 2.0 s on a busy one. A missing version is a fault only
            // when the program answers well inside that time.
            const double seconds = versionAnswerSeconds(*path);
            EXPECT_EQ(version, std::nullopt);
            EXPECT_GT(seconds, 1.5) << name.toStdString() << " answered in " << seconds << " s, yet the probe gave no version";
            RecordProperty(name.toStdString() + "VersionSeconds", QByteArray::number(seconds, 'f', 2).toStdString());
            continue;
        }
        EXPECT_EQ(version, item.version) << name.toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return processesMarkedWith(mark).isEmpty(); }, 60000));
}

} // namespace
