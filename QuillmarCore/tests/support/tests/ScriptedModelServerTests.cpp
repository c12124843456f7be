/*
 * Tests a scripted model server over real HTTP by playing the client of four model APIs. For each
 * API a request builder and a matching reader are paired in a table; the reader boils the answer
 * down to one common form, so the same parameterized tests run over all APIs, streamed and not.
 * Rules are added to a server first, then requests are posted and both the answer and the server's
 * record are checked. The plain tests at the end cover what does not vary by API: tool name order,
 * side routes, bad requests, body size and shutdown.
 */
#include "QuillmarCore/tests/support/ScriptedModelServer.h"

#include "QtPrinters.h"
#include "QuillmarCore/tests/support/RawHttpClient.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace quillmar;
using namespace quillmar::testing;
using namespace std::chrono_literals;

// What a client makes of one answer.
struct Heard {
    // The text pieces of the answer joined in the order they came.
    QString text;
    // Stays empty when the answer calls no tool; the text-only tests rely on that.
    QString callName;
    // Empty also when the arguments came cut off, since a broken JSON text parses to an empty
    // object.
    QJsonObject callArguments;
    // The answer ended the way its API ends one.
    bool complete = false;
};

// One row of the table: how to ask an API and how to read it. The two function pointers must
// belong to the same API, and `stream` goes to both, so that the reader expects the form that was
// asked for.
struct ApiCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    // Path with its query string; the record is compared with it as it stands.
    QString target;
    bool stream;
    QJsonObject (*request)(const QString& text, bool stream, bool withResult);
    Heard (*hear)(const QByteArray& body, bool stream);
    // The tool name that `request` offers and the answer must call, which differs between the
    // APIs.
    QString shellTool;
    // The arguments the shell tool takes for "ls -la".
    QJsonObject shellArguments;
};

namespace {

// The raw outcome of one exchange, before a reader makes sense of it. `retryAfter` is empty when
// the header was not sent.
struct Fetched {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray retryAfter;
    QByteArray body;
};

// Sends one request and blocks until it ends, for at most a minute. A failed or cut exchange is
// returned like a good one, with `error` set and whatever part of the body arrived, because
// several tests look at just that.
Fetched send(const ScriptedModelServer& server, const QByteArray& method, const QString& target, const QByteArray& body)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(server.url(target));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Any value will do; a test looks for it in the server's record to see that headers are kept.
    request.setRawHeader("x-api-key", "dummy");
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }, 60000));
    Fetched fetched{reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                    reply->rawHeader("retry-after"), reply->readAll()};
    // What the caller needs has been copied out, and the reply goes before the local manager that
    // is its parent.
    delete reply;
    return fetched;
}

