/*
 * Turns single JSON lines from codex into events, approvals and chat messages, and builds the
 * reply lines for its requests. A line with a method and an id is a request, which becomes an
 * approval or an unknown event; a line with a method alone is a notification, and a response
 * yields nothing here. The caller owns the session state and passes it into each call: started
 * items leave their names and change summaries there for later approvals and completions, so lines
 * must be translated in the order they arrive. Input of the wrong shape mostly gives an empty
 * result or a fallback text, not an error.
 */
#include "adapters/Codex/CodexStreamTranslator.h"

#include "models/Workers/ModelCallTrouble.h"

#include "adapters/Framework/CompactPreview.h"
#include "adapters/Framework/JsonLine.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmar::codex {

namespace {

using adapters::stringMember;

using Translator = CodexStreamTranslator;
using Output = Translator::Output;

constexpr qsizetype kTitleWordCharacters = 40;
// A summary of 7 changes names 5 files and ends in "(+2 more)".
constexpr qsizetype kLabelsShown = 5;
const QString kPartSeparator = QStringLiteral(" \u2014 ");

// An empty string counts as absent, so the approval details never get a blank part between
// separators.
std::optional<QString> nonEmptyString(const QJsonObject& object, const QString& key)
{
    auto value = stringMember(object, key);
    if (!value || value->isEmpty())
        return std::nullopt;
    return value;
}

// Carries the command uncut, while the approval's detail shows a shortened preview, so a policy
// check sees the whole text. None for a request without a command, such as one for network access
// alone.
std::optional<adapters::PolicyInput> commandPolicyInput(const QJsonObject& params)
{
    if (auto command = nonEmptyString(params, QStringLiteral("command")))
        return adapters::PolicyInput::command(std::move(*command));
    return std::nullopt;
}

// A missing or non-object member gives an empty object, so nested lookups can be chained without
// checks: the innermost read then simply finds nothing.
QJsonObject objectMember(const QJsonObject& object, const QString& key) { return object.value(key).toObject(); }

// An integral JSON number, saturated to the signed 64-bit range.
std::optional<qint64> integerMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    // `toInteger` hands back this default when the number is no whole number within 64 bits. A
    // genuine minimum looks the same, but the double path below returns that same minimum for it.
    constexpr qint64 kNotExact = std::numeric_limits<qint64>::min();
    const qint64 exact = value.toInteger(kNotExact);
    if (exact != kNotExact)
        return exact;
    const double number = value.toDouble();
    // 1.5 gives none, while 1e30 is whole but too large and becomes the 64-bit maximum.
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    return number > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

// Trimmed and cut to the preview length; none when empty or absent.
std::optional<QString> previewMember(const QJsonObject& object, const QString& key)
{
    const auto text = stringMember(object, key);
    if (!text)
        return std::nullopt;
    // Trimmed before the cut, so leading blank lines of a command's output don't use up the
    // preview.
    const QString trimmed = text::trimmed(*text);
    if (trimmed.isEmpty())
        return std::nullopt;
    return adapters::cutToSummary(trimmed);
}

QString joinedParts(const QStringList& parts, const QString& fallback)
{
    return parts.isEmpty() ? fallback : parts.join(kPartSeparator);
}

// A kind other than "add" and "delete", known or not, is shown as a modification.
QString symbolOfKind(const QString& kind)
{
    if (kind == u"add")
        return QStringLiteral("+");
    if (kind == u"delete")
        return QStringLiteral("\u2212");
    return QStringLiteral("~");
}

// The item of "item/started" and "item/completed" with its type and id.
struct Item {
    QJsonObject object;
    QString type;
    QString id;
};

// Both type and id are required: the type picks the translation and the id ties an item's start to
// its completion and approval. An item that lacks either is dropped.
std::optional<Item> itemOf(const QJsonObject& params)
{
    const QJsonValue value = params.value(QStringLiteral("item"));
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const auto type = stringMember(object, QStringLiteral("type"));
    const auto id = stringMember(object, QStringLiteral("id"));
    if (!type || !id)
        return std::nullopt;
    return Item{object, *type, *id};
}

bool startsWithIgnoredPrefix(const QString& method)
{
    const QStringList& prefixes = Translator::ignoredPrefixes();
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
                       [&method](const QString& prefix) { return method.startsWith(prefix); });
}

