/*
 * Feeds raw JSON event lines to the stream translator and checks the events, chat texts and
 * approvals that come out. The helpers turn each output into one string, so a table case is just a
 * list of input lines beside a list of expected strings. Tests that need more than the strings
 * keep the session state or the output objects and look at their fields. The state carries over
 * from one line to the next, so the order of lines within a case is part of what is tested. The
 * last test replays a stream recorded from a real server in place of hand-written JSON.
 */
#include "adapters/OpenCode/OpenCodeStreamTranslator.h"
#include "models/Workers/ModelCallTrouble.h"

#include "adapters/Framework/tests/TranslatorFixture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace quillmar;
using namespace quillmar::opencode;
using namespace quillmar::tests::translation;

namespace {

using Translator = OpenCodeStreamTranslator;
using Output = Translator::Output;
using State = Translator::SessionState;
using Kind = WorkerEventKind;

// One line per output: "event <kind JSON>", "chat <text>", or "approval <title> | <detail> |
// <risk> | <permission id> <session id> | <policy input>".
QStringList describe(const QList<Output>& outputs)
{
    // An output that is none of the three kinds below adds no line, so it would show only as a
    // missing string.
    QStringList lines;
    for (const Output& output : outputs) {
        if (const auto* event = output.as<Output::Event>()) {
            lines.append(describeEvent(event->kind));
        } else if (const auto* chat = output.as<Output::Chat>()) {
            // The string built below keeps only the text, so anything else about the message has
            // to be checked here. `std::get` throws if the body holds something other than text,
            // which fails the test.
            expectWorkerMessage(chat->message);
            lines.append(u"chat " + std::get<ChatMessage::Body::Text>(chat->message.body.value).text);
        } else if (const auto* approval = output.as<Translator::Approval>()) {
            expectTaskRequest(approval->request);
            lines.append(u"approval " + approval->request.title + u" | " + approval->request.detail + u" | "
                         + rawValue(approval->request.risk) + u" | " + approval->permissionID + u' '
                         + approval->sessionID + u" | " + (approval->policyInput ? approval->policyInput->text : QStringLiteral("<none>")));
        }
    }
    return lines;
}

// Translates all the lines before describing any. The caller's `state` is left as the last line
// made it, so a test can inspect it or pass it to another run, as the subagent test does.
QStringList run(const QList<QByteArray>& lines, State& state)
{
    return describe(translateAll<Translator>(lines, state));
}

// Starts from an empty state each time, so no case can depend on what an earlier one left behind.
QStringList run(const QList<QByteArray>& lines)
{
    State state;
    return run(lines, state);
}

// Expected events pass through the same `describeEvent` as the real ones, so the tests don't
// depend on its exact wording. In return, a field that it leaves out can't make a comparison fail.
QString ev(const WorkerEventKind& kind)
{
    return describeEvent(kind);
}

// The arguments are pasted into the JSON without escaping, so they must already be valid inside a
// JSON string: the blank-text case passes a backslash and an `n`, which the parser turns into a
// newline. Reusing an id updates the same part: `p1` with "Hel" and then "Hello there  " gives a
// single chat line, "Hello there".
QByteArray textPart(const char* id, const char* text, const char* message = "msg_a")
{
    return QByteArray(R"({"type":"message.part.updated","properties":{"part":{"id":")") + id
           + R"(","messageID":")" + message + R"(","type":"text","text":")" + text + R"("}}})";
}

} // namespace

// The name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits or underscores only, as GoogleTest requires.
struct TranslateCase {
    const char* name;
    // One server event per element, all translated with one state. Cases rely on that: after
    // "Aborted" the first idle ends the turn as failed and the second as successful, because the
    // first uses the error up. When two errors come before the idle, the later one names the
    // failure.
    QList<QByteArray> lines;
    // An empty list means that nothing at all may come out, as for broken JSON, a missing or
    // numeric `type`, and the event types that are dropped on purpose. Other unrecognised types
    // must give an unknown event that carries their name.
    QStringList expected;
};

class OpenCodeTranslate : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(OpenCodeTranslate, GivesTheOutputsInOrder)
{
    // Compares the full lists, so an extra output or a swapped pair fails just as a missing one
    // does.
    EXPECT_EQ(run(GetParam().lines), GetParam().expected);
}

const WorkerUsage zeroUsage{};

