/*
 * Runs the installed agent programs against a ScriptedModelServer and checks that the text
 * scripted there comes out of them. A table row gives a program and builds its one-prompt command
 * line, and the parameterized tests go through the rows. The order matters: the fixture starts the
 * server, the test adds its rules, and only then is the AgentRun made, because it reads the
 * server's URL on construction. claudeAgentAcp has no row, so only the installation check covers
 * it.
 */
#include "QuillmarCore/tests/agents/AgentRun.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;
using namespace quillmar::testing;

// One row of the table. `name` becomes part of the test name, so it must be unique and hold only
// letters and digits. `arguments` is a plain function pointer, so the lambdas given for it cannot
// capture.
struct ProgramCase {
    const char* name;
    AgentProgram program;
    // The plain, one-prompt mode's arguments around the prompt.
    QStringList (*arguments)(const QString& prompt);
    // Added for a turn that runs the scripted shell command "ls": gemini's plain mode offers
    // no shell tool unless the command is allowed.
    QStringList allowLs;
};

namespace {

const ProgramCase programCases[] = {
    {"Claude", AgentProgram::claude,
     [](const QString& prompt) {
         return QStringList{QStringLiteral("-p"), prompt, QStringLiteral("--output-format"), QStringLiteral("stream-json"),
                            QStringLiteral("--verbose")};
     },
     {}},
    {"Codex", AgentProgram::codex,
     [](const QString& prompt) {
         return QStringList{QStringLiteral("exec"), QStringLiteral("--json"), QStringLiteral("--skip-git-repo-check"), prompt};
     },
     {}},
    {"Gemini", AgentProgram::gemini,
     [](const QString& prompt) {
         return QStringList{QStringLiteral("-m"),
                            AgentRun::modelFor(AgentProgram::gemini),
                            QStringLiteral("-p"),
                            prompt,
                            QStringLiteral("--output-format"),
                            QStringLiteral("stream-json"),
                            QStringLiteral("--skip-trust")};
     },
     {QStringLiteral("--allowed-tools"), QStringLiteral("run_shell_command(ls)")}},
    {"OpenCode", AgentProgram::openCode,
     [](const QString& prompt) {
         return QStringList{QStringLiteral("run"), QStringLiteral("--format"), QStringLiteral("json"), prompt};
     },
     {}},
    {"Pi", AgentProgram::pi, [](const QString& prompt) { return QStringList{QStringLiteral("-p"), prompt}; }, {}},
};

// Builds the text shown with a failed check. Output is cut to its last 6000 bytes, where the cause
// of a failure tends to be, and each request body to its first 300.
std::string describe(const AgentRunResult& result, const ScriptedModelServer& server)
{
    QByteArray text = "exit " + QByteArray::number(result.exitCode) + (result.finished ? "" : " (killed at its limit)")
                      + "\n--- stdout\n" + result.out.right(6000) + "\n--- stderr\n" + result.err.right(6000)
                      + "\n--- requests\n";
    for (const auto& request : server.requests())
        text += request.method + ' ' + request.target + ' ' + request.body.left(300) + '\n';
    return text.toStdString();
}

// What the program said: its output, with gemini's streamed assistant deltas joined.
QByteArray said(AgentProgram program, const QByteArray& out)
{
    // Gemini prints one JSON event per line and may split a reply: "Scripted " and "greeting 41"
    // in two events would not hold the whole phrase in the raw output, but do once joined.
    if (program != AgentProgram::gemini)
        return out;
    QByteArray joined;
    for (const QByteArray& line : out.split('\n')) {
        // A line that is not JSON gives an empty object and drops out. The role check also keeps
        // an event that repeats the user's prompt out of the result.
        const QJsonObject event = QJsonDocument::fromJson(line).object();
        if (event.value(QStringLiteral("role")).toString() == QStringLiteral("assistant"))
            joined += event.value(QStringLiteral("content")).toString().toUtf8();
    }
    return joined;
}

ModelRule textRule(const QString& holds, const QString& text)
{
    ModelRule rule;
    rule.userTextHolds = holds;
    rule.text = text;
    return rule;
}

} // namespace

// gtest makes a new fixture for each test and row, so rules and recorded requests do not carry
// over from one to the next.
class AgentProgramRun : public ::testing::TestWithParam<ProgramCase> {
protected:
    void SetUp() override { server.start(); }
    ScriptedModelServer server;
};

TEST(AgentPrograms, EveryPinnedProgramIsInstalled)
{
    // EXPECT rather than ASSERT, so a single run names each program that is missing.
    for (const auto program : {AgentProgram::claude, AgentProgram::claudeAgentAcp, AgentProgram::codex,
                               AgentProgram::gemini, AgentProgram::openCode, AgentProgram::pi}) {
        const QFileInfo file(agentProgramPath(program));
        EXPECT_TRUE(file.exists() && file.isExecutable())
            << file.filePath().toStdString() << " is missing: run scripts/install-deps";
    }
}

TEST_P(AgentProgramRun, PlainTurnGivesTheScriptedText)
{
    server.addRule(textRule(QStringLiteral("Say the greeting"), QStringLiteral("Scripted greeting 41")));
    // For requests that no rule fits, such as an agent's own side requests. The text differs from
    // the expected one, so it cannot make the check pass.
    server.setDefaultText(QStringLiteral("side answer"));
    const AgentRun run(GetParam().program, server);

    const AgentRunResult result = run.run(GetParam().arguments(QStringLiteral("Say the greeting")));
    EXPECT_TRUE(result.finished && result.exitCode == 0) << describe(result, server);
    EXPECT_TRUE(said(GetParam().program, result.out).contains("Scripted greeting 41")) << describe(result, server);
}

TEST_P(AgentProgramRun, ShellCallRoundEndsWithTheScriptedText)
{
    // Both rules hold the same user text and are told apart by the tool result. The first request
    // has none and gets "Listing it" with the command "ls"; the next one carries the listing and
    // gets "Listing round finished". Seeing that last text therefore shows that the command's
    // result came back to the server.
    ModelRule after = textRule(QStringLiteral("List the folder"), QStringLiteral("Listing round finished"));
    after.toolResult = ModelRule::ToolResult::present;
    server.addRule(after);
    ModelRule call = textRule(QStringLiteral("List the folder"), QStringLiteral("Listing it"));
    call.toolResult = ModelRule::ToolResult::absent;
    call.shellCommand = QStringLiteral("ls");
    server.addRule(call);
    const AgentRun run(GetParam().program, server);

    // For gemini this adds the two arguments that allow "ls"; for the other rows allowLs is empty
    // and nothing changes.
    const AgentRunResult result = run.run(GetParam().arguments(QStringLiteral("List the folder")) + GetParam().allowLs);
    EXPECT_TRUE(result.finished && result.exitCode == 0) << describe(result, server);
    EXPECT_TRUE(said(GetParam().program, result.out).contains("Listing round finished")) << describe(result, server);
}

// Gives names such as "Programs/AgentProgramRun.PlainTurnGivesTheScriptedText/Codex", so one
// program can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Programs, AgentProgramRun, ::testing::ValuesIn(programCases),
                         [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });
