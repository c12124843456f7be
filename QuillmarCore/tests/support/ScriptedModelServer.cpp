/*
 * Imitates four model APIs on a loopback port, answering from rules a test adds. Each request is
 * recorded, routed by path, read into a RequestView and matched to the first fitting rule; the
 * resulting Turn is written in that API's own format, and deliver() sends it plainly or with the
 * rule's fault. The HTTP server lives on a thread of its own, so a test may block while a client
 * talks to it; rules, records, default text and the answer counter are shared under one mutex.
 * start() has to run before port() and url() are of use. RefusingPort stands apart and holds a
 * port on which connections are refused.
 */
#include "ScriptedModelServer.h"

#include "QuillmarCore/Http/HttpServer.h"
#include "models/Coding/Coding.h"
#include "models/Foundation/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmar::testing {

using http::HttpHeader;
using http::HttpReply;
using http::HttpRequest;
using http::HttpResponder;
using http::HttpStream;

// Replaces the scripted answer with this status and body. The rule carrying it still counts as
// used, so a rule limited to one use fails once and lets the retry reach a later rule.
ModelFault ModelFault::httpStatus(int status, QJsonObject body, std::optional<int> retryAfterSeconds)
{
    ModelFault fault;
    fault.kind = Kind::status;
    fault.status = status;
    fault.body = std::move(body);
    fault.retryAfterSeconds = retryAfterSeconds;
    return fault;
}

// Takes no position: deliver() works out the place of the cut from the finished answer.
ModelFault ModelFault::cut()
{
    ModelFault fault;
    fault.kind = Kind::cutStream;
    return fault;
}

ModelFault ModelFault::slow(qsizetype pieceBytes, std::chrono::milliseconds pause)
{
    ModelFault fault;
    fault.kind = Kind::slowChunks;
    // At least 1, because deliver() advances through the answer by this amount and 0 would never
    // reach the end.
    fault.pieceBytes = std::max<qsizetype>(1, pieceBytes);
    fault.pause = pause;
    return fault;
}

namespace {

// 8,388,608 bytes, set as the server's body limit in start().
constexpr qint64 bodyLimit = 8 * 1024 * 1024;

// What a request asks, read from its body in the terms of its wire API.
struct RequestView {
    QString model;
    QString lastUserText;
    // Separates a fresh question from the follow-up that brings a tool's output, which is what
    // lets two rules with the same user text answer in turn.
    bool toolResultAfterUserText = false;
    // The name as the client offered it, empty when none of its tools is a known shell tool; the
    // scripted call has to use this name back.
    QString shellToolName;
    QJsonObject shellToolSchema;
};

// The scripted answer to one request: text, then maybe one call of the shell tool.
struct Turn {
    QString text;
    // Empty means the turn makes no call.
    QString callName;
    QJsonObject callArguments;
    // The bare answer number; each builder puts its API's prefixes in front, so the ids within one
    // answer share it.
    QString callId;
    // Taken into account by anthropicAnswer alone; the other builders derive their counts from
    // sizes.
    std::optional<ModelUsage> usage;
    [[nodiscard]] bool calls() const { return !callName.isEmpty(); }
};

// An answer ready to send: whole, or a stream of events.
struct Answer {
    int status = 200;
    QList<HttpHeader> headers;
    // A streamed answer has one event in each chunk, which deliver() relies on to place a cut; an
    // answer that isn't streamed has a single chunk with the whole body.
    QList<QByteArray> chunks;
    bool streamed = false;
};

// Names under which clients offer a shell. They are matched exactly, case included, so a client
// with another name gets no shell call until its name is added here.
const QStringList shellToolNames = {QStringLiteral("Bash"),         QStringLiteral("bash"),
                                    QStringLiteral("run_shell_command"), QStringLiteral("exec_command"),
                                    QStringLiteral("shell")};

// Accepts both forms of message content. A string is returned as it is; in a list, the parts with
// a "text" key are joined by newlines, so text "a", an image and text "b" give "a\nb". Anything
// else gives an empty string.
QString textOfContent(const QJsonValue& content)
{
    if (content.isString())
        return content.toString();
    QStringList parts;
    for (const auto& part : content.toArray()) {
        const QJsonObject object = part.toObject();
        if (object.contains(QStringLiteral("text")))
            parts.push_back(object.value(QStringLiteral("text")).toString());
    }
    return parts.join(QLatin1Char('\n'));
}

// Whether a part of `content` has this "type", or this key when `asKey`.
bool holdsPart(const QJsonValue& content, const QString& name, bool asKey = false)
{
    // Content that is a plain string yields an empty array here, and so holds no part.
    for (const auto& part : content.toArray()) {
        const QJsonObject object = part.toObject();
        if (asKey ? object.contains(name) : object.value(QStringLiteral("type")).toString() == name)
            return true;
    }
    return false;
}

// Clients may append a query, so "/v1/messages?beta=true" has to route as "/v1/messages".
QByteArray pathOf(const QByteArray& target)
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

void takeShellTool(RequestView& view, const QString& name, const QJsonObject& schema)
{
    // The first known shell tool wins, and its name and schema are stored together so the
    // arguments always fit the tool that is called.
    if (view.shellToolName.isEmpty() && shellToolNames.contains(name)) {
        view.shellToolName = name;
        view.shellToolSchema = schema;
    }
}

// Walks the conversation from its end: messages carrying tool results raise the flag, and
// the first user message without any gives the user text.
template<typename Message>
void readConversation(RequestView& view, const QJsonArray& messages, Message&& classify)
{
    // For user "hi", an assistant call and a tool result, the result raises the flag, the
    // assistant message is passed over and "hi" becomes the text. If a user message "next"
    // follows, the walk stops there at once with the flag down. Without a plain user message the
    // text stays empty.
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        const auto [isUser, hasToolResult, text] = classify(messages[i].toObject());
        // Tested before isUser, because Anthropic and Gemini tool results arrive in messages with
        // the user role and would otherwise be taken for a new question.
        if (hasToolResult) {
            view.toolResultAfterUserText = true;
            continue;
        }
        if (isUser) {
            view.lastUserText = text;
            return;
        }
    }
}