// Values to trace when a case fails. In "Usage" the all-zero report gives nothing, 3.5 output
// tokens count as 0, 1e30 is capped at the largest `qint64`, and the last report, which has no
// cost, keeps the earlier 0.25. In the pending tool case, empty input holds the announcement back
// until input arrives, the running update doesn't repeat it, and the finish keeps the name "bash"
// although the event says "other". In "PermissionForms" eight requests give five approvals:
// `per/6`, the session `../x` and the numeric id are dropped.
const TranslateCase translateCases[] = {
    {"BadInputGivesNothing",
     {"not json", "[1]", R"({"properties":{}})", R"({"type":7})", "", R"({"type":"todo.updated"})",
      R"({"type":"plugin.added"})", R"({"type":"catalog.updated"})", R"({"type":"server.heartbeat"})"},
     {}},
    {"UnknownTypesAreLabelled",
     {R"({"type":"sessionx"})", R"({"type":"session"})", R"({"type":"question.asked"})"},
     {ev(WorkerEventKind::unknown(QStringLiteral("sessionx"))), ev(WorkerEventKind::unknown(QStringLiteral("session"))),
      ev(WorkerEventKind::unknown(QStringLiteral("question.asked")))}},
    {"SessionWithoutInfoKeepsTheEarlierID",
     {R"({"type":"session.updated","properties":{}})", R"({"type":"session.created","properties":{"info":{"id":"ses_1"}}})",
      R"({"type":"session.updated"})"},
     {ev(WorkerEventKind::sessionUpdated(SessionInfo{})),
      ev(WorkerEventKind::sessionUpdated(SessionInfo{QStringLiteral("ses_1"), {}, {}, {}})),
      ev(WorkerEventKind::sessionUpdated(SessionInfo{QStringLiteral("ses_1"), {}, {}, {}}))}},
    {"TextReplacedBySecondUpdateThenIdle",
     {textPart("p1", "Hel"), textPart("p1", "Hello there  "), R"({"type":"session.idle","properties":{}})"},
     {QStringLiteral("chat Hello there"), ev(WorkerEventKind::finishedTask(true))}},
    {"BlankTextGivesOnlyTheEnd",
     {textPart("p1", " \\n "), R"({"type":"session.idle"})"},
     {ev(WorkerEventKind::finishedTask(true))}},
    {"UserMessagePartsGiveNothing",
     {R"({"type":"message.updated","properties":{"info":{"id":"msg_u","role":"user","tokens":{"input":5}}}})",
      textPart("p0", "my own prompt", "msg_u"),
      R"({"type":"message.part.updated","properties":{"part":{"id":"t1","messageID":"msg_a","type":"tool","tool":"bash","state":{"status":"running","input":{"command":"ls"}}}}})"},
     {ev(WorkerEventKind::toolInvoked(QStringLiteral("t1"), QStringLiteral("bash"), QStringLiteral("{\"command\":\"ls\"}")))}},
    {"PendingWithEmptyInputThenRunningAnnouncesOnceAfterTheText",
     {textPart("p1", "Listing"),
      R"({"type":"message.part.updated","properties":{"part":{"id":"t1","callID":"c1","type":"tool","tool":"bash","state":{"status":"pending","input":{}}}}})",
      R"({"type":"message.part.updated","properties":{"part":{"id":"t1","callID":"c1","type":"tool","tool":"bash","state":{"status":"pending","input":{"command":"ls"}}}}})",
      R"({"type":"message.part.updated","properties":{"part":{"id":"t1","callID":"c1","type":"tool","tool":"bash","state":{"status":"running","input":{"command":"ls"}}}}})",
      R"({"type":"message.part.updated","properties":{"part":{"id":"t1","type":"tool","tool":"other","state":{"status":"completed","output":"  a\nb  "}}}})"},
     {QStringLiteral("chat Listing"),
      ev(WorkerEventKind::toolInvoked(QStringLiteral("t1"), QStringLiteral("bash"), QStringLiteral("{\"command\":\"ls\"}"))),
      ev(WorkerEventKind::toolFinished(QStringLiteral("t1"), QStringLiteral("bash"), true, QStringLiteral("a\nb")))}},
    {"ToolWithoutNameObjectOutputAndErrors",
     {R"({"type":"message.part.updated","properties":{"part":{"id":"t2","type":"tool","state":{"status":"running"}}}})",
      R"({"type":"message.part.updated","properties":{"part":{"id":"t2","type":"tool","state":{"status":"completed","output":{"a":1}}}}})",
      R"({"type":"message.part.updated","properties":{"part":{"id":"t3","type":"tool","state":{"status":"error","error":{"code":4}}}}})",
      R"({"type":"message.part.updated","properties":{"part":{"id":"t4","type":"tool","state":{"status":"error","error":{"message":" boom "}}}}})",
      R"({"type":"message.part.updated","properties":{"part":{"id":"t5","type":"tool","state":{"status":"weird"}}}})",
      R"({"type":"message.part.updated","properties":{"part":{"type":"tool","state":{"status":"running"}}}})"},
     {ev(WorkerEventKind::toolInvoked(QStringLiteral("t2"), QStringLiteral("tool"))),
      ev(WorkerEventKind::toolFinished(QStringLiteral("t2"), QStringLiteral("tool"), true)),
      ev(WorkerEventKind::toolFinished(QStringLiteral("t3"), QStringLiteral("tool"), false, QStringLiteral("{\"code\":4}"))),
      ev(WorkerEventKind::toolFinished(QStringLiteral("t4"), QStringLiteral("tool"), false, QStringLiteral("boom")))}},
    {"SessionErrorFailsTheTurnOnce",
     {R"({"type":"session.error","properties":{"error":{"name":"MessageAbortedError","data":{"message":"Aborted"}}}})",
      R"({"type":"session.idle"})", R"({"type":"session.idle"})",
      R"({"type":"session.error","properties":{"error":{"name":"ProviderAuthError"}}})",
      R"({"type":"session.error","properties":{"error":{"data":{"message":""}}}})"},
     {ev(WorkerEventKind::error(QStringLiteral("Aborted"))),
      ev(WorkerEventKind::finishedTask(false, QStringLiteral("Aborted"))), ev(WorkerEventKind::finishedTask(true)),
      ev(WorkerEventKind::error(ModelCallTrouble::kKeyRefused.toString())),
      ev(WorkerEventKind::error(QStringLiteral("The runtime reported an error.")))}},
    {"AModelCallsTroubleInTheWorkersWords",
     {R"({"type":"session.status","properties":{"sessionID":"ses_1","status":{"type":"busy"}}})",
      R"({"type":"session.status","properties":{"sessionID":"ses_1","status":{"type":"retry","attempt":1,"message":"Too Many Requests","next":1}}})",
      R"({"type":"session.status","properties":{"sessionID":"ses_1","status":{"type":"retry","attempt":2,"message":"Unable to connect. Is the computer able to access the url?","next":2}}})",
      R"({"type":"session.status","properties":{"sessionID":"ses_1","status":{"type":"retry","attempt":3,"message":"odd","next":3}}})",
      R"({"type":"session.error","properties":{"error":{"name":"APIError","data":{"message":"Unauthorized","statusCode":401,"isRetryable":false}}}})",
      R"({"type":"session.error","properties":{"error":{"name":"APIError","data":{"message":"Internal Server Error","statusCode":500}}}})",
      R"({"type":"session.idle"})"},
     {ev(WorkerEventKind::error(QStringLiteral("retrying: the model server is limiting requests"))),
      ev(WorkerEventKind::error(QStringLiteral("retrying: can't reach the model server"))),
      ev(WorkerEventKind::error(QStringLiteral("retrying: the model call failed"))),
      ev(WorkerEventKind::error(ModelCallTrouble::kKeyRefused.toString())),
      ev(WorkerEventKind::error(QStringLiteral("the model server failed (HTTP 500)"))),
      ev(WorkerEventKind::finishedTask(false, QStringLiteral("the model server failed (HTTP 500)"), std::nullopt,
                                       std::nullopt, std::nullopt, QStringLiteral("provider-server-error")))}},
    {"Usage",
     {R"({"type":"message.updated","properties":{"info":{"role":"assistant","tokens":{"input":0,"output":0,"cache":{"read":0,"write":0}},"cost":0}}})",
      R"({"type":"message.updated","properties":{"info":{"role":"assistant","tokens":{"input":12,"output":3.5,"cache":{"read":1e30,"write":2}},"cost":0.25,"providerID":"scripted"}}})",
      R"({"type":"message.updated","properties":{"info":{"role":"assistant","tokens":{"input":1},"providerID":"scripted","modelID":"m"}}})"},
     {ev(WorkerEventKind::usageUpdated(WorkerUsage{12, 0, std::numeric_limits<qint64>::max(), 2, 0.25, QStringLiteral("scripted")})),
      ev(WorkerEventKind::usageUpdated(WorkerUsage{1, 0, 0, 0, 0.25, QStringLiteral("scripted/m")}))}},
    {"PermissionForms",
     {R"({"type":"permission.asked","properties":{"id":"per_1","sessionID":"ses_1","permission":"bash","patterns":["touch marker.txt"],"metadata":{"command":"touch marker.txt"},"always":["touch *"],"tool":{"messageID":"m","callID":"c"}}})",
      R"({"type":"permission.updated","properties":{"id":"per_2","sessionID":"ses_1","title":"","type":"read","pattern":"src/a.txt"}})",
      R"({"type":"permission.updated","properties":{"id":"per_3","sessionID":"ses_1","type":"Read","title":"Look"}})",
      R"({"type":"permission.asked","properties":{"id":"per_4","sessionID":"ses_1","permission":"edit","patterns":["a", "git push --force origin"]}})",
      R"({"type":"permission.asked","properties":{"id":"per_5","sessionID":"ses_1"}})",
      R"({"type":"permission.asked","properties":{"id":"per/6","sessionID":"ses_1","permission":"bash"}})",
      R"({"type":"permission.asked","properties":{"id":"per_7","sessionID":"../x","permission":"bash"}})",
      R"({"type":"permission.asked","properties":{"id":7,"sessionID":"ses_1"}})"},
     {QStringLiteral("approval Approve bash action? | touch marker.txt — {\"command\":\"touch marker.txt\"} | caution | "
                     "per_1 ses_1 | touch marker.txt"),
      QStringLiteral("approval Approve read action? | src/a.txt | safe | per_2 ses_1 | <none>"),
      QStringLiteral("approval Look | The agent is requesting permission to continue. | caution | per_3 ses_1 | <none>"),
      QStringLiteral("approval Approve edit action? | a, git push --force origin | critical | per_4 ses_1 | <none>"),
      QStringLiteral("approval Approval required | The agent is requesting permission to continue. | caution | per_5 ses_1 | <none>")}},
};

