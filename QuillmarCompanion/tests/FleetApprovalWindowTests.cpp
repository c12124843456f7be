// A real worker's request decided from its card in the Fleet panel, in the program's window
// under Xvfb (xvfb-run from Debian, scripts/install-deps): the pinned claude, answered by the
// scripted model server with a shell call the policy asks about, waits on the card; Approve
// lets the command make its file, Reject leaves none (the probe prints each check). Skipped,
// saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarCore/Policy/PolicyEngine.h"
#include "QuillmarCore/tests/agents/AgentRun.h"

#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::AgentProgram;
using quillmar::testing::ModelRule;

void decideFromTheCard(const char* verdict, bool fileMade)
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
    const QString folder = home.path(QStringLiteral("work/project"));
    writeFile(folder + u"/README", "a project\n");
    QProcessEnvironment environment = windowProbeEnvironment(home, agents);
    if (const QString pictures = qEnvironmentVariable("QUILLMAR_FLEET_APPROVAL_PICTURES"); !pictures.isEmpty())
        environment.insert(QStringLiteral("QUILLMAR_FLEET_APPROVAL_PICTURES"), pictures);

    Program probe(environment,
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_FLEET_APPROVAL_PROBE),
                                     {folder, prompt, QString::fromLatin1(verdict), QStringLiteral("made.txt")}),
                  xvfb, true);
    const int code = probe.waitForExit(milliseconds(110000));
    const QString output = probe.lines().join(u'\n');
    QList<const char*> facts = {"window shown: yes", "fleet panel shown: yes", "roster lists the worker: yes",
                                "capsule reads 1 needs approval: yes", "header shows the card: yes",
                                "avatars drawn as before: yes",
                                "card leaves: yes", "events listed: yes", "decision recorded: yes"};
    if (QByteArrayView(verdict) == "keys")
        facts.append({"window manager started: yes", "Tab reaches Reject before Approve: yes", "Tab reaches Approve: yes",
                      "Approve shows the focus: yes"});
    if (fileMade)
        facts.append("command ran: yes");
    else
        facts.append({"turn ended: yes", "command did not run: yes"});
    for (const char* fact : facts)
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
    EXPECT_EQ(QFileInfo::exists(folder + u"/made.txt"), fileMade);
}

TEST(FleetApprovalWindow, ApproveOnTheCardRunsTheCommand) { decideFromTheCard("approve", true); }

TEST(FleetApprovalWindow, RejectOnTheCardRunsNothing) { decideFromTheCard("reject", false); }

// As on a desktop, under a window manager: Tab reaches the card's Reject, then its Approve,
// which shows the focus, and Space approves.
TEST(FleetApprovalWindow, TabReachesApproveAndSpaceApproves)
{
    for (const char* program : {"openbox", "xdotool"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed (scripts/install-deps installs it)";
    decideFromTheCard("keys", true);
}

} // namespace
} // namespace quillmar::companion::tests
