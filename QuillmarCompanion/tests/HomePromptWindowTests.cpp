// A task typed into the home surface's prompt, in the program's window under Xvfb (xvfb-run
// from Debian, scripts/install-deps): the pinned claude starts as "Zedaz" in the home's
// Quillmar folder, the scripted model server answers with a shell call the policy asks about,
// and the request waits on the home card, its case reading "Waiting approval", the first Tab of
// a window with nothing focused landing on the prompt and Tab from the prompt reaching the card
// before the rail's cases; Approve lets the command make its file, Deny leaves
// none (the probe prints each check). Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarCore/Policy/PolicyEngine.h"
#include "QuillmarCore/tests/agents/AgentRun.h"

#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::AgentProgram;

void decideOnTheHomeCard(const char* verdict, bool fileMade)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable())
        << "the pinned claude is not installed";
    const QString prompt = QStringLiteral("Make the file");
    const QString command = QStringLiteral("touch made.txt");
    // The built-in rules ask about the command, so the worker waits on its card.
    const policy::PolicyEngine::Evaluation builtIn =
        policy::PolicyEngine::withDefaultRules().evaluate({WorkerID(QUuid::createUuid()), QString(), command}, 0);
    ASSERT_EQ(builtIn.verdict, PolicyVerdict::ask);
    quillmar::testing::ScriptedModelServer server;
    server.addShellCallTurn(prompt, command, QStringLiteral("On it."), QStringLiteral("All done here."));
    server.start();
    server.setDefaultText(QStringLiteral("Noted."));
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);

    ProgramHome home;
    const QProcessEnvironment environment = windowProbeEnvironment(home, agents);
    Program probe(environment,
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_HOME_PROMPT_PROBE),
                                     {prompt, QString::fromLatin1(verdict), QStringLiteral("made.txt")}),
                  xvfb, true);
    const int code = probe.waitForExit(milliseconds(110000));
    const QString output = probe.lines().join(u'\n');
    QList<const char*> facts = {"window shown: yes",        "home shown: yes",
                                "Zedaz listed: yes",        "folder made: yes",
                                "draft empty: yes",         "one card waits on you: yes",
                                "case under running now: yes", "case waits approval: yes",
                                "the first Tab with nothing focused lands on the prompt: yes",
                                "Tab from the prompt reaches the card before the rail's cases: yes",
                                "card and section leave: yes",
                                "decision recorded: yes"};
    if (fileMade)
        facts.append("command ran: yes");
    else
        facts.append({"turn ended: yes", "command did not run: yes"});
    for (const char* fact : facts)
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
    EXPECT_EQ(QFileInfo::exists(home.path(QStringLiteral("home/Quillmar/Zedaz/made.txt"))), fileMade);
}

TEST(HomePromptWindow, ApproveOnTheHomeCardRunsTheCommand) { decideOnTheHomeCard("approve", true); }

TEST(HomePromptWindow, DenyOnTheHomeCardRunsNothing) { decideOnTheHomeCard("reject", false); }

} // namespace
} // namespace quillmar::companion::tests
