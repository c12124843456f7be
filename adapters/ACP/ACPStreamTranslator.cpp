/*
 * Sorts each line by its method and by whether it carries an id: a permission request becomes an
 * approval, a session update becomes events or chat text, and other methods are reported as
 * unknown or dropped. Two things outlive a line, both in the caller's `SessionState`: message text
 * collected from chunks, and tool titles that later updates and permission requests fall back on.
 * Lines must therefore come in the order the agent wrote them. `translate` turns the collected
 * text into a chat message only when a tool call begins, so text after the last tool call stays
 * pending until the caller runs `flushPendingText`. The encoders at the end build the answers,
 * using the id kept with each approval.
 */
#include "adapters/ACP/ACPStreamTranslator.h"

#include "adapters/ACP/JsonRpc.h"
#include "adapters/Framework/CompactPreview.h"
#include "adapters/Framework/JsonLine.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"
#include "models/Workers/ModelCallTrouble.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace quillmar::acp {

namespace {

using adapters::stringMember;

constexpr qsizetype kTitleCharacters = 80;
// Counts entries looked at, not names found.
constexpr qsizetype kLocationNames = 5;

using jsonrpc::kId;
using jsonrpc::kMethod;
using jsonrpc::kParams;
const QString kTitle = QStringLiteral("title");
const QString kKind = QStringLiteral("kind");
const QString kToolCallId = QStringLiteral("toolCallId");
const QString kRawInput = QStringLiteral("rawInput");
const QString kType = QStringLiteral("type");
const QString kText = QStringLiteral("text");
const QString kContent = QStringLiteral("content");

// A missing member or one of another type gives an empty object, so lookups in it find nothing and
// no caller needs a separate check.
QJsonObject objectMember(const QJsonObject& object, const QString& key)
{
    return object.value(key).toObject();
}

// An empty array passes; a single element that is not an object rejects the whole array.
bool isArrayOfObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    for (const QJsonValue& item : array) {
        if (!item.isObject())
            return false;
    }
    return true;
}

// Keeps a method without a rule of its own visible to the caller by carrying its name in the
// event.
ACPStreamTranslator::Output unknownEvent(const QString& method)
{
    return ACPStreamTranslator::Output::event(WorkerEventKind::unknown(method));
}

} // namespace

QJsonValue ACPStreamTranslator::RPCID::toJson() const
{
    if (const auto* text = std::get_if<QString>(&value))
        return *text;
    // The variant's only other alternative is the integer. It goes out as an integer, not as a
    // double, so a large id such as 9007199254740993 is not rounded.
    return std::get<qint64>(value);
}

std::optional<ACPStreamTranslator::PermissionOption::Kind>
ACPStreamTranslator::PermissionOption::kindFromRawValue(QStringView raw)
{
    // The match is exact and case-sensitive. An option whose kind gives nothing here is left out
    // by `parsePermissionOption`.
    if (raw == u"allow_once")
        return Kind::allowOnce;
    if (raw == u"allow_always")
        return Kind::allowAlways;
    if (raw == u"reject_once")
        return Kind::rejectOnce;
    if (raw == u"reject_always")
        return Kind::rejectAlways;
    return std::nullopt;
}

QString ACPStreamTranslator::PermissionOption::rawValue(Kind kind)
{
    switch (kind) {
    case Kind::allowOnce:
        return QStringLiteral("allow_once");
    case Kind::allowAlways:
        return QStringLiteral("allow_always");
    case Kind::rejectOnce:
        return QStringLiteral("reject_once");
    case Kind::rejectAlways:
        return QStringLiteral("reject_always");
    }
    // The switch has no default, so a compiler can warn when a new kind is not handled; only a
    // value outside the enum gets here.
    return {};
}

QList<ACPStreamTranslator::Output> ACPStreamTranslator::translate(QByteArrayView line, const Context& context,
                                                                  SessionState& state, const Date& now)
{
    const std::optional<QJsonObject> parsed = adapters::jsonObjectOfLine(line);
    if (!parsed)
        return {};
    const QJsonObject& message = *parsed;
    const auto method = stringMember(message, kMethod);
    // A JSON-RPC response has no method, so the agent's answers to the caller's own requests give
    // no output.
    if (!method)
        return {};
    const QJsonObject params = objectMember(message, kParams);

    // An id marks a request the agent expects an answer to; without a usable one (missing, null, a
    // boolean) the message is handled as a notification. The split comes first, so
    // "session/update" counts as an update only when it has no id.
    if (const auto id = parseRPCID(message.value(kId))) {
        if (*method == u"session/request_permission")
            return {permissionRequest(params, *id, context, state, now)};
        // File and terminal requests produce neither an event nor a reply here.
        if (isClientMethod(*method))
            return {};
        return {unknownEvent(*method)};
    }
    if (*method == u"session/update")
        return translateSessionUpdate(params, context, state, now);
    if (ignoredNotifications().contains(*method))
        return {};
    return {unknownEvent(*method)};
}

