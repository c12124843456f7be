// The start-a-worker sheet in the program's window under Xvfb (xvfb-run from Debian,
// scripts/install-deps): Ctrl+N, a folder, Claude and a first task, Start Worker; the pinned
// claude takes the task to the scripted model server, and the runtime lists the worker, its
// events and its finished turn (the probe prints each check). Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarCore/tests/agents/AgentRun.h"

#include <QStandardPaths>

#include <algorithm>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::AgentProgram;

TEST(StartSheetWindow, CtrlNStartsAClaudeWorkerTheRuntimeHolds)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable())
        << "the pinned claude is not installed";
    const QString prompt = QStringLiteral("Say what this folder is for");
    const QString answer = QStringLiteral("It holds the sheet's test files.");
    quillmar::testing::ScriptedModelServer server;
    server.start();
    server.setDefaultText(answer);
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);

    ProgramHome home;
    const QString folder = home.path(QStringLiteral("work/project"));
    writeFile(folder + u"/README", "the sheet's test files\n");
    const QProcessEnvironment environment = windowProbeEnvironment(home, agents);

    Program probe(environment,
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_START_SHEET_PROBE), {QStringLiteral("here"), folder, prompt}),
                  xvfb, true);
    const int code = probe.waitForExit(milliseconds(110000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact : {"window shown: yes", "window active: yes", "sheet opened by Ctrl+N: yes",
                             "agent is Claude: yes", "folder chosen: yes", "task typed: yes", "start enabled: yes",
                             "sheet closed: yes", "runtime lists Zedaz: yes", "turn finished: yes",
                             "events arrived: yes", "turn succeeded: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
    // The worker's turn was the first task, asked of the scripted model.
    const QList<quillmar::testing::RecordedRequest> asked = server.requests();
    EXPECT_TRUE(std::any_of(asked.cbegin(), asked.cend(), [&](const quillmar::testing::RecordedRequest& request) {
        return request.body.contains(prompt.toUtf8());
    })) << asked.size() << " requests";
}

} // namespace
} // namespace quillmar::companion::tests
