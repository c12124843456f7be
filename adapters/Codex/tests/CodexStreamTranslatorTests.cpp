/*
 * Feeds JSON lines of the codex app-server to the translator and compares the outputs, which are
 * worker events, approvals or chat messages, with the expected ones. The test owns the session
 * state and passes it by reference, so line order matters: a thread id, a tool name or a
 * file-change summary learnt from one line shapes the output of a later one. A parameter table
 * covers lines that give events or nothing, while approvals, chats, usage, rate limits and answer
 * lines have tests of their own. The last test replays a recorded turn and checks the order of its
 * milestones, not their full contents.
 */
#include "adapters/Codex/CodexStreamTranslator.h"

#include "adapters/Framework/tests/TranslatorFixture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>

#include <limits>

using namespace quillmar;
using namespace quillmar::codex;
using namespace quillmar::tests::translation;

namespace {

using Translator = CodexStreamTranslator;
using Output = Translator::Output;
using State = Translator::SessionState;
using Kind = WorkerEventKind;

// Deleted files are marked with U+2212, the minus sign, not the ASCII hyphen, so an expected
// summary typed with "-" would not match.
const QString kMinus = QStringLiteral("\u2212");

QString s(const char* text) { return QString::fromUtf8(text); }

// Fixes the fixture's template to this translator. The caller keeps the state, so a second call
// with the same one continues the session where the first stopped.
QList<Output> translateAll(const QList<QByteArray>& lines, State& state)
{
    return tests::translation::translateAll<Translator>(lines, state);
}

// Reduces outputs to their event kinds for a single list comparison. An approval or chat fails the
// test and is left out, so the list is then also shorter than the output.
QList<Kind> eventsOf(const QList<Output>& outputs)
{
    QList<Kind> kinds;
    for (const Output& output : outputs) {
        const auto* event = output.as<Output::Event>();
        // EXPECT rather than ASSERT, because gtest's fatal assertions return void and cannot be
        // used in a function that returns a list; hence the null check that follows.
        EXPECT_NE(event, nullptr) << "not an event";
        if (event)
            kinds.append(event->kind);
    }
    return kinds;
}

// Leaving out the input expects an absent value, which is not the same as an empty string. Call m3
// in the table has empty arguments and must give no input at all.
Kind invoked(const char* id, const char* tool, std::optional<QString> input = std::nullopt)
{
    return Kind::toolInvoked(s(id), s(tool), std::move(input));
}

Kind finished(const char* id, const char* tool, bool success, std::optional<QString> output = std::nullopt)
{
    return Kind::toolFinished(s(id), s(tool), success, std::move(output));
}

Kind turnStarted() { return Kind::startedTask(QStringLiteral("Turn started")); }

// The used share is a fraction from 0 to 1, while the wire carries a percentage: 250 percent is
// expected here as 1.0.
SessionInfo info(const char* thread, std::optional<Date> reset, std::optional<qint64> minutes, std::optional<double> used)
{
    return SessionInfo{s(thread), reset, minutes, used};
}

WorkerUsage usage(qint64 input, qint64 output, qint64 cacheRead, qint64 cacheWrite)
{
    WorkerUsage value;
    value.inputTokens = input;
    value.outputTokens = output;
    value.cacheReadTokens = cacheRead;
    value.cacheCreationTokens = cacheWrite;
    // The usage messages carry no cost. This must equal the cost that the token usage test puts
    // into the state, which shows that an update replaces the token counts but keeps the cost.
    value.costUSD = 0.5;
    return value;
}

// Seven changes are two more than a summary lists: the first five appear by bare file name and the
// rest as "(+2 more)". Add gives "+", delete gives the minus sign, and update, move or a missing
// kind gives "~". The approval test reuses this line to fill the state under the id f1.
QByteArray sevenChanges()
{
    return R"({"method":"item/started","params":{"item":{"type":"fileChange","id":"f1","changes":[
        {"path":"src/a.txt","kind":{"type":"add"}},{"path":"/abs/b.txt","kind":{"type":"delete"}},
        {"path":"c.txt","kind":{"type":"update"}},{"path":"d.txt","kind":{"type":"move"}},{"path":"dir/e.txt"},
        {"path":"f.txt"},{"path":"g.txt"}]}}})";
}