qint64 saturatingDifference(qint64 a, qint64 b)
{
    qint64 result = 0;
    // The sign of `b` tells which end was passed: taking away a positive number can only overflow
    // downwards, a negative one only upwards. The maximum minus -1 stays the maximum.
    if (__builtin_sub_overflow(a, b, &result))
        return b > 0 ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    return result;
}

// The request gets a fresh id of its own, distinct from the RPC id. `Output::Approval` carries
// both, which lets a user's decision be matched to the reply codex waits for.
ApprovalRequest approvalRequest(const Translator::Context& context, const Date& now, QString title, QString detail,
                                RiskLevel risk)
{
    ApprovalRequest request;
    request.id = randomUuid();
    request.workerID = context.workerID;
    request.taskID = context.taskID;
    request.title = std::move(title);
    request.detail = std::move(detail);
    request.risk = risk;
    request.requiresBiometrics = false;
    request.createdAt = now;
    return request;
}

} // namespace

// These strings go out on the wire as the "decision" of a reply. `decisionFromRawValue` must
// accept the same two.
QString CodexStreamTranslator::rawValue(ApprovalRPCDecision decision)
{
    return decision == ApprovalRPCDecision::approved ? QStringLiteral("accept") : QStringLiteral("decline");
}

std::optional<CodexStreamTranslator::ApprovalRPCDecision> CodexStreamTranslator::decisionFromRawValue(QStringView raw)
{
    if (raw == u"accept")
        return ApprovalRPCDecision::approved;
    if (raw == u"decline")
        return ApprovalRPCDecision::denied;
    return std::nullopt;
}

// Consulted only after the handled methods. Several entries are covered by a prefix as well;
// others, such as "warning" or "skills/changed", are silenced by this set alone.
const QSet<QString>& CodexStreamTranslator::ignoredNotifications()
{
    static const QSet<QString> methods = {
        QStringLiteral("turn/diff/updated"),
        QStringLiteral("turn/plan/updated"),
        QStringLiteral("turn/moderationMetadata"),
        QStringLiteral("serverRequest/resolved"),
        QStringLiteral("warning"),
        QStringLiteral("guardianWarning"),
        QStringLiteral("deprecationNotice"),
        QStringLiteral("configWarning"),
        QStringLiteral("model/rerouted"),
        QStringLiteral("model/verification"),
        QStringLiteral("model/safetyBuffering/updated"),
        QStringLiteral("skills/changed"),
        QStringLiteral("fs/changed"),
        QStringLiteral("rawResponseItem/completed"),
        QStringLiteral("rawResponse/completed"),
    };
    return methods;
}

// Some prefixes also cover methods that are translated, such as "item/started" under "item/", so
// this list may only be tested after those. A new method under one of them stays silent instead of
// showing up as unknown. "windows" has no slash and matches any method that begins with it.
const QStringList& CodexStreamTranslator::ignoredPrefixes()
{
    static const QStringList prefixes = {
        QStringLiteral("item/"),    QStringLiteral("thread/"),          QStringLiteral("turn/"),
        QStringLiteral("account/"), QStringLiteral("mcpServer/"),       QStringLiteral("hook/"),
        QStringLiteral("process/"), QStringLiteral("command/"),         QStringLiteral("app/"),
        QStringLiteral("fuzzyFileSearch/"), QStringLiteral("remoteControl/"), QStringLiteral("externalAgentConfig/"),
        QStringLiteral("windows"),  QStringLiteral("model/"),           QStringLiteral("codex/event"),
    };
    return prefixes;
}

// Compared exactly, case included. Adding a type here lowers the risk shown for commands made up
// of such actions to safe.
const QStringList& CodexStreamTranslator::readOnlyActionTypes()
{
    static const QStringList types = {QStringLiteral("read"), QStringLiteral("listFiles"), QStringLiteral("search")};
    return types;
}