// Text that is not a JSON object gives an empty object and no error. The readers lean on this: a
// truncated body or argument text turns into missing values, which then read as an incomplete
// answer.
QJsonObject jsonOf(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// One server-sent event; `name` is empty for APIs that send data lines alone.
struct SseEvent {
    QByteArray name;
    QByteArray data;
};

// Events separated by a blank line; "event:" and "data:" fields. An event not ended by a
// blank line is left out, as a client must.
QList<SseEvent> parseSse(const QByteArray& body)
{
    QList<SseEvent> events;
    // A blank line shows up as an empty element. "data: x\n\n" splits into "data: x", "" and "":
    // the first empty one closes the event and the second adds nothing, as no event is open by
    // then.
    const QList<QByteArray> blocks = body.split('\n');
    SseEvent current;
    // Set once a field has been seen, so that repeated blank lines do not produce empty events.
    bool open = false;
    for (const QByteArray& line : blocks) {
        if (line.isEmpty()) {
            if (open)
                events.push_back(current);
            current = {};
            open = false;
        } else if (line.startsWith("event:")) {
            current.name = line.mid(6).trimmed();
            open = true;
        } else if (line.startsWith("data:")) {
            // Several data lines of one event are joined with a line feed, as the event stream
            // format has it.
            current.data += (current.data.isEmpty() ? QByteArray() : QByteArray("\n")) + line.mid(5).trimmed();
            open = true;
        }
    }
    return events;
}


// Reads either a whole message or its event stream. In the stream the tool's input comes as
// fragments of JSON text that mean nothing alone, so they are gathered and parsed once at the end;
// a stream cut between them leaves the arguments empty.
Heard hearAnthropic(const QByteArray& body, bool stream)
{
    Heard heard;
    if (!stream) {
        const QJsonObject message = jsonOf(body);
        for (const auto& block : message.value(QStringLiteral("content")).toArray()) {
            const QJsonObject object = block.toObject();
            if (object.value(QStringLiteral("type")).toString() == QStringLiteral("text"))
                heard.text += object.value(QStringLiteral("text")).toString();
            else if (object.value(QStringLiteral("type")).toString() == QStringLiteral("tool_use")) {
                heard.callName = object.value(QStringLiteral("name")).toString();
                heard.callArguments = object.value(QStringLiteral("input")).toObject();
            }
        }
        // A whole message counts as complete when it gives a reason for stopping; an empty or
        // truncated body has none.
        heard.complete = !message.value(QStringLiteral("stop_reason")).toString().isEmpty();
        return heard;
    }
    QByteArray json;
    for (const auto& event : parseSse(body)) {
        const QJsonObject data = jsonOf(event.data);
        // This API names the event twice, on the event line and in the data, and the two must
        // agree.
        EXPECT_EQ(data.value(QStringLiteral("type")).toString(), QString::fromUtf8(event.name));
        const QJsonObject delta = data.value(QStringLiteral("delta")).toObject();
        if (event.name == "content_block_start") {
            const QJsonObject block = data.value(QStringLiteral("content_block")).toObject();
            if (block.value(QStringLiteral("type")).toString() == QStringLiteral("tool_use"))
                heard.callName = block.value(QStringLiteral("name")).toString();
        } else if (event.name == "content_block_delta") {
            // A text delta has no partial_json and an input delta has no text. The missing one
            // reads as an empty string, so both can be appended without looking at the delta's
            // type.
            heard.text += delta.value(QStringLiteral("text")).toString();
            json += delta.value(QStringLiteral("partial_json")).toString().toUtf8();
        }
        // Assigned anew for each event rather than kept once true, so message_stop must be the
        // last event. The stream readers below use the same pattern.
        heard.complete = event.name == "message_stop";
    }
    heard.callArguments = jsonOf(json);
    return heard;
}

// Takes no notice of the stream flag, as its table row always streams. Text is put together from
// deltas, while the call is taken from the finished item, where its arguments stand whole.
Heard hearResponses(const QByteArray& body, bool)
{
    Heard heard;
    for (const auto& event : parseSse(body)) {
        const QJsonObject data = jsonOf(event.data);
        if (event.name == "response.output_text.delta")
            heard.text += data.value(QStringLiteral("delta")).toString();
        const QJsonObject item = data.value(QStringLiteral("item")).toObject();
        if (event.name == "response.output_item.done"
            && item.value(QStringLiteral("type")).toString() == QStringLiteral("function_call")) {
            heard.callName = item.value(QStringLiteral("name")).toString();
            // The arguments are a string holding JSON inside the JSON event, hence the second
            // parse.
            heard.callArguments = jsonOf(item.value(QStringLiteral("arguments")).toString().toUtf8());
        }
        // The closing event must also carry the usage block; without it the answer counts as
        // unfinished.
        heard.complete = event.name == "response.completed"
                         && data.value(QStringLiteral("response")).toObject().contains(QStringLiteral("usage"));
    }
    return heard;
}

// Reads the first choice only. A missing array element or key gives an undefined value that
// converts to an empty one, so an answer without a tool call needs no check of its own.
Heard hearChat(const QByteArray& body, bool stream)
{
    Heard heard;
    if (!stream) {
        const QJsonObject choice =
            jsonOf(body).value(QStringLiteral("choices")).toArray().at(0).toObject();
        const QJsonObject message = choice.value(QStringLiteral("message")).toObject();
        heard.text = message.value(QStringLiteral("content")).toString();
        const QJsonObject function = message.value(QStringLiteral("tool_calls"))
                                         .toArray()
                                         .at(0)
                                         .toObject()
                                         .value(QStringLiteral("function"))
                                         .toObject();
        heard.callName = function.value(QStringLiteral("name")).toString();
        heard.callArguments = jsonOf(function.value(QStringLiteral("arguments")).toString().toUtf8());
        heard.complete = !choice.value(QStringLiteral("finish_reason")).toString().isEmpty();
        return heard;
    }
    QByteArray arguments;
    for (const auto& event : parseSse(body)) {
        // The end mark is not JSON, so it is recognized before parsing and skipped.
        heard.complete = event.data == "[DONE]";
        if (heard.complete)
            continue;
        const QJsonObject delta = jsonOf(event.data)
                                      .value(QStringLiteral("choices"))
                                      .toArray()
                                      .at(0)
                                      .toObject()
                                      .value(QStringLiteral("delta"))
                                      .toObject();
        heard.text += delta.value(QStringLiteral("content")).toString();
        // Name and arguments may be spread over several chunks and are appended as they come. The
        // call's index is not looked at, which fits answers with a single call.
        for (const auto& call : delta.value(QStringLiteral("tool_calls")).toArray()) {
            const QJsonObject function = call.toObject().value(QStringLiteral("function")).toObject();
            heard.callName += function.value(QStringLiteral("name")).toString();
            arguments += function.value(QStringLiteral("arguments")).toString().toUtf8();
        }
    }
    heard.callArguments = jsonOf(arguments);
    return heard;
}

// A plain body is handled as a stream of one chunk, so both forms share the loop. Here the
// arguments are a JSON object already, not a string to parse again.
Heard hearGemini(const QByteArray& body, bool stream)
{
    Heard heard;
    QList<QByteArray> chunks;
    if (stream) {
        for (const auto& event : parseSse(body))
            chunks.push_back(event.data);
    } else {
        chunks.push_back(body);
    }
    for (const auto& chunk : chunks) {
        const QJsonObject candidate =
            jsonOf(chunk).value(QStringLiteral("candidates")).toArray().at(0).toObject();
        for (const auto& part : candidate.value(QStringLiteral("content")).toObject().value(QStringLiteral("parts")).toArray()) {
            const QJsonObject object = part.toObject();
            heard.text += object.value(QStringLiteral("text")).toString();
            if (object.contains(QStringLiteral("functionCall"))) {
                const QJsonObject call = object.value(QStringLiteral("functionCall")).toObject();
                heard.callName = call.value(QStringLiteral("name")).toString();
                heard.callArguments = call.value(QStringLiteral("args")).toObject();
            }
        }
        // Judged anew for each chunk: the last one must hold both the STOP reason and the usage
        // counts.
        heard.complete = candidate.value(QStringLiteral("finishReason")).toString() == QStringLiteral("STOP")
                         && jsonOf(chunk).contains(QStringLiteral("usageMetadata"));
    }
    return heard;
}

// A tool schema with one property. The server shapes its call from the property's name and type,
// so the request builders vary both: "cmd" or "command", a string or an array.
QJsonObject schemaWith(const QString& key, const QString& type)
{
    return {{QStringLiteral("type"), QStringLiteral("object")},
            {QStringLiteral("properties"), QJsonObject{{key, QJsonObject{{QStringLiteral("type"), type}}}}}};
}

// A request as each API's clients send it: the user's text, and when `withResult` the
// model's call and its result after it.
QJsonObject anthropicRequest(const QString& text, bool stream, bool withResult)
{
    // The content is a bare string here and a list of blocks in the result message below; the
    // server has to find user text in both forms.
    QJsonArray messages{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}}};
    if (withResult) {
        messages.push_back(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                       {QStringLiteral("content"),
                                        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_use")},
                                                               {QStringLiteral("id"), QStringLiteral("toolu_1")},
                                                               {QStringLiteral("name"), QStringLiteral("Bash")},
                                                               {QStringLiteral("input"), QJsonObject{}}}}}});
        // The tool result travels in a user message with a further text block behind it. The rule
        // for the prompt must still match, so the server may not take "<reminder/>" for the latest
        // user text.
        messages.push_back(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                       {QStringLiteral("content"),
                                        QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_result")},
                                                               {QStringLiteral("tool_use_id"), QStringLiteral("toolu_1")},
                                                               {QStringLiteral("content"), QStringLiteral("done")}},
                                                   QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                               {QStringLiteral("text"), QStringLiteral("<reminder/>")}}}}});
    }
    // "Read" is offered ahead of "Bash", so taking the first tool of the list without checking its
    // name would fail the tool test.
    return {{QStringLiteral("model"), QStringLiteral("claude-test")},
            {QStringLiteral("max_tokens"), 100},
            {QStringLiteral("stream"), stream},
            {QStringLiteral("messages"), messages},
            {QStringLiteral("tools"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("Read")},
                                    {QStringLiteral("input_schema"), schemaWith(QStringLiteral("path"), QStringLiteral("string"))}},
                        QJsonObject{{QStringLiteral("name"), QStringLiteral("Bash")},
                                    {QStringLiteral("input_schema"),
                                     schemaWith(QStringLiteral("command"), QStringLiteral("string"))}}}}};
}