// readConversation unpacks these fields by position, so their order matters.
struct Classified {
    bool isUser = false;
    bool hasToolResult = false;
    QString text;
};

RequestView readAnthropic(const QJsonObject& body)
{
    RequestView view;
    view.model = body.value(QStringLiteral("model")).toString();
    // A message with a tool_result part counts as a result even if it also has text, and that text
    // isn't used for matching rules.
    readConversation(view, body.value(QStringLiteral("messages")).toArray(), [](const QJsonObject& message) {
        const QJsonValue content = message.value(QStringLiteral("content"));
        return Classified{message.value(QStringLiteral("role")).toString() == QStringLiteral("user"),
                          holdsPart(content, QStringLiteral("tool_result")), textOfContent(content)};
    });
    for (const auto& tool : body.value(QStringLiteral("tools")).toArray()) {
        const QJsonObject object = tool.toObject();
        takeShellTool(view, object.value(QStringLiteral("name")).toString(),
                      object.value(QStringLiteral("input_schema")).toObject());
    }
    return view;
}

RequestView readResponses(const QJsonObject& body)
{
    RequestView view;
    view.model = body.value(QStringLiteral("model")).toString();
    const QJsonValue input = body.value(QStringLiteral("input"));
    // The input may be one string, which is then the user text with no tool result possible, or a
    // list of items.
    if (input.isString()) {
        view.lastUserText = input.toString();
    } else {
        // Results are items of their own here, told by their type and not by a role. The model's
        // earlier calls match neither test and are passed over.
        static const QStringList resultTypes = {QStringLiteral("function_call_output"),
                                                QStringLiteral("custom_tool_call_output"),
                                                QStringLiteral("local_shell_call_output")};
        readConversation(view, input.toArray(), [](const QJsonObject& item) {
            return Classified{item.value(QStringLiteral("role")).toString() == QStringLiteral("user"),
                              resultTypes.contains(item.value(QStringLiteral("type")).toString()),
                              textOfContent(item.value(QStringLiteral("content")))};
        });
    }
    for (const auto& tool : body.value(QStringLiteral("tools")).toArray()) {
        const QJsonObject object = tool.toObject();
        // Tools of other types are ignored, even if one carries a known shell name.
        if (object.value(QStringLiteral("type")).toString() == QStringLiteral("function"))
            takeShellTool(view, object.value(QStringLiteral("name")).toString(),
                          object.value(QStringLiteral("parameters")).toObject());
    }
    return view;
}

// Tool results are whole messages with the role "tool" in this API, so the role alone classifies a
// message.
RequestView readChat(const QJsonObject& body)
{
    RequestView view;
    view.model = body.value(QStringLiteral("model")).toString();
    readConversation(view, body.value(QStringLiteral("messages")).toArray(), [](const QJsonObject& message) {
        const QString role = message.value(QStringLiteral("role")).toString();
        return Classified{role == QStringLiteral("user"), role == QStringLiteral("tool"),
                          textOfContent(message.value(QStringLiteral("content")))};
    });
    for (const auto& tool : body.value(QStringLiteral("tools")).toArray()) {
        const QJsonObject function = tool.toObject().value(QStringLiteral("function")).toObject();
        takeShellTool(view, function.value(QStringLiteral("name")).toString(),
                      function.value(QStringLiteral("parameters")).toObject());
    }
    return view;
}

// The model comes from the request path, since this API names it there and not in the body.
RequestView readGemini(const QJsonObject& body, const QString& model)
{
    RequestView view;
    view.model = model;
    readConversation(view, body.value(QStringLiteral("contents")).toArray(), [](const QJsonObject& content) {
        const QJsonValue parts = content.value(QStringLiteral("parts"));
        // Gemini parts have no "type"; the key present tells what a part is, hence the search by
        // key.
        return Classified{content.value(QStringLiteral("role")).toString() == QStringLiteral("user"),
                          holdsPart(parts, QStringLiteral("functionResponse"), true), textOfContent(parts)};
    });
    for (const auto& tool : body.value(QStringLiteral("tools")).toArray()) {
        for (const auto& declaration : tool.toObject().value(QStringLiteral("functionDeclarations")).toArray()) {
            const QJsonObject object = declaration.toObject();
            // A declaration may give its schema under either key. The JSON Schema form is
            // preferred, and the other is read when that one is missing or empty.
            QJsonObject schema = object.value(QStringLiteral("parametersJsonSchema")).toObject();
            if (schema.isEmpty())
                schema = object.value(QStringLiteral("parameters")).toObject();
            takeShellTool(view, object.value(QStringLiteral("name")).toString(), schema);
        }
    }
    return view;
}