// Must name the same methods that `translate` turns into approvals; a method added to one has to
// be added to the other.
bool CodexStreamTranslator::isApprovalMethod(QStringView method)
{
    return method == u"item/commandExecution/requestApproval" || method == u"item/fileChange/requestApproval";
}

QList<Output> CodexStreamTranslator::translate(QByteArrayView line, const Context& context, SessionState& state,
                                               const Date& now)
{
    const std::optional<QJsonObject> parsed = adapters::jsonObjectOfLine(line);
    if (!parsed)
        return {};
    const QJsonObject& message = *parsed;
    const auto method = stringMember(message, QStringLiteral("method"));
    // A line without a method, such as the response to a request of the adapter, is no business of
    // the translator.
    if (!method)
        return {};
    const QJsonObject params = objectMember(message, QStringLiteral("params"));

    // The id decides the route: with one, codex waits for a reply, so the message must not be
    // dropped as an ignored notification even if its method has an ignored prefix.
    const auto id = acp::ACPStreamTranslator::parseRPCID(message.value(QStringLiteral("id")));
    if (!id)
        return translateNotification(*method, params, context, state, now);

    if (*method == u"item/commandExecution/requestApproval") {
        Output::Approval approval{approvalRequest(context, now, commandApprovalTitle(params),
                                                  commandApprovalDetail(params), commandRisk(params)),
                                  *id, *method, commandPolicyInput(params)};
        return {Output{std::move(approval)}};
    }
    if (*method == u"item/fileChange/requestApproval") {
        // The detail draws on the summary that `itemStarted` stored for the same item. There is no
        // command to check, so the policy input is none and the risk is always caution.
        Output::Approval approval{approvalRequest(context, now, QStringLiteral("Apply file changes?"),
                                                  fileChangeApprovalDetail(params, state), RiskLevel::caution),
                                  *id, *method, std::nullopt};
        return {Output{std::move(approval)}};
    }
    // Every other request is answered "Method not found" by the caller; the user sees which.
    return {Output::event(WorkerEventKind::unknown(*method))};
}

// The order of the tests matters: the handled methods come first, then the ignored ones, and what
// is left is reported as unknown so that new methods are noticed.
QList<Output> CodexStreamTranslator::translateNotification(const QString& method, const QJsonObject& params,
                                                           const Context& context, SessionState& state,
                                                           const Date& now)
{
    if (method == u"thread/started") {
        // A notice without a thread id keeps the one already known, and the session update is sent
        // either way.
        if (const auto threadID = stringMember(objectMember(params, QStringLiteral("thread")), QStringLiteral("id")))
            state.threadID = *threadID;
        return {Output::event(WorkerEventKind::sessionUpdated(sessionInfo(state, now)))};
    }
    if (method == u"turn/started") {
        // Only fills a gap: an id learned from "thread/started" is not replaced by the one a turn
        // names.
        if (!state.threadID)
            state.threadID = stringMember(params, QStringLiteral("threadId"));
        return {Output::event(WorkerEventKind::startedTask(QStringLiteral("Turn started")))};
    }
    if (method == u"turn/completed") {
        const QJsonObject turn = objectMember(params, QStringLiteral("turn"));
        // A missing status counts as completed. Any other value than "completed" ends the task as
        // unsuccessful, with the error's message as summary when there is one.
        const QString status = stringMember(turn, QStringLiteral("status")).value_or(QStringLiteral("completed"));
        std::optional<QString> summary =
            stringMember(objectMember(turn, QStringLiteral("error")), QStringLiteral("message"));
        // An interrupted turn may carry no error, so it gets a summary of its own; an error
        // message, if present, takes precedence.
        if (!summary && status == u"interrupted")
            summary = QStringLiteral("Interrupted");
        return {Output::event(WorkerEventKind::finishedTask(status == u"completed", std::move(summary)))};
    }
    if (method == u"item/started")
        return itemStarted(params, state);
    if (method == u"item/completed")
        return itemCompleted(params, context, state, now);
    if (method == u"thread/tokenUsage/updated")
        return tokenUsageUpdated(params, state);
    if (method == u"account/rateLimits/updated")
        return rateLimitsUpdated(params, state, now);
    if (method == u"error") {
        // A call codex tries again is told at once too, so the worker never reads as working
        // while it cannot reach its model.
        const QJsonValue willRetry = params.value(QStringLiteral("willRetry"));
        const auto text = stringMember(objectMember(params, QStringLiteral("error")), QStringLiteral("message"));
        if (!text)
            return {};
        // Only a JSON true marks a retry; a missing member or the string "true" makes this a plain
        // error.
        if (willRetry.isBool() && willRetry.toBool())
            return {Output::event(WorkerEventKind::error(ModelCallTrouble::retrying(*text, std::nullopt, std::nullopt)))};
        return {Output::event(WorkerEventKind::error(*text))};
    }
    // Moving this test above the handled methods would swallow turns, items and usage, since their
    // names match ignored prefixes.
    if (ignoredNotifications().contains(method) || startsWithIgnoredPrefix(method))
        return {};
    return {Output::event(WorkerEventKind::unknown(method))};
}