// The unnamed flag is ignored and the request always asks for a stream. The tool declares
// "command" as an array, so the expected call is the list "bash", "-lc", "ls -la" and not a
// string.
QJsonObject responsesRequest(const QString& text, bool, bool withResult)
{
    QJsonArray input{
        QJsonObject{{QStringLiteral("type"), QStringLiteral("message")},
                    {QStringLiteral("role"), QStringLiteral("user")},
                    {QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("input_text")},
                                                                       {QStringLiteral("text"), text}}}}}};
    if (withResult) {
        input.push_back(QJsonObject{{QStringLiteral("type"), QStringLiteral("function_call")},
                                    {QStringLiteral("call_id"), QStringLiteral("call_1")},
                                    {QStringLiteral("name"), QStringLiteral("shell")},
                                    {QStringLiteral("arguments"), QStringLiteral("{}")}});
        // The result is an input item of its own type and not a user message, so the prompt
        // remains the latest user text.
        input.push_back(QJsonObject{{QStringLiteral("type"), QStringLiteral("function_call_output")},
                                    {QStringLiteral("call_id"), QStringLiteral("call_1")},
                                    {QStringLiteral("output"), QStringLiteral("done")}});
    }
    return {{QStringLiteral("model"), QStringLiteral("gpt-test")},
            {QStringLiteral("stream"), true},
            {QStringLiteral("input"), input},
            {QStringLiteral("tools"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("function")},
                                                             {QStringLiteral("name"), QStringLiteral("shell")},
                                                             {QStringLiteral("parameters"),
                                                              schemaWith(QStringLiteral("command"), QStringLiteral("array"))}}}}};
}