// The shell tool's arguments for `command`, in the form its schema asks for.
QJsonObject shellArguments(const QJsonObject& schema, const QString& command)
{
    const QJsonObject properties = schema.value(QStringLiteral("properties")).toObject();
    // Falls back to "command" when the schema has no "cmd", which includes an empty schema.
    const QString key = properties.contains(QStringLiteral("cmd")) ? QStringLiteral("cmd") : QStringLiteral("command");
    const QString type = properties.value(key).toObject().value(QStringLiteral("type")).toString();
    // For "ls", an array property gives ["bash", "-lc", "ls"] and any other type the plain string
    // "ls". Case is ignored because Gemini schemas may write the type as "ARRAY".
    if (type.compare(QStringLiteral("array"), Qt::CaseInsensitive) == 0)
        return {{key, QJsonArray{QStringLiteral("bash"), QStringLiteral("-lc"), command}}};
    return {{key, command}};
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One server-sent event; the blank line at its end is what makes a client dispatch it. The JSON is
// compact, so it has no line breaks that would split the data field.
QByteArray event(const QByteArray& name, const QJsonObject& data)
{
    return "event: " + name + "\ndata: " + compact(data) + "\n\n";
}

// The form without an event name, used by the chat and Gemini streams.
QByteArray dataOnly(const QJsonObject& data)
{
    return "data: " + compact(data) + "\n\n";
}

// The text in two deltas, so clients show they join them.
QStringList textPieces(const QString& text)
{
    // "Hello" becomes "He" and "llo". A single character can't be split and stays whole, and empty
    // text gives no delta at all.
    if (text.size() < 2)
        return text.isEmpty() ? QStringList{} : QStringList{text};
    return {text.left(text.size() / 2), text.mid(text.size() / 2)};
}

// Returns two entries whatever the length, and chatAnswer relies on that by indexing both; joined,
// they give the input back.
QList<QByteArray> halves(const QByteArray& bytes)
{
    return {bytes.left(bytes.size() / 2), bytes.mid(bytes.size() / 2)};
}

// A rough count at four bytes a token, never 0: 400 bytes give 101 and none give 1. It is stable
// for a given input, so tests can compute the same figure.
int tokensOf(qsizetype bytes)
{
    return static_cast<int>(bytes / 4 + 1);
}

const QList<HttpHeader> sseHeaders = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
const QList<HttpHeader> jsonHeaders = {{"Content-Type", "application/json"}};

// Builds the Messages API answer in both forms. Scripted usage replaces the caller's input count
// and the estimated output count. Without it the arguments are counted even when there is no call:
// "OK" plus "{}" is 4, which gives 2 tokens.
Answer anthropicAnswer(const RequestView& view, const Turn& turn, bool stream, int inputTokens)
{
    const QString stopReason = turn.calls() ? QStringLiteral("tool_use") : QStringLiteral("end_turn");
    const int outputTokens =
        turn.usage ? turn.usage->outputTokens : tokensOf(turn.text.size() + compact(turn.callArguments).size());
    if (turn.usage)
        inputTokens = turn.usage->inputTokens;
    // The counts of the reply's usage block, its cache counts only when scripted.
    const auto usage = [&](int output) {
        QJsonObject block{{QStringLiteral("input_tokens"), inputTokens}, {QStringLiteral("output_tokens"), output}};
        if (turn.usage) {
            block.insert(QStringLiteral("cache_read_input_tokens"), turn.usage->cacheReadTokens);
            block.insert(QStringLiteral("cache_creation_input_tokens"), turn.usage->cacheCreationTokens);
        }
        return block;
    };
    // Answer 7 has the id "msg_7" and its tool call "toolu_7", so ids don't repeat between answers
    // of one server.
    const QString id = QStringLiteral("msg_") + turn.callId;
    if (!stream) {
        QJsonArray content;
        // Empty text adds no block, so a turn with a call alone has tool_use as its first content.
        if (!turn.text.isEmpty())
            content.push_back(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), turn.text}});
        if (turn.calls())
            content.push_back(QJsonObject{{QStringLiteral("type"), QStringLiteral("tool_use")},
                                          {QStringLiteral("id"), QString(QStringLiteral("toolu_") + turn.callId)},
                                          {QStringLiteral("name"), turn.callName},
                                          {QStringLiteral("input"), turn.callArguments}});
        const QJsonObject message{{QStringLiteral("id"), id},
                                  {QStringLiteral("type"), QStringLiteral("message")},
                                  {QStringLiteral("role"), QStringLiteral("assistant")},
                                  {QStringLiteral("model"), view.model},
                                  {QStringLiteral("content"), content},
                                  {QStringLiteral("stop_reason"), stopReason},
                                  {QStringLiteral("stop_sequence"), QJsonValue::Null},
                                  {QStringLiteral("usage"), usage(outputTokens)}};
        return Answer{200, jsonHeaders, {compact(message)}, false};
    }

    QList<QByteArray> events;
    // Opens the stream with a message that has no content and no stop reason yet. Its output count
    // is 1 unless usage is scripted; the final count follows in message_delta.
    events.push_back(event(
        "message_start",
        {{QStringLiteral("type"), QStringLiteral("message_start")},
         {QStringLiteral("message"),
          QJsonObject{{QStringLiteral("id"), id},
                      {QStringLiteral("type"), QStringLiteral("message")},
                      {QStringLiteral("role"), QStringLiteral("assistant")},
                      {QStringLiteral("model"), view.model},
                      {QStringLiteral("content"), QJsonArray{}},
                      {QStringLiteral("stop_reason"), QJsonValue::Null},
                      {QStringLiteral("stop_sequence"), QJsonValue::Null},
                      {QStringLiteral("usage"), usage(turn.usage ? outputTokens : 1)}}}}));
    // Numbers the content blocks: text is 0 and a call after it 1, but a call without text is
    // itself 0.
    int index = 0;
    // Emits start, deltas and stop under one index and then moves to the next. Blocks may not
    // overlap, so each is finished before another begins.
    auto block = [&](const QJsonObject& start, const QList<QJsonObject>& deltas) {
        events.push_back(event("content_block_start", {{QStringLiteral("type"), QStringLiteral("content_block_start")},
                                                       {QStringLiteral("index"), index},
                                                       {QStringLiteral("content_block"), start}}));
        for (const auto& delta : deltas)
            events.push_back(event("content_block_delta", {{QStringLiteral("type"), QStringLiteral("content_block_delta")},
                                                           {QStringLiteral("index"), index},
                                                           {QStringLiteral("delta"), delta}}));
        events.push_back(event("content_block_stop",
                               {{QStringLiteral("type"), QStringLiteral("content_block_stop")}, {QStringLiteral("index"), index}}));
        ++index;
    };
    if (!turn.text.isEmpty()) {
        QList<QJsonObject> deltas;
        for (const auto& piece : textPieces(turn.text))
            deltas.push_back({{QStringLiteral("type"), QStringLiteral("text_delta")}, {QStringLiteral("text"), piece}});
        // The block starts with empty text because clients append the deltas to what the start
        // event holds.
        block({{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), QString()}}, deltas);
    }
    if (turn.calls()) {
        QList<QJsonObject> deltas;
        // A half such as {"comma is not valid JSON by itself; clients have to collect both before
        // parsing. The start event below therefore carries an empty input object.
        for (const auto& piece : halves(compact(turn.callArguments)))
            deltas.push_back({{QStringLiteral("type"), QStringLiteral("input_json_delta")},
                              {QStringLiteral("partial_json"), QString::fromUtf8(piece)}});
        block({{QStringLiteral("type"), QStringLiteral("tool_use")},
               {QStringLiteral("id"), QString(QStringLiteral("toolu_") + turn.callId)},
               {QStringLiteral("name"), turn.callName},
               {QStringLiteral("input"), QJsonObject{}}},
              deltas);
    }
    // The stop reason is known to the client from this event on, after the last block has been
    // closed and before message_stop.
    events.push_back(event("message_delta",
                           {{QStringLiteral("type"), QStringLiteral("message_delta")},
                            {QStringLiteral("delta"), QJsonObject{{QStringLiteral("stop_reason"), stopReason},
                                                                  {QStringLiteral("stop_sequence"), QJsonValue::Null}}},
                            {QStringLiteral("usage"), turn.usage ? usage(outputTokens)
                                                                 : QJsonObject{{QStringLiteral("output_tokens"), outputTokens}}}}));
    events.push_back(event("message_stop", {{QStringLiteral("type"), QStringLiteral("message_stop")}}));
    return Answer{200, sseHeaders, events, true};
}

