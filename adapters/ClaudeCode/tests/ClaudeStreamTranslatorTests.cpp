/*
 * Feeds lines of Claude Code's JSON stream to the translator and compares what comes out with
 * expected text. Small builders make the lines, run() translates them against a session state, and
 * describe() turns each output into one string. A test that passes its own state can follow what
 * one line leaves behind for the next, such as token totals, message ids already seen and tool
 * names, so the order of its calls matters. The last test replays a whole recorded turn the same
 * way.
 */
#include "adapters/ClaudeCode/ClaudeStreamTranslator.h"

#include "adapters/Framework/tests/TranslatorFixture.h"

#include "models/Coding/Coding.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>

#include <limits>

using namespace quillmar;
using namespace quillmar::claude;
using namespace quillmar::tests::translation;
using namespace Qt::StringLiterals;

namespace {

using Translator = ClaudeStreamTranslator;
using Output = Translator::Output;
using State = Translator::SessionState;


// One output as text: its case and the fields a row checks (fresh ids left out).
QString describe(const Output& output)
{
    if (const auto* event = output.as<Output::Event>())
        return describeEvent(event->kind);
    if (const auto* chat = output.as<Output::Chat>()) {
        const ChatMessage& message = chat->message;
        // Checked here so that each test that describes a chat output also checks the message
        // around the text.
        expectWorkerMessage(message);
        if (const auto* diff = std::get_if<ChatMessage::Body::Diff>(&message.body.value))
            return QStringLiteral("diff ") + diff->summary;
        // A body that is neither a diff nor a text makes std::get throw, which fails the test
        // instead of giving a misleading description.
        return QStringLiteral("chat ") + std::get<ChatMessage::Body::Text>(message.body.value).text;
    }
    // Whatever is neither an event nor a chat is taken for an approval, so a further kind of
    // output needs its own branch above this dereference.
    const auto& approval = *output.as<Output::Approval>();
    expectTaskRequest(approval.request);
    // The parts are title, detail, risk, request id and policy input, with "-" for an approval
    // that has no policy input. Giving all values to one arg() call keeps a "%1" inside a command
    // from being taken for a placeholder.
    return QStringLiteral("approval %1 | %2 | %3 | %4 | %5")
        .arg(approval.request.title, approval.request.detail, rawValue(approval.request.risk),
             approval.claudeRequestID, approval.policyInput ? approval.policyInput->text : QStringLiteral("-"));
}

QStringList run(const QList<QByteArray>& lines, State& state)
{
    QStringList described;
    for (const Output& output : translateAll<Translator>(lines, state))
        described.append(describe(output));
    return described;
}

// The lines of one call share a blank state that is dropped afterwards, so nothing carries over to
// a later call.
QStringList run(const QList<QByteArray>& lines)
{
    State state;
    return run(lines, state);
}

// `extra` is pasted in front of the content member, so it must end with its own comma, as in
// "id":"m1", while the empty default still gives valid JSON. `content` is the JSON text of the
// whole array, brackets included.
QByteArray assistant(const QByteArray& content, const QByteArray& extra = {})
{
    return R"({"type":"assistant","message":{)" + extra + R"("content":)" + content + "}}";
}

// `input` is pasted as raw JSON and nothing is escaped. Tests with several tools in one state must
// pass different ids, since results are matched to tools by id.
QByteArray toolUse(const char* name, const QByteArray& input, const char* id = "t1")
{
    return QByteArray(R"({"type":"tool_use","id":")") + id + R"(","name":")" + name + R"(","input":)" + input + "}";
}

// The request id sits beside the request object, not in it, which is why the expected approvals
// show r1 whatever the request holds.
QByteArray permission(const QByteArray& request)
{
    return R"({"type":"control_request","request_id":"r1","request":)" + request + "}";
}

// Gives the time as a quoted JSON string, the form it has inside an event's text, so that a test
// can search for it there.
QString resetIn(double seconds)
{
    return QString::fromUtf8(canonicalJson(QJsonValue(*dates::wireString(kNow.addingSeconds(seconds)))));
}

TEST(ClaudeStreamTranslator, SessionStartKeepsTheFirstTimeAndTakesTheNewID)
{
    State state;
    const QStringList first =
        run({R"({"type":"system","subtype":"init","session_id":"s1","model":"claude-sonnet-4-5"})"}, state);
    ASSERT_EQ(first.size(), 2);
    EXPECT_TRUE(first[0].contains(u"Session started")) << first[0].toStdString();
    // The reset time is 18000 seconds, five hours, after the session's start.
    EXPECT_TRUE(first[1].contains(u"sessionUpdated") && first[1].contains(u"\"s1\"") && first[1].contains(resetIn(18000)))
        << first[1].toStdString();
    EXPECT_EQ(state.model, QStringLiteral("claude-sonnet-4-5"));

    const Date later = kNow.addingSeconds(60);
    // The second start comes 60 seconds later with another id and no model. The id is replaced,
    // the start time stays at kNow, and the model is kept because the line doesn't name one.
    const auto second = Translator::translate(
        QByteArrayView(R"({"type":"system","subtype":"init","session_id":"s2"})"), kContext, state, later);
    EXPECT_EQ(state.sessionID, QStringLiteral("s2"));
    EXPECT_EQ(state.sessionStartedAt, kNow);
    EXPECT_EQ(state.model, QStringLiteral("claude-sonnet-4-5"));
    EXPECT_EQ(second.size(), 2);
}

// Lines that give nothing and leave the state as it was.
TEST(ClaudeStreamTranslator, LinesThatGiveNothing)
{
    // The first five are not JSON objects. The others lack a usable type, subtype or string
    // request id, answer a control request, carry a plain string where a list or object is read,
    // or hold blank text. The blank text has the id m1, and since the state must not change, that
    // id is not marked as shown and real text under it could still appear.
    const QList<QByteArray> lines = {
        "", "{", "[1,2]", "\"text\"", "not json", R"({"type":7})", R"({"subtype":"init"})",
        R"({"type":"system"})",
        R"({"type":"control_request","request":{"tool_name":"Bash"}})",
        R"({"type":"control_request","request_id":5,"request":{"tool_name":"Bash"}})",
        R"({"type":"control_response","response":{"subtype":"success","request_id":"x"}})",
        R"({"type":"user","message":{"content":"plain"}})",
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"  \n "}],"id":"m1"}})",
        R"({"type":"assistant","message":"oops"})",
    };
    for (const QByteArray& line : lines) {
        // A new state for each line, so that a change made by one cannot hide behind another.
        State state;
        const State before = state;
        EXPECT_TRUE(run({line}, state).isEmpty()) << line.constData();
        EXPECT_EQ(state, before) << line.constData();
    }
}