// Stores each tool's name under its item id, so that `itemCompleted` reports the end under the
// name used at the start.
QList<Output> CodexStreamTranslator::itemStarted(const QJsonObject& params, SessionState& state)
{
    const auto item = itemOf(params);
    if (!item)
        return {};
    if (item->type == u"commandExecution") {
        state.toolNamesByID.insert(item->id, item->type);
        return {Output::event(
            WorkerEventKind::toolInvoked(item->id, item->type, previewMember(item->object, QStringLiteral("command"))))};
    }
    if (item->type == u"mcpToolCall") {
        const QString name = mcpToolName(item->object);
        state.toolNamesByID.insert(item->id, name);
        return {Output::event(WorkerEventKind::toolInvoked(
            item->id, name, adapters::compactSummary(item->object.value(QStringLiteral("arguments")))))};
    }
    if (item->type == u"fileChange") {
        const auto summary = changesSummary(item->object.value(QStringLiteral("changes")));
        state.toolNamesByID.insert(item->id, item->type);
        // Kept for the approval of this change, which names the item only by "itemId". Without a
        // summary nothing is stored and the approval's detail goes without that part.
        if (summary)
            state.fileChangeSummariesByID.insert(item->id, *summary);
        return {Output::event(WorkerEventKind::toolInvoked(item->id, item->type, summary))};
    }
    // Nothing is remembered for a search, and `itemCompleted` reports no end for it, so this event
    // stands alone.
    if (item->type == u"webSearch")
        return {Output::event(WorkerEventKind::searching(stringMember(item->object, QStringLiteral("query"))))};
    return {};
}

// Reads the names stored by `itemStarted` but leaves them in place, as the state is const here. A
// completion whose start was not seen falls back to what the item itself says.
QList<Output> CodexStreamTranslator::itemCompleted(const QJsonObject& params, const Context& context,
                                                   const SessionState& state, const Date& now)
{
    const auto item = itemOf(params);
    if (!item)
        return {};
    // A missing status counts as success; any value other than "completed" is a failure.
    const bool success =
        stringMember(item->object, QStringLiteral("status")).value_or(QStringLiteral("completed")) == u"completed";
    // Agent text becomes a chat message here, from the finished item, so the message is posted
    // once and whole. Blank text posts nothing.
    if (item->type == u"agentMessage") {
        const QString text = text::trimmed(stringMember(item->object, QStringLiteral("text")).value_or(QString()));
        if (text.isEmpty())
            return {};
        return {Output::chat(adapters::workerMessage(context.workerID, ChatMessage::Body::text(text), now))};
    }
    if (item->type == u"commandExecution") {
        return {Output::event(WorkerEventKind::toolFinished(
            item->id, state.toolNamesByID.value(item->id, item->type), success,
            previewMember(item->object, QStringLiteral("aggregatedOutput"))))};
    }
    if (item->type == u"mcpToolCall") {
        // Without a stored name, it is built from the completed item in the same way as at the
        // start.
        const QString name = state.toolNamesByID.contains(item->id) ? state.toolNamesByID.value(item->id)
                                                                    : mcpToolName(item->object);
        return {Output::event(WorkerEventKind::toolFinished(
            item->id, name, success, previewMember(objectMember(item->object, QStringLiteral("error")),
                                                   QStringLiteral("message"))))};
    }
    if (item->type == u"fileChange") {
        // The summary is made anew from the completed item, so it shows the changes as reported at
        // the end, not those announced at the start.
        return {Output::event(WorkerEventKind::toolFinished(
            item->id, state.toolNamesByID.value(item->id, item->type), success,
            changesSummary(item->object.value(QStringLiteral("changes")))))};
    }
    return {};
}

