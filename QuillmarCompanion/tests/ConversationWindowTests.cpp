// What the program's window tells the user about a worker, under Xvfb (xvfb-run from Debian,
// scripts/install-deps) with the pinned claude and codex against the scripted model server: the
// first task typed in the start-a-worker sheet and the model's answer in the worker's
// conversation; a claude started without a key failing with its reason where the user looks;
// and a second start on the same data, the ended worker shown as ended and its case with its
// task and plan (the probe prints each check). Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarCore/tests/agents/AgentRun.h"

#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::testing::AgentProgram;

class ConversationWindow : public ::testing::Test {
public:
    void SetUp() override
    {
        xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
        if (xvfb.isEmpty())
            GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
        folder = home.path(QStringLiteral("work/project"));
        writeFile(folder + u"/README", "the project's files\n");
    }

    // The probe in `mode` until it exits; every fact must read "yes".
    void runProbe(const QProcessEnvironment& environment, const QString& mode, const QString& agent,
                  const QString& prompt, const QString& expected, const QList<const char*>& facts)
    {
        Program probe(environment,
                      xvfbProbeArguments(QStringLiteral(QUILLMAR_CONVERSATION_WINDOW_PROBE),
                                         {mode, folder, agent, prompt, expected}),
                      xvfb, true);
        const int code = probe.waitForExit(milliseconds(150000));
        const QString output = probe.lines().join(u'\n');
        for (const char* fact : facts)
            EXPECT_TRUE(output.contains(QLatin1StringView(fact) + u": yes")) << fact << "\n" << output.toStdString();
        EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
    }

    // For two starts on the same data, with no Secret Service, as on a desktop without a
    // keyring: each start has an identity of its own, and the cases of the first are still this
    // computer's in the second.
    QProcessEnvironment restartEnvironment(const quillmar::testing::AgentRun& agents)
    {
        QProcessEnvironment environment = windowProbeEnvironment(home, agents);
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return environment;
    }

    QString xvfb;
    ProgramHome home;
    QString folder;
};

const QList<const char*> kAnswered = {"window shown",          "sheet opened by Ctrl+N",
                                      "agent chosen",          "task typed",
                                      "runtime lists the worker", "turn finished",
                                      "turn succeeded",        "fleet panel shown",
                                      "worker picked",         "conversation shows the first task",
                                      "conversation shows the answer", "the task comes before its answer",
                                      "no empty-thread hint",  "inspector shows no running task"};

bool installed(AgentProgram program)
{
    return QFileInfo(quillmar::testing::agentProgramPath(program)).isExecutable();
}

TEST_F(ConversationWindow, TheFirstTaskAndClaudesAnswerAreInTheConversation)
{
    ASSERT_TRUE(installed(AgentProgram::claude)) << "the pinned claude is not installed";
    const QString answer = QStringLiteral("The folder holds the project's files.");
    quillmar::testing::ScriptedModelServer server;
    server.start();
    server.setDefaultText(answer);
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);
    runProbe(windowProbeEnvironment(home, agents), QStringLiteral("answer"), QStringLiteral("claude"),
             QStringLiteral("Say what this folder is for"), answer, kAnswered);
}

TEST_F(ConversationWindow, AnArtifactInTheAnswerIsACardThatOpensTheDocument)
{
    ASSERT_TRUE(installed(AgentProgram::claude)) << "the pinned claude is not installed";
    const QString answer = QStringLiteral("Here is what I found.\n<artifact type=\"markdown\" title=\"Findings\">\n"
                                          "## Summary\nThe folder holds the project's files.\n</artifact>");
    quillmar::testing::ScriptedModelServer server;
    server.start();
    server.setDefaultText(answer);
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);
    QList<const char*> facts = kAnswered;
    facts << "the artifact is a card" << "the card opens the document" << "the document has the artifact's title"
          << "Done closes the document" << "the conversation says the timed task runs now";
    // A first task that names a time: typed work runs at once, and the conversation says so.
    runProbe(windowProbeEnvironment(home, agents), QStringLiteral("artifact"), QStringLiteral("claude"),
             QStringLiteral("Every morning at 9 say what this folder is for"), answer, facts);
}