// Builds the Responses API answer, which is a stream whatever the request's "stream" says. Each
// item is announced in progress, filled by deltas and then repeated complete, and the finished
// items gather in output for the last event.
Answer responsesAnswer(const RequestView& view, const Turn& turn, int inputTokens)
{
    const QString responseId = QStringLiteral("resp_") + turn.callId;
    const int outputTokens = tokensOf(turn.text.size() + compact(turn.callArguments).size());
    QList<QByteArray> events;
    QJsonArray output;
    int sequence = 0;
    // Every event goes through here, so its type matches its event name and the sequence numbers
    // run from 0 without gaps.
    auto push = [&](const QByteArray& name, QJsonObject data) {
        data.insert(QStringLiteral("type"), QString::fromLatin1(name));
        data.insert(QStringLiteral("sequence_number"), sequence++);
        events.push_back(event(name, data));
    };
    // Reads output at the moment of the call: empty for response.created, holding all finished
    // items for response.completed. Calling it earlier for the final event would lose the items.
    auto response = [&](const QString& status) {
        return QJsonObject{{QStringLiteral("id"), responseId},
                           {QStringLiteral("object"), QStringLiteral("response")},
                           {QStringLiteral("created_at"), 0},
                           {QStringLiteral("status"), status},
                           {QStringLiteral("model"), view.model},
                           {QStringLiteral("output"), output}};
    };
    push("response.created", {{QStringLiteral("response"), response(QStringLiteral("in_progress"))}});
    if (!turn.text.isEmpty()) {
        const QString itemId = QStringLiteral("msg_") + turn.callId;
        // The number of items finished so far is this item's position: 0 here, and 1 for a call
        // that follows text.
        const int outputIndex = static_cast<int>(output.size());
        QJsonObject item{{QStringLiteral("type"), QStringLiteral("message")},
                         {QStringLiteral("id"), itemId},
                         {QStringLiteral("role"), QStringLiteral("assistant")},
                         {QStringLiteral("status"), QStringLiteral("in_progress")},
                         {QStringLiteral("content"), QJsonArray{}}};
        push("response.output_item.added", {{QStringLiteral("output_index"), outputIndex}, {QStringLiteral("item"), item}});
        for (const auto& piece : textPieces(turn.text))
            push("response.output_text.delta", {{QStringLiteral("item_id"), itemId},
                                                {QStringLiteral("output_index"), outputIndex},
                                                {QStringLiteral("content_index"), 0},
                                                {QStringLiteral("delta"), piece}});
        // The same object is completed and sent again, so the done event keeps the id and role the
        // added event gave.
        item.insert(QStringLiteral("status"), QStringLiteral("completed"));
        item.insert(QStringLiteral("content"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("output_text")},
                                                                      {QStringLiteral("text"), turn.text},
                                                                      {QStringLiteral("annotations"), QJsonArray{}}}});
        push("response.output_item.done", {{QStringLiteral("output_index"), outputIndex}, {QStringLiteral("item"), item}});
        // Added after the done event; the next item's index and the final response both depend on
        // it.
        output.push_back(item);
    }
    if (turn.calls()) {
        const QString itemId = QStringLiteral("fc_") + turn.callId;
        const int outputIndex = static_cast<int>(output.size());
        const QByteArray arguments = compact(turn.callArguments);
        // The item has two ids: "fc_" names the item that the deltas refer to, while "call_" is
        // what the client quotes when it returns the tool's result.
        QJsonObject item{{QStringLiteral("type"), QStringLiteral("function_call")},
                         {QStringLiteral("id"), itemId},
                         {QStringLiteral("call_id"), QString(QStringLiteral("call_") + turn.callId)},
                         {QStringLiteral("name"), turn.callName},
                         {QStringLiteral("arguments"), QString()},
                         {QStringLiteral("status"), QStringLiteral("in_progress")}};
        push("response.output_item.added", {{QStringLiteral("output_index"), outputIndex}, {QStringLiteral("item"), item}});
        for (const auto& piece : halves(arguments))
            push("response.function_call_arguments.delta", {{QStringLiteral("item_id"), itemId},
                                                             {QStringLiteral("output_index"), outputIndex},
                                                             {QStringLiteral("delta"), QString::fromUtf8(piece)}});
        // The done item carries the full arguments as JSON text, so clients that ignore the deltas
        // still get them.
        item.insert(QStringLiteral("arguments"), QString::fromUtf8(arguments));
        item.insert(QStringLiteral("status"), QStringLiteral("completed"));
        push("response.output_item.done", {{QStringLiteral("output_index"), outputIndex}, {QStringLiteral("item"), item}});
        output.push_back(item);
    }
    // Usage is put into this last response alone, as the created event has none to report.
    QJsonObject completed = response(QStringLiteral("completed"));
    completed.insert(QStringLiteral("usage"),
                     QJsonObject{{QStringLiteral("input_tokens"), inputTokens},
                                 {QStringLiteral("input_tokens_details"), QJsonObject{{QStringLiteral("cached_tokens"), 0}}},
                                 {QStringLiteral("output_tokens"), outputTokens},
                                 {QStringLiteral("output_tokens_details"), QJsonObject{{QStringLiteral("reasoning_tokens"), 0}}},
                                 {QStringLiteral("total_tokens"), inputTokens + outputTokens}});
    push("response.completed", {{QStringLiteral("response"), completed}});
    return Answer{200, sseHeaders, events, true};
}