struct EventCase {
    // Becomes the suffix of the gtest name, so it must be unique in the suite and hold just
    // letters, digits and underscores.
    const char* name;
    // Run in order through one state. In mcpCall the completion of m1 names neither server nor
    // tool, yet "docs.search" is expected, because the start line with the same id supplied it.
    // The completion of m2 has no start line and relies on its own tool name, "t".
    QList<QByteArray> lines;
    // May be shorter than the lines, since a line can give no event. Text that is not a JSON
    // object, a response without a method, a method that is not a string, a command whose id is a
    // number, a reasoning item and an error without a message all vanish silently. A method that
    // is neither handled nor on the ignore list gives an unknown event with its name instead.
    QList<Kind> expected;
};

class EventTable : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventTable, GivesTheseEvents)
{
    // A fresh state for each row, so no remembered tool name or thread leaks from one case into
    // the next.
    State state;
    EXPECT_EQ(eventsOf(translateAll(GetParam().lines, state)), GetParam().expected);
}

// Rows pin the defaults for missing or mistyped fields. A turn without a status, or with the
// number 7 as status, counts as successful; "failed" and "interrupted" do not. A willRetry of
// "yes" is not a boolean true, so the message gets no "retrying: " prefix. A command without a
// status succeeds, a declined one fails, and empty output becomes no output. Texts are trimmed: "
// bad  " gives "bad". Arguments come back with sorted keys, so q before a on the wire is a before
// q in the event. An id of true is no request id, so that line is a notification.
INSTANTIATE_TEST_SUITE_P(
    Lines, EventTable,
    ::testing::Values(
        EventCase{"unusable", {"not json", "[1,2]", "", R"({"id":3,"result":{}})", R"({"method":7})"}, {}},
        EventCase{"idTrueIsANotification", {R"({"id":true,"method":"turn/started","params":{}})"}, {turnStarted()}},
        EventCase{"turnCompleted",
                  {R"({"method":"turn/completed","params":{"turn":{"status":"completed"}}})",
                   R"({"method":"turn/completed","params":{}})",
                   R"({"method":"turn/completed","params":{"turn":{"status":"failed"}}})",
                   R"({"method":"turn/completed","params":{"turn":{"status":"interrupted"}}})",
                   R"({"method":"turn/completed","params":{"turn":{"status":"failed","error":{"message":"boom"}}}})",
                   R"({"method":"turn/completed","params":{"turn":{"status":7}}})"},
                  {Kind::finishedTask(true), Kind::finishedTask(true), Kind::finishedTask(false),
                   Kind::finishedTask(false, s("Interrupted")), Kind::finishedTask(false, s("boom")),
                   Kind::finishedTask(true)}},
        EventCase{"errors",
                  {R"({"method":"error","params":{"willRetry":true,"error":{"message":"again"}}})",
                   R"({"method":"error","params":{"willRetry":false,"error":{"message":"gone"}}})",
                   R"({"method":"error","params":{"willRetry":"yes","error":{"message":"typed"}}})",
                   R"({"method":"error","params":{"willRetry":false}})"},
                  {Kind::error(s("retrying: again")), Kind::error(s("gone")), Kind::error(s("typed"))}},
        EventCase{"mcpCall",
                  {R"({"method":"item/started","params":{"item":{"type":"mcpToolCall","id":"m1","server":"docs","tool":"search","arguments":{"q":"x","a":1}}}})",
                   R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","id":"m1","status":"completed"}}})",
                   R"({"method":"item/completed","params":{"item":{"type":"mcpToolCall","id":"m2","tool":"t","status":"failed","error":{"message":"  bad  "}}}})",
                   R"({"method":"item/started","params":{"item":{"type":"mcpToolCall","id":"m3","arguments":{}}}})"},
                  {invoked("m1", "docs.search", s(R"({"a":1,"q":"x"})")), finished("m1", "docs.search", true),
                   finished("m2", "t", false, s("bad")), invoked("m3", "mcpToolCall")}},
        EventCase{"command",
                  {R"({"method":"item/started","params":{"item":{"type":"commandExecution","id":"c1","command":"  ls -la "}}})",
                   R"({"method":"item/completed","params":{"item":{"type":"commandExecution","id":"c1","status":"declined","aggregatedOutput":""}}})",
                   R"({"method":"item/completed","params":{"item":{"type":"commandExecution","id":"c9","aggregatedOutput":"ok\n"}}})",
                   R"({"method":"item/started","params":{"item":{"type":"commandExecution","id":7}}})",
                   R"({"method":"item/started","params":{"item":{"type":"reasoning","id":"r1"}}})"},
                  {invoked("c1", "commandExecution", s("ls -la")), finished("c1", "commandExecution", false),
                   finished("c9", "commandExecution", true, s("ok"))}},
        EventCase{"fileChanges",
                  {sevenChanges(),
                   R"({"method":"item/completed","params":{"item":{"type":"fileChange","id":"f2","changes":[{"path":"x/y.txt","kind":{"type":"delete"}}]}}})"},
                  {invoked("f1", "fileChange", s("7 files: +a.txt, ") + kMinus + s("b.txt, ~c.txt, ~d.txt, ~e.txt (+2 more)")),
                   finished("f2", "fileChange", true, s("1 file: ") + kMinus + s("y.txt"))}},
        EventCase{"search",
                  {R"({"method":"item/started","params":{"item":{"type":"webSearch","id":"w1","query":"qt"}}})"},
                  {Kind::searching(s("qt"))}},
        EventCase{"ignored",
                  {R"({"method":"thread/unlisted"})", R"({"method":"warning"})", R"({"method":"configWarning"})",
                   R"({"method":"windowsSandbox/x"})", R"({"method":"codex/event/task_started"})",
                   R"({"method":"fs/changed"})", R"({"method":"item/agentMessage/delta","params":{}})"},
                  {}},
        EventCase{"unknown",
                  {R"({"method":"brandNew/thing"})", R"({"id":5,"method":"item/permissions/requestApproval","params":{}})",
                   R"({"id":"s","method":"someRequest"})"},
                  {Kind::unknown(s("brandNew/thing")), Kind::unknown(s("item/permissions/requestApproval")),
                   Kind::unknown(s("someRequest"))}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodexStreamTranslator, TokenUsageReplacesTotalsAndSaturates)
{
    State state;
    state.usage.costUSD = 0.5;
    const auto first = eventsOf(translateAll(
        {R"({"method":"thread/tokenUsage/updated","params":{"tokenUsage":{"total":{"inputTokens":1200,"cachedInputTokens":1000,"outputTokens":30,"cacheWriteInputTokens":5},"last":{"totalTokens":900},"modelContextWindow":200000}}})"},
        state));
    // Codex counts cached tokens within the input, so they are taken out: 1200 - 1000 = 200. The 5
    // cache-write tokens are reported but not subtracted. The context size comes from "last"
    // (900), not from the running total.
    EXPECT_EQ(first, (QList<Kind>{Kind::usageUpdated(usage(200, 30, 1000, 5)), Kind::contextChanged(900, 200000)}));

    // The wire value 1e30 does not fit in 64 bits, and converting such a double directly is
    // undefined in C++, so the expected result is the largest qint64.
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    const auto second = eventsOf(translateAll(
        {R"({"method":"thread/tokenUsage/updated","params":{"tokenUsage":{"total":{"inputTokens":10,"cachedInputTokens":50},"last":{"totalTokens":0},"modelContextWindow":5}}})",
         R"({"method":"thread/tokenUsage/updated","params":{"tokenUsage":{"total":{"inputTokens":5,"cachedInputTokens":1e30,"outputTokens":1e30}}}})",
         R"({"method":"thread/tokenUsage/updated","params":{"tokenUsage":{"last":{}}}})"},
        state));
    // Three lines give two events. In the first, 10 - 50 stops at 0 instead of going negative, the
    // missing output count is 0 rather than the earlier 30, and a last total of 0 gives no context
    // event. The second saturates at the maximum. The third has no total and gives nothing.
    EXPECT_EQ(second, (QList<Kind>{Kind::usageUpdated(usage(0, 0, 50, 0)), Kind::usageUpdated(usage(0, kMax, kMax, 0))}));
}

TEST(CodexStreamTranslator, ThreadAndRateLimitsMakeTheSessionInfo)
{
    State state;
    // Equals the resetsAt value 1750007530 below: 7530 seconds past 1'750'000'000, or 125.5
    // minutes. The extra 30 seconds show that the minutes are cut to 125, not rounded up.
    const Date reset = Date::fromUnixSeconds(1'750'000'000.0 + 125 * 60 + 30);
    const auto kinds = eventsOf(translateAll(
        {R"({"method":"turn/started","params":{"threadId":"t-from-turn"}})",
         R"({"method":"account/rateLimits/updated","params":{"rateLimits":{"primary":{"usedPercent":250,"resetsAt":1750007530}}}})",
         R"({"method":"account/rateLimits/updated","params":{"rateLimits":{"primary":{"usedPercent":-4}}}})",
         R"({"method":"account/rateLimits/updated","params":{"rateLimits":{"primary":{"usedPercent":"x"}}}})",
         R"({"method":"account/rateLimits/updated","params":{"rateLimits":{}}})",
         R"({"method":"thread/started","params":{"thread":{"id":"t-2"}}})",
         R"({"method":"turn/started","params":{"threadId":"ignored"}})"},
        state));
    // The first turn supplies the thread id but gives no session update, as no limits are known
    // yet. Percentages are clamped: 250 becomes 1.0 and -4 becomes 0.0. Later limits without a
    // resetsAt keep the earlier reset time. The two lines without a usable percentage give one
    // update between them. A started thread replaces the id and sends the stored limits again.
    EXPECT_EQ(kinds, (QList<Kind>{turnStarted(), Kind::sessionUpdated(info("t-from-turn", reset, 125, 1.0)),
                                  Kind::sessionUpdated(info("t-from-turn", reset, 125, 0.0)),
                                  Kind::sessionUpdated(info("t-from-turn", reset, 125, 0.0)),
                                  Kind::sessionUpdated(info("t-2", reset, 125, 0.0)), turnStarted()}));
    // The last turn names another thread, but a turn's id counts just while no thread is known.
    EXPECT_EQ(state.threadID, s("t-2"));
    // Ten minutes past the reset, the remaining time is 0 and not -10.
    EXPECT_EQ(Translator::sessionInfo(state, reset.addingSeconds(600)).remainingMinutes, 0);
}

TEST(CodexStreamTranslator, CommandApprovals)
{
    struct Case {
        QByteArray params;
        const char* title;
        QString detail;
        RiskLevel risk;
    };
    // 205 characters, longer than the 160 that a detail may show.
    const QString longCommand = s("echo ") + QString(200, QLatin1Char('x'));
    // The title uses the file name of the command's first word, so "/usr/bin/sudo" asks about
    // sudo. A command is safe when its listed actions are reads and file listings; one unknown
    // action, or an empty list, brings it back to caution. The detail joins command, folder and
    // reason with dashes and skips an empty folder. A blank command falls back to the general
    // title but stays in the detail as it came.
    const QList<Case> cases = {
        {R"({"command":"/usr/bin/sudo rm x","cwd":"/w","reason":"needs root"})", "Run sudo?",
         s("/usr/bin/sudo rm x \u2014 in /w \u2014 needs root"), RiskLevel::critical},
        {R"({"command":"cat a","commandActions":[{"type":"read"},{"type":"listFiles"}]})", "Run cat?", s("cat a"),
         RiskLevel::safe},
        {R"({"command":"cat a","commandActions":[{"type":"read"},{"type":"unknown"}]})", "Run cat?", s("cat a"),
         RiskLevel::caution},
        {R"({"command":"/bin/bash -lc 'touch m'","commandActions":[]})", "Run bash?", s("/bin/bash -lc 'touch m'"),
         RiskLevel::caution},
        {R"({"networkApprovalContext":{"host":"example.org"}})", "Allow network access to example.org?",
         s("Network access to example.org"), RiskLevel::caution},
        {R"({"command":"   ","cwd":""})", "Approve command?", s("   "), RiskLevel::caution},
        {R"({})", "Approve command?", s("The agent is requesting approval to continue."), RiskLevel::caution},
        {QByteArray(R"({"command":")") + longCommand.toUtf8() + R"("})", "Run echo?", longCommand.left(160),
         RiskLevel::caution},
    };
    for (const Case& c : cases) {
        State state;
        const QByteArray line = R"({"id":4,"method":"item/commandExecution/requestApproval","params":)" + c.params + "}";
        const auto outputs = Translator::translate(line, kContext, state, kNow);
        // Must be fatal, because the next line indexes the list.
        ASSERT_EQ(outputs.size(), 1) << line.toStdString();
        const auto* approval = outputs[0].as<Output::Approval>();
        ASSERT_NE(approval, nullptr);
        const ApprovalRequest& request = approval->request;
        EXPECT_EQ(request.title, s(c.title)) << line.toStdString();
        EXPECT_EQ(request.detail, c.detail) << line.toStdString();
        EXPECT_EQ(request.risk, c.risk) << line.toStdString();
        expectTaskRequest(request);
        // The id keeps its JSON type, number here and string below, since the answer has to return
        // it in the same form for the server to match it.
        EXPECT_EQ(approval->rpcID, Translator::RPCID::number(4));
        EXPECT_EQ(approval->method, s("item/commandExecution/requestApproval"));
    }
    // The policy judges the whole command, not the cut detail.
    State state;
    const QByteArray line = QByteArray(R"({"id":"r","method":"item/commandExecution/requestApproval","params":{"command":")")
                            + longCommand.toUtf8() + R"("}})";
    const auto outputs = Translator::translate(line, kContext, state, kNow);
    ASSERT_EQ(outputs.size(), 1);
    // Expects all 205 characters. A policy fed with the detail would miss whatever stands after
    // character 160.
    EXPECT_EQ(outputs[0].as<Output::Approval>()->policyInput, adapters::PolicyInput::command(longCommand));
    EXPECT_EQ(outputs[0].as<Output::Approval>()->rpcID, Translator::RPCID::string(s("r")));
}

// The request itself lists no files, just an item id. The summary stored when f1 started fills the
// detail; the id "other" was never seen and gets the general sentence.
TEST(CodexStreamTranslator, FileChangeApprovalUsesTheRememberedSummary)
{
    State state;
    (void)translateAll({sevenChanges()}, state);
    const auto outputs = translateAll(
        {R"({"id":9,"method":"item/fileChange/requestApproval","params":{"itemId":"f1","reason":"why","grantRoot":"/w"}})",
         R"({"id":10,"method":"item/fileChange/requestApproval","params":{"itemId":"other"}})"},
        state);
    ASSERT_EQ(outputs.size(), 2);
    const ApprovalRequest& first = outputs[0].as<Output::Approval>()->request;
    EXPECT_EQ(first.title, s("Apply file changes?"));
    EXPECT_EQ(first.risk, RiskLevel::caution);
    // Built from the state, so this checks the link between item and request; the wording of the
    // summary is pinned in the event table.
    EXPECT_EQ(first.detail, state.fileChangeSummariesByID.value(s("f1"))
                                + s(" \u2014 why \u2014 grants session write access under /w"));
    EXPECT_EQ(outputs[1].as<Output::Approval>()->request.detail, s("The agent wants to modify files."));
    EXPECT_NE(first.id, outputs[1].as<Output::Approval>()->request.id);
}

TEST(CodexStreamTranslator, AgentMessageBecomesAWorkerChat)
{
    State state;
    const auto outputs = translateAll(
        {R"({"method":"item/completed","params":{"item":{"type":"agentMessage","id":"a1","text":"  Done.\n"}}})",
         R"({"method":"item/completed","params":{"item":{"type":"agentMessage","id":"a2","text":"  "}}})",
         R"({"method":"item/completed","params":{"item":{"type":"userMessage","id":"u1","text":"hi"}}})"},
        state);
    // One chat from three lines: the blank agent message and the user's own message give nothing.
    ASSERT_EQ(outputs.size(), 1);
    const ChatMessage& message = outputs[0].as<Output::Chat>()->message;
    EXPECT_EQ(std::get<ChatMessage::Body::Text>(message.body.value).text, s("Done."));
    expectWorkerMessage(message);
    EXPECT_FALSE(message.citations || message.affordances || message.portability);
}

// Answers are compared byte for byte. Each ends with a newline, which closes the message in a
// line-based stream, and the keys are in sorted order, so "error" comes before "id". Approved is
// sent as "accept" and denied as "decline"; -32601 is JSON-RPC's code for an unknown method.
TEST(CodexStreamTranslator, AnswerLines)
{
    using Decision = Translator::ApprovalRPCDecision;
    EXPECT_EQ(Translator::approvalResponse(Translator::RPCID::number(3), Decision::approved),
              QByteArray(R"({"id":3,"result":{"decision":"accept"}})" "\n"));
    EXPECT_EQ(Translator::approvalResponse(Translator::RPCID::string(s("a")), Decision::denied),
              QByteArray(R"({"id":"a","result":{"decision":"decline"}})" "\n"));
    EXPECT_EQ(Translator::methodNotFoundResponse(Translator::RPCID::number(8), s("item/tool/call")),
              QByteArray(R"({"error":{"code":-32601,"message":"Method not found: item/tool/call"},"id":8})" "\n"));
    // The raw values must survive a round trip, and an unrecognized text must give no decision
    // rather than a default one.
    for (const auto decision : {Decision::approved, Decision::denied})
        EXPECT_EQ(Translator::decisionFromRawValue(Translator::rawValue(decision)), decision);
    EXPECT_EQ(Translator::decisionFromRawValue(u"maybe"), std::nullopt);
}

// Lines the pinned codex app-server wrote in one approved turn.
TEST(CodexStreamTranslator, RecordedTurn)
{
    QFile file(QStringLiteral(QUILLMAR_CODEX_TEST_DATA "/codex-app-server-turn.jsonl"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    State state;
    QStringList kinds;
    QList<ApprovalRequest> approvals;
    // Splitting leaves an empty last entry when the file ends with a newline; it does no harm,
    // since an empty line translates to nothing.
    for (const QByteArray& line : file.readAll().split('\n')) {
        for (const Output& output : Translator::translate(line, kContext, state, kNow)) {
            if (const auto* event = output.as<Output::Event>()) {
                kinds.append(event->kind.caseName());
            } else if (const auto* approval = output.as<Output::Approval>()) {
                kinds.append(s("approval"));
                approvals.append(approval->request);
            } else {
                kinds.append(s("chat"));
            }
        }
    }
    EXPECT_FALSE(kinds.contains(s("unknown"))) << kinds.join(u' ').toStdString();
    EXPECT_TRUE(state.threadID.has_value());
    qsizetype from = 0;
    // Checks order, not adjacency: each search starts at the previous match, and other kinds may
    // lie between. Starting on the match itself is enough because the six names differ.
    for (const char* kind : {"startedTask", "approval", "toolFinished", "chat", "usageUpdated", "finishedTask"}) {
        from = kinds.indexOf(s(kind), from);
        EXPECT_GE(from, 0) << kind << " in " << kinds.join(u' ').toStdString();
        // A miss returns -1, which indexOf would take as the last element. Going back to 0 lets
        // the remaining kinds still be searched and reported.
        from = std::max<qsizetype>(from, 0);
    }
    ASSERT_EQ(approvals.size(), 1);
    EXPECT_EQ(approvals[0].title, s("Run bash?"));
    EXPECT_TRUE(approvals[0].detail.contains(s("touch marker.txt"))) << approvals[0].detail.toStdString();
}

} // namespace