TEST_F(ConversationWindow, TheFirstTaskAndCodexsAnswerAreInTheConversation)
{
    ASSERT_TRUE(installed(AgentProgram::codex)) << "the pinned codex is not installed";
    const QString answer = QStringLiteral("Codex read the folder.");
    quillmar::testing::ScriptedModelServer server;
    server.start();
    server.setDefaultText(answer);
    const quillmar::testing::AgentRun agents(AgentProgram::codex, server);
    runProbe(windowProbeEnvironment(home, agents), QStringLiteral("answer"), QStringLiteral("codex"),
             QStringLiteral("Say what this folder is for"), answer, kAnswered);
}

TEST_F(ConversationWindow, AClaudeWithoutAKeyFailsWithItsReasonOnScreen)
{
    ASSERT_TRUE(installed(AgentProgram::claude)) << "the pinned claude is not installed";
    quillmar::testing::ScriptedModelServer server;
    server.start();
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);
    QProcessEnvironment environment = windowProbeEnvironment(home, agents);
    environment.remove(QStringLiteral("ANTHROPIC_API_KEY"));
    runProbe(environment, QStringLiteral("keyless"), QStringLiteral("claude"), QStringLiteral("Say hello"),
             QStringLiteral("Not logged in \u00B7 Please run /login"),
             {"turn finished", "turn failed", "worker picked", "conversation shows the reason",
              "conversation shows the first task", "the reason is said once", "worker reads Error",
              "the failed event names its reason", "the failed event has no check mark", "worker has a case",
              "the case is listed", "the case is not under Completed"});
    EXPECT_TRUE(server.requests().isEmpty()) << "no key, no request to the model";
}

// A call the policy refuses is said in the conversation as the user's refusal is, and the
// case whose last call was refused does not read Completed though the agent ends its turn.
TEST_F(ConversationWindow, APolicyRefusalIsSaidInTheConversationAndTheCaseIsNotCompleted)
{
    ASSERT_TRUE(installed(AgentProgram::claude)) << "the pinned claude is not installed";
    const QString prompt = QStringLiteral("Clear out the important folder");
    quillmar::testing::ScriptedModelServer server;
    server.start();
    quillmar::testing::ModelRule after;
    after.userTextHolds = prompt;
    after.toolResult = quillmar::testing::ModelRule::ToolResult::present;
    after.text = QStringLiteral("The folder could not be removed.");
    quillmar::testing::ModelRule call;
    call.userTextHolds = prompt;
    call.toolResult = quillmar::testing::ModelRule::ToolResult::absent;
    call.text = QStringLiteral("Removing it now.");
    call.shellCommand = QStringLiteral("rm -rf important");
    server.addRule(after);
    server.addRule(call);
    server.setDefaultText(QStringLiteral("side answer"));
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);
    runProbe(windowProbeEnvironment(home, agents), QStringLiteral("refused"), QStringLiteral("claude"), prompt,
             QStringLiteral("Refused by policy: rm -rf important \u2014 "),
             {"window shown", "runtime lists the worker", "turn finished", "worker picked",
              "conversation shows the policy's refusal", "the refusal comes after the task", "worker has a case",
              "the case is listed", "the case is not under Completed", "Home does not read it Completed"});
}

// A model server that is down, and one that refuses the key: the worker says so where the user
// looks within seconds, found without the pinned agents on the path (as `scripts/companion`
// names their folder).
void runTroubled(ConversationWindow& test, bool down, const QString& expected)
{
    quillmar::testing::ScriptedModelServer server;
    server.start();
    quillmar::testing::ModelRule refusing;
    refusing.fault = quillmar::testing::ModelFault::httpStatus(
        401, QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                         {QStringLiteral("error"), QJsonObject{{QStringLiteral("type"), QStringLiteral("authentication_error")},
                                                               {QStringLiteral("message"), QStringLiteral("invalid x-api-key")}}}});
    server.addRule(refusing);
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);
    QProcessEnvironment environment = windowProbeEnvironment(test.home, agents.environment());
    environment.insert(QStringLiteral("QUILLMAR_AGENT_PROGRAMS"),
                       QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).absolutePath());
    if (down) {
        // A port nobody listens on any more.
        quint16 closed = 0;
        {
            quillmar::testing::ScriptedModelServer gone;
            closed = gone.start();
        }
        environment.insert(QStringLiteral("ANTHROPIC_BASE_URL"), u"http://127.0.0.1:"_s + QString::number(closed));
    }
    test.runProbe(environment, QStringLiteral("trouble"), QStringLiteral("claude"), QStringLiteral("Say hello"), expected,
                  {"runtime lists the worker", "fleet panel shown", "worker picked", "the agent tells of it",
                   "the roster row says it within 10 s", "the worker does not read Working", "the conversation says it",
                   "the inspector shows no Safe chip", "the inspector's task bar is not green under the trouble"});
}