// Builds the Chat Completions answer, as one JSON object or as unnamed chunks. Token counts come
// from sizes in both forms, so the two report the same usage for the same turn.
Answer chatAnswer(const RequestView& view, const Turn& turn, bool stream, int inputTokens)
{
    const QString id = QStringLiteral("chatcmpl-") + turn.callId;
    const int outputTokens = tokensOf(turn.text.size() + compact(turn.callArguments).size());
    const QJsonObject usage{{QStringLiteral("prompt_tokens"), inputTokens},
                            {QStringLiteral("completion_tokens"), outputTokens},
                            {QStringLiteral("total_tokens"), inputTokens + outputTokens}};
    const QString finish = turn.calls() ? QStringLiteral("tool_calls") : QStringLiteral("stop");
    // This API passes arguments as a string holding JSON and not as an object, which is why they
    // are serialized here.
    const QString arguments = QString::fromUtf8(compact(turn.callArguments));
    if (!stream) {
        // Content is null and not an empty string when the turn has no text.
        QJsonObject message{{QStringLiteral("role"), QStringLiteral("assistant")},
                            {QStringLiteral("content"), turn.text.isEmpty() ? QJsonValue(QJsonValue::Null) : turn.text}};
        if (turn.calls())
            message.insert(QStringLiteral("tool_calls"),
                           QJsonArray{QJsonObject{{QStringLiteral("id"), QString(QStringLiteral("call_") + turn.callId)},
                                                  {QStringLiteral("type"), QStringLiteral("function")},
                                                  {QStringLiteral("function"),
                                                   QJsonObject{{QStringLiteral("name"), turn.callName},
                                                               {QStringLiteral("arguments"), arguments}}}}});
        const QJsonObject body{{QStringLiteral("id"), id},
                               {QStringLiteral("object"), QStringLiteral("chat.completion")},
                               {QStringLiteral("created"), 0},
                               {QStringLiteral("model"), view.model},
                               {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                                                                  {QStringLiteral("message"), message},
                                                                                  {QStringLiteral("finish_reason"), finish}}}},
                               {QStringLiteral("usage"), usage}};
        return Answer{200, jsonHeaders, {compact(body)}, false};
    }

    QList<QByteArray> events;
    auto chunk = [&](const QJsonObject& delta, const QJsonValue& finishReason, const QJsonValue& chunkUsage) {
        QJsonObject data{{QStringLiteral("id"), id},
                         {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
                         {QStringLiteral("created"), 0},
                         {QStringLiteral("model"), view.model},
                         {QStringLiteral("choices"), QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                                                            {QStringLiteral("delta"), delta},
                                                                            {QStringLiteral("finish_reason"), finishReason}}}}};
        // Chunks before the last leave the usage key out entirely.
        if (!chunkUsage.isNull())
            data.insert(QStringLiteral("usage"), chunkUsage);
        events.push_back(dataOnly(data));
    };
    // The role is sent once, in a first chunk with empty content; the later deltas omit it.
    chunk({{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), QString()}}, QJsonValue::Null,
          QJsonValue::Null);
    for (const auto& piece : textPieces(turn.text))
        chunk({{QStringLiteral("content"), piece}}, QJsonValue::Null, QJsonValue::Null);
    if (turn.calls()) {
        const QList<QByteArray> pieces = halves(arguments.toUtf8());
        // The first piece brings the id, the name and half of the arguments. The second has the
        // index alone to tie it to the call, so clients must join pieces by index.
        chunk({{QStringLiteral("tool_calls"),
                QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                       {QStringLiteral("id"), QString(QStringLiteral("call_") + turn.callId)},
                                       {QStringLiteral("type"), QStringLiteral("function")},
                                       {QStringLiteral("function"),
                                        QJsonObject{{QStringLiteral("name"), turn.callName},
                                                    {QStringLiteral("arguments"), QString::fromUtf8(pieces[0])}}}}}}},
              QJsonValue::Null, QJsonValue::Null);
        chunk({{QStringLiteral("tool_calls"),
                QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                       {QStringLiteral("function"),
                                        QJsonObject{{QStringLiteral("arguments"), QString::fromUtf8(pieces[1])}}}}}}},
              QJsonValue::Null, QJsonValue::Null);
    }
    // The finish reason comes with an empty delta after all content, together with the usage.
    chunk({}, finish, usage);
    // The end mark isn't JSON, so it can't go through dataOnly.
    events.push_back("data: [DONE]\n\n");
    return Answer{200, sseHeaders, events, true};
}