// Names each test after its case instead of its index, so a failure points straight at the table
// entry.
INSTANTIATE_TEST_SUITE_P(Cases, OpenCodeTranslate, ::testing::ValuesIn(translateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Shortening is for display only: the risk and the policy input must come from the complete
// command, or a long harmless start could hide what follows it.
TEST(OpenCodeTranslator, LongTextsAreCutButJudgedWhole)
{
    // Longer than both limits in this test, 200 characters for an error and 160 for an approval's
    // detail.
    const QString filler(300, u'x');
    const QByteArray longError = R"({"type":"session.error","properties":{"error":{"data":{"message":")"
                                 + filler.toUtf8() + R"("}}}})";
    // The cut keeps exactly the first 200 characters and adds no ellipsis.
    EXPECT_EQ(run({longError}), QStringList{ev(WorkerEventKind::error(QString(200, u'x')))});

    // The marker lies past the 160 characters the detail shows.
    const QByteArray late = R"({"type":"permission.asked","properties":{"id":"per_1","sessionID":"ses_1","permission":"bash","metadata":{"command":"echo )"
                            + filler.toUtf8() + R"( && rm -rf /"}}})";
    State state;
    // Keeps the output objects, because the checks below need the risk, the detail and the policy
    // input separately.
    const auto outputs = translateAll<Translator>({late}, state);
    // Stops the test here if the list is empty, since `first()` below needs an element.
    ASSERT_EQ(outputs.size(), 1);
    const auto* approval = outputs.first().as<Translator::Approval>();
    ASSERT_NE(approval, nullptr);
    // `rm -rf /` starts more than 300 characters into the command, so this rating is only possible
    // if the risk is judged before the cut.
    EXPECT_EQ(approval->request.risk, RiskLevel::critical);
    EXPECT_FALSE(approval->request.detail.contains(QStringLiteral("rm -rf")));
    // All 317 characters have to arrive: 5 for "echo ", 300 of filler and 12 for the rest.
    EXPECT_EQ(approval->policyInput, adapters::PolicyInput::command(u"echo " + filler + u" && rm -rf /"));
}