TEST_F(ConversationWindow, AModelServerThatIsDownIsShownAtOnce)
{
    ASSERT_TRUE(installed(AgentProgram::claude)) << "the pinned claude is not installed";
    runTroubled(*this, true, QStringLiteral("retrying: can't reach the model server"));
}

TEST_F(ConversationWindow, AModelServerRefusingTheKeyIsShownAtOnce)
{
    ASSERT_TRUE(installed(AgentProgram::claude)) << "the pinned claude is not installed";
    runTroubled(*this, false, QStringLiteral("the key was refused"));
}

// The pi and ACP (claude-agent-acp) families started from the sheet against a model server that
// limits requests or refuses the key: the worker's own line reads where the user looks, as
// Claude's does. One test per family, its faults one after another, each on a home of its own.
struct FamilyFault {
    const char* name;
    int status;
    QString expected;
};

void runTroubledFamily(ConversationWindow& test, AgentProgram program, const QString& agent,
                       const QList<FamilyFault>& faults)
{
    for (const FamilyFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        ProgramHome home;
        quillmar::testing::ScriptedModelServer server;
        server.start();
        quillmar::testing::ModelRule failing;
        failing.fault = quillmar::testing::ModelFault::httpStatus(
            fault.status,
            QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), fault.status},
                                                              {QStringLiteral("message"), QStringLiteral("scripted fault")}}}},
            fault.status == 429 ? std::optional(1) : std::nullopt);
        server.addRule(failing);
        // pi reads its provider from the program's HOME, where the run writes it.
        const QString programHome = home.environment().value(QStringLiteral("HOME"));
        const QByteArray ownHome = qgetenv("HOME");
        qputenv("HOME", programHome.toLocal8Bit());
        const quillmar::testing::AgentRun agents(program, server);
        qputenv("HOME", ownHome);
        QProcessEnvironment environment = windowProbeEnvironment(home, agents.environment());
        environment.insert(QStringLiteral("QUILLMAR_AGENT_PROGRAMS"),
                           QFileInfo(quillmar::testing::agentProgramPath(program)).absolutePath());
        // The sheet asks pi's worker for an Anthropic key; the scripted provider reads its own.
        if (program == AgentProgram::pi)
            environment.insert(QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("dummy"));
        test.runProbe(environment, QStringLiteral("trouble"), agent, QStringLiteral("Say hello"), fault.expected,
                      {"the agent is found", "runtime lists the worker", "worker picked", "the agent tells of it",
                       "the roster row says it within 10 s", "the worker does not read Working",
                       "the conversation says it", "the inspector shows no Safe chip"});
    }
}

TEST_F(ConversationWindow, APiWorkerTellsOfTheServerLimitingRequestsAndOfTheRefusedKey)
{
    ASSERT_TRUE(installed(AgentProgram::pi)) << "the pinned pi is not installed";
    runTroubledFamily(*this, AgentProgram::pi, QStringLiteral("pi"),
                      {{"429", 429, QStringLiteral("retrying: the model server is limiting requests")},
                       // pi tries a refused key only once: its failed turn tells it.
                       {"401", 401, QStringLiteral("the key was refused")}});
}

TEST_F(ConversationWindow, AnACPWorkerTellsOfTheServerLimitingRequestsAndOfTheRefusedKey)
{
    ASSERT_TRUE(installed(AgentProgram::claudeAgentAcp)) << "the pinned claude-agent-acp is not installed";
    runTroubledFamily(*this, AgentProgram::claudeAgentAcp, QStringLiteral("acp"),
                      {{"429", 429, QStringLiteral("retrying: the model server is limiting requests")},
                       {"401", 401, QStringLiteral("retrying: the key was refused")}});
}