// Puts a system message ahead of the prompt; matching goes by user text, so "be brief" should play
// no part.
QJsonObject chatRequest(const QString& text, bool stream, bool withResult)
{
    QJsonArray messages{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), QStringLiteral("be brief")}},
                        QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), text}}};
    if (withResult) {
        // The content is null, as it may be for a turn that only called a tool, so the server
        // meets content that is neither a string nor a list.
        messages.push_back(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                       {QStringLiteral("content"), QJsonValue::Null}});
        messages.push_back(QJsonObject{{QStringLiteral("role"), QStringLiteral("tool")},
                                       {QStringLiteral("tool_call_id"), QStringLiteral("call_1")},
                                       {QStringLiteral("content"), QStringLiteral("done")}});
    }
    // The one builder that offers "cmd" in place of "command"; the expected arguments in the table
    // use the same key.
    return {{QStringLiteral("model"), QStringLiteral("gpt-test")},
            {QStringLiteral("stream"), stream},
            {QStringLiteral("messages"), messages},
            {QStringLiteral("tools"),
             QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("function")},
                                    {QStringLiteral("function"),
                                     QJsonObject{{QStringLiteral("name"), QStringLiteral("exec_command")},
                                                 {QStringLiteral("parameters"),
                                                  schemaWith(QStringLiteral("cmd"), QStringLiteral("string"))}}}}}}};
}

// The unnamed flag is ignored because this API picks streaming by the method at the end of the
// path, which the table's targets supply.
QJsonObject geminiRequest(const QString& text, bool, bool withResult)
{
    QJsonArray contents{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                    {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("text"), text}}}}}};
    if (withResult) {
        contents.push_back(QJsonObject{
            {QStringLiteral("role"), QStringLiteral("model")},
            {QStringLiteral("parts"), QJsonArray{QJsonObject{{QStringLiteral("functionCall"),
                                                              QJsonObject{{QStringLiteral("name"), QStringLiteral("run_shell_command")}}}}}}});
        // The result comes under the user role but has no text part, so the prompt has to be found
        // in the earlier message.
        contents.push_back(QJsonObject{
            {QStringLiteral("role"), QStringLiteral("user")},
            {QStringLiteral("parts"),
             QJsonArray{QJsonObject{{QStringLiteral("functionResponse"),
                                     QJsonObject{{QStringLiteral("name"), QStringLiteral("run_shell_command")},
                                                 {QStringLiteral("response"), QJsonObject{{QStringLiteral("output"), QStringLiteral("done")}}}}}}}}});
    }
    return {{QStringLiteral("contents"), contents},
            {QStringLiteral("tools"),
             QJsonArray{QJsonObject{{QStringLiteral("functionDeclarations"),
                                     QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("run_shell_command")},
                                                            {QStringLiteral("parametersJsonSchema"),
                                                             schemaWith(QStringLiteral("command"), QStringLiteral("string"))}}}}}}}};
}