// A retried model call and a refused key are errors the moment Claude Code tells of them.
TEST(ClaudeStreamTranslator, RetriesAndARefusedKeyAreErrorsAtOnce)
{
    // The status decides the wording: 529 and 500 both come with "server_error" yet read
    // differently, and a null or missing status means that the server was not reached. The attempt
    // and the maximum become "(3/10)". In the last row the error stands beside the message, whose
    // empty content adds no chat, so the error is the sole output.
    const QList<std::pair<QByteArray, QString>> cases = {
        {R"({"type":"system","subtype":"api_retry","attempt":3,"max_retries":10,"retry_delay_ms":800,"error_status":null,"error":"unknown"})",
         u"retrying: can't reach the model server (3/10)"_s},
        {R"({"type":"system","subtype":"api_retry","attempt":1,"max_retries":10,"error_status":401,"error":"authentication_failed"})",
         u"retrying: the key was refused (1/10): check it in Settings \u25B8 Agent keys"_s},
        {R"({"type":"system","subtype":"api_retry","attempt":2,"max_retries":10,"error_status":529,"error":"server_error"})",
         u"retrying: the model server is overloaded (2/10)"_s},
        {R"({"type":"system","subtype":"api_retry","attempt":4,"max_retries":10,"error_status":500,"error":"server_error"})",
         u"retrying: the model server failed (HTTP 500) (4/10)"_s},
        {R"({"type":"system","subtype":"api_retry","attempt":1,"max_retries":10,"error_status":429,"error":"rate_limit"})",
         u"retrying: the model server is limiting requests (1/10)"_s},
        // Counts that are not whole numbers are left out.
        {R"({"type":"system","subtype":"api_retry","attempt":"1","max_retries":1.5})", u"retrying: can't reach the model server"_s},
        {R"({"type":"assistant","error":"authentication_failed","message":{"content":[]}})",
         u"the model server refused the sign-in: set the key in Settings \u25B8 Agent keys"_s},
    };
    for (const auto& [line, message] : cases) {
        State state;
        EXPECT_EQ(run({line}, state), QStringList{u"event {\"error\":{\"message\":\""_s + message + u"\"}}"_s})
            << line.constData();
    }
}