TEST_F(ConversationWindow, AfterARestartTheEndedWorkerReadsEndedAndItsCaseKeepsItsTaskAndPlan)
{
    ASSERT_TRUE(installed(AgentProgram::claude)) << "the pinned claude is not installed";
    const QString prompt = QStringLiteral("Say what this folder is for");
    const QString answer = QStringLiteral("It holds the project's files.");
    quillmar::testing::ScriptedModelServer server;
    server.start();
    server.setDefaultText(answer);
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);
    const QProcessEnvironment environment = restartEnvironment(agents);
    QList<const char*> first = kAnswered;
    first.append({"worker has a case", "the case has its plan", "the case has its task"});
    runProbe(environment, QStringLiteral("first"), QStringLiteral("claude"), prompt, answer, first);
    if (HasFailure())
        return;
    runProbe(environment, QStringLiteral("second"), QStringLiteral("claude"), prompt, answer,
             {"window shown", "the worker of the last run is listed", "it is listed as ended", "fleet panel shown",
              "worker picked", "its row reads as ended", "conversation shows the first task",
              "conversation shows the answer", "inspector shows no running task", "worker has a case",
              "sessions panel shown", "its case is listed", "no second case for it", "the case keeps its task",
              "the case keeps its plan", "the case is not running"});
}

// A restart with three cases: one whose turn failed, one whose worker was still at work at the
// stop, one whose task no worker took. Each reads as it truly stands in Sessions and on Home.
TEST_F(ConversationWindow, AfterARestartAFailedAnInterruptedAndANeverStartedCaseReadTrue)
{
    ASSERT_TRUE(installed(AgentProgram::claude)) << "the pinned claude is not installed";
    const QString failing = QStringLiteral("Fail this turn");
    const QString working = QStringLiteral("Keep working on this");
    quillmar::testing::ScriptedModelServer server;
    server.start();
    quillmar::testing::ModelRule refused;
    refused.userTextHolds = failing;
    refused.fault = quillmar::testing::ModelFault::httpStatus(
        400, QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                         {QStringLiteral("error"), QJsonObject{{QStringLiteral("type"), QStringLiteral("invalid_request_error")},
                                                               {QStringLiteral("message"), QStringLiteral("refused on purpose")}}}});
    server.addRule(refused);
    quillmar::testing::ModelRule slow;
    slow.userTextHolds = working;
    slow.text = QStringLiteral("Still working on it, one piece at a time.");
    slow.fault = quillmar::testing::ModelFault::slow(1, milliseconds(5000));
    server.addRule(slow);
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);
    const QProcessEnvironment environment = restartEnvironment(agents);
    runProbe(environment, QStringLiteral("cases"), QStringLiteral("claude"), failing, working,
             {"window shown", "the name offered is free", "turn finished", "turn failed", "the second worker is at work",
              "a case no worker took"});
    if (HasFailure())
        return;
    runProbe(environment, QStringLiteral("after"), QStringLiteral("claude"), failing, working,
             {"window shown", "both workers are listed", "the failed worker still reads Error",
              "the interrupted worker is listed as ended", "sessions panel shown", "the three cases are listed",
              "the failed case reads Attention", "the interrupted case is not running",
              "the never-started case is not running", "Running now shows the failed case as Attention",
              "Running now holds only the failed case", "the tray window opens", "the tray counts only the failed worker",
              "the tray's menu counts only the failed worker"});
}

// A quit while the worker's request waits on its card, and the start after it: the request was
// not approved and nothing was done, as the chat says in the audit's words; the case has ended
// with its worker, and its step can be run again or skipped.
TEST_F(ConversationWindow, AQuitWhileAnApprovalWaitsLeavesAnEndedCaseWhoseStepCanBeRetried)
{
    ASSERT_TRUE(installed(AgentProgram::claude)) << "the pinned claude is not installed";
    const QString prompt = QStringLiteral("Make the file");
    quillmar::testing::ScriptedModelServer server;
    // The built-in rules ask about the command, so the request waits on its card.
    server.addShellCallTurn(prompt, QStringLiteral("touch made.txt"), QStringLiteral("On it."),
                            QStringLiteral("All done here."));
    server.start();
    server.setDefaultText(QStringLiteral("Noted."));
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);
    const QProcessEnvironment environment = restartEnvironment(agents);
    runProbe(environment, QStringLiteral("asking"), QStringLiteral("claude"), prompt, QString(),
             {"window shown", "runtime lists the worker", "the approval waits"});
    if (HasFailure())
        return;
    runProbe(environment, QStringLiteral("asked"), QStringLiteral("claude"), prompt, QString(),
             {"window shown", "the worker of the last run is listed", "it is listed as ended", "worker picked",
              "the conversation says the request was not approved", "worker has a case", "its case is listed",
              "the case reads Ended", "its step offers Retry and Skip"});
    EXPECT_FALSE(QFileInfo::exists(folder + u"/made.txt"));
}

} // namespace
} // namespace quillmar::companion::tests