// Builds a rule from the parts most tests need. The rest keeps its defaults: it matches with or
// without a tool result, for any number of requests, and calls no tool. An empty `userTextHolds`
// matches any prompt.
ModelRule rule(const QString& userTextHolds, const QString& text, std::optional<ModelFault> fault = {})
{
    ModelRule made;
    made.userTextHolds = userTextHolds;
    made.text = text;
    made.fault = std::move(fault);
    return made;
}

// The call expected of tools that take "command" as a string. It must stay above the table, whose
// rows copy it while the file's globals are being initialized in order.
const QJsonObject commandString{{QStringLiteral("command"), QStringLiteral("ls -la")}};

// Four APIs in seven rows, as Responses is tested streamed only. Some targets carry a query string
// on purpose: it must not disturb routing, yet must appear in the record. A new row needs a
// builder and a reader that agree with its target and tool.
const ApiCase apiCases[] = {
    {"AnthropicStream", QStringLiteral("/v1/messages?beta=true"), true, anthropicRequest, hearAnthropic,
     QStringLiteral("Bash"), commandString},
    {"AnthropicJson", QStringLiteral("/v1/messages"), false, anthropicRequest, hearAnthropic, QStringLiteral("Bash"),
     commandString},
    {"Responses", QStringLiteral("/v1/responses"), true, responsesRequest, hearResponses, QStringLiteral("shell"),
     {{QStringLiteral("command"), QJsonArray{QStringLiteral("bash"), QStringLiteral("-lc"), QStringLiteral("ls -la")}}}},
    {"ChatStream", QStringLiteral("/v1/chat/completions"), true, chatRequest, hearChat, QStringLiteral("exec_command"),
     {{QStringLiteral("cmd"), QStringLiteral("ls -la")}}},
    {"ChatJson", QStringLiteral("/v1/chat/completions"), false, chatRequest, hearChat, QStringLiteral("exec_command"),
     {{QStringLiteral("cmd"), QStringLiteral("ls -la")}}},
    {"GeminiStream", QStringLiteral("/v1beta/models/gemini-2.5-flash:streamGenerateContent?alt=sse"), true, geminiRequest,
     hearGemini, QStringLiteral("run_shell_command"), commandString},
    {"GeminiJson", QStringLiteral("/v1beta/models/gemini-2.5-flash:generateContent"), false, geminiRequest, hearGemini,
     QStringLiteral("run_shell_command"), commandString},
};

} // namespace

// Runs each test below once per table row. GoogleTest makes a new fixture object for each run, so
// rules, the default text and recorded requests do not carry over.
class ScriptedModelServerApi : public ::testing::TestWithParam<ApiCase> {
protected:
    // The server must be listening before `post` asks it for a URL, as the port is chosen at
    // start.
    void SetUp() override { server.start(); }

    // Sends the prompt in the row's own format; `withResult` adds the earlier tool call and its
    // result, as in the second request of a tool turn.
    Fetched post(const QString& text, bool withResult)
    {
        const ApiCase& api = GetParam();
        return send(server, "POST", api.target, QJsonDocument(api.request(text, api.stream, withResult)).toJson());
    }

    // Reads an answer to this row's own request; it must not be given one fetched from another
    // API.
    Heard hear(const Fetched& fetched) { return GetParam().hear(fetched.body, GetParam().stream); }

    ScriptedModelServer server;
};

// The rule looks for "greet" anywhere in the prompt, so "please greet me" takes it and the request
// for a title falls through to the default text.
TEST_P(ScriptedModelServerApi, TextTurnAndDefaultAnswer)
{
    server.addRule(rule(QStringLiteral("greet"), QStringLiteral("Hello from the script")));
    server.setDefaultText(QStringLiteral("fallback"));

    const Fetched greeted = post(QStringLiteral("please greet me"), false);
    EXPECT_EQ(greeted.status, 200);
    const Heard heard = hear(greeted);
    EXPECT_EQ(heard.text, QStringLiteral("Hello from the script"));
    EXPECT_TRUE(heard.callName.isEmpty());
    EXPECT_TRUE(heard.complete);

    const Heard other = hear(post(QStringLiteral("a title for this chat"), false));
    EXPECT_EQ(other.text, QStringLiteral("fallback"));
    EXPECT_TRUE(other.complete);

    const QList<RecordedRequest> recorded = server.requests();
    ASSERT_EQ(recorded.size(), 2);
    EXPECT_EQ(recorded[0].method, "POST");
    // The record keeps the query string, although routing ignores it.
    EXPECT_EQ(recorded[0].target, GetParam().target.toUtf8());
    EXPECT_EQ(recorded[0].header("x-api-key"), QByteArray("dummy"));
    EXPECT_TRUE(recorded[0].body.contains("please greet me"));
}