// The figures replace the stored ones instead of being added, so a repeated notice counts nothing
// twice. Without a "total" object the state stays untouched and no event is sent.
QList<Output> CodexStreamTranslator::tokenUsageUpdated(const QJsonObject& params, SessionState& state)
{
    const QJsonValue usageValue = params.value(QStringLiteral("tokenUsage"));
    if (!usageValue.isObject())
        return {};
    const QJsonObject tokenUsage = usageValue.toObject();
    const QJsonValue totalValue = tokenUsage.value(QStringLiteral("total"));
    if (!totalValue.isObject())
        return {};
    const QJsonObject total = totalValue.toObject();
    const qint64 input = integerMember(total, QStringLiteral("inputTokens")).value_or(0);
    const qint64 cached = integerMember(total, QStringLiteral("cachedInputTokens")).value_or(0);
    // Cached tokens are taken out of the input because they are reported separately: 1000 input
    // with 800 cached gives 200 and 800. Should cached exceed input, the result is held at 0.
    state.usage.inputTokens = std::max<qint64>(0, saturatingDifference(input, cached));
    state.usage.cacheReadTokens = cached;
    state.usage.cacheCreationTokens = integerMember(total, QStringLiteral("cacheWriteInputTokens")).value_or(0);
    state.usage.outputTokens = integerMember(total, QStringLiteral("outputTokens")).value_or(0);

    QList<Output> outputs{Output::event(WorkerEventKind::usageUpdated(state.usage))};
    // The context's fill comes from the "last" figures, not from the running total. It is reported
    // only when both it and the window are above zero, so a reader can divide by the window.
    const auto used = integerMember(objectMember(tokenUsage, QStringLiteral("last")), QStringLiteral("totalTokens"));
    const auto window = integerMember(tokenUsage, QStringLiteral("modelContextWindow"));
    if (used && *used > 0 && window && *window > 0)
        outputs.append(Output::event(WorkerEventKind::contextChanged(*used, *window)));
    return outputs;
}

// Only the "primary" limit is read. A member that is missing or unreadable keeps its earlier
// value, so a sparse notice doesn't erase what is known.
QList<Output> CodexStreamTranslator::rateLimitsUpdated(const QJsonObject& params, SessionState& state,
                                                       const Date& now)
{
    const QJsonValue limitsValue = params.value(QStringLiteral("rateLimits"));
    if (!limitsValue.isObject())
        return {};
    const QJsonValue primaryValue = limitsValue.toObject().value(QStringLiteral("primary"));
    if (!primaryValue.isObject())
        return {};
    const QJsonObject primary = primaryValue.toObject();
    const QJsonValue usedPercent = primary.value(QStringLiteral("usedPercent"));
    // Percent becomes a fraction from 0 to 1: 42.5 is stored as 0.425, and 130 is held at 1.
    if (usedPercent.isDouble() && std::isfinite(usedPercent.toDouble()))
        state.sessionUsedPercent = std::clamp(usedPercent.toDouble() / 100.0, 0.0, 1.0);
    if (const auto resetsAt = integerMember(primary, QStringLiteral("resetsAt")))
        state.sessionResetAt = Date::fromUnixSeconds(static_cast<double>(*resetsAt));
    return {Output::event(WorkerEventKind::sessionUpdated(sessionInfo(state, now)))};
}

