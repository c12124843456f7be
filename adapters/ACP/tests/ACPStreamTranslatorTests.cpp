/*
 * Feeds JSON-RPC lines to ACPStreamTranslator and compares both what comes out and the state left
 * behind with expected values. Table rows go through run, which passes one State along all the
 * lines of a row and turns each output into text with describe, so a row can be written as plain
 * strings. The state holds the session id, the remembered tool titles and the chat text not yet
 * given out, so the order of lines matters. Recorded turns take the same way through replay, which
 * then flushes the held text. The encoders and the option parser are called directly.
 */
#include "adapters/ACP/ACPStreamTranslator.h"

#include "adapters/Framework/tests/TranslatorFixture.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace quillmar;
using namespace quillmar::acp;
using namespace quillmar::tests::translation;

namespace {

using Translator = ACPStreamTranslator;
using Output = Translator::Output;
using State = Translator::SessionState;


// Gives the risk as the word the rows compare. The PermissionRisks row shows how it is judged:
// kind `delete` is critical, and so are `SuDo` in a title, even with kind `read`, and `git Push
// --Force` in a command, so letter case does not matter there. Otherwise `read` and `fetch` are
// safe. The kind itself is matched exactly, so `Read` ends as caution, as does a missing kind.
QString rawRisk(RiskLevel risk) { return rawValue(risk); }

// One output as text: the case and the fields a row checks (ids made fresh are left out).
QString describe(const Output& output)
{
    if (const auto* event = output.as<Output::Event>())
        return describeEvent(event->kind);
    if (const auto* chat = output.as<Output::Chat>()) {
        const ChatMessage& message = chat->message;
        // These checks run on each chat output, so a row tests them although its text shows only
        // the body. std::get throws if the body is not Text.
        expectWorkerMessage(message);
        EXPECT_FALSE(message.citations || message.affordances || message.portability);
        return QStringLiteral("chat ") + std::get<ChatMessage::Body::Text>(message.body.value).text;
    }
    // What is neither an event nor a chat is taken to be an approval and dereferenced without a
    // test, so a further case of Output needs its own branch above.
    const auto& approval = *output.as<Output::Approval>();
    const ApprovalRequest& request = approval.request;
    expectTaskRequest(request);
    QStringList options;
    // Written as id:kind:label, in the order the agent sent. In the row with locations four
    // options come in and two stay: `maybe` is no known kind, another has no optionId, and the one
    // called `no` has no name, so its id serves as the label.
    for (const auto& option : approval.options)
        options.append(option.id + QLatin1Char(':') + Translator::PermissionOption::rawValue(option.kind) +
                       QLatin1Char(':') + option.label);
    // The columns are title, detail, risk, id, options and policy input, with `-` where there is
    // no policy input. The id is written as JSON, so the number 7 and the string "7" look
    // different. One arg call with all the strings fills the markers in a single pass, so a `%1`
    // inside a title would not be replaced in turn.
    return QStringLiteral("approval %1 | %2 | %3 | id %4 | [%5] | %6")
        .arg(request.title, request.detail, rawRisk(request.risk),
             QString::fromUtf8(canonicalJson(approval.rpcID.toJson())), options.join(QLatin1Char(',')),
             approval.policyInput ? approval.policyInput->text : QStringLiteral("-"));
}

// Changes the caller's state, which is therefore only worth comparing after this returns. The
// lines share that state, which is how text from one line can come out with a later one. Lines
// that give nothing leave no entry.
QStringList run(const QList<QByteArray>& lines, State& state)
{
    QStringList described;
    for (const Output& output : translateAll<Translator>(lines, state))
        described.append(describe(output));
    return described;
}

// Wraps a raw JSON value as an update of session s1. The body is pasted in unparsed, so it must be
// valid JSON by itself; the `}}` closes params and the message. A row that starts without a
// session ends with s1 because of this wrapper.
QByteArray update(const char* body)
{
    return QByteArray(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)") + body +
           "}}";
}

// The id is JSON text: `7` makes a number, `"a1"` with its quotes a string, and a null pointer
// leaves the key out. In the IdsOfEveryType row 7.9 becomes 7, and 9007199254740993 keeps its last
// digit, which a double could not hold. With 1e30, true, null, an object or no id, the request
// gives an unknown event in place of an approval. The params carry no sessionId, so these lines
// leave the session as it was.
QByteArray permission(const char* id, const char* toolCall, const char* options = "[]")
{
    QByteArray line = R"({"jsonrpc":"2.0",)";
    if (id)
        line += QByteArray(R"("id":)") + id + ',';
    return line + R"("method":"session/request_permission","params":{"toolCall":)" + toolCall + R"(,"options":)" +
           options + "}}";
}

// A row pins the state as well as the outputs, because a line can show no output and still change
// what later lines give: a text chunk only adds to the held text, and a usage_update only sets the
// session id.
struct MappingRow {
    // Becomes the last part of the test's name, so GoogleTest needs it to be unique and made of
    // letters, digits and underscores.
    const char* name;
    // Stored titles are looked up by toolCallId when a message brings no title. With t1 stored as
    // `Remembered`, a permission without a title takes that name. One with an empty title and kind
    // `edit` does not, and reads `Approve edit action?`. If the stored title and the kind are both
    // empty, the text is `Approval required`. A title of 100 digits is cut to 80.
    State before;
    // Text chunks are held and joined, not given out one by one: `Hel` and `lo` come out as
    // `Hello` just before the tool call that follows. They are held untrimmed, so a leading space
    // or a final newline stays, while image content, empty text and content that is not an object
    // add nothing. If the held text is only white space, the tool call clears it without a chat
    // output.
    QList<QByteArray> lines;
    // One entry per output, not per line. A tool_call_update counts only with status `failed` or
    // `completed`. Its summary joins the text blocks and trims the ends, so `Half a ` and
    // `sentence.\n` become `Half a sentence.`, with the diff between them passed over. Without
    // such text rawOutput is used, either as trimmed text or as JSON with sorted keys.
    QStringList outputs;
    // A title is remembered only if the tool call brought a string, even an empty one; a name
    // taken from the kind is not. After t1 without a title, t2 with an empty one and t3 with the
    // number 7, only t2 is stored. A tool that has finished keeps its entry.
    State after;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the row's namespace. A
// failure then prints the row's name and not its bytes.
void PrintTo(const MappingRow& row, std::ostream* os) { *os << row.name; }

// The defaults are what plain update lines leave behind: session s1 and no held text. The braces
// below fill State by position, so they depend on its field order of session id, titles and
// pending text.
State withTitles(QMap<QString, QString> titles, std::optional<QString> session = QStringLiteral("s1"),
                 QString pending = {})
{
    return State{std::move(session), std::move(titles), std::move(pending)};
}

const QMap<QString, QString> kNoTitles;

class Mapping : public ::testing::TestWithParam<MappingRow> {};

TEST_P(Mapping, OutputsAndStateAfter)
{
    const MappingRow& row = GetParam();
    // The row is const and the translator writes to its state, so it works on a copy.
    State state = row.before;
    // This has to come first, since it brings the state to what the next line compares. With
    // EXPECT in place of ASSERT, a row reports a wrong state along with wrong outputs.
    EXPECT_EQ(run(row.lines, state), row.outputs);
    EXPECT_EQ(state, row.after);
}

// An approval's detail is the input followed by file names. Only the first five locations are
// used, each by its last path part, and the rest are counted: with seven entries, one of the first
// five lacking a path, four names and `+2 more` appear. Requests such as fs/read_text_file and
// terminal/anything give no output here, yet the same fs method without an id comes out as
// unknown. Lines that are not a JSON object with a text method change nothing; even the sessionId
// inside a result is passed over.
INSTANTIATE_TEST_SUITE_P(
    Rows, Mapping,
    ::testing::Values(
        MappingRow{"ChunksThenToolCall",
                   {},
                   {update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"Hel"}})"),
                    update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"lo"}})"),
                    update(R"({"sessionUpdate":"tool_call","toolCallId":"t1","title":"Run ls","kind":"execute","rawInput":{"command":"ls /tmp"}})")},
                   {QStringLiteral("chat Hello"),
                    QStringLiteral(R"(event {"toolInvoked":{"inputSummary":"{\"command\":\"ls \\/tmp\"}","tool":"Run ls","toolUseID":"t1"}})")},
                   withTitles({{QStringLiteral("t1"), QStringLiteral("Run ls")}})},
        MappingRow{"ChunksKeptExactlyAndOddContentSkipped",
                   {},
                   {update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":" a\n"}})"),
                    update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"image","text":"x"}})"),
                    update(R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":""}})"),
                    update(R"({"sessionUpdate":"agent_message_chunk","content":"text"})")},
                   {},
                   withTitles(kNoTitles, QStringLiteral("s1"), QStringLiteral(" a\n"))},
        MappingRow{"BlankPendingTextGivesOnlyTheTool",
                   withTitles(kNoTitles, std::nullopt, QStringLiteral("  \n\t ")),
                   {update(R"({"sessionUpdate":"tool_call","toolCallId":"t1","kind":"edit"})")},
                   {QStringLiteral(R"(event {"toolInvoked":{"tool":"edit","toolUseID":"t1"}})")},
                   withTitles(kNoTitles)},
        MappingRow{"ToolNamesFromTitleKindOrNothing",
                   {},
                   {update(R"({"sessionUpdate":"tool_call","toolCallId":"t1"})"),
                    update(R"({"sessionUpdate":"tool_call","toolCallId":"t2","title":"","kind":"read"})"),
                    update(R"({"sessionUpdate":"tool_call","toolCallId":"t3","title":7,"kind":"read","rawInput":{}})"),
                    update(R"({"sessionUpdate":"tool_call","title":"no id"})")},
                   {QStringLiteral(R"(event {"toolInvoked":{"tool":"tool","toolUseID":"t1"}})"),
                    QStringLiteral(R"(event {"toolInvoked":{"tool":"","toolUseID":"t2"}})"),
                    QStringLiteral(R"(event {"toolInvoked":{"tool":"read","toolUseID":"t3"}})")},
                   withTitles({{QStringLiteral("t2"), QString()}})},
        MappingRow{"ToolResultsFailedCompletedAndOtherStatuses",
                   withTitles({{QStringLiteral("t1"), QStringLiteral("Edit a.txt")}}),
                   {update(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"failed"})"),
                    update(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1","status":"in_progress"})"),
                    update(R"({"sessionUpdate":"tool_call_update","toolCallId":"t1"})"),
                    update(R"({"sessionUpdate":"tool_call_update","toolCallId":"t9","status":"completed","title":"Own","content":[{"type":"content","content":{"type":"text","text":"Half a "}},{"type":"diff","path":"x"},{"type":"content","content":{"type":"text","text":"sentence.\n"}}]})"),
                    update(R"({"sessionUpdate":"tool_call_update","toolCallId":"t8","status":"completed","content":[],"rawOutput":"  plain out "})"),
                    update(R"({"sessionUpdate":"tool_call_update","toolCallId":"t7","status":"completed","content":[1],"rawOutput":{"b":1,"a":"x/y"}})")},
                   {QStringLiteral(R"(event {"toolFinished":{"success":false,"tool":"Edit a.txt","toolUseID":"t1"}})"),
                    QStringLiteral(R"(event {"toolFinished":{"outputSummary":"Half a sentence.","success":true,"tool":"Own","toolUseID":"t9"}})"),
                    QStringLiteral(R"(event {"toolFinished":{"outputSummary":"plain out","success":true,"toolUseID":"t8"}})"),
                    QStringLiteral(R"(event {"toolFinished":{"outputSummary":"{\"a\":\"x\\/y\",\"b\":1}","success":true,"toolUseID":"t7"}})")},
                   withTitles({{QStringLiteral("t1"), QStringLiteral("Edit a.txt")}})},
        MappingRow{"OtherUpdatesKeepOnlyTheSessionId",
                   withTitles(kNoTitles, QStringLiteral("old")),
                   {update(R"({"sessionUpdate":"available_commands_update","availableCommands":[]})"),
                    update(R"({"sessionUpdate":"usage_update","used":1,"size":2})"),
                    QByteArray(R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s2","update":[]}})"),
                    QByteArray(R"({"jsonrpc":"2.0","method":"session/update","params":[1]})")},
                   {},
                   withTitles(kNoTitles, QStringLiteral("s2"))},
        MappingRow{"PermissionWithLocationsAndOptions",
                   withTitles({{QStringLiteral("t1"), QStringLiteral("Remembered")}}),
                   {permission("7", R"({"toolCallId":"t1","kind":"edit","locations":[{"path":"/w/a.txt"},{"path":"b.txt"},{"line":3},{"path":"/w/c/"},{"path":"/"},{"path":"d"},{"path":"e"}]})",
                               R"([{"optionId":"yes","name":"Allow","kind":"allow_once"},{"optionId":"x","kind":"maybe"},{"name":"no id","kind":"allow_always"},{"optionId":"no","kind":"reject_once"}])")},
                   {QStringLiteral("approval Remembered | a.txt, b.txt, c, / (+2 more) | caution | id 7 | [yes:allow_once:Allow,no:reject_once:no] | -")},
                   withTitles({{QStringLiteral("t1"), QStringLiteral("Remembered")}})},
        MappingRow{"PermissionSevenNamedLocationsAndInput",
                   {},
                   {permission(R"("a1")", R"({"title":"Write files","rawInput":{"path":"a"},"locations":[{"path":"/x/a.txt"},{"path":"b.txt"},{"path":"c"},{"path":"d"},{"path":"e"},{"path":"f"},{"path":"g"}]})")},
                   {QStringLiteral(u"approval Write files | {\"path\":\"a\"} \u2014 a.txt, b.txt, c, d, e (+2 more) | caution | id \"a1\" | [] | {\"path\":\"a\"}")},
                   {}},
        MappingRow{"PermissionTitles",
                   withTitles({{QStringLiteral("t1"), QStringLiteral("Remembered")}, {QStringLiteral("t2"), QString()}}),
                   {permission("1", R"({"toolCallId":"t1","title":"","kind":"edit"})"),
                    permission("2", R"({"toolCallId":"t2","kind":""})"),
                    permission("3", R"({"toolCallId":"t1"})"),
                    permission("4", R"({"title":"0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567890123456789"})"),
                    permission("5", R"({"locations":{"path":"a"}})")},
                   {QStringLiteral("approval Approve edit action? | The agent is requesting permission to continue. | caution | id 1 | [] | -"),
                    QStringLiteral("approval Approval required | The agent is requesting permission to continue. | caution | id 2 | [] | -"),
                    QStringLiteral("approval Remembered | The agent is requesting permission to continue. | caution | id 3 | [] | -"),
                    QStringLiteral("approval 01234567890123456789012345678901234567890123456789012345678901234567890123456789 | The agent is requesting permission to continue. | caution | id 4 | [] | -"),
                    QStringLiteral("approval Approval required | The agent is requesting permission to continue. | caution | id 5 | [] | -")},
                   withTitles({{QStringLiteral("t1"), QStringLiteral("Remembered")}, {QStringLiteral("t2"), QString()}})},
        MappingRow{"PermissionRisks",
                   {},
                   {permission("1", R"({"title":"Tidy up","kind":"delete"})"),
                    permission("2", R"({"title":"Run SuDo apt","kind":"read"})"),
                    permission("3", R"({"title":"Look","kind":"read","rawInput":{"path":"a"}})"),
                    permission("4", R"({"title":"Fetch","kind":"fetch"})"),
                    permission("5", R"({"title":"Look","kind":"Read"})"),
                    permission("6", R"({"title":"Go","kind":"execute","rawInput":{"command":"git Push --Force"}})")},
                   {QStringLiteral("approval Tidy up | The agent is requesting permission to continue. | critical | id 1 | [] | -"),
                    QStringLiteral("approval Run SuDo apt | The agent is requesting permission to continue. | critical | id 2 | [] | -"),
                    QStringLiteral("approval Look | {\"path\":\"a\"} | safe | id 3 | [] | {\"path\":\"a\"}"),
                    QStringLiteral("approval Fetch | The agent is requesting permission to continue. | safe | id 4 | [] | -"),
                    QStringLiteral("approval Look | The agent is requesting permission to continue. | caution | id 5 | [] | -"),
                    QStringLiteral("approval Go | {\"command\":\"git Push --Force\"} | critical | id 6 | [] | git Push --Force")},
                   {}},
        MappingRow{"IdsOfEveryType",
                   {},
                   {permission("7.9", R"({"title":"a"})"), permission("-3", R"({"title":"b"})"),
                    permission("9007199254740993", R"({"title":"c"})"), permission("1e30", R"({"title":"d"})"),
                    permission("true", R"({"title":"e"})"), permission("null", R"({"title":"f"})"),
                    permission(R"({"n":1})", R"({"title":"g"})"), permission(nullptr, R"({"title":"h"})")},
                   {QStringLiteral("approval a | The agent is requesting permission to continue. | caution | id 7 | [] | -"),
                    QStringLiteral("approval b | The agent is requesting permission to continue. | caution | id -3 | [] | -"),
                    QStringLiteral("approval c | The agent is requesting permission to continue. | caution | id 9007199254740993 | [] | -"),
                    QStringLiteral(R"(event {"unknown":{"label":"session/request_permission"}})"),
                    QStringLiteral(R"(event {"unknown":{"label":"session/request_permission"}})"),
                    QStringLiteral(R"(event {"unknown":{"label":"session/request_permission"}})"),
                    QStringLiteral(R"(event {"unknown":{"label":"session/request_permission"}})"),
                    QStringLiteral(R"(event {"unknown":{"label":"session/request_permission"}})")},
                   {}},
        MappingRow{"ClientRequestsUnknownMethodsAndNotifications",
                   {},
                   {QByteArray(R"({"jsonrpc":"2.0","id":3,"method":"fs/read_text_file","params":{}})"),
                    QByteArray(R"({"jsonrpc":"2.0","id":"t","method":"terminal/anything"})"),
                    QByteArray(R"({"jsonrpc":"2.0","id":4,"method":"x/ask","params":5})"),
                    QByteArray(R"({"jsonrpc":"2.0","method":"session/cancel"})"),
                    QByteArray(R"({"jsonrpc":"2.0","method":"x/notify"})"),
                    QByteArray(R"({"jsonrpc":"2.0","method":"fs/read_text_file"})")},
                   {QStringLiteral(R"(event {"unknown":{"label":"x/ask"}})"),
                    QStringLiteral(R"(event {"unknown":{"label":"x/notify"}})"),
                    QStringLiteral(R"(event {"unknown":{"label":"fs/read_text_file"}})")},
                   {}},
        MappingRow{"BadLinesChangeNothing",
                   withTitles({{QStringLiteral("t"), QStringLiteral("T")}}, QStringLiteral("s0"), QStringLiteral("kept")),
                   {QByteArray("not json"), QByteArray("[1,2]"), QByteArray("{}"), QByteArray("\"text\""),
                    QByteArray(R"({"jsonrpc":"2.0","id":0,"result":{"sessionId":"x"}})"),
                    QByteArray(R"({"method":7,"params":{"sessionId":"x"}})"), QByteArray("{\"method\":\"session/update\""),
                    QByteArray("\xff\xfe{}")},
                   {},
                   withTitles({{QStringLiteral("t"), QStringLiteral("T")}}, QStringLiteral("s0"), QStringLiteral("kept"))}),
    [](const ::testing::TestParamInfo<MappingRow>& info) { return std::string(info.param.name); });