// Plays both halves of a tool turn with the same prompt, told apart only by whether a result
// follows it.
TEST_P(ScriptedModelServerApi, ToolTurnCallsTheShellToolThenAnswersItsResult)
{
    ModelRule afterResult = rule(QStringLiteral("list files"), QStringLiteral("The listing is done"));
    afterResult.toolResult = ModelRule::ToolResult::present;
    // This rule has to be added first. The call rule below accepts requests with or without a
    // result, so ahead of this one it would also take the second request and call the tool again.
    // The first request has no result, skips this rule and reaches the call.
    server.addRule(afterResult);
    ModelRule call = rule(QStringLiteral("list files"), QStringLiteral("Listing now"));
    call.shellCommand = QStringLiteral("ls -la");
    server.addRule(call);

    const Heard called = hear(post(QStringLiteral("list files here"), false));
    EXPECT_EQ(called.text, QStringLiteral("Listing now"));
    EXPECT_EQ(called.callName, GetParam().shellTool);
    EXPECT_EQ(called.callArguments, GetParam().shellArguments);
    EXPECT_TRUE(called.complete);

    const Heard after = hear(post(QStringLiteral("list files here"), true));
    EXPECT_EQ(after.text, QStringLiteral("The listing is done"));
    EXPECT_TRUE(after.callName.isEmpty());
    EXPECT_TRUE(after.complete);
}

// Each status gets a server of its own, so a rule or record left from one case cannot affect the
// next.
TEST_P(ScriptedModelServerApi, StatusFaultsCarryTheirBodyAndRetryAfter)
{
    struct Case {
        int status;
        std::optional<int> retryAfter;
    };
    for (const Case& fault : {Case{401, {}}, Case{429, 7}, Case{500, {}}}) {
        SCOPED_TRACE(fault.status);
        ScriptedModelServer faulty;
        faulty.start();
        const QJsonObject body{{QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("scripted")}}}};
        // The empty text matches any prompt, and the limit of one use set below lets the retry get
        // past the rule.
        ModelRule once = rule({}, {}, ModelFault::httpStatus(fault.status, body, fault.retryAfter));
        once.times = 1;
        faulty.addRule(once);
        const ApiCase& api = GetParam();
        const QByteArray request = QJsonDocument(api.request(QStringLiteral("hi"), api.stream, false)).toJson();

        const Fetched failed = send(faulty, "POST", api.target, request);
        EXPECT_EQ(failed.status, fault.status);
        EXPECT_EQ(jsonOf(failed.body), body);
        // For 429 the header must read "7"; for the other two it must be absent, which reads as
        // empty.
        EXPECT_EQ(failed.retryAfter, fault.retryAfter ? QByteArray::number(*fault.retryAfter) : QByteArray());

        // The rule was for one request only: the next gets the default answer.
        const Fetched retried = send(faulty, "POST", api.target, request);
        EXPECT_EQ(retried.status, 200);
        // No default text was set on this server, so its built-in "OK" comes back.
        EXPECT_EQ(api.hear(retried.body, api.stream).text, QStringLiteral("OK"));
    }
}

// A cut answer must never pass for a finished one, whichever API it came from.
TEST_P(ScriptedModelServerApi, CutAnswerEndsIncomplete)
{
    ModelRule cutRule = rule({}, QStringLiteral("never whole"), ModelFault::cut());
    // With a call in the answer, the test can also tell that no complete tool call gets through.
    cutRule.shellCommand = QStringLiteral("ls");
    server.addRule(cutRule);
    const Fetched cut = post(QStringLiteral("hi"), false);
    const Heard heard = hear(cut);
    EXPECT_FALSE(heard.complete);
    // Where the cut falls depends on the API. The tool's name may have arrived already, but then
    // its arguments must not be readable.
    EXPECT_TRUE(heard.callName.isEmpty() || heard.callArguments.isEmpty());
    // A streamed answer must have brought something before the drop; one sent as a single JSON
    // body may be lost whole.
    if (GetParam().stream) {
        EXPECT_FALSE(cut.body.isEmpty());
    }
}