// The remaining minutes are worked out against `now` on each call and hold only for that moment;
// the reset time is the lasting value. Without a reset time they stay unset.
SessionInfo CodexStreamTranslator::sessionInfo(const SessionState& state, const Date& now)
{
    SessionInfo info;
    info.sessionID = state.threadID;
    info.resetAt = state.sessionResetAt;
    if (state.sessionResetAt) {
        // Part minutes are dropped: 150 seconds give 2. A reset already in the past gives a
        // negative number, which the clamp turns into 0.
        const double minutes = std::trunc(state.sessionResetAt->secondsSince(now) / 60.0);
        // Just below the 64-bit maximum of about 9.22e18, so the cast to an integer cannot
        // overflow.
        constexpr double kMaxMinutes = 9.0e18;
        info.remainingMinutes = static_cast<qint64>(std::clamp(minutes, 0.0, kMaxMinutes));
    }
    info.usedPercent = state.sessionUsedPercent;
    return info;
}

// Names just the program, for a short title: "/usr/bin/git push origin" asks "Run git?". A command
// that is absent or only spaces falls through to the network host, then to a general question.
QString CodexStreamTranslator::commandApprovalTitle(const QJsonObject& params)
{
    if (const auto command = stringMember(params, QStringLiteral("command"))) {
        const QStringList words = command->split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (!words.isEmpty()) {
            const QString& word = words.first();
            // Without a slash `lastIndexOf` gives -1, so the cut starts at 0 and keeps the whole
            // word.
            const QString program = word.mid(word.lastIndexOf(QLatin1Char('/')) + 1);
            return QStringLiteral("Run ") + text::prefixCharacters(program, kTitleWordCharacters) + QLatin1Char('?');
        }
    }
    if (const auto host =
            stringMember(objectMember(params, QStringLiteral("networkApprovalContext")), QStringLiteral("host")))
        return QStringLiteral("Allow network access to ") + *host + QLatin1Char('?');
    return QStringLiteral("Approve command?");
}

QString CodexStreamTranslator::commandApprovalDetail(const QJsonObject& params)
{
    QStringList parts;
    if (const auto command = nonEmptyString(params, QStringLiteral("command"))) {
        parts.append(adapters::cutToPreview(*command));
    } else if (const auto host = stringMember(objectMember(params, QStringLiteral("networkApprovalContext")),
                                              QStringLiteral("host"))) {
        parts.append(QStringLiteral("Network access to ") + *host);
    }
    if (const auto cwd = nonEmptyString(params, QStringLiteral("cwd")))
        parts.append(QStringLiteral("in ") + *cwd);
    if (const auto reason = nonEmptyString(params, QStringLiteral("reason")))
        parts.append(*reason);
    return joinedParts(parts, QStringLiteral("The agent is requesting approval to continue."));
}

// Lowercased first, so the case of the command's letters makes no difference to the marker search.
RiskLevel CodexStreamTranslator::commandRisk(const QJsonObject& params)
{
    const QString command = text::lowercased(stringMember(params, QStringLiteral("command")).value_or(QString()));
    // Tested before the actions: a command with a destructive marker is critical even if codex
    // describes all its actions as reads.
    if (adapters::containsDestructiveMarker(command))
        return RiskLevel::critical;
    if (onlyReadOnlyActions(params.value(QStringLiteral("commandActions"))))
        return RiskLevel::safe;
    return RiskLevel::caution;
}

bool CodexStreamTranslator::onlyReadOnlyActions(const QJsonValue& actions)
{
    // An empty list must not pass: the loop would find nothing against it and a command without
    // any described action would be rated safe.
    if (!actions.isArray() || actions.toArray().isEmpty())
        return false;
    for (const QJsonValue& action : actions.toArray()) {
        if (!action.isObject())
            return false;
        const QString type = stringMember(action.toObject(), QStringLiteral("type")).value_or(QString());
        // One action of another type, or with no type at all, is enough to deny the safe rating.
        if (!readOnlyActionTypes().contains(type))
            return false;
    }
    return true;
}