std::optional<ACPStreamTranslator::RPCID> ACPStreamTranslator::parseRPCID(const QJsonValue& id)
{
    if (id.isString())
        return RPCID::string(id.toString());
    if (!id.isDouble())
        return std::nullopt;
    // Integers keep their exact value (also beyond a double's precision).
    constexpr qint64 kNotExact = std::numeric_limits<qint64>::min();
    // `toInteger` returns its default when the value is no exact integer, so the smallest 64-bit
    // number serves as the mark for that. An id that really has this value also goes on to the
    // double path, where it passes the range check and comes out unchanged.
    const qint64 exact = id.toInteger(kNotExact);
    if (exact != kNotExact)
        return RPCID::number(exact);
    // A fraction is cut to its integer part; outside the signed 64-bit range, converting it
    // would be undefined, so it is no id.
    const double number = id.toDouble();
    // This is 2^63, one more than the largest signed 64-bit value, which a double cannot hold
    // exactly. Hence the upper bound is excluded with `>=`, while -2^63 itself is still accepted.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(number) || number >= kLimit || number < -kLimit)
        return std::nullopt;
    // Cuts toward zero: 7.9 becomes 7 and -7.9 becomes -7. The answer then carries the cut number.
    return RPCID::number(static_cast<qint64>(std::trunc(number)));
}

const QStringList& ACPStreamTranslator::clientMethods()
{
    static const QStringList methods = {
        QStringLiteral("fs/read_text_file"), QStringLiteral("fs/write_text_file"), QStringLiteral("terminal/create"),
        QStringLiteral("terminal/output"),   QStringLiteral("terminal/wait_for_exit"), QStringLiteral("terminal/kill"),
        QStringLiteral("terminal/release"),
    };
    return methods;
}

bool ACPStreamTranslator::isClientMethod(QStringView method)
{
    // The prefixes also cover methods that are not listed, so a request such as "terminal/resize"
    // is kept from becoming an unknown event.
    return clientMethods().contains(method) || method.startsWith(u"fs/") || method.startsWith(u"terminal/");
}

const QStringList& ACPStreamTranslator::ignoredNotifications()
{
    // Without this entry the notification would be reported as an unknown event.
    static const QStringList methods = {QStringLiteral("session/cancel")};
    return methods;
}

QList<ACPStreamTranslator::Output> ACPStreamTranslator::translateSessionUpdate(const QJsonObject& params,
                                                                               const Context& context,
                                                                               SessionState& state, const Date& now)
{
    // Stored before the update itself is examined, so the id is taken even when the rest of the
    // message gives no output. A later id replaces an earlier one.
    if (const auto sessionID = stringMember(params, QStringLiteral("sessionId")))
        state.sessionID = *sessionID;
    const QJsonValue updateValue = params.value(QStringLiteral("update"));
    if (!updateValue.isObject())
        return {};
    const QJsonObject update = updateValue.toObject();
    const auto kind = stringMember(update, QStringLiteral("sessionUpdate"));
    if (!kind)
        return {};

    // Chunks may break anywhere, even inside a word, so they are joined as they come, without
    // separators or trimming: "Hel" and "lo" become "Hello".
    if (*kind == u"agent_message_chunk") {
        if (const auto text = messageChunkText(update.value(kContent)))
            state.pendingAgentText += *text;
        return {};
    }
    if (*kind == u"agent_thought_chunk") {
        // Gemini CLI tells of a model call it tries again only as a thought: "[Retry 1/3] …".
        if (const auto text = messageChunkText(update.value(kContent))) {
            if (auto line = ModelCallTrouble::retryAnnouncement(*text))
                return {Output::event(WorkerEventKind::error(std::move(*line)))};
        }
        // Other thoughts are dropped; they neither join the pending message text nor flush it.
        return {};
    }
    if (*kind == u"tool_call") {
        QList<Output> outputs;
        if (auto message = flushPendingText(context, state, now))
            outputs.append(Output::chat(std::move(*message)));
        if (auto event = translateToolCall(update, state))
            outputs.append(Output::event(std::move(*event)));
        return outputs;
    }
    // An update does not flush: text that arrives while a tool runs stays pending until the next
    // tool call or the caller's own flush.
    if (*kind == u"tool_call_update") {
        if (auto event = translateToolCallUpdate(update, state))
            return {Output::event(std::move(*event))};
        return {};
    }
    // Other kinds of update are dropped silently, unlike unknown methods, which are reported.
    return {};
}