// Claude Code's own notice of a failed call is no model's answer: the usage names no model.
TEST(ClaudeStreamTranslator, ASyntheticMessageNamesNoModel)
{
    State state;
    (void)run({R"({"type":"assistant","message":{"id":"m9","model":"<synthetic>","usage":{"input_tokens":0},"content":[]}})"},
              state);
    // The usage block was read, but the placeholder name must reach neither the usage nor the
    // session, where it would pass for the model in use.
    EXPECT_EQ(state.usage.model, std::nullopt);
    EXPECT_EQ(state.model, std::nullopt);
    (void)run({R"({"type":"assistant","message":{"id":"m10","model":"claude-sonnet-4-5","usage":{"input_tokens":1},"content":[]}})"},
              state);
    // m10 is a new id, so its usage is counted and brings the first real model name.
    EXPECT_EQ(state.usage.model, u"claude-sonnet-4-5"_s);
}

TEST(ClaudeStreamTranslator, UnknownTypeIsReportedByName)
{
    // A well-formed line of an unfamiliar type still gives an event, unlike the malformed lines
    // above that give nothing.
    EXPECT_EQ(run({R"({"type":"stream_event"})"}), QStringList{QStringLiteral("event {\"unknown\":{\"label\":\"stream_event\"}}")});
}

TEST(ClaudeStreamTranslator, UsageIsCountedOncePerMessage)
{
    State state;
    // The content is empty, so that the outputs come from the usage alone.
    const QByteArray line = assistant(R"([])", R"("id":"m1","model":"claude-opus-4","usage":{"input_tokens":5,"output_tokens":100,"cache_read_input_tokens":0},)");
    const QStringList first = run({line}, state);
    ASSERT_EQ(first.size(), 2);
    EXPECT_TRUE(first[0].contains(u"usageUpdated"));
    // The context in use is made of input tokens, 5 here with 0 read from the cache. The 100
    // output tokens are not part of it.
    EXPECT_TRUE(first[1].contains(u"\"usedTokens\":5") && first[1].contains(u"\"maxTokens\":200000")) << first[1].toStdString();
    // The same id again gives no output and adds nothing. Without this rule a message sent in
    // several lines would count its tokens several times, 10 and 200 after these two.
    EXPECT_TRUE(run({line}, state).isEmpty());
    EXPECT_EQ(state.usage.inputTokens, 5);
    EXPECT_EQ(state.usage.outputTokens, 100);
    EXPECT_EQ(state.usage.model, QStringLiteral("claude-opus-4"));

    // No input of any kind: usage without context.
    const QStringList empty = run({assistant("[]", R"("id":"m2","usage":{"output_tokens":3},)")}, state);
    // Three output tokens bring the total to 103, but with no input count there is no context size
    // to report, so the second event is absent.
    EXPECT_EQ(empty.size(), 1);
    EXPECT_EQ(state.usage.outputTokens, 103);
}