// Pieces of 64 bytes take no account of where lines or events end, so the answer must come
// together again from fragments cut at odd places.
TEST_P(ScriptedModelServerApi, SlowSplitAnswerArrivesWhole)
{
    server.addRule(rule({}, QStringLiteral("slowly, in pieces"), ModelFault::slow(64, 5ms)));
    QElapsedTimer timer;
    timer.start();
    const Fetched fetched = post(QStringLiteral("hi"), false);
    const Heard heard = hear(fetched);
    EXPECT_EQ(heard.text, QStringLiteral("slowly, in pieces"));
    EXPECT_TRUE(heard.complete);
    // A pause of 5 ms goes before each piece, so a body of 1000 bytes has at least 1000 / 64 = 15
    // full pieces and takes 75 ms or more. This is a lower bound only; a slow machine cannot make
    // it fail.
    EXPECT_GE(timer.elapsed(), 5 * (fetched.body.size() / 64));
}

// The last argument names each run after its row, so a failure reads as
// TextTurnAndDefaultAnswer/ChatJson and not as a number.
INSTANTIATE_TEST_SUITE_P(Apis, ScriptedModelServerApi, ::testing::ValuesIn(apiCases),
                         [](const ::testing::TestParamInfo<ApiCase>& info) { return std::string(info.param.name); });

// OpenCode and pi name their shell tool "bash"; a request offering both spellings gets the
// first in its own order.
TEST(ScriptedModelServer, ChatCallsLowerCaseBashFirstInTheRequestsOrder)
{
    ScriptedModelServer server;
    server.start();
    ModelRule call = rule(QStringLiteral("list files"), QStringLiteral("Listing now"));
    call.shellCommand = QStringLiteral("ls -la");
    server.addRule(call);
    // Takes the usual chat request and swaps its tool list for the given names, in the given
    // order.
    const auto offering = [](const QStringList& names) {
        QJsonObject request = chatRequest(QStringLiteral("list files here"), true, false);
        QJsonArray tools;
        for (const QString& name : names) {
            // Three more string properties surround "command", so the server must choose the
            // property by name. The check below wants "command" alone in the arguments, with none
            // of the extras filled in.
            QJsonObject schema = schemaWith(QStringLiteral("command"), QStringLiteral("string"));
            QJsonObject properties = schema.value(QStringLiteral("properties")).toObject();
            for (const char* extra : {"description", "workdir", "timeout"})
                properties.insert(QString::fromLatin1(extra), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}});
            // The properties were taken out as a copy, so they have to be put back for the
            // additions to count.
            schema.insert(QStringLiteral("properties"), properties);
            tools.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("function")},
                                     {QStringLiteral("function"), QJsonObject{{QStringLiteral("name"), name},
                                                                              {QStringLiteral("parameters"), schema}}}});
        }
        request.insert(QStringLiteral("tools"), tools);
        return QJsonDocument(request).toJson();
    };

    // The two lists with both spellings differ only in order: a server with a fixed preference for
    // either spelling would fail one of them.
    for (const QStringList& names : {QStringList{QStringLiteral("bash")},
                                     QStringList{QStringLiteral("bash"), QStringLiteral("Bash")},
                                     QStringList{QStringLiteral("Bash"), QStringLiteral("bash")}}) {
        const Heard heard = hearChat(send(server, "POST", QStringLiteral("/v1/chat/completions"), offering(names)).body, true);
        EXPECT_EQ(heard.callName, names.first()) << names.join(u',').toStdString();
        EXPECT_EQ(heard.callArguments, commandString);
    }
}