std::optional<ChatMessage> ACPStreamTranslator::flushPendingText(const Context& context, SessionState& state,
                                                                 const Date& now)
{
    // The variable does not hide the namespace `text`, because a name before `::` is looked up
    // only among namespaces, types and templates. Trimming waits until here since spaces at chunk
    // edges may separate words.
    const QString text = text::trimmed(state.pendingAgentText);
    // Emptied before the blank check, so text of spaces alone is discarded too and no text is sent
    // twice.
    state.pendingAgentText = QString();
    if (text.isEmpty())
        return std::nullopt;
    return adapters::workerMessage(context.workerID, ChatMessage::Body::text(text), now);
}

std::optional<WorkerEventKind> ACPStreamTranslator::translateToolCall(const QJsonObject& update, SessionState& state)
{
    const auto toolCallID = stringMember(update, kToolCallId);
    if (!toolCallID)
        return std::nullopt;
    QString tool;
    // Only a real title is remembered. The kind used in its place names this event alone, so a
    // later update without a title reports no tool name. A second call with the same id replaces
    // the stored title.
    if (const auto title = stringMember(update, kTitle)) {
        tool = *title;
        state.toolTitlesByID.insert(*toolCallID, *title);
    } else {
        tool = stringMember(update, kKind).value_or(QStringLiteral("tool"));
    }
    return WorkerEventKind::toolInvoked(*toolCallID, tool, adapters::compactSummary(update.value(kRawInput)));
}

std::optional<WorkerEventKind> ACPStreamTranslator::translateToolCallUpdate(const QJsonObject& update,
                                                                           const SessionState& state)
{
    const auto toolCallID = stringMember(update, kToolCallId);
    const auto status = stringMember(update, QStringLiteral("status"));
    // Only the two final states finish a tool; progress states such as "in_progress" give no
    // event.
    if (!toolCallID || !status || (*status != u"completed" && *status != u"failed"))
        return std::nullopt;
    // A title in the update wins over the remembered one but is not stored, as the state is
    // read-only here. With neither, the event goes out without a name.
    std::optional<QString> tool = stringMember(update, kTitle);
    if (!tool) {
        const auto remembered = state.toolTitlesByID.constFind(*toolCallID);
        if (remembered != state.toolTitlesByID.cend())
            tool = *remembered;
    }
    return WorkerEventKind::toolFinished(
        *toolCallID, tool, *status == u"completed",
        toolContentSummary(update.value(kContent), update.value(QStringLiteral("rawOutput"))));
}