// Neither edit request carries a command. The first names `call_9`, whose input was remembered
// from the tool event before it, so that input is used in preference to the metadata. The second
// names a call that was never seen, so the metadata is all there is.
TEST(OpenCodeTranslator, PolicyInputFallsBackToTheCallsInputThenTheMetadata)
{
    State state;
    const QStringList outputs = run(
        {R"({"type":"message.part.updated","properties":{"part":{"id":"t1","callID":"call_9","type":"tool","tool":"edit","state":{"status":"pending","input":{"filePath":"/w/a.txt","oldString":"x"}}}}})",
         R"({"type":"permission.asked","properties":{"id":"per_1","sessionID":"ses_1","permission":"edit","metadata":{"diff":"d"},"tool":{"callID":"call_9"}}})",
         R"({"type":"permission.asked","properties":{"id":"per_2","sessionID":"ses_1","permission":"edit","metadata":{"diff":"d"},"tool":{"callID":"other"}}})"},
        state);
    // The tool announcement and two approvals. The assertion also guards the indexing below.
    ASSERT_EQ(outputs.size(), 3);
    // The path `/w/a.txt` is expected with its slashes escaped as `\/`. The leading `| ` in the
    // pattern ties the match to the complete last field, so text before the JSON would fail too.
    EXPECT_TRUE(outputs[1].endsWith(QStringLiteral("| {\"filePath\":\"\\/w\\/a.txt\",\"oldString\":\"x\"}"))) << outputs[1].toStdString();
    EXPECT_TRUE(outputs[2].endsWith(QStringLiteral("| {\"diff\":\"d\"}"))) << outputs[2].toStdString();
}