TEST(ClaudeStreamTranslator, LongContextModelsInAnyCase)
{
    // The marker "1m" counts anywhere in the name and in either case. A model without it gets
    // 200000.
    for (const auto& [model, max] : {std::pair{"claude-sonnet-4[1M]", 1000000}, std::pair{"x-1m-y", 1000000},
                                     std::pair{"claude-sonnet-4", 200000}}) {
        // All three kinds of input fill the context: 1 + 2 + 3 = 6.
        const QByteArray extra = QByteArray(R"("id":"m","model":")") + model
                                 + R"(","usage":{"input_tokens":1,"cache_creation_input_tokens":2,"cache_read_input_tokens":3},)";
        const QStringList outputs = run({assistant("[]", extra)});
        ASSERT_EQ(outputs.size(), 2) << model;
        EXPECT_TRUE(outputs[1].contains(QStringLiteral("\"maxTokens\":%1").arg(max)) && outputs[1].contains(u"\"usedTokens\":6"))
            << outputs[1].toStdString();
    }
}

TEST(ClaudeStreamTranslator, TokenTotalsSaturate)
{
    State state;
    // One below the maximum, so adding 5 would overflow a signed integer, which is undefined
    // behaviour in C++. The total must stop at the maximum instead.
    state.usage.inputTokens = std::numeric_limits<qint64>::max() - 1;
    run({assistant("[]", R"("id":"m1","usage":{"input_tokens":5},)")}, state);
    EXPECT_EQ(state.usage.inputTokens, std::numeric_limits<qint64>::max());
    // The lower end is held in the same way.
    EXPECT_EQ(Translator::saturatingAdd(std::numeric_limits<qint64>::min(), -1), std::numeric_limits<qint64>::min());
}

TEST(ClaudeStreamTranslator, DeployingToolThenUsageThenChatInOrder)
{
    // The text stands before the tool use in the message, yet its chat must come out last.
    const QByteArray content = "[" + QByteArray(R"({"type":"text","text":" Deploying now. "},)")
                               + toolUse("Bash", R"({"command":"./deploy.sh prod"})") + "]";
    const QStringList outputs = run({assistant(content, R"("id":"m1","usage":{"input_tokens":10},)")});
    QStringList kinds;
    // An event's text starts with its case in quotes, so the piece between the first two quotes is
    // its name. Other outputs keep their first two words: "chat Deploying" also shows that the
    // leading space of the text was trimmed, as it would otherwise read "chat ".
    for (const QString& output : outputs)
        kinds.append(output.startsWith(u"event ") ? output.section(u'"', 1, 1) : output.section(u' ', 0, 1));
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("deploying"), QStringLiteral("toolInvoked"), QStringLiteral("usageUpdated"),
                                  QStringLiteral("contextChanged"), QStringLiteral("chat Deploying")}));
    EXPECT_TRUE(outputs[0].contains(u"./deploy.sh prod"));
}

TEST(ClaudeStreamTranslator, ToolEventsByKind)
{
    // Separate ids tell the two calls apart in the outputs.
    const QByteArray content = "[" + toolUse("Grep", R"({"pattern":"TODO"})", "a") + ","
                               + toolUse("Read", R"({"file_path":"/x/y.txt"})", "b") + "]";
    const QStringList outputs = run({assistant(content)});
    ASSERT_EQ(outputs.size(), 4);
    EXPECT_EQ(outputs[0], QStringLiteral("event {\"searching\":{\"query\":\"TODO\"}}"));
    EXPECT_TRUE(outputs[1].contains(u"progress") && outputs[1].contains(u"Read")) << outputs[1].toStdString();
    // The outputs are not paired tool by tool: the search and the progress event come first, and
    // the toolInvoked event of "b" comes last.
    EXPECT_TRUE(outputs[3].contains(u"toolInvoked") && outputs[3].contains(u"\"b\"")) << outputs[3].toStdString();
}