std::optional<QString> ACPStreamTranslator::messageChunkText(const QJsonValue& content)
{
    if (!content.isObject())
        return std::nullopt;
    const QJsonObject object = content.toObject();
    if (object.value(kType).toString() != u"text")
        return std::nullopt;
    // Only an empty string is refused; a chunk of spaces or line feeds is kept because it may
    // separate words.
    const auto text = stringMember(object, kText);
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> ACPStreamTranslator::toolContentSummary(const QJsonValue& content, const QJsonValue& rawOutput)
{
    // Readable content comes first. The raw output stands in when the content is missing, has an
    // element that is no object, or holds no text beyond white space. Texts are joined without a
    // separator, so "a" and "b" become "ab".
    if (isArrayOfObjects(content)) {
        QString joined;
        const QJsonArray items = content.toArray();
        for (const QJsonValue& item : items) {
            if (const auto text = contentItemText(item.toObject()))
                joined += *text;
        }
        joined = text::trimmed(joined);
        if (!joined.isEmpty())
            return adapters::cutToSummary(joined);
    }
    return adapters::compactSummary(rawOutput);
}

// The text sits one level down: an item of type "content" wraps a block of type "text". Items or
// blocks of other types add nothing to the summary.
std::optional<QString> ACPStreamTranslator::contentItemText(const QJsonObject& item)
{
    if (item.value(kType).toString() != u"content")
        return std::nullopt;
    const QJsonValue inner = item.value(kContent);
    if (!inner.isObject())
        return std::nullopt;
    const QJsonObject object = inner.toObject();
    if (object.value(kType).toString() != u"text")
        return std::nullopt;
    return stringMember(object, kText);
}

ACPStreamTranslator::Output ACPStreamTranslator::permissionRequest(const QJsonObject& params, const RPCID& id,
                                                                   const Context& context, const SessionState& state,
                                                                   const Date& now)
{
    const QJsonObject toolCall = objectMember(params, QStringLiteral("toolCall"));
    // A permission request may name its tool call by id alone; the title announced earlier then
    // tells the user what is being approved.
    std::optional<QString> remembered;
    if (const auto toolCallID = stringMember(toolCall, kToolCallId)) {
        const auto found = state.toolTitlesByID.constFind(*toolCallID);
        if (found != state.toolTitlesByID.cend())
            remembered = *found;
    }

    ApprovalRequest request;
    // The user's side gets a fresh id, while the agent's own id travels beside the request in the
    // approval. The caller must keep the two together, since only the agent's id can answer it.
    request.id = randomUuid();
    request.workerID = context.workerID;
    request.taskID = context.taskID;
    request.title = approvalTitle(toolCall, remembered);
    request.detail = approvalDetail(toolCall);
    request.risk = approvalRisk(toolCall);
    request.requiresBiometrics = false;
    request.createdAt = now;

    // A request without usable options still goes out, with an empty list, so that the waiting
    // agent can be answered.
    Output::Approval approval{std::move(request), id, parsePermissionOptions(params.value(QStringLiteral("options"))),
                              policyInput(toolCall)};
    return Output{std::move(approval)};
}

QString ACPStreamTranslator::approvalTitle(const QJsonObject& toolCall, const std::optional<QString>& remembered)
{
    const std::optional<QString> title = stringMember(toolCall, kTitle);
    // Both branches name existing optionals, so the reference binds without a copy. The text is
    // then cut to 80 characters. Without a title from either source the kind is used: "execute"
    // gives "Approve execute action?".
    const std::optional<QString>& chosen = title ? title : remembered;
    if (chosen && !chosen->isEmpty())
        return text::prefixCharacters(*chosen, kTitleCharacters);
    const auto kind = stringMember(toolCall, kKind);
    if (kind && !kind->isEmpty())
        return QStringLiteral("Approve ") + *kind + QStringLiteral(" action?");
    return QStringLiteral("Approval required");
}

QString ACPStreamTranslator::approvalDetail(const QJsonObject& toolCall)
{
    // Input preview and file names are each optional, and the dash appears only when both exist;
    // the fixed sentence keeps the detail from being empty.
    QStringList parts;
    if (const auto preview = adapters::compactPreview(toolCall.value(kRawInput)))
        parts.append(*preview);
    if (const auto locations = locationsSummary(toolCall.value(QStringLiteral("locations"))))
        parts.append(*locations);
    if (parts.isEmpty())
        return QStringLiteral("The agent is requesting permission to continue.");
    return parts.join(QStringLiteral(" \u2014 "));
}

std::optional<QString> ACPStreamTranslator::locationsSummary(const QJsonValue& locations)
{
    if (!isArrayOfObjects(locations))
        return std::nullopt;
    const QJsonArray entries = locations.toArray();
    QStringList names;
    // Only the first five entries are read, and one without a path is skipped without another
    // taking its place. Seven entries with paths give five names and " (+2 more)", from 7 - 5.
    for (qsizetype i = 0; i < std::min<qsizetype>(entries.size(), kLocationNames); ++i) {
        const auto path = stringMember(entries.at(i).toObject(), QStringLiteral("path"));
        if (!path)
            continue;
        const QStringList components = path->split(QLatin1Char('/'), Qt::SkipEmptyParts);
        // Shows the file name alone: "/src/a.cpp" becomes "a.cpp". A path made only of slashes has
        // no components and is shown whole.
        names.append(components.isEmpty() ? *path : components.last());
    }
    if (names.isEmpty())
        return std::nullopt;
    QString summary = names.join(QStringLiteral(", "));
    if (entries.size() > kLocationNames)
        summary += QStringLiteral(" (+") + QString::number(entries.size() - kLocationNames) + QStringLiteral(" more)");
    return summary;
}

RiskLevel ACPStreamTranslator::approvalRisk(const QJsonObject& toolCall)
{
    const QString kind = stringMember(toolCall, kKind).value_or(QString());
    // A declared deletion is critical whatever its title and input say.
    if (kind == u"delete")
        return RiskLevel::critical;
    // Title and input are searched as one lower-case text, so the agent's use of capitals does not
    // matter; the space keeps the end of one from running into the start of the other.
    QString haystack = text::lowercased(stringMember(toolCall, kTitle).value_or(QString()));
    if (const auto input = adapters::compactText(toolCall.value(kRawInput)))
        haystack += QLatin1Char(' ') + text::lowercased(*input);
    // Must stay ahead of the check for reading kinds: a call that calls itself "read" but has a
    // destructive marker in its input is critical, not safe.
    if (adapters::containsDestructiveMarker(haystack))
        return RiskLevel::critical;
    if (kind == u"read" || kind == u"fetch")
        return RiskLevel::safe;
    // Covers a missing or unfamiliar kind too, so such a call is never rated safe.
    return RiskLevel::caution;
}

std::optional<adapters::PolicyInput> ACPStreamTranslator::policyInput(const QJsonObject& toolCall)
{
    const QJsonValue input = toolCall.value(kRawInput);
    if (input.isUndefined() || input.isNull())
        return std::nullopt;
    if (input.isObject()) {
        // A command is judged by its own text, without the JSON around it: an input with "command"
        // set to "ls -l" gives "ls -l". If "command" is an array, the whole input goes on as JSON
        // text instead.
        if (const auto command = stringMember(input.toObject(), QStringLiteral("command")))
            return adapters::PolicyInput::command(*command);
    }
    if (input.isString())
        return adapters::PolicyInput::toolInput(input.toString());
    // Objects, arrays, numbers and booleans are judged as their JSON text.
    return adapters::PolicyInput::toolInput(QString::fromUtf8(canonicalJson(input)));
}

QList<ACPStreamTranslator::PermissionOption> ACPStreamTranslator::parsePermissionOptions(const QJsonValue& options)
{
    // One element that is no object empties the whole list, whereas an object with missing or
    // unknown fields is merely left out below. The order of the rest is kept.
    if (!isArrayOfObjects(options))
        return {};
    QList<PermissionOption> parsed;
    const QJsonArray items = options.toArray();
    for (const QJsonValue& item : items) {
        if (auto option = parsePermissionOption(item))
            parsed.append(std::move(*option));
    }
    return parsed;
}

std::optional<ACPStreamTranslator::PermissionOption> ACPStreamTranslator::parsePermissionOption(const QJsonValue& option)
{
    if (!option.isObject())
        return std::nullopt;
    const QJsonObject object = option.toObject();
    const auto id = stringMember(object, QStringLiteral("optionId"));
    const auto rawKind = stringMember(object, kKind);
    if (!id || !rawKind)
        return std::nullopt;
    const auto kind = PermissionOption::kindFromRawValue(*rawKind);
    // An option of unknown kind is dropped, since nobody could tell whether choosing it allows or
    // rejects the act.
    if (!kind)
        return std::nullopt;
    return PermissionOption{*id, stringMember(object, QStringLiteral("name")).value_or(*id), *kind};
}

QByteArray ACPStreamTranslator::encodeResult(const RPCID& id, const QJsonObject& result)
{
    QJsonObject response;
    // The id goes back in the type it came in: the agent would not recognise the string "7" as the
    // answer to its request 7.
    response.insert(kId, id.toJson());
    response.insert(jsonrpc::kVersion, QStringLiteral("2.0"));
    response.insert(jsonrpc::kResult, result);
    return adapters::jsonLine(response);
}

// The protocol nests the word twice: the result's "outcome" is an object whose own "outcome" says
// "selected". The option id is not checked here, so the caller must pass one the agent offered in
// this request.
QByteArray ACPStreamTranslator::encodePermissionSelected(const RPCID& id, const QString& optionID)
{
    QJsonObject outcome;
    outcome.insert(QStringLiteral("outcome"), QStringLiteral("selected"));
    outcome.insert(QStringLiteral("optionId"), optionID);
    QJsonObject result;
    result.insert(QStringLiteral("outcome"), outcome);
    return encodeResult(id, result);
}

// Names no option, so it can answer a request for which no offered option fits. It is still a
// result, not an error, and ends the agent's wait.
QByteArray ACPStreamTranslator::encodePermissionCancelled(const RPCID& id)
{
    QJsonObject outcome;
    outcome.insert(QStringLiteral("outcome"), QStringLiteral("cancelled"));
    QJsonObject result;
    result.insert(QStringLiteral("outcome"), outcome);
    return encodeResult(id, result);
}

} // namespace quillmar::acp
