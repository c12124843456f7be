#include "adapters/Framework/AgentLookup.h"

#include "ScriptFolder.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFileInfo>

using namespace quillmar;
using namespace quillmar::adapters;
using namespace quillmar::tests;

namespace {

constexpr auto kLimit = std::chrono::seconds(30);

// A PATH of the scripts folder and the system's own folders, and a HOME of the test's own.
class AgentLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        environment.set("PATH", scripts.path() + QStringLiteral("/path:/usr/bin:/bin"));
        environment.set("HOME", scripts.filePath(QStringLiteral("home")));
        environment.set("NPM_CONFIG_PREFIX", std::nullopt);
    }

    ScriptFolder scripts;
    EnvironmentOverride environment;
};

TEST_F(AgentLookupTest, ThePathAnswerBeatsAFixedFolder)
{
    const QString onPath = scripts.write(QStringLiteral("path/qm-agent"), "echo path\n");
    const QString inHome = scripts.write(QStringLiteral("home/.local/bin/qm-agent"), "echo home\n");
    EXPECT_EQ(runWithin(AgentLookup::which(QStringLiteral("qm-agent")), kLimit), onPath);
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kLimit), onPath);

    QFile::remove(onPath);
    EXPECT_EQ(runWithin(AgentLookup::which(QStringLiteral("qm-agent")), kLimit), std::nullopt);
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kLimit), inHome);
}

TEST_F(AgentLookupTest, ABlankPathAnswerIsNoAnswer)
{
    // "/usr/bin/env which" finds this "which" first on the PATH.
    scripts.write(QStringLiteral("path/which"), "printf '  \\n\\t \\n'\n");
    EXPECT_EQ(runWithin(AgentLookup::which(QStringLiteral("sh")), kLimit), std::nullopt);
    scripts.write(QStringLiteral("path/which"), "echo /bin/sh; exit 1\n");
    EXPECT_EQ(runWithin(AgentLookup::which(QStringLiteral("sh")), kLimit), std::nullopt);
}

TEST_F(AgentLookupTest, WithoutHomeItsLocalBinDropsOut)
{
    const QString home = scripts.filePath(QStringLiteral("home"));
    const QString inHome = scripts.write(QStringLiteral("home/.local/bin/qm-agent"), "echo home\n");
    EXPECT_TRUE(AgentLookup::fixedCandidates(QStringLiteral("qm-agent")).contains(inHome));
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kLimit), inHome);

    environment.set("HOME", std::nullopt);
    EXPECT_EQ(AgentLookup::fixedCandidates(QStringLiteral("qm-agent"), {QStringLiteral("/extra")}),
              (QStringList{QStringLiteral("/opt/homebrew/bin/qm-agent"), QStringLiteral("/usr/local/bin/qm-agent"),
                           QStringLiteral("/extra/qm-agent")}));
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kLimit), std::nullopt);
}

TEST_F(AgentLookupTest, AProgramInNpmsGlobalBinIsFound)
{
    const QString viaVariable = scripts.write(QStringLiteral("npm-prefix/bin/qm-agent"), "echo npm\n");
    environment.set("NPM_CONFIG_PREFIX", scripts.filePath(QStringLiteral("npm-prefix")));
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kLimit), viaVariable);

    environment.set("NPM_CONFIG_PREFIX", std::nullopt);
    const QString viaNpmrc = scripts.write(QStringLiteral("home/.npm-global/bin/qm-agent"), "echo npm\n");
    QFile npmrc(scripts.filePath(QStringLiteral("home/.npmrc")));
    ASSERT_TRUE(npmrc.open(QIODevice::WriteOnly));
    npmrc.write("fund=false\nprefix = ~/.npm-global\n");
    npmrc.close();
    EXPECT_EQ(AgentLookup::npmGlobalBin(), scripts.filePath(QStringLiteral("home/.npm-global/bin")));
    EXPECT_EQ(runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kLimit), viaNpmrc);
}

TEST_F(AgentLookupTest, VersionProbeTable)
{
    const struct {
        const char* name;
        QByteArray body;
        std::optional<QString> version;
    } cases[] = {
        {"plain", "echo '  1.2.3 (build)  '\n", QStringLiteral("1.2.3 (build)")},
        {"blank", "printf '\\n  \\n'\n", std::nullopt},
        {"failing", "echo 4.5.6; exit 2\n", QStringLiteral("4.5.6")},
        {"lossy", "printf 'v\\377\\n'\n", QStringLiteral("v\uFFFD")},
    };
    for (const auto& item : cases) {
        const QString program = scripts.write(QString::fromLatin1(item.name), item.body);
        EXPECT_EQ(runWithin(AgentLookup::probeVersion(program), kLimit), item.version) << item.name;
    }
    EXPECT_EQ(runWithin(AgentLookup::probeVersion(scripts.filePath(QStringLiteral("missing"))), kLimit), std::nullopt);
}

TEST_F(AgentLookupTest, AProgramHangingOnVersionIsFoundWithoutOneAndLeftNotRunning)
{
    const QByteArray mark = markChildren(environment);
    scripts.write(QStringLiteral("path/qm-agent"), "echo started\nsleep 60 &\nwait\n");
    const auto path = runWithin(AgentLookup::locate(QStringLiteral("qm-agent")), kLimit);
    ASSERT_TRUE(path);

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(runWithin(AgentLookup::probeVersion(*path), kLimit), std::nullopt);
    EXPECT_GE(timer.elapsed(), 1900);
    EXPECT_TRUE(waitUntil([&] { return processesMarkedWith(mark).isEmpty(); }, 10000));
}

TEST_F(AgentLookupTest, TheRealProgramsAnswerTheirVersions)
{
    const QString programs = QFileInfo(quillmar::testing::agentProgramPath(quillmar::testing::AgentProgram::claude)).absolutePath();
    environment.set("PATH", programs + QStringLiteral(":/usr/bin:/bin"));
    // Without it gemini starts a second node process for its heap size, and its answer
    // takes longer than the probe waits on this machine (2.1 s against 1.3 s).
    environment.set("GEMINI_CLI_NO_RELAUNCH", QStringLiteral("true"));
    const QByteArray mark = markChildren(environment);
    const struct {
        quillmar::testing::AgentProgram program;
        std::optional<QString> version;
    } cases[] = {
        {quillmar::testing::AgentProgram::claude, QStringLiteral("2.1.348 (Claude Code)")},
        {quillmar::testing::AgentProgram::codex, QStringLiteral("codex-cli 0.177.3")},
        {quillmar::testing::AgentProgram::gemini, QStringLiteral("0.72.0")},
        // It has no version option: it starts serving the protocol instead, and is stopped.
        {quillmar::testing::AgentProgram::claudeAgentAcp, std::nullopt},
    };
    for (const auto& item : cases) {
        const QString name = quillmar::testing::agentProgramName(item.program);
        const auto path = runWithin(AgentLookup::locate(name), kLimit);
        ASSERT_EQ(path, programs + QLatin1Char('/') + name);
        EXPECT_EQ(runWithin(AgentLookup::probeVersion(*path), kLimit), item.version) << name.toStdString();
    }
    EXPECT_TRUE(waitUntil([&] { return processesMarkedWith(mark).isEmpty(); }, 10000));
}

} // namespace