TEST(ClaudeStreamTranslator, ChatOncePerMessageAndResultSummaryOnlyWithoutChat)
{
    State state;
    const QByteArray text = R"([{"type":"text","text":"Hello"},{"type":"text","text":"there"}])";
    // The text blocks of one message become a single chat, joined by a line break.
    EXPECT_EQ(run({assistant(text, R"("id":"m1",)")}, state), QStringList{QStringLiteral("chat Hello\nthere")});
    EXPECT_TRUE(run({assistant(text, R"("id":"m1",)")}, state).isEmpty());
    // Without an id the text is shown every time.
    EXPECT_EQ(run({assistant(text), assistant(text)}, state).size(), 2);
    EXPECT_TRUE(state.emittedChat);

    const QByteArray result = R"({"type":"result","subtype":"success","is_error":false,"result":"Done."})";
    // The chat has already told the user the outcome, so the result's text is left out of the
    // event.
    EXPECT_EQ(run({result}, state), QStringList{QStringLiteral("event {\"finishedTask\":{\"success\":true}}")});
    // The end of a turn clears the flag. Were it kept, a later turn without chat would lose its
    // summary.
    EXPECT_FALSE(state.emittedChat);
    // The very same line now gives "Done." because no chat has come since the last result.
    EXPECT_EQ(run({result}, state),
              QStringList{QStringLiteral("event {\"finishedTask\":{\"success\":true,\"summary\":\"Done.\"}}")});

    // A failed turn keeps its reason after the chat that said it.
    run({assistant(R"([{"type":"text","text":"Not logged in"}])")}, state);
    // The subtype says success while is_error is true, and the error decides.
    const QByteArray failed = R"({"type":"result","subtype":"success","is_error":true,"result":"Not logged in"})";
    EXPECT_EQ(run({failed}, state),
              QStringList{QStringLiteral("event {\"finishedTask\":{\"success\":false,\"summary\":\"Not logged in\"}}")});
}

TEST(ClaudeStreamTranslator, ResultSuccessNeedsNoError)
{
    struct Row {
        QByteArray line;
        bool success;
    };
    // Success takes both the subtype "success" and the absence of a true is_error. A missing
    // is_error counts as no error, but a missing subtype counts as failure.
    const QList<Row> rows = {
        {R"({"type":"result","subtype":"success"})", true},
        {R"({"type":"result","subtype":"success","is_error":false})", true},
        {R"({"type":"result","subtype":"success","is_error":true,"result":"Not logged in · Please run /login"})", false},
        {R"({"type":"result","subtype":"error_during_execution"})", false},
        {R"({"type":"result"})", false},
    };
    for (const Row& row : rows) {
        const QStringList outputs = run({row.line});
        ASSERT_EQ(outputs.size(), 1) << row.line.constData();
        EXPECT_EQ(outputs[0].contains(u"\"success\":true"), row.success) << row.line.constData();
    }
}