// Builds the Gemini answer from one list of parts for each chunk, and uses that list for both the
// streamed and the whole form.
Answer geminiAnswer(const RequestView& view, const Turn& turn, bool stream, int inputTokens)
{
    const int outputTokens = tokensOf(turn.text.size() + compact(turn.callArguments).size());
    const QJsonObject usage{{QStringLiteral("promptTokenCount"), inputTokens},
                            {QStringLiteral("candidatesTokenCount"), outputTokens},
                            {QStringLiteral("totalTokenCount"), inputTokens + outputTokens}};
    QList<QJsonArray> partsPerChunk;
    for (const auto& piece : textPieces(turn.text))
        partsPerChunk.push_back(QJsonArray{QJsonObject{{QStringLiteral("text"), piece}}});
    // Unlike in the other formats, the call goes out in one chunk with its arguments as an object,
    // so nothing has to be joined.
    if (turn.calls())
        partsPerChunk.push_back(QJsonArray{QJsonObject{
            {QStringLiteral("functionCall"), QJsonObject{{QStringLiteral("id"), QString(QStringLiteral("call_") + turn.callId)},
                                                         {QStringLiteral("name"), turn.callName},
                                                         {QStringLiteral("args"), turn.callArguments}}}}});
    // An empty turn still needs one chunk, because the finish reason and the usage are attached to
    // the last one.
    if (partsPerChunk.isEmpty())
        partsPerChunk.push_back(QJsonArray{QJsonObject{{QStringLiteral("text"), QString()}}});
    // Collapses the chunks into one. The text keeps its two parts, so "Hello" arrives as the parts
    // "He" and "llo" of a single candidate.
    if (!stream) {
        QJsonArray parts;
        for (const auto& chunkParts : partsPerChunk) {
            for (const auto& part : chunkParts)
                parts.push_back(part);
        }
        partsPerChunk = {parts};
    }
    QList<QByteArray> chunks;
    for (qsizetype i = 0; i < partsPerChunk.size(); ++i) {
        QJsonObject candidate{{QStringLiteral("content"),
                               QJsonObject{{QStringLiteral("role"), QStringLiteral("model")},
                                           {QStringLiteral("parts"), partsPerChunk[i]}}},
                              {QStringLiteral("index"), 0}};
        QJsonObject data{{QStringLiteral("modelVersion"), view.model}};
        // True for the last chunk, and so for the single one of a whole answer. The reason is
        // "STOP" even when the turn makes a call.
        if (i + 1 == partsPerChunk.size()) {
            candidate.insert(QStringLiteral("finishReason"), QStringLiteral("STOP"));
            data.insert(QStringLiteral("usageMetadata"), usage);
        }
        data.insert(QStringLiteral("candidates"), QJsonArray{candidate});
        chunks.push_back(stream ? dataOnly(data) : compact(data));
    }
    return stream ? Answer{200, sseHeaders, chunks, true} : Answer{200, jsonHeaders, chunks, false};
}

HttpReply jsonReply(int status, const QJsonObject& body)
{
    return HttpReply{status, jsonHeaders, compact(body)};
}

// One error shape serves all routes, with the status repeated as "code" in the body.
HttpReply errorReply(int status, const QString& type, const QString& message)
{
    return jsonReply(status, {{QStringLiteral("type"), QStringLiteral("error")},
                              {QStringLiteral("error"), QJsonObject{{QStringLiteral("type"), type},
                                                                    {QStringLiteral("message"), message},
                                                                    {QStringLiteral("code"), status}}}});
}

// Writes `pieces` one by one, `pause` before each, then ends the stream.
void writeSlowly(QObject* context, HttpStream stream, QList<QByteArray> pieces, std::chrono::milliseconds pause)
{
    if (pieces.isEmpty() || !stream.isOpen()) {
        stream.end();
        return;
    }
    // Each step is a new timer event and not a nested call, so the stack doesn't grow with the
    // number of pieces. Deleting the context cancels the pending step, which is how the destructor
    // stops replies in progress.
    QTimer::singleShot(pause, context, [context, stream, pieces = std::move(pieces), pause]() mutable {
        stream.write(pieces.takeFirst());
        writeSlowly(context, std::move(stream), std::move(pieces), pause);
    });
}

} // namespace

class ScriptedModelServer::State : public std::enable_shared_from_this<State> {
public:
    // A rule with the number of answers it has given, counted against the rule's own limit.
    struct Entry {
        ModelRule rule;
        int used = 0;
    };

    // Runs `work` on the server's thread and waits for it.
    void onThread(const std::function<void()>& work)
    {
        // Blocks until the work is done, so the work may capture the caller's locals by reference.
        // Calling it from the server's own thread would deadlock.
        QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
    }

    void record(const HttpRequest& request)
    {
        // Runs on the server's thread while a test may be reading the records on its own.
        QMutexLocker lock(&mutex);
        records.push_back(RecordedRequest{request.method, request.target, request.headers, request.body, false});
    }

    // Picks the first rule, in the order added, whose conditions all hold, and hands its fault
    // back through the parameter. The lock covers search and counting together. When no rule fits,
    // the answer is the default text without a fault.
    Turn turnFor(const RequestView& view, std::optional<ModelFault>& fault)
    {
        QMutexLocker lock(&mutex);
        Turn turn;
        // Counts default answers as well, so ids begin at 1 and each answer gets its own.
        turn.callId = QString::number(++answered);
        for (auto& entry : rules) {
            const ModelRule& rule = entry.rule;
            // A rule without a limit never runs out. With a limit of 2 it answers at counts 0 and
            // 1 and is passed over at 2, which lets later rules take their turn.
            if (rule.times && entry.used >= *rule.times)
                continue;
            // An empty condition fits any text; otherwise it is a case-sensitive search within the
            // last user text.
            if (!rule.userTextHolds.isEmpty() && !view.lastUserText.contains(rule.userTextHolds))
                continue;
            if (rule.toolResult == ModelRule::ToolResult::absent && view.toolResultAfterUserText)
                continue;
            if (rule.toolResult == ModelRule::ToolResult::present && !view.toolResultAfterUserText)
                continue;
            ++entry.used;
            fault = rule.fault;
            turn.text = rule.text;
            turn.usage = rule.usage;
            // A shell command needs a shell tool the client offered. Without one the rule falls
            // back to its named tool if it has one, and else answers with text alone.
            if (rule.shellCommand && !view.shellToolName.isEmpty()) {
                turn.callName = view.shellToolName;
                turn.callArguments = shellArguments(view.shellToolSchema, *rule.shellCommand);
            } else if (rule.toolName) {
                turn.callName = *rule.toolName;
                turn.callArguments = rule.toolArguments;
            }
            return turn;
        }
        turn.text = defaultText;
        return turn;
    }

    void handle(const HttpRequest& request, const HttpResponder& responder)
    {
        // Recorded before routing and parsing, so requests refused with 404 or 400 show up in the
        // records too.
        record(request);
        const QByteArray path = pathOf(request.target);
        const bool post = request.method == "POST";
        static const QByteArray geminiPrefix = "/v1beta/models/";

        // A fixed list for clients that ask which models exist; rules don't apply to it.
        if (request.method == "GET" && path == "/v1/models") {
            QJsonArray models;
            for (const auto& id : {QStringLiteral("gpt-5-codex"), QStringLiteral("scripted-model")})
                models.push_back(QJsonObject{{QStringLiteral("id"), id},
                                             {QStringLiteral("object"), QStringLiteral("model")},
                                             {QStringLiteral("created"), 0},
                                             {QStringLiteral("owned_by"), QStringLiteral("scripted")}});
            responder.reply(jsonReply(200, {{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), models}}));
            return;
        }

