/*
 * Turns one OpenCode server event, a JSON object with a type and properties, into chat messages,
 * worker events or approval requests, or into nothing. `translate` parses the bytes, drops events
 * of other sessions unless they ask for permission, and hands the rest to a helper chosen by event
 * type. The caller's `SessionState` carries what spans several events: the session ID, pending
 * text, tool names and inputs, usage and the turn's error. Events must therefore be fed in the
 * order they arrive and with the same state, because text is held back until a tool call or the
 * end of the turn releases it.
 */
#include "adapters/OpenCode/OpenCodeStreamTranslator.h"

#include "adapters/Framework/CompactPreview.h"
#include "adapters/Framework/JsonLine.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/Workers/ModelCallTrouble.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>
#include <limits>

namespace quillmar::opencode {

using Translator = OpenCodeStreamTranslator;
using adapters::compactPreview;
using adapters::compactText;
using adapters::stringMember;

namespace {

const QString kType = QStringLiteral("type");
const QString kInfo = QStringLiteral("info");
const QString kPart = QStringLiteral("part");
const QString kState = QStringLiteral("state");
const QString kSessionID = QStringLiteral("sessionID");
const QString kMetadata = QStringLiteral("metadata");
const QString kTitle = QStringLiteral("title");

// The title limit applies to a request's own title and the error limit to a raw server message;
// the fixed sentences are not cut.
constexpr qsizetype kTitleCharacters = 80;
constexpr qsizetype kErrorCharacters = 200;

// A missing member, or one of another type, gives an empty object, so lookups can be chained
// without checks. Callers that must tell absence from an empty object test `isObject` first.
QJsonObject objectMember(const QJsonObject& object, const QString& key)
{
    return object.value(key).toObject();
}

// An empty string counts as absent, so callers fall through to their next choice of wording.
std::optional<QString> nonEmptyString(const QJsonObject& object, const QString& key)
{
    auto value = stringMember(object, key);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

// A token count: an integral number, saturated to the 64-bit range; else 0.
qint64 tokenCount(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    // Fractions, NaN and infinity count as no tokens: 12.5 gives 0.
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return 0;
    // `toInteger` returns this default when the number does not fit, so 1e19 reaches the last line
    // and becomes the maximum. A number that really equals the minimum takes the same path and
    // still comes out as the minimum.
    constexpr qint64 kNotExact = std::numeric_limits<qint64>::min();
    const qint64 exact = value.toInteger(kNotExact);
    if (exact != kNotExact)
        return exact;
    return number > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

bool isSafeEventID(const QString& id)
{
    static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_]+$"));
    return safe.match(id).hasMatch();
}

// The session an event names, when it names one.
std::optional<QString> eventSession(const QString& type, const QJsonObject& properties)
{
    // The place of the ID depends on the event: the session's own `id` inside `info`, a
    // `sessionID` inside `info` or `part`, or a `sessionID` directly among the properties.
    if (type == u"session.created" || type == u"session.updated")
        return stringMember(objectMember(properties, kInfo), QStringLiteral("id"));
    if (type == u"message.updated")
        return stringMember(objectMember(properties, kInfo), kSessionID);
    if (type == u"message.part.updated")
        return stringMember(objectMember(properties, kPart), kSessionID);
    return stringMember(properties, kSessionID);
}

// Both names lead to the same approval, and `translate` lets both past its session filter.
bool isPermissionType(const QString& type)
{
    return type == u"permission.asked" || type == u"permission.updated";
}

// The patterns of a request: "patterns" of "permission.asked", "pattern" of the older form.
QJsonValue patternsOf(const QJsonObject& properties)
{
    // Presence decides, not content: a `patterns` member that is null or empty still wins, and
    // `pattern` is then not looked at.
    return properties.contains(QStringLiteral("patterns")) ? properties.value(QStringLiteral("patterns"))
                                                            : properties.value(QStringLiteral("pattern"));
}

// The kind of a request: "permission" of "permission.asked", "type" of the older form.
QString kindOf(const QJsonObject& properties)
{
    const QJsonValue permission = properties.value(QStringLiteral("permission"));
    // A `permission` that is not a string falls back to `type`. With neither, the result is empty,
    // which the title and risk functions treat as an unknown kind.
    if (permission.isString())
        return permission.toString();
    return stringMember(properties, kType).value_or(QString());
}

// Every pattern whole: a string, or an array of strings joined with ", "; trimmed.
std::optional<QString> patternText(const QJsonValue& value)
{
    QString joined;
    if (value.isString()) {
        joined = value.toString();
    } else if (value.isArray()) {
        QStringList pieces;
        for (const QJsonValue& piece : value.toArray()) {
            // One element that is not a string discards the whole list: ["a", 3] gives none, not
            // "a".
            if (!piece.isString())
                return std::nullopt;
            pieces.append(piece.toString());
        }
        joined = pieces.join(QStringLiteral(", "));
    } else {
        return std::nullopt;
    }
    joined = text::trimmed(joined);
    // Reached by a blank string and by an empty array, which joins to an empty string.
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

std::optional<QString> cutTrimmed(const QString& value)
{
    // Trimmed before the cut, so leading blank lines do not use up the room of the summary.
    const QString trimmed = text::trimmed(value);
    if (trimmed.isEmpty())
        return std::nullopt;
    return adapters::cutToSummary(trimmed);
}

Translator::Output chatOutput(const QString& text, const Translator::Context& context, const Date& now)
{
    return Translator::Output::chat(adapters::workerMessage(context.workerID, ChatMessage::Body::text(text), now));
}

// The pending text as a chat message when it is not blank; emptied in every case.
void flushPendingText(Translator::SessionState& state, const Translator::Context& context, const Date& now,
                      QList<Translator::Output>& outputs)
{
    // The state is emptied before the blank check, so whitespace is dropped here and cannot turn
    // up before a later tool call.
    const QString text = text::trimmed(std::exchange(state.pendingText, QString()));
    if (!text.isEmpty())
        outputs.append(chatOutput(text, context, now));
}

QList<Translator::Output> sessionSeen(const QJsonObject& properties, Translator::SessionState& state)
{
    // The first session seen becomes the worker's own and is not replaced by later ones;
    // `translate` filters against it. The event reports the stored ID, which is still unset when
    // `info` carried none.
    if (!state.sessionID) {
        if (auto id = stringMember(objectMember(properties, kInfo), QStringLiteral("id")))
            state.sessionID = id;
    }
    SessionInfo info;
    info.sessionID = state.sessionID;
    return {Translator::Output::event(WorkerEventKind::sessionUpdated(info))};
}

QList<Translator::Output> turnEnded(Translator::SessionState& state, const Translator::Context& context,
                                    const Date& now)
{
    QList<Translator::Output> outputs;
    // The remaining text has to leave before the finish event, so that the agent's last words
    // appear within the turn they belong to.
    flushPendingText(state, context, now, outputs);
    // Taking both values out of the state keeps an error from failing the next turn as well. A
    // turn without a recorded error finishes as a success.
    const std::optional<QString> failure = std::exchange(state.turnError, std::nullopt);
    const std::optional<QString> failureKind = std::exchange(state.turnFailureKind, std::nullopt);
    outputs.append(Translator::Output::event(
        WorkerEventKind::finishedTask(!failure, failure, std::nullopt, std::nullopt, std::nullopt, failureKind)));
    // These collections describe one turn. The session ID and the usage figures stay, since they
    // are still needed in the next one.
    state.toolLabelsByID.clear();
    state.invokedToolIDs.clear();
    state.toolInputsByCallID.clear();
    state.userMessageIDs.clear();
    return outputs;
}

QList<Translator::Output> usageOutputs(const QJsonObject& properties, Translator::SessionState& state)
{
    if (!properties.value(kInfo).isObject())
        return {};
    const QJsonObject info = objectMember(properties, kInfo);
    const QJsonValue role = info.value(QStringLiteral("role"));
    // The prompt's message produces no output, but its ID is kept so that `partOutputs` can tell
    // the user's text from the agent's. This works when the message event comes before its parts.
    if (role == QJsonValue(QStringLiteral("user"))) {
        if (auto id = stringMember(info, QStringLiteral("id")))
            state.userMessageIDs.insert(*id);
        return {};
    }
    if (role != QJsonValue(QStringLiteral("assistant")))
        return {};
    const QJsonObject tokens = objectMember(info, QStringLiteral("tokens"));
    const QJsonObject cache = objectMember(tokens, QStringLiteral("cache"));
    const qint64 input = tokenCount(tokens.value(QStringLiteral("input")));
    const qint64 output = tokenCount(tokens.value(QStringLiteral("output")));
    const qint64 read = tokenCount(cache.value(QStringLiteral("read")));
    const qint64 write = tokenCount(cache.value(QStringLiteral("write")));
    // The counts replace the earlier ones and are not added up, so two messages with 100 and 40
    // input tokens leave 40. A missing count is stored as 0.
    state.usage.inputTokens = input;
    state.usage.outputTokens = output;
    state.usage.cacheReadTokens = read;
    state.usage.cacheCreationTokens = write;
    bool positiveCost = false;
    const QJsonValue cost = info.value(QStringLiteral("cost"));
    // A missing or non-finite cost leaves the previous one in place. A cost of 0 is stored but is
    // no reason to report by itself.
    if (cost.isDouble() && std::isfinite(cost.toDouble())) {
        state.usage.costUSD = cost.toDouble();
        positiveCost = cost.toDouble() > 0;
    }
    // Provider "p" and model "m" give "p/m", and a missing model gives "p". Without a provider the
    // model is ignored and the stored name stays.
    if (const auto provider = nonEmptyString(info, QStringLiteral("providerID"))) {
        const auto model = nonEmptyString(info, QStringLiteral("modelID"));
        state.usage.model = model ? *provider + u'/' + *model : *provider;
    }
    // A message with nothing counted yet yields no event, although the state has already taken its
    // values. One positive figure is enough: 0 input, 0 output and 500 cache reads are reported.
    if (input <= 0 && output <= 0 && read <= 0 && write <= 0 && !positiveCost)
        return {};
    return {Translator::Output::event(WorkerEventKind::usageUpdated(state.usage))};
}

QList<Translator::Output> toolOutputs(const QJsonObject& part, Translator::SessionState& state,
                                      const Translator::Context& context, const Date& now)
{
    // The part's `id` links the events of one tool call, from its announcement to its result;
    // without it, a state object and a status, the part is skipped.
    const auto id = stringMember(part, QStringLiteral("id"));
    const QJsonObject toolState = objectMember(part, kState);
    const auto status = stringMember(toolState, QStringLiteral("status"));
    if (!id || !part.value(kState).isObject() || !status)
        return {};
    const QString name = stringMember(part, QStringLiteral("tool")).value_or(QStringLiteral("tool"));
    // The name stored while the call was pending or running wins over the one in this event, so
    // start and finish carry the same label.
    const QString label = state.toolLabelsByID.value(*id, name);

    if (*status == u"pending" || *status == u"running") {
        const QJsonValue input = toolState.value(QStringLiteral("input"));
        const std::optional<QString> inputText = compactText(input);
        // Stored under `callID` and not under the part's ID, because a permission request refers
        // to its tool by `callID`. A later update replaces the text, so the approval is judged on
        // the newest input.
        if (inputText) {
            if (const auto callID = stringMember(part, QStringLiteral("callID")))
                state.toolInputsByCallID.insert(*callID, *inputText);
        }
        state.toolLabelsByID.insert(*id, name);
        // A call is first pending with an empty input: announced once its input shows.
        if (state.invokedToolIDs.contains(*id) || (!inputText && *status == u"pending"))
            return {};
        // Later updates of the same part now announce nothing. Pending without input gives no
        // event, running with input gives one, and a second running update gives none. A running
        // call without input is announced too.
        state.invokedToolIDs.insert(*id);
        QList<Translator::Output> outputs;
        // Text the agent wrote before the call goes out first, which keeps chat and tool events in
        // the order they happened.
        flushPendingText(state, context, now, outputs);
        outputs.append(Translator::Output::event(WorkerEventKind::toolInvoked(*id, name, adapters::compactSummary(input))));
        return outputs;
    }
    if (*status == u"completed") {
        const QJsonValue output = toolState.value(QStringLiteral("output"));
        // An output that is not a string, or is blank, leaves the summary out; the call still
        // counts as successful.
        const std::optional<QString> summary = output.isString() ? cutTrimmed(output.toString()) : std::nullopt;
        return {Translator::Output::event(WorkerEventKind::toolFinished(*id, label, true, summary))};
    }
    if (*status == u"error") {
        return {Translator::Output::event(
            WorkerEventKind::toolFinished(*id, label, false, Translator::toolErrorSummary(toolState.value(QStringLiteral("error")))))};
    }
    return {};
}

QList<Translator::Output> partOutputs(const QJsonObject& properties, Translator::SessionState& state,
                                      const Translator::Context& context, const Date& now)
{
    if (!properties.value(kPart).isObject())
        return {};
    const QJsonObject part = objectMember(properties, kPart);
    const auto type = stringMember(part, kType);
    if (!type)
        return {};
    // The user's own prompt comes back as a part of the user's message.
    if (const auto message = stringMember(part, QStringLiteral("messageID"));
        message && state.userMessageIDs.contains(*message))
        return {};
    if (*type == u"text") {
        // Assigned and not appended: updates "Hel" and then "Hello" leave "Hello". Nothing is sent
        // yet; a newly announced tool call or the end of the turn flushes it.
        if (const auto text = stringMember(part, QStringLiteral("text")))
            state.pendingText = *text;
        return {};
    }
    if (*type == u"tool")
        return toolOutputs(part, state, context, now);
    return {};
}

QList<Translator::Output> permissionOutputs(const QJsonObject& properties, const Translator::SessionState& state,
                                            const Translator::Context& context, const Date& now)
{
    const auto permissionID = stringMember(properties, QStringLiteral("id"));
    const auto sessionID = stringMember(properties, kSessionID);
    // Both IDs are carried in the approval, so a request lacking either one produces no output.
    if (!permissionID || !sessionID || !isSafeEventID(*permissionID) || !isSafeEventID(*sessionID))
        return {};
    const QJsonValue metadata = properties.value(kMetadata);
    // The policy input comes from the first source that has one: the explicit command, the input
    // recorded for the same tool call, then the metadata as compact text. It stays unset when none
    // of them yields anything.
    std::optional<adapters::PolicyInput> policyInput;
    if (const QJsonValue command = metadata.toObject().value(QStringLiteral("command")); command.isString()) {
        policyInput = adapters::PolicyInput::command(command.toString());
    } else if (const auto callID = stringMember(objectMember(properties, QStringLiteral("tool")), QStringLiteral("callID"));
               callID && state.toolInputsByCallID.contains(*callID)) {
        policyInput = adapters::PolicyInput::toolInput(state.toolInputsByCallID.value(*callID));
    } else {
        if (auto text = compactText(metadata))
            policyInput = adapters::PolicyInput::toolInput(std::move(*text));
    }
    ApprovalRequest request;
    // The request gets a new UUID of its own; the server's permission ID travels beside it in the
    // `Approval`.
    request.id = QUuid::createUuid();
    request.workerID = context.workerID;
    request.taskID = context.taskID;
    request.title = Translator::permissionTitle(properties);
    request.detail = Translator::permissionDetail(properties);
    request.risk = Translator::permissionRisk(properties);
    request.requiresBiometrics = false;
    request.createdAt = now;
    // The session ID is the event's and not the state's, because a subagent's session may be the
    // one asking.
    Translator::Approval approval{std::move(request), *permissionID, *sessionID, std::move(policyInput)};
    return {Translator::Output{std::move(approval)}};
}

} // namespace

const QSet<QString>& Translator::quietEventTypes()
{
    static const QSet<QString> types = {
        QStringLiteral("server.connected"),   QStringLiteral("server.heartbeat"),
        QStringLiteral("server.instance.disposed"), QStringLiteral("session.deleted"),
        QStringLiteral("session.status"),     QStringLiteral("session.compacted"),
        QStringLiteral("session.diff"),       QStringLiteral("message.removed"),
        QStringLiteral("message.part.removed"), QStringLiteral("permission.replied")};
    return types;
}

// The trailing dot matters: "file.edited" matches "file.", while "filesystem.edited" does not.
const QStringList& Translator::knownPrefixes()
{
    static const QStringList prefixes = {
        QStringLiteral("server."),      QStringLiteral("session."),      QStringLiteral("message."),
        QStringLiteral("permission."),  QStringLiteral("todo."),         QStringLiteral("command."),
        QStringLiteral("file."),        QStringLiteral("vcs."),          QStringLiteral("lsp."),
        QStringLiteral("installation."), QStringLiteral("pty."),         QStringLiteral("tui."),
        QStringLiteral("plugin."),      QStringLiteral("catalog."),      QStringLiteral("reference."),
        QStringLiteral("integration."), QStringLiteral("models-dev."),   QStringLiteral("project."),
        QStringLiteral("workspace."),   QStringLiteral("worktree."),     QStringLiteral("mcp."),
        QStringLiteral("global.")};
    return prefixes;
}

// `permissionRisk` compares the kind with these names exactly and with case, so "Read" is not
// taken for "read".
const QStringList& Translator::readOnlyKinds()
{
    static const QStringList kinds = {QStringLiteral("read"),      QStringLiteral("glob"),
                                      QStringLiteral("grep"),      QStringLiteral("list"),
                                      QStringLiteral("webfetch"),  QStringLiteral("websearch"),
                                      QStringLiteral("lsp")};
    return kinds;
}

// `translate` asks this last. A new event of a known family is then dropped silently, while one
// such as "billing.changed" reaches the worker as unknown.
bool Translator::isQuietEventType(const QString& type)
{
    if (quietEventTypes().contains(type))
        return true;
    for (const QString& prefix : knownPrefixes()) {
        if (type.startsWith(prefix))
            return true;
    }
    return false;
}

std::optional<ModelCallTrouble::Trouble> Translator::sessionErrorTrouble(const QJsonObject& properties)
{
    // "APIError" carries the status in its data; "ProviderAuthError" is a key refused or missing.
    const QJsonObject error = objectMember(properties, QStringLiteral("error"));
    const QJsonObject data = objectMember(error, QStringLiteral("data"));
    const QJsonValue statusCode = data.value(QStringLiteral("statusCode"));
    // Message and name are read together, so an error that is recognisable by its name alone is
    // not lost when the message is missing.
    const QString said = stringMember(data, QStringLiteral("message")).value_or(QString()) + u' '
                         + stringMember(error, QStringLiteral("name")).value_or(QString());
    // A status code that is not a JSON number is passed on as none, and the text alone decides.
    return ModelCallTrouble::read(said, statusCode.isDouble() ? std::optional(statusCode.toInt()) : std::nullopt);
}

QString Translator::sessionErrorMessage(const QJsonObject& properties)
{
    // A model call that failed, in the words every agent's worker uses.
    if (const auto trouble = sessionErrorTrouble(properties))
        return ModelCallTrouble::failedTurn(*trouble);
    const QJsonObject error = objectMember(properties, QStringLiteral("error"));
    // Reached when no trouble was recognised. An empty message is passed over, so {"data":
    // {"message": ""}, "name": "X"} gives "X".
    if (const auto message = nonEmptyString(objectMember(error, QStringLiteral("data")), QStringLiteral("message")))
        return text::prefixCharacters(*message, kErrorCharacters);
    if (const auto name = nonEmptyString(error, QStringLiteral("name")))
        return *name;
    return QStringLiteral("The runtime reported an error.");
}

QString Translator::permissionTitle(const QJsonObject& properties)
{
    // The server's own title comes first. Without one, the kind "bash" gives "Approve bash
    // action?", and a request without a kind gets the fixed wording.
    if (const auto title = nonEmptyString(properties, kTitle))
        return text::prefixCharacters(*title, kTitleCharacters);
    const QString kind = kindOf(properties);
    if (!kind.isEmpty())
        return u"Approve " + kind + u" action?";
    return QStringLiteral("Approval required");
}

QString Translator::permissionDetail(const QJsonObject& properties)
{
    QStringList pieces;
    // Patterns and metadata are shortened separately before they are joined, so long patterns do
    // not push the metadata out of the text.
    if (const auto patterns = patternText(patternsOf(properties)))
        pieces.append(adapters::cutToPreview(*patterns));
    if (const auto metadata = compactPreview(properties.value(kMetadata)))
        pieces.append(*metadata);
    if (pieces.isEmpty())
        return QStringLiteral("The agent is requesting permission to continue.");
    return pieces.join(QStringLiteral(" — "));
}

RiskLevel Translator::permissionRisk(const QJsonObject& properties)
{
    // Judged on everything whole: a marker past the shown preview still counts.
    QString haystack = text::lowercased(stringMember(properties, kTitle).value_or(QString()));
    // The space keeps the end of one source and the start of the next from running together into a
    // word that neither contains.
    if (const auto patterns = patternText(patternsOf(properties)))
        haystack += u' ' + text::lowercased(*patterns);
    if (const auto metadata = compactText(properties.value(kMetadata)))
        haystack += u' ' + text::lowercased(*metadata);
    // Checked before the kind, so a "read" request whose pattern holds a destructive marker is
    // critical and not safe.
    if (adapters::containsDestructiveMarker(haystack))
        return RiskLevel::critical;
    if (readOnlyKinds().contains(kindOf(properties)))
        return RiskLevel::safe;
    // Other kinds end here, and so does a request that names no kind.
    return RiskLevel::caution;
}

std::optional<QString> Translator::toolErrorSummary(const QJsonValue& error)
{
    // Plain strings and the `message` of an error object are trimmed and cut; other shapes are
    // summarised as JSON values.
    if (error.isString())
        return cutTrimmed(error.toString());
    if (const QJsonValue message = error.toObject().value(QStringLiteral("message")); message.isString())
        return cutTrimmed(message.toString());
    return adapters::compactSummary(error);
}

QList<Translator::Output> Translator::translate(QByteArrayView data, const Context& context, SessionState& state,
                                                const Date& now)
{
    const auto event = adapters::jsonObjectOfLine(data);
    // Data that gives no object, or an object without a string `type`, is skipped and leaves the
    // state unchanged.
    if (!event)
        return {};
    const auto type = stringMember(*event, kType);
    if (!type)
        return {};
    const QJsonObject properties = objectMember(*event, QStringLiteral("properties"));

    // A subagent's session: only what it asks permission for reaches the worker.
    const std::optional<QString> session = eventSession(*type, properties);
    // The filter needs both IDs. Events pass while no session is known yet, and so do events that
    // name none. It runs before the handlers, so with "a" stored, a text part of session "b"
    // cannot overwrite the pending text.
    if (state.sessionID && session && *session != *state.sessionID && !isPermissionType(*type))
        return {};

    if (*type == u"session.created" || *type == u"session.updated")
        return sessionSeen(properties, state);
    if (*type == u"session.idle")
        return turnEnded(state, context, now);
    // Has to be handled before the quiet check below, which would drop this type.
    if (*type == u"session.status") {
        // A model call OpenCode tries again: {"type": "retry", "attempt": 2, "message": …}.
        const QJsonObject status = objectMember(properties, QStringLiteral("status"));
        // A status without a type compares unequal as well and ends here.
        if (stringMember(status, kType) != QStringLiteral("retry"))
            return {};
        const QString said = stringMember(status, QStringLiteral("message")).value_or(QString());
        const std::optional<ModelCallTrouble::Trouble> trouble = ModelCallTrouble::read(said);
        // A retry does not touch `turnError`, so a turn that recovers can still finish as a
        // success.
        return {Output::event(WorkerEventKind::error(ModelCallTrouble::retrying(
            trouble ? trouble->reason : QStringLiteral("the model call failed"), std::nullopt, std::nullopt)))};
    }
    if (*type == u"session.error") {
        const QString message = sessionErrorMessage(properties);
        // The error is shown at once and also kept for `turnEnded`, which reports the turn as
        // failed. After a second error the later message and kind replace the earlier ones, and
        // the kind is cleared when no trouble is recognised.
        state.turnError = message;
        const std::optional<ModelCallTrouble::Trouble> trouble = sessionErrorTrouble(properties);
        state.turnFailureKind = trouble ? trouble->failureKind : std::nullopt;
        return {Output::event(WorkerEventKind::error(message))};
    }
    if (*type == u"message.updated")
        return usageOutputs(properties, state);
    if (*type == u"message.part.updated")
        return partOutputs(properties, state, context, now);
    if (isPermissionType(*type))
        return permissionOutputs(properties, state, context, now);
    // Comes after the handlers because the prefixes cover their types too: "session.idle" starts
    // with "session." and would be swallowed here.
    if (isQuietEventType(*type))
        return {};
    return {Output::event(WorkerEventKind::unknown(*type))};
}

} // namespace quillmar::opencode