TEST(ClaudeStreamTranslator, AFailedTurnSaysWhatKindOfFailureEndedIt)
{
    using Failure = ClaudeStreamTranslator::Failure;
    // `members` follows a comma and so must not be empty or end with one. The rows use the j
    // delimiter because some hold a parenthesis followed by a quote, which would end a plain raw
    // string early.
    const auto result = [](const char* members) -> QByteArray {
        return QByteArray(R"j({"type":"result","subtype":"success","is_error":true,)j") + members + "}";
    };
    // The expected failure is its kind followed by the reset hint; an empty one means that the
    // cause was not recognised.
    struct Row {
        QByteArray line;
        Failure failure;
    };
    // Either the status or the error type is enough for "capacity": 529 alone and
    // "overloaded_error" alone both give it. The limit text is matched in any case, and the hint
    // is what follows "resets" up to the end of that line, so "RESETS 9:30am\nRun /usage" gives
    // "9:30am" and nothing after "resets" gives no hint. Status 400 means nothing by itself: the
    // credit text makes it "quota", a prompt that is too long stays unrecognised. A status sent as
    // the string "429" is not read as a number.
    const QList<Row> rows = {
        // As Claude Code ends a turn the API refused with 429 once its retries are spent.
        {result(R"j("api_error_status":429,"api_error_type":"rate_limit_error","result":"API Error: Request rejected (429) · This request would exceed your account's rate limit. Please try again later.")j"),
         {u"capacity"_s, std::nullopt}},
        {result(R"j("api_error_status":529,"result":"API Error: Overloaded")j"), {u"capacity"_s, std::nullopt}},
        {result(R"j("api_error_type":"overloaded_error")j"), {u"capacity"_s, std::nullopt}},
        {result(R"j("api_error_status":500,"api_error_type":"api_error","result":"API Error: 500")j"),
         {u"provider-server-error"_s, std::nullopt}},
        {result(R"j("api_error_status":503)j"), {u"provider-server-error"_s, std::nullopt}},
        // The usage-limit line wins over the status it came with; its reset time is the hint.
        {result(R"j("api_error_status":429,"result":"You've hit your limit · resets 3pm (America/New_York)")j"),
         {u"quota"_s, u"3pm (America/New_York)"_s}},
        {result(R"j("result":"YOU'VE HIT YOUR SESSION LIMIT · RESETS 9:30am\nRun /usage")j"), {u"quota"_s, u"9:30am"_s}},
        {result(R"j("result":"Claude AI usage limit reached|1767200400")j"), {u"quota"_s, std::nullopt}},
        {result(R"j("result":"You've hit your limit · resets ")j"), {u"quota"_s, std::nullopt}},
        {result(R"j("api_error_status":400,"result":"Your credit balance is too low to access the Anthropic API.")j"),
         {u"quota"_s, std::nullopt}},
        {result(R"j("api_error_status":400,"result":"Prompt is too long")j"), {}},
        {result(R"j("api_error_status":"429","result":"Not logged in")j"), {}},
        {result(R"j("result":"Not logged in · Please run /login")j"), {}},
    };
    for (const Row& row : rows) {
        const QJsonObject object = QJsonDocument::fromJson(row.line).object();
        // A row with broken JSON would parse to an empty object and could then pass as one of the
        // rows that expect no failure.
        ASSERT_FALSE(object.isEmpty()) << row.line.constData();
        EXPECT_EQ(ClaudeStreamTranslator::failure(object), row.failure) << row.line.constData();
        // The failed turn's end carries them.
        const QStringList outputs = run({row.line});
        ASSERT_EQ(outputs.size(), 1);
        // For a row without a kind the search is for "-", which must not be found.
        EXPECT_EQ(outputs[0].contains(u"\"failureKind\":\""_s + row.failure.kind.value_or(u"-"_s) + u'"'),
                  row.failure.kind.has_value())
            << outputs[0].toStdString();
    }
    // A successful turn has no failure, whatever its text says.
    EXPECT_EQ(run({R"j({"type":"result","subtype":"success","result":"You've hit your limit · resets 3pm"})j"}),
              QStringList{u"event {\"finishedTask\":{\"success\":true,\"summary\":\"You've hit your limit · resets 3pm\"}}"_s});
}

TEST(ClaudeStreamTranslator, CostReplacesTheFormerOne)
{
    State state;
    run({R"({"type":"result","subtype":"success","total_cost_usd":0.40})"}, state);
    // The cost on the line is a running total, so 0.42 replaces 0.40. Adding them would give 0.82.
    const QStringList outputs = run({R"({"type":"result","subtype":"success","total_cost_usd":0.42})"}, state);
    ASSERT_EQ(outputs.size(), 2);
    // Before the turn's end, so the cost is booked to the turn that ran up.
    EXPECT_TRUE(outputs[0].contains(u"usageUpdated"));
    EXPECT_TRUE(outputs[1].contains(u"finishedTask"));
    // Exact comparison of doubles works here because the value is taken over as parsed, with no
    // arithmetic on it.
    EXPECT_EQ(state.usage.costUSD, 0.42);
}

TEST(ClaudeStreamTranslator, DiffsOfFileChanges)
{
    // Returns the first diff without its "diff " prefix of five characters, or an empty string
    // when the tool use gave none.
    const auto diff = [](const QByteArray& use) {
        const QStringList outputs = run({assistant("[" + use + "]")});
        for (const QString& output : outputs) {
            if (output.startsWith(u"diff "))
                return output.mid(5);
        }
        return QString();
    };
    EXPECT_EQ(diff(toolUse("Write", R"({"file_path":"/a/b/notes.txt","content":"one\ntwo\nthree"})")),
              QStringLiteral("notes.txt  +3 \u22120\n+ one\n+ two\n+ three"));
    // The text is split at line breaks, so a final one leaves an empty fourth line, which is
    // counted and shown.
    EXPECT_EQ(diff(toolUse("Write", R"({"file_path":"/a/b/notes.txt","content":"one\ntwo\nthree\n"})")),
              QStringLiteral("notes.txt  +4 \u22120\n+ one\n+ two\n+ three\n+ "));
    // Without a path the header says "file". Removed lines come before added ones.
    EXPECT_EQ(diff(toolUse("Edit", R"({"old_string":"a","new_string":"b"})")), QStringLiteral("file  +1 \u22121\n- a\n+ b"));
    // An edit needs both strings. With one missing, or with empty content to write, no diff is
    // shown at all.
    EXPECT_EQ(diff(toolUse("Edit", R"({"old_string":"a"})")), QString());
    EXPECT_EQ(diff(toolUse("Write", R"({"content":""})")), QString());

    QStringList oldLines;
    QStringList newLines;
    // 30 old and 30 new lines make 60 diff lines, more than the 40 that are shown.
    for (int i = 0; i < 30; ++i) {
        oldLines.append(QStringLiteral("o%1").arg(i));
        newLines.append(QStringLiteral("n%1").arg(i));
    }
    // The lines are joined by a backslash and an n, which JSON parsing turns into a line break; a
    // raw line break inside a JSON string would be invalid. The second edit has a number as its
    // old string and is skipped without spoiling the first.
    const QByteArray edits = R"({"file_path":"m.c","edits":[{"old_string":")" + oldLines.join(u"\\n").toUtf8()
                             + R"(","new_string":")" + newLines.join(u"\\n").toUtf8() + R"("},{"old_string":1}]})";
    const QStringList lines = diff(toolUse("MultiEdit", edits)).split(u'\n');
    // One header, 40 diff lines and the closing notice.
    ASSERT_EQ(lines.size(), 42);
    // The header counts the whole change, including the lines that are cut.
    EXPECT_EQ(lines.first(), QStringLiteral("m.c  +30 \u221230"));
    // With the header at index 0, o0 to o29 fill 1 to 30 and n0 to n9 fill 31 to 40, where the cut
    // falls.
    EXPECT_EQ(lines[30], QStringLiteral("- o29"));
    EXPECT_EQ(lines[40], QStringLiteral("+ n9"));
    EXPECT_EQ(lines.last(), QStringLiteral("\u2026 diff truncated \u2014 full change at your desk"));
}

TEST(ClaudeStreamTranslator, ToolResults)
{
    State state;
    // A result line carries just the id of its tool use. This call leaves t1 with the name Bash in
    // the state, so that the result can name its tool.
    run({assistant("[" + toolUse("Bash", R"({"command":"ls"})", "t1") + "]")}, state);
    // t9 was never announced, so its event has no tool name; it has no is_error and counts as a
    // success, and its empty text block is passed over for "ok". The third result has no id and is
    // dropped.
    const QByteArray results = R"({"type":"user","message":{"content":[)"
                               R"({"type":"tool_result","tool_use_id":"t1","is_error":true,"content":"boom"},)"
                               R"({"type":"tool_result","tool_use_id":"t9","content":[{"type":"text","text":""},{"type":"text","text":"ok"}]},)"
                               R"({"type":"tool_result","content":"no id"}]}})";
    EXPECT_EQ(run({results}, state),
              (QStringList{QStringLiteral("event {\"toolFinished\":{\"outputSummary\":\"boom\",\"success\":false,\"tool\":\"Bash\",\"toolUseID\":\"t1\"}}"),
                           QStringLiteral("event {\"toolFinished\":{\"outputSummary\":\"ok\",\"success\":true,\"toolUseID\":\"t9\"}}")}));
}

TEST(ClaudeStreamTranslator, PermissionRequests)
{
    // The dangerous part starts after 170 characters, while the detail shows the first 160.
    const QString longCommand = QString(170, u'x') + QStringLiteral(" && rm -rf /");
    struct Row {
        QByteArray line;
        QString expected;
    };
    // The detail is the command, path or pattern from the input, or a general sentence when there
    // is none. The policy input is the bare command for Bash and the whole input as JSON for Read
    // and Glob. The tool's name may come as "tool_name" or "tool", and the Glob row has its fields
    // beside the request id with no request object around them.
    const QList<Row> rows = {
        {permission(R"({"subtype":"can_use_tool","tool_name":"Bash","input":{"command":"rm -rf build"}})"),
         QStringLiteral("approval Allow Bash? | rm -rf build | critical | r1 | rm -rf build")},
        {permission(R"({"tool_name":"Read","input":{"file_path":"/etc/hosts"}})"),
         QStringLiteral("approval Allow Read? | /etc/hosts | safe | r1 | {\"file_path\":\"\\/etc\\/hosts\"}")},
        {permission(R"({"tool":"Edit"})"),
         QStringLiteral("approval Allow Edit? | The agent wants to use Edit. | caution | r1 | -")},
        {permission("{}"),
         QStringLiteral("approval Permission requested | The agent is requesting permission to continue. | caution | r1 | -")},
        {R"({"type":"control_request","request_id":"r1","tool_name":"Glob","input":{"pattern":"*.md"}})",
         QStringLiteral("approval Allow Glob? | *.md | safe | r1 | {\"pattern\":\"*.md\"}")},
        // A marker past the preview's cut still counts, and the policy sees the whole command.
        {permission(QByteArray(R"({"tool_name":"Bash","input":{"command":")") + longCommand.toUtf8() + "\"}}"),
         QStringLiteral("approval Allow Bash? | %1 | critical | r1 | %2").arg(QString(160, u'x'), longCommand)},
    };
    for (const Row& row : rows)
        EXPECT_EQ(run({row.line}), QStringList{row.expected}) << row.line.constData();
}

// A turn recorded from the pinned claude program: the model runs "touch marker.txt" after
// the user allowed it.
TEST(ClaudeStreamTranslator, RecordedTurn)
{
    // The macro must be a string literal, since it is joined to the file name at compile time.
    QFile file(QStringLiteral(QUILLMAR_CLAUDE_TEST_DATA "/claude-touch-turn.jsonl"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    State state;
    QStringList kinds;
    // If the file ends with a line break, the split leaves an empty last piece, which translates
    // to nothing.
    for (const QByteArray& line : file.readAll().split('\n')) {
        // One state serves the whole recording, as in a live session; the tool's name, the totals
        // and the chat flag depend on it.
        for (const Output& output : Translator::translate(QByteArrayView(line), kContext, state, kNow)) {
            const QString text = describe(output);
            // Just the kind of each output is kept, here the first word even for chats, so the
            // test pins the order and not the wording.
            kinds.append(text.startsWith(u"event ") ? text.section(u'"', 1, 1) : text.section(u' ', 0, 0));
        }
    }
    // The approval falls between the tool's announcement and its result. Usage and context come
    // once for each of the two model messages, and the third usage event, without a context,
    // brings the cost just before the end.
    EXPECT_EQ(kinds, (QStringList{QStringLiteral("startedTask"), QStringLiteral("sessionUpdated"), QStringLiteral("usageUpdated"),
                                  QStringLiteral("contextChanged"), QStringLiteral("chat"), QStringLiteral("progress"),
                                  QStringLiteral("toolInvoked"), QStringLiteral("approval"), QStringLiteral("toolFinished"),
                                  QStringLiteral("usageUpdated"), QStringLiteral("contextChanged"), QStringLiteral("chat"),
                                  QStringLiteral("usageUpdated"), QStringLiteral("finishedTask")}));
    // The name is still there after the tool has finished.
    EXPECT_EQ(state.toolNamesByID.value(QStringLiteral("toolu_1")), QStringLiteral("Bash"));
    EXPECT_EQ(state.usage.costUSD, 0.109136);
    // The chats had set the flag, and the result line cleared it for the next turn.
    EXPECT_FALSE(state.emittedChat);
}

} // namespace