QString CodexStreamTranslator::fileChangeApprovalDetail(const QJsonObject& params, const SessionState& state)
{
    QStringList parts;
    // Found only if the item's start was translated earlier with the same state; otherwise the
    // detail rests on the reason and the granted folder.
    if (const auto itemID = stringMember(params, QStringLiteral("itemId"));
        itemID && state.fileChangeSummariesByID.contains(*itemID))
        parts.append(state.fileChangeSummariesByID.value(*itemID));
    if (const auto reason = nonEmptyString(params, QStringLiteral("reason")))
        parts.append(*reason);
    // Shown to the user because accepting then covers more than this one change.
    if (const auto root = nonEmptyString(params, QStringLiteral("grantRoot")))
        parts.append(QStringLiteral("grants session write access under ") + *root);
    return joinedParts(parts, QStringLiteral("The agent wants to modify files."));
}

// A server "docs" with a tool "search" gives "docs.search". A server without a tool is not enough
// for a name and gives the general one.
QString CodexStreamTranslator::mcpToolName(const QJsonObject& item)
{
    const auto server = stringMember(item, QStringLiteral("server"));
    const auto tool = stringMember(item, QStringLiteral("tool"));
    if (server && tool)
        return *server + QLatin1Char('.') + *tool;
    if (tool)
        return *tool;
    return QStringLiteral("mcpToolCall");
}

// Seven changes read like "7 files: +a.h, ~b.cpp, ~c.cpp, ~d.cpp, ~e.cpp (+2 more)".
std::optional<QString> CodexStreamTranslator::changesSummary(const QJsonValue& changes)
{
    if (!changes.isArray())
        return std::nullopt;
    const QJsonArray list = changes.toArray();
    if (list.isEmpty())
        return std::nullopt;
    QStringList labels;
    for (const QJsonValue& change : list) {
        // One malformed entry voids the whole summary, since the count would no longer be
        // reliable. The loop therefore checks the entries past the fifth too, though it makes no
        // labels for them.
        if (!change.isObject())
            return std::nullopt;
        if (labels.size() < kLabelsShown)
            labels.append(changeLabel(change.toObject()));
    }
    const qsizetype count = list.size();
    QString summary = QString::number(count) + (count == 1 ? QStringLiteral(" file: ") : QStringLiteral(" files: "))
                      + labels.join(QStringLiteral(", "));
    if (count > kLabelsShown)
        summary += QStringLiteral(" (+") + QString::number(count - kLabelsShown) + QStringLiteral(" more)");
    return summary;
}

// Shows the file name without its folders: an added "src/ui/a.cpp" becomes "+a.cpp", so files of
// the same name in different folders look alike. A missing kind counts as an update and a missing
// path shows "?".
QString CodexStreamTranslator::changeLabel(const QJsonObject& change)
{
    const QString kind =
        stringMember(objectMember(change, QStringLiteral("kind")), QStringLiteral("type")).value_or(QStringLiteral("update"));
    const QString path = stringMember(change, QStringLiteral("path")).value_or(QStringLiteral("?"));
    const QStringList pieces = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A path made only of slashes has no pieces and is shown as it stands.
    const QString name = pieces.isEmpty() ? path : pieces.last();
    return symbolOfKind(kind) + name;
}

// The id must be the one from the approval request, since codex matches the decision to its
// waiting request by it.
QByteArray CodexStreamTranslator::approvalResponse(const RPCID& id, ApprovalRPCDecision decision)
{
    return adapters::jsonLine(QJsonObject{{QStringLiteral("id"), id.toJson()},
                              {QStringLiteral("result"), QJsonObject{{QStringLiteral("decision"), rawValue(decision)}}}});
}

QByteArray CodexStreamTranslator::methodNotFoundResponse(const RPCID& id, const QString& method)
{
    // -32601 is the JSON-RPC code for an unknown method. The reply carries "error" in place of
    // "result", which ends the agent's wait.
    const QJsonObject error{{QStringLiteral("code"), -32601},
                            {QStringLiteral("message"), QString(QStringLiteral("Method not found: ") + method)}};
    return adapters::jsonLine(QJsonObject{{QStringLiteral("id"), id.toJson()}, {QStringLiteral("error"), error}});
}

} // namespace quillmar::codex