TEST(ACPStreamTranslator, ADestructiveCommandPastThePreviewIsStillCriticalAndJudgedWhole)
{
    // The command has 5 + 170 + 12 = 187 characters, and the JSON in front of it, `{"command":"`,
    // adds 12. The part from ` && ` on thus starts at offset 12 + 5 + 170 = 187, past the 160
    // characters that the detail keeps, so a risk judged from the detail alone would miss it.
    const QString command = QStringLiteral("echo ") + QString(170, QLatin1Char('x')) + QStringLiteral(" && rm -rf /");
    QJsonObject input{{QStringLiteral("command"), command}};
    QJsonObject toolCall{{QStringLiteral("title"), QStringLiteral("Run it")},
                         {QStringLiteral("kind"), QStringLiteral("execute")},
                         {QStringLiteral("rawInput"), input}};
    QJsonObject params{{QStringLiteral("toolCall"), toolCall}};
    QJsonObject message{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("id"), 3},
                        {QStringLiteral("method"), QStringLiteral("session/request_permission")},
                        {QStringLiteral("params"), params}};
    State state;
    const auto outputs = Translator::translate(canonicalJson(message), kContext, state, kNow);
    // Stops the test if no output came, since outputs[0] below would then be out of range.
    ASSERT_EQ(outputs.size(), 1);
    const auto& approval = *outputs[0].as<Output::Approval>();
    EXPECT_EQ(approval.request.risk, RiskLevel::critical);
    // Where rawInput has a command, the policy input is that bare text in full length. Other
    // input, such as `{"path":"a"}` in the table, is handed on as JSON.
    EXPECT_EQ(approval.policyInput, adapters::PolicyInput::command(command));
    EXPECT_EQ(approval.request.detail.size(), 160);
    EXPECT_FALSE(approval.request.detail.contains(QStringLiteral("rm -rf")));
}