TEST(ScriptedModelServer, SideRoutesAnswerWithoutRules)
{
    ScriptedModelServer server;
    server.start();
    // This rule matches any text and answers 500, so a side route that consulted the rules would
    // show it at once.
    server.addRule(rule({}, {}, ModelFault::httpStatus(500, {})));
    const QByteArray body = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";

    const Fetched count = send(server, "POST", QStringLiteral("/v1/messages/count_tokens?beta=true"), body);
    EXPECT_EQ(count.status, 200);
    // The exact count is the server's own affair; clients need a number above zero.
    EXPECT_GT(jsonOf(count.body).value(QStringLiteral("input_tokens")).toInt(), 0);

    const Fetched geminiCount = send(server, "POST", QStringLiteral("/v1beta/models/gemini-2.5-flash:countTokens"),
                                     R"({"contents":[{"role":"user","parts":[{"text":"hi"}]}]})");
    EXPECT_EQ(geminiCount.status, 200);
    EXPECT_GT(jsonOf(geminiCount.body).value(QStringLiteral("totalTokens")).toInt(), 0);

    const Fetched models = send(server, "GET", QStringLiteral("/v1/models"), {});
    EXPECT_EQ(models.status, 200);
    EXPECT_FALSE(jsonOf(models.body).value(QStringLiteral("data")).toArray().isEmpty());
}

// Requests the server cannot serve must still be answered and recorded, so that a wrong call by a
// program under test shows up and does not hang.
TEST(ScriptedModelServer, BadBodiesAndUnknownRoutesAreAnsweredAndRecorded)
{
    ScriptedModelServer server;
    server.start();

    const Fetched notJson = send(server, "POST", QStringLiteral("/v1/messages"), "{not json");
    EXPECT_EQ(notJson.status, 400);
    EXPECT_TRUE(jsonOf(notJson.body).contains(QStringLiteral("error")));

    // The error must name the method and path, which tells whoever reads a failing test which
    // route was asked for.
    const Fetched unknown = send(server, "POST", QStringLiteral("/v1/embeddings?x=1"), "{}");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_TRUE(jsonOf(unknown.body)
                    .value(QStringLiteral("error"))
                    .toObject()
                    .value(QStringLiteral("message"))
                    .toString()
                    .contains(QStringLiteral("POST /v1/embeddings")));

    // The path is a known one but only for POST, so the method is part of what makes a route.
    const Fetched wrongMethod = send(server, "GET", QStringLiteral("/v1/responses"), {});
    EXPECT_EQ(wrongMethod.status, 404);

    const QList<RecordedRequest> recorded = server.requests();
    ASSERT_EQ(recorded.size(), 3);
    EXPECT_EQ(recorded[0].body, "{not json");
    // Found by its bare path, although it was sent with "?x=1".
    EXPECT_EQ(server.requests("/v1/embeddings").size(), 1);
}

TEST(ScriptedModelServer, TakesBodiesUpToEightMebibytes)
{
    ScriptedModelServer server;
    server.start();
    const QString big(5 * 1024 * 1024, QLatin1Char('x'));
    const QJsonObject request{{QStringLiteral("model"), QStringLiteral("m")},
                              {QStringLiteral("messages"),
                               QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                      {QStringLiteral("content"), big}}}}};
    // The text alone is 5 MiB and the JSON around it adds a little, which is still under the
    // limit.
    EXPECT_EQ(send(server, "POST", QStringLiteral("/v1/messages"), QJsonDocument(request).toJson()).status, 200);

    // Refused from the declared length, before the body is read.
    const RawExchange tooBig = exchangeRaw(
        server.port(), "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 9437184\r\n\r\n");
    // The declared 9437184 bytes are 9 MiB. None of them is sent, so a server that waited for the
    // body would not get to answer here.
    EXPECT_EQ(tooBig.status, 413);
}

// Destroys the server while it is still writing, to show that this neither blocks nor leaves the
// client waiting for the rest.
TEST(ScriptedModelServer, GoesAwayInTheMiddleOfASlowAnswer)
{
    // The manager and the reply live outside the inner block because they must outlast the server.
    QNetworkAccessManager manager;
    QNetworkReply* reply = nullptr;
    {
        ScriptedModelServer server;
        server.start();
        // Four bytes every 200 ms is 20 bytes a second, so the answer is far from done when the
        // block ends.
        server.addRule(rule({}, QStringLiteral("a long, slow answer"), ModelFault::slow(4, 200ms)));
        QNetworkRequest request(server.url(QStringLiteral("/v1/messages")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = manager.post(request, R"({"model":"m","stream":true,"messages":[{"role":"user","content":"hi"}]})");
        // The server may go only once it has the request; sooner, the test would merely see a
        // failed connection.
        ASSERT_TRUE(waitUntil([&server] { return !server.requests().isEmpty(); }));
    }
    EXPECT_TRUE(waitUntil([reply] { return reply->isFinished(); }));
    // Whatever arrived before the end must lack the closing event.
    EXPECT_FALSE(hearAnthropic(reply->readAll(), true).complete);
    delete reply;
}