// A child session shares the event stream with the main one. Its text and its idle must not reach
// the worker's chat or end the worker's turn, but its permission requests must still get through.
TEST(OpenCodeTranslator, SubagentSessionGivesOnlyItsPermissionsAndTheTurnForgetsAtIdle)
{
    State state;
    // Set beforehand, so the translator can already tell the main session from others when the
    // first event announces the child.
    state.sessionID = QStringLiteral("ses_main");
    const QStringList outputs = run(
        {R"({"type":"session.created","properties":{"info":{"id":"ses_sub","parentID":"ses_main"}}})",
         R"({"type":"message.updated","properties":{"info":{"id":"msg_u","sessionID":"ses_main","role":"user"}}})",
         R"({"type":"message.part.updated","properties":{"part":{"id":"t1","sessionID":"ses_main","callID":"c1","type":"tool","tool":"task","state":{"status":"running","input":{"prompt":"go"}}}}})",
         R"({"type":"message.part.updated","properties":{"part":{"id":"p9","sessionID":"ses_sub","type":"text","text":"sub text"}}})",
         R"({"type":"permission.asked","properties":{"id":"per_1","sessionID":"ses_sub","permission":"bash","metadata":{"command":"ls"}}})",
         R"({"type":"session.idle","properties":{"sessionID":"ses_sub"}})"},
        state);
    // Six events give two outputs. The approval carries `ses_sub`, the session that asked, not the
    // main one.
    EXPECT_EQ(outputs,
              (QStringList{ev(WorkerEventKind::toolInvoked(QStringLiteral("t1"), QStringLiteral("task"), QStringLiteral("{\"prompt\":\"go\"}"))),
                           QStringLiteral("approval Approve bash action? | {\"command\":\"ls\"} | caution | per_1 ses_sub | ls")}));
    // The child's `session.created` must not take over the main session's id.
    EXPECT_EQ(state.sessionID, QStringLiteral("ses_main"));
    // Held text comes out as chat when the turn ends, so "sub text" kept here would later appear
    // as the worker's own words.
    EXPECT_TRUE(state.pendingText.isEmpty());
    // The child's idle must not clear the turn's memory while the main session's tool is still
    // running. This also proves that there is something to forget in the check at the end.
    EXPECT_FALSE(state.toolLabelsByID.isEmpty());

    // Uses the same state, so this idle ends the turn the first run left open.
    EXPECT_EQ(run({R"({"type":"session.idle","properties":{"sessionID":"ses_main"}})"}, state),
              QStringList{ev(WorkerEventKind::finishedTask(true))});
    // Ids of tools, calls and user messages matter within one turn only. Kept longer, they would
    // pile up over a session.
    EXPECT_TRUE(state.toolLabelsByID.isEmpty() && state.invokedToolIDs.isEmpty() && state.toolInputsByCallID.isEmpty()
                && state.userMessageIDs.isEmpty());
}