TEST(ACPStreamTranslator, EncodersKeepTheIdTypeAndWriteExactLines)
{
    // Compared byte for byte, with the newline that ends each message, because the receiver splits
    // the stream into lines.
    EXPECT_EQ(Translator::encodePermissionSelected(Translator::RPCID::number(7), QStringLiteral("allow")),
              QByteArray(R"({"id":7,"jsonrpc":"2.0","result":{"outcome":{"optionId":"allow","outcome":"selected"}}})"
                         "\n"));
    EXPECT_EQ(Translator::encodePermissionCancelled(Translator::RPCID::string(QStringLiteral("7"))),
              QByteArray(R"({"id":"7","jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})"
                         "\n"));
    // The keys go in as b, a and come out as a, b. The slash stays plain here, unlike in a tool
    // call's inputSummary, where `/tmp` is written `\/tmp`.
    EXPECT_EQ(Translator::encodeResult(Translator::RPCID::number(-2), QJsonObject{{QStringLiteral("b"), 1}, {QStringLiteral("a"), QStringLiteral("x/y")}}),
              QByteArray(R"({"id":-2,"jsonrpc":"2.0","result":{"a":"x/y","b":1}})"
                         "\n"));
    // A JSON-RPC answer must repeat the id of its request with the same type, so these two may not
    // compare equal.
    EXPECT_NE(Translator::RPCID::string(QStringLiteral("7")), Translator::RPCID::number(7));
}