        enum class Api { anthropic, anthropicCount, responses, chat, gemini, geminiStream, geminiCount, none };
        Api api = Api::none;
        QString geminiModel;
        if (post && path == "/v1/messages")
            api = Api::anthropic;
        else if (post && path == "/v1/messages/count_tokens")
            api = Api::anthropicCount;
        else if (post && path == "/v1/responses")
            api = Api::responses;
        else if (post && path == "/v1/chat/completions")
            api = Api::chat;
        else if (post && path.startsWith(geminiPrefix)) {
            // For "/v1beta/models/gemini-x:generateContent" the rest splits at the colon into the
            // model "gemini-x" and the verb "generateContent". The last colon is used, so a model
            // name may contain one.
            const QByteArray rest = path.mid(geminiPrefix.size());
            const qsizetype colon = rest.lastIndexOf(':');
            const QByteArray verb = colon < 0 ? QByteArray() : rest.mid(colon + 1);
            geminiModel = QString::fromUtf8(rest.left(colon));
            // An empty model, or one with further path segments, leaves the route unknown and ends
            // in the 404 below. A path without a colon has an empty verb and ends there as well.
            if (!geminiModel.isEmpty() && !geminiModel.contains(QLatin1Char('/'))) {
                if (verb == "streamGenerateContent")
                    api = Api::geminiStream;
                else if (verb == "generateContent")
                    api = Api::gemini;
                else if (verb == "countTokens")
                    api = Api::geminiCount;
            }
        }
        if (api == Api::none) {
            const QString route = QString::fromUtf8(request.method + ' ' + path);
            responder.reply(errorReply(404, QStringLiteral("not_found_error"),
                                       QStringLiteral("the scripted model server has no route ") + route));
            return;
        }

        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(request.body, &parseError);
        // Valid JSON that isn't an object, such as a list, is refused too, since the readers below
        // look up keys.
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            responder.reply(errorReply(400, QStringLiteral("invalid_request_error"),
                                       QStringLiteral("the body is not a JSON object")));
            return;
        }
        const QJsonObject body = document.object();
        // Estimated from the entire body, tool schemas included, so the count endpoints and the
        // answers measure in the same way.
        const int inputTokens = tokensOf(request.body.size());
        // Missing or not a boolean means false. Gemini requests ignore it, as their verb decides.
        const bool stream = body.value(QStringLiteral("stream")).toBool();

        // Counting returns before a rule is looked for, so it neither uses one up nor advances the
        // answer ids.
        if (api == Api::anthropicCount) {
            responder.reply(jsonReply(200, {{QStringLiteral("input_tokens"), inputTokens}}));
            return;
        }
        if (api == Api::geminiCount) {
            responder.reply(jsonReply(200, {{QStringLiteral("totalTokens"), inputTokens}}));
            return;
        }

        std::optional<ModelFault> fault;
        Answer answer;
        switch (api) {
        case Api::anthropic: {
            const RequestView view = readAnthropic(body);
            // turnFor also fills in fault here, which deliver() reads after the switch.
            answer = anthropicAnswer(view, turnFor(view, fault), stream, inputTokens);
            break;
        }
        case Api::responses: {
            const RequestView view = readResponses(body);
            answer = responsesAnswer(view, turnFor(view, fault), inputTokens);
            break;
        }
        case Api::chat: {
            const RequestView view = readChat(body);
            answer = chatAnswer(view, turnFor(view, fault), stream, inputTokens);
            break;
        }
        case Api::gemini:
        case Api::geminiStream: {
            const RequestView view = readGemini(body, geminiModel);
            answer = geminiAnswer(view, turnFor(view, fault), api == Api::geminiStream, inputTokens);
            break;
        }
        default:
            break;
        }
        deliver(responder, answer, fault);
    }

    void deliver(const HttpResponder& responder, const Answer& answer, const std::optional<ModelFault>& fault)
    {
        // A status fault discards the answer already built, and the route's API format has no
        // influence on the body sent.
        if (fault && fault->kind == ModelFault::Kind::status) {
            HttpReply reply = jsonReply(fault->status, fault->body);
            if (fault->retryAfterSeconds)
                reply.headers.push_back({"retry-after", QByteArray::number(*fault->retryAfterSeconds)});
            responder.reply(reply);
            return;
        }
        const QByteArray whole = answer.chunks.join();
        QList<HttpHeader> headers = answer.headers;
        // Kept in a separate list for the cut and slow paths, which send a whole answer through a
        // stream. The declared length lets a client notice that a cut body is short. The ordinary
        // reply further down uses the answer's own headers.
        if (!answer.streamed)
            headers.push_back({"Content-Length", QByteArray::number(whole.size())});

        if (fault && fault->kind == ModelFault::Kind::cutStream) {
            // Through the middle of the middle event.
            const qsizetype middle = answer.chunks.size() / 2;
            // With five events of 100 bytes the middle is event 2, so the cut falls at 200 + 50 =
            // 250. A single body of 300 bytes has its middle at 0 and is cut at 150.
            qsizetype cutAt = 0;
            for (qsizetype i = 0; i < middle; ++i)
                cutAt += answer.chunks[i].size();
            cutAt += answer.chunks.value(middle).size() / 2;
            const HttpStream stream = responder.stream(answer.status, headers);
            stream.write(whole.left(cutAt));
            // Aborted and not ended, so the client sees the connection drop and no regular finish.
            stream.abort();
            return;
        }
        if (fault && fault->kind == ModelFault::Kind::slowChunks) {
            // Pieces ignore event borders: 10 bytes in pieces of 4 go out as 4, 4 and 2. A client
            // must therefore cope with events split anywhere.
            QList<QByteArray> pieces;
            for (qsizetype at = 0; at < whole.size(); at += fault->pieceBytes)
                pieces.push_back(whole.mid(at, fault->pieceBytes));
            writeSlowly(writes, responder.stream(answer.status, headers), pieces, fault->pause);
            return;
        }
        if (!answer.streamed) {
            responder.reply(HttpReply{answer.status, answer.headers, whole});
            return;
        }
        // One write for each event, without pauses, and then a regular end.
        const HttpStream stream = responder.stream(answer.status, headers);
        for (const auto& chunk : answer.chunks)
            stream.write(chunk);
        stream.end();
    }

    QThread thread;
    // Receives the calls made on the server's thread.
    QObject* context = nullptr;
    // Owns the timers of slow replies.
    QObject* writes = nullptr;
    // Created, used and destroyed on the server's thread.
    std::unique_ptr<http::HttpServer> server;
    // Written on the server's thread while start() waits for it, and read afterwards without the
    // mutex.
    quint16 boundPort = 0;

    // Guards the four members below, which the test's thread and the server's thread both use.
    mutable QMutex mutex;
    QList<Entry> rules;
    QString defaultText = QStringLiteral("OK");
    QList<RecordedRequest> records;
    int answered = 0;
};