// The pinned server's own events of one run: a reply, a shell call approved, the same call
// rejected, a slow reply aborted.
TEST(OpenCodeTranslator, RecordedRunReplaysAsTheWorkerShouldSeeIt)
{
    // The macro has to expand to a string literal, because it is joined with the file name at
    // compile time.
    QFile file(QStringLiteral(QUILLMAR_OPENCODE_TEST_DATA "/opencode-serve-turn.jsonl"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = file.readAll().split('\n');
    // Each recorded event ends with a newline, so splitting leaves an empty piece after the last
    // one.
    lines.removeAll(QByteArray());
    State state;
    const QList<Output> outputs = translateAll<Translator>(lines, state);
    const QStringList described = describe(outputs);

    // The server reports the user's prompts as text parts too, and they must not come back as the
    // worker's chat. These strings have to match the prompts sent during recording, or the check
    // passes without testing anything.
    for (const QString& prompt : {QStringLiteral("Say the greeting"), QStringLiteral("Make the marker file"),
                                  QStringLiteral("Tell a long story")})
        EXPECT_FALSE(described.contains(u"chat " + prompt)) << prompt.toStdString();
    // Filled in stream order, so positions match the recorded steps. Five ends are expected:
    // greeting, approved call, rejected call, aborted story (the one failure) and the extra end
    // after the abort.
    QList<Kind::FinishedTask> finished;
    QList<Translator::Approval> approvals;
    QList<Kind::ToolFinished> tools;
    for (const Output& output : outputs) {
        if (const auto* approval = output.as<Translator::Approval>())
            approvals.append(*approval);
        if (const auto* event = output.as<Output::Event>()) {
            // An unknown event means that the server sent a type the translator neither handles
            // nor drops on purpose; its description is printed to show which.
            EXPECT_FALSE(event->kind.as<Kind::Unknown>()) << describeEvent(event->kind).toStdString();
            if (const auto* end = event->kind.as<Kind::FinishedTask>())
                finished.append(*end);
            if (const auto* tool = event->kind.as<Kind::ToolFinished>())
                tools.append(*tool);
        }
    }
    const qsizetype greeting = described.indexOf(QStringLiteral("chat Scripted greeting 41"));
    ASSERT_GE(greeting, 0) << described.join(u'\n').toStdString();
    // The held text must come out directly before the end, with nothing between. `value()` gives
    // an empty string when the greeting is the last entry, so this fails instead of reading past
    // the list.
    EXPECT_EQ(described.value(greeting + 1), ev(WorkerEventKind::finishedTask(true)));
    ASSERT_EQ(approvals.size(), 2);
    for (const auto& approval : approvals) {
        EXPECT_EQ(approval.policyInput, adapters::PolicyInput::command(QStringLiteral("touch marker.txt")));
        EXPECT_EQ(approval.request.risk, RiskLevel::caution);
        // Only the prefixes are compared, because the rest of an id can differ with each
        // recording.
        EXPECT_TRUE(approval.permissionID.startsWith(u"per_") && approval.sessionID.startsWith(u"ses_"));
    }
    ASSERT_EQ(tools.size(), 2);
    EXPECT_TRUE(tools[0].success);
    // The rejected call has to be reported as a failed tool, although the turn around it ends as
    // successful.
    EXPECT_FALSE(tools[1].success);
    // The abort's second idle report gives another end, which the adapter drops.
    EXPECT_EQ(finished, (QList{*WorkerEventKind::finishedTask(true).as<Kind::FinishedTask>(),
                               *WorkerEventKind::finishedTask(true).as<Kind::FinishedTask>(),
                               *WorkerEventKind::finishedTask(true).as<Kind::FinishedTask>(),
                               *WorkerEventKind::finishedTask(false, QStringLiteral("Aborted")).as<Kind::FinishedTask>(),
                               *WorkerEventKind::finishedTask(true).as<Kind::FinishedTask>()}));
    // The final idle must leave no turn memory behind, for the recorded stream as well as the
    // hand-written one.
    EXPECT_TRUE(state.toolLabelsByID.isEmpty() && state.userMessageIDs.isEmpty());
}