TEST(ACPStreamTranslator, ParsedOptionsAndKinds)
{
    using Option = Translator::PermissionOption;
    // Each kind has to survive the way to text and back. The list is written by hand, so a new
    // kind is not tested until it is added here.
    for (const auto kind : {Option::Kind::allowOnce, Option::Kind::allowAlways, Option::Kind::rejectOnce,
                            Option::Kind::rejectAlways})
        EXPECT_EQ(Option::kindFromRawValue(Option::rawValue(kind)), kind);
    EXPECT_EQ(Option::kindFromRawValue(u"Allow_once"), std::nullopt);
    // An entry that is not an object empties the whole list, including the good option before it.
    // An object with an unknown kind or no id is dropped alone, as the table shows.
    EXPECT_TRUE(Translator::parsePermissionOptions(parseJson(R"([{"optionId":"a","kind":"allow_once"},3])")).isEmpty());
    EXPECT_TRUE(Translator::parsePermissionOptions(parseJson(R"({"optionId":"a","kind":"allow_once"})")).isEmpty());
}

// Replays a recorded turn and ends it as the adapter does, with a flush of the pending text.
QStringList replay(const char* file)
{
    // The macro has to be a string literal, since it is joined with the slash at compile time.
    QFile recording(QStringLiteral(QUILLMAR_ACP_TEST_DATA "/") + QString::fromLatin1(file));
    // ASSERT cannot be used in a function that returns a value, so a file that fails to open is
    // reported here and the replay goes on.
    EXPECT_TRUE(recording.open(QIODevice::ReadOnly)) << file;
    State state;
    QList<QByteArray> lines = recording.readAll().split('\n');
    // Splitting leaves an empty piece after the final newline, and this drops it. A recording
    // therefore has to end with a newline, or its last message would be lost.
    lines.removeLast();
    QStringList described = run(lines, state);
    // A response line leaves held text where it is, as the BadLinesChangeNothing row shows, so
    // words after the last tool call would otherwise stay in the state and be missing from the
    // result. The flush has to follow run, which fills that state.
    if (auto message = Translator::flushPendingText(kContext, state, kNow))
        described.append(describe(Output::chat(std::move(*message))));
    // The state began empty, so an id here can only have come from the recorded lines.
    EXPECT_TRUE(state.sessionID.has_value());
    return described;
}