ScriptedModelServer::ScriptedModelServer() : m_state(std::make_shared<State>())
{
    m_state->thread.setObjectName(QStringLiteral("scripted-model-server"));
    // Made without a parent, because Qt can't move an object that has one to another thread.
    m_state->context = new QObject;
    m_state->context->moveToThread(&m_state->thread);
    m_state->writes = new QObject;
    m_state->writes->moveToThread(&m_state->thread);
    // Started once both objects belong to the thread. Its event loop has to run before onThread()
    // can work, in the destructor as much as in start().
    m_state->thread.start();
}

ScriptedModelServer::~ScriptedModelServer()
{
    State* state = m_state.get();
    // Pending slow writes go with their context, then the server closes what is left; the
    // calls' context goes when the thread ends.
    state->onThread([state] {
        // Deleted first, so no timer of a slow reply can fire while the server goes away.
        delete state->writes;
        state->writes = nullptr;
        // Has to happen here, as the server's sockets belong to this thread.
        state->server.reset();
        // The context is carrying out this very call, so it can't be deleted directly.
        state->context->deleteLater();
    });
    state->thread.quit();
    // The state holds the thread object, and a QThread must have finished before it is destroyed.
    state->thread.wait();
}

quint16 ScriptedModelServer::start()
{
    State* state = m_state.get();
    // The state owns the server, which keeps the handler; a strong pointer in it would keep the
    // state alive for good.
    std::weak_ptr<State> weak = m_state;
    state->onThread([state, weak] {
        http::HttpServerSettings settings;
        settings.limits.bodyBytes = bodyLimit;
        state->server = std::make_unique<http::HttpServer>(settings, SystemClock::shared());
        state->server->handleAll([weak](const HttpRequest& request, const HttpResponder& responder) {
            if (auto alive = weak.lock())
                alive->handle(request, responder);
        });
        // Port 0 lets the system pick a free port, so several servers can run side by side.
        state->boundPort = state->server->listen(0);
    });
    return state->boundPort;
}

quint16 ScriptedModelServer::port() const
{
    return m_state->boundPort;
}

QUrl ScriptedModelServer::url(const QString& path) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_state->boundPort).arg(path));
}

// May be called while the server is answering. Rules are tried in the order added, so a specific
// one must be added before a general one that would also fit.
void ScriptedModelServer::addRule(ModelRule rule)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->rules.push_back(State::Entry{std::move(rule), 0});
}

void ScriptedModelServer::addShellCallTurn(const QString& asked, const QString& command, const QString& callText,
                                           const QString& finalText)
{
    // The first rule that fits answers, so the answer after the result comes first.
    ModelRule after;
    after.userTextHolds = asked;
    after.toolResult = ModelRule::ToolResult::present;
    after.text = finalText;
    // Either order would work for these two, as one needs a tool result and the other its absence;
    // what matters is that earlier rules for the same text still win over both.
    addRule(after);
    ModelRule call;
    call.userTextHolds = asked;
    call.toolResult = ModelRule::ToolResult::absent;
    call.text = callText;
    call.shellCommand = command;
    addRule(call);
}

void ScriptedModelServer::setDefaultText(const QString& text)
{
    QMutexLocker lock(&m_state->mutex);
    m_state->defaultText = text;
}

QList<RecordedRequest> ScriptedModelServer::requests() const
{
    QMutexLocker lock(&m_state->mutex);
    // Returns a copy taken under the lock, so the caller can go through it while more requests
    // arrive.
    return m_state->records;
}

QList<RecordedRequest> ScriptedModelServer::requests(const QByteArray& path) const
{
    QList<RecordedRequest> matching;
    for (const auto& request : requests()) {
        // The given path is compared with the target stripped of its query, so it must not have a
        // query itself.
        if (pathOf(request.target) == path)
            matching.push_back(request);
    }
    return matching;
}

QList<RecordedRequest> ScriptedModelServer::messagesHolding(QByteArrayView text, qsizetype from) const
{
    QList<RecordedRequest> matching;
    // The offset counts all recorded requests and not the matches. A test can note
    // requests().size() before a step and pass it here to see what came after.
    for (const auto& request : requests().mid(from)) {
        if (pathOf(request.target) == "/v1/messages" && request.body.contains(text))
            matching.push_back(request);
    }
    return matching;
}

QList<QByteArray> ScriptedModelServer::headerValues(QByteArrayView name, qsizetype from) const
{
    QList<QByteArray> values;
    for (const auto& request : requests().mid(from)) {
        // Requests without the header are left out, so positions in the result needn't match
        // positions in requests().
        if (auto value = request.header(name))
            values.push_back(std::move(*value));
    }
    return values;
}

// Binds the loopback port and never listens on it. The port stays taken, so no other program can
// begin serving there, while the system refuses each attempt to connect.
RefusingPort::RefusingPort(quint16 port)
{
    // SOCK_CLOEXEC keeps programs started by the test from inheriting the socket and holding the
    // port after this object is gone.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // The port is already in use or can't be bound; m_fd stays as it was and nothing is held.
        return;
    }
    m_fd = fd;
}

RefusingPort::~RefusingPort()
{
    // A negative descriptor means no port was taken, so there is nothing to release.
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace quillmar::testing