TEST(ACPStreamTranslator, RecordedClaudeAgentTurn)
{
    // The request has id 0, which must come through as a real id and not count as missing. The
    // detail shows the input as JSON while the last column holds the bare command.
    EXPECT_EQ(replay("claude-agent-acp-turn.jsonl"),
              (QStringList{
                  QStringLiteral("chat I will create the marker file now."),
                  QStringLiteral(R"(event {"toolInvoked":{"tool":"Terminal","toolUseID":"toolu_1"}})"),
                  QStringLiteral("approval touch marker.txt | {\"command\":\"touch marker.txt\"} | caution | id 0 | "
                                 "[allow_always:allow_always:Always Allow,allow:allow_once:Allow,reject:reject_once:Reject] | "
                                 "touch marker.txt"),
                  QStringLiteral(R"(event {"toolFinished":{"outputSummary":"```console\n(Bash completed with no output)\n```","success":true,"tool":"Terminal","toolUseID":"toolu_1"}})"),
                  QStringLiteral("chat The marker file is in place."),
              }));
}

TEST(ACPStreamTranslator, RecordedGeminiTurn)
{
    // The approval has the stock sentence and `-`, as the table rows do for a toolCall with
    // neither rawInput nor usable locations. The finished event has no outputSummary key at all,
    // because a missing summary is left out and not written as empty text.
    EXPECT_EQ(replay("gemini-acp-turn.jsonl"),
              (QStringList{
                  QStringLiteral("chat I will create the marker file now."),
                  QStringLiteral(R"(event {"toolInvoked":{"tool":"touch marker.txt","toolUseID":"run_shell_command__call_1"}})"),
                  QStringLiteral("approval touch marker.txt | The agent is requesting permission to continue. | caution | id 0 | "
                                 "[proceed_always:allow_always:Allow for this session,proceed_once:allow_once:Allow,cancel:reject_once:Reject] | -"),
                  QStringLiteral(R"(event {"toolFinished":{"success":true,"tool":"touch marker.txt","toolUseID":"run_shell_command__call_1"}})"),
                  QStringLiteral("chat The marker file is in place."),
              }));
}

} // namespace
