/*
 * Turns the lines of Claude Code's stream-JSON output into worker events, chat messages and
 * approval requests. Each line goes through two layers: `stateFreeOutputs` gives what the line
 * tells by itself, and `translate` calls it first and then adds or rewrites what depends on
 * earlier lines. That memory is the caller's `SessionState`: tool names by id, running token
 * totals, the message ids already counted or shown, and whether the turn has shown text. Lines
 * must therefore come in stream order, as a tool result finds its tool's name only after the
 * assistant line that invoked it. Missing or mistyped members lead to fewer or plainer outputs,
 * not to errors.
 */
#include "adapters/ClaudeCode/ClaudeStreamTranslator.h"

#include "models/Workers/ModelCallTrouble.h"

#include "adapters/Framework/CompactPreview.h"
#include "adapters/Framework/JsonLine.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"
#include "models/Coding/Uuid.h"

#include <QJsonArray>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace quillmar::claude {

using Translator = ClaudeStreamTranslator;
using Output = ClaudeStreamTranslator::Output;

namespace {

using adapters::stringMember;

const QString kType = QStringLiteral("type");
const QString kMessage = QStringLiteral("message");
const QString kContent = QStringLiteral("content");
const QString kInput = QStringLiteral("input");

// Keeps "absent or of another type" apart from an empty object; `toObject` alone would give an
// empty object for both.
std::optional<QJsonObject> objectMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    return value.toObject();
}

// The elements of `value` when it is an array made only of objects.
std::optional<QList<QJsonObject>> objectArray(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    for (const QJsonValue& element : value.toArray()) {
        // One element of another type rejects the whole array. An empty array is accepted and
        // gives an empty list, not nothing.
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

// Content that is a plain string, not an array, gives no elements here, and so no blocks, diffs or
// tool results.
QList<QJsonObject> messageContent(const QJsonObject& object)
{
    const auto message = objectMember(object, kMessage);
    if (!message)
        return {};
    return objectArray(message->value(kContent)).value_or(QList<QJsonObject>{});
}

// An integer member; 0 when missing, fractional or out of range.
qint64 integerMember(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return 0;
    // The lowest value stands for "no conversion": `toInteger` returns it for a number such as
    // 1e300, which is whole but does not fit. A real member of exactly that value reads as 0 too.
    constexpr qint64 kNotExact = std::numeric_limits<qint64>::min();
    const qint64 exact = value.toInteger(kNotExact);
    return exact == kNotExact ? 0 : exact;
}

// The first non-empty string among the summary members, uncut.
std::optional<QString> uncutSummary(const QJsonObject& input)
{
    // The order decides which member speaks for the input: a Bash call with both "command" and
    // "description" is shown by its command, and an edit with "file_path" and "old_string" by its
    // path.
    static const QStringList keys = {QStringLiteral("command"),   QStringLiteral("query"),    QStringLiteral("pattern"),
                                     QStringLiteral("file_path"), QStringLiteral("path"),     QStringLiteral("url"),
                                     QStringLiteral("prompt"),    QStringLiteral("description"),
                                     QStringLiteral("old_string"), QStringLiteral("content")};
    for (const QString& key : keys) {
        const QJsonValue value = input.value(key);
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return std::nullopt;
}

// Trailing slashes are ignored, so "/src/app/" gives "app". The size check keeps a lone "/" from
// being chopped to nothing; its name comes out empty.
QString lastPathComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf(u'/');
    return slash < 0 ? trimmed : trimmed.mid(slash + 1);
}

QStringList linesOf(const QString& text)
{
    // Splitting an empty string would give one empty line, and a newly written file would then
    // count one removed line.
    if (text.isEmpty())
        return {};
    return text.split(u'\n');
}

// Gives pairs of old and new text for the file-writing tools it knows, and nothing for other tools
// or unusable input. A "Write" call does not carry the old content, so its old side is empty and
// all its lines count as added.
std::optional<QList<Translator::Change>> fileChanges(const QString& tool, const QJsonObject& input)
{
    QList<Translator::Change> changes;
    if (tool == u"Edit") {
        const auto before = stringMember(input, QStringLiteral("old_string"));
        const auto after = stringMember(input, QStringLiteral("new_string"));
        if (!before || !after)
            return std::nullopt;
        changes.append({*before, *after});
    } else if (tool == u"MultiEdit") {
        const QJsonValue edits = input.value(QStringLiteral("edits"));
        // Malformed edits are skipped one by one and the rest kept, whereas a malformed single
        // "Edit" gives no change at all.
        for (const QJsonValue& edit : edits.isArray() ? edits.toArray() : QJsonArray{}) {
            if (!edit.isObject())
                continue;
            const auto before = stringMember(edit.toObject(), QStringLiteral("old_string"));
            const auto after = stringMember(edit.toObject(), QStringLiteral("new_string"));
            if (before && after)
                changes.append({*before, *after});
        }
    } else if (tool == u"Write") {
        const auto content = stringMember(input, kContent);
        if (!content)
            return std::nullopt;
        changes.append({QString(), *content});
    }
    if (changes.isEmpty())
        return std::nullopt;
    return changes;
}

} // namespace

QList<Output> Translator::translate(QByteArrayView line, const Context& context, SessionState& state, const Date& now)
{
    // Text that is not a JSON object gives no outputs and leaves the state as it was.
    const auto object = adapters::jsonObjectOfLine(line);
    if (!object)
        return {};
    return translate(*object, context, state, now);
}

QList<Output> Translator::stateFreeOutputs(QByteArrayView line, const Context& context, const Date& now)
{
    const auto object = adapters::jsonObjectOfLine(line);
    if (!object)
        return {};
    return stateFreeOutputs(*object, context, now);
}

// The line's type picks the branch. A line without a type is dropped, while one with a type not
// listed here is passed on as an `unknown` event, so new kinds of line stay visible.
QList<Output> Translator::stateFreeOutputs(const QJsonObject& object, const Context& context, const Date& now)
{
    const auto type = stringMember(object, kType);
    if (!type)
        return {};
    QList<Output> outputs;
    if (*type == u"system") {
        // Compared as an optional, so a missing subtype matches neither case. Other system lines
        // give nothing.
        const std::optional<QString> subtype = stringMember(object, QStringLiteral("subtype"));
        if (subtype == QStringLiteral("init"))
            outputs.append(Output::event(WorkerEventKind::startedTask(QStringLiteral("Session started"))));
        else if (subtype == QStringLiteral("api_retry"))
            outputs.append(Output::event(WorkerEventKind::error(retryNotice(object))));
    } else if (*type == u"assistant") {
        // This is added to the outputs of the line's blocks, which are still translated below.
        if (stringMember(object, QStringLiteral("error")) == QStringLiteral("authentication_failed"))
            outputs.append(Output::event(WorkerEventKind::error(ModelCallTrouble::kSignInRefused.toString())));
        for (const ContentBlock& block : contentBlocks(object)) {
            if (!block.toolName)
                continue;
            // Only tool_use blocks have a name here, as `contentBlock` leaves it empty for others.
            // A Bash call whose summary holds "deploy", such as "npm run deploy", is told as
            // deploying, and any other as progress under the tool's name. The 0.5 is a fixed
            // figure, not a measurement.
            const QString& tool = *block.toolName;
            if (tool == u"WebSearch" || tool == u"Grep" || tool == u"Glob")
                outputs.append(Output::event(WorkerEventKind::searching(block.inputSummary)));
            else if (tool == u"Bash" && block.inputSummary && block.inputSummary->contains(u"deploy"))
                outputs.append(Output::event(WorkerEventKind::deploying(block.inputSummary)));
            else
                outputs.append(Output::event(WorkerEventKind::progress(0.5, tool)));
        }
    } else if (*type == u"control_request") {
        if (auto approval = permissionRequest(object, context, now))
            outputs.append(std::move(*approval));
    } else if (*type == u"result") {
        // Claude Code marks a failed turn with "is_error" while its subtype says "success".
        const bool success = stringMember(object, QStringLiteral("subtype")) == QStringLiteral("success")
                             && object.value(QStringLiteral("is_error")) != QJsonValue(true);
        // The text is searched for causes only when the turn failed; a good answer may well
        // contain words such as "usage limit reached".
        const Failure failed = success ? Failure{} : failure(object);
        outputs.append(Output::event(WorkerEventKind::finishedTask(success, stringMember(object, QStringLiteral("result")),
                                                                   std::nullopt, std::nullopt, std::nullopt,
                                                                   failed.kind, failed.resetHint)));
    } else if (*type == u"user") {
        // Tool results need the state.
    } else if (*type == u"control_response") {
        // The answer to our own interrupt request: nothing to tell.
    } else {
        outputs.append(Output::event(WorkerEventKind::unknown(*type)));
    }
    return outputs;
}

QString Translator::retryNotice(const QJsonObject& retry)
{
    // Accepts whole numbers that fit an int. `toInt` gives 0 for others, so 2.5 differs from its
    // converted value and is refused, while 3.0 passes as 3.
    const auto whole = [&retry](const char* key) -> std::optional<int> {
        const QJsonValue value = retry.value(QLatin1StringView(key));
        if (!value.isDouble() || value.toDouble() != double(value.toInt()))
            return std::nullopt;
        return value.toInt();
    };
    const QString kind = stringMember(retry, QStringLiteral("error")).value_or(QString());
    return ModelCallTrouble::retrying(ModelCallTrouble::reason(whole("error_status"), kind), whole("attempt"),
                                      whole("max_retries"));
}

// Sorts a failed turn into a kind, the most specific sign first. Usage-limit wording in the text
// wins over the status, so a 429 that says "hit your limit" is a quota and can carry a reset hint,
// not mere capacity. An unrecognised failure gives an empty result.
Translator::Failure Translator::failure(const QJsonObject& result)
{
    const QString text = stringMember(result, QStringLiteral("result")).value_or(QString());
    const QString lowered = text.toLower();
    static constexpr std::array<QStringView, 4> kUsageLimit{u"hit your limit", u"hit your usage limit",
                                                            u"hit your session limit", u"usage limit reached"};
    if (std::any_of(kUsageLimit.cbegin(), kUsageLimit.cend(), [&](QStringView phrase) { return lowered.contains(phrase); })) {
        Failure quota{.kind = QStringLiteral("quota"), .resetHint = std::nullopt};
        constexpr QStringView kResets = u"resets ";
        // The phrase is found in the lowered copy but the hint is taken from the original, which
        // keeps its capitals: "You've hit your limit, resets 3pm (UTC)" gives "3pm (UTC)". Only
        // the rest of that line is used.
        if (const qsizetype at = lowered.indexOf(kResets); at >= 0) {
            QString hint = text.mid(at + kResets.size());
            if (const qsizetype end = hint.indexOf(u'\n'); end >= 0)
                hint.truncate(end);
            // A hint of mere spaces stays unset, so the quota is told without a reset time.
            if (hint = hint.trimmed(); !hint.isEmpty())
                quota.resetHint = hint;
        }
        return quota;
    }
    if (lowered.contains(u"credit balance is too low"))
        return {.kind = QStringLiteral("quota"), .resetHint = std::nullopt};
    const QJsonValue statusValue = result.value(QStringLiteral("api_error_status"));
    // A missing or non-numeric status becomes 0, which matches no test below and leaves the
    // decision to the error type.
    const int status = statusValue.isDouble() ? statusValue.toInt() : 0;
    const std::optional<QString> type = stringMember(result, QStringLiteral("api_error_type"));
    // Must come before the range test that follows: 529 lies within 500 to 599 and would otherwise
    // be told as a server error.
    if (status == 429 || status == 529 || type == u"rate_limit_error" || type == u"overloaded_error")
        return {.kind = QStringLiteral("capacity"), .resetHint = std::nullopt};
    if ((status >= 500 && status <= 599) || type == u"api_error")
        return {.kind = QStringLiteral("provider-server-error"), .resetHint = std::nullopt};
    return {};
}

QList<Output> Translator::translate(const QJsonObject& object, const Context& context, SessionState& state,
                                    const Date& now)
{
    // These outputs come first in the list. The branches below append to them, except for a result
    // line, whose outputs may be changed or preceded by a usage reading.
    QList<Output> outputs = stateFreeOutputs(object, context, now);
    const auto type = stringMember(object, kType);
    if (!type)
        return outputs;

    if (*type == u"system") {
        if (stringMember(object, QStringLiteral("subtype")) != QStringLiteral("init"))
            return outputs;
        // A later init line replaces the session id, but keeps the known model when it names none,
        // and never moves the start time, from which the reset time is counted.
        state.sessionID = stringMember(object, QStringLiteral("session_id"));
        if (auto model = stringMember(object, QStringLiteral("model")))
            state.model = std::move(model);
        if (!state.sessionStartedAt)
            state.sessionStartedAt = now;
        outputs.append(Output::event(WorkerEventKind::sessionUpdated(sessionInfo(state))));
    } else if (*type == u"assistant") {
        for (const ContentBlock& block : contentBlocks(object)) {
            if (block.type != u"tool_use" || !block.toolUseID || !block.toolName)
                continue;
            // Remembered for `toolResultOutputs`, as the later result line refers to the tool by
            // this id only.
            state.toolNamesByID.insert(*block.toolUseID, *block.toolName);
            outputs.append(Output::event(WorkerEventKind::toolInvoked(*block.toolUseID, *block.toolName, block.inputSummary)));
        }
        outputs.append(usageOutputs(object, state));
        if (auto chat = chatOutput(object, context, state, now))
            outputs.append(std::move(*chat));
        outputs.append(diffChats(object, context, now));
    } else if (*type == u"user") {
        outputs.append(toolResultOutputs(object, state));
    } else if (*type == u"result") {
        // When the turn showed no chat, the result's text is left in place, because nothing else
        // has told it.
        if (state.emittedChat) {
            // The text was shown already: the end of a successful turn does not repeat it. A
            // failed turn keeps it, as the reason its end carries.
            for (Output& output : outputs) {
                if (const auto* event = output.as<Output::Event>()) {
                    if (const auto* finished = event->kind.as<WorkerEventKind::FinishedTask>(); finished && finished->success)
                        output = Output::event(WorkerEventKind::finishedTask(finished->success));
                }
            }
        }
        // Cleared only after the check above, and on each result line, so that the next turn
        // starts with no text shown.
        state.emittedChat = false;
        const QJsonValue cost = object.value(QStringLiteral("total_cost_usd"));
        if (cost.isDouble()) {
            // The figure replaces the previous one, unlike the token counts, which are added up
            // line by line.
            state.usage.costUSD = cost.toDouble();
            // The turn's cost is its last reading, told before the turn ends: read after the
            // end, it would open a usage run of its own holding the whole turn's cost.
            const auto finished = std::find_if(outputs.begin(), outputs.end(), [](const Output& output) {
                const auto* event = output.as<Output::Event>();
                return event && event->kind.is<WorkerEventKind::FinishedTask>();
            });
            // `stateFreeOutputs` gives a finished event for every result line, so the reading
            // lands directly before it.
            outputs.insert(finished, Output::event(WorkerEventKind::usageUpdated(state.usage)));
        }
    }
    return outputs;
}

QList<Translator::ContentBlock> Translator::contentBlocks(const QJsonObject& object)
{
    QList<ContentBlock> blocks;
    for (const QJsonObject& element : messageContent(object))
        blocks.append(contentBlock(element));
    return blocks;
}

// Tool fields are filled only for tool_use blocks and the text only for others; callers rely on
// this when they test `toolName` alone.
Translator::ContentBlock Translator::contentBlock(const QJsonObject& block)
{
    ContentBlock result;
    result.type = stringMember(block, kType).value_or(QStringLiteral("unknown"));
    if (result.type == u"tool_use") {
        result.toolName = stringMember(block, QStringLiteral("name"));
        result.toolUseID = stringMember(block, QStringLiteral("id"));
        if (const auto input = objectMember(block, kInput))
            result.inputSummary = inputSummary(*input);
    } else {
        result.text = stringMember(block, QStringLiteral("text"));
    }
    return result;
}

std::optional<QString> Translator::inputSummary(const QJsonObject& input)
{
    const auto summary = uncutSummary(input);
    if (!summary)
        return std::nullopt;
    // This cut text is for display. Checks that must see everything go to `uncutSummary` or to the
    // whole input.
    return adapters::cutToSummary(*summary);
}

SessionInfo Translator::sessionInfo(const SessionState& state)
{
    SessionInfo info;
    info.sessionID = state.sessionID;
    // The reset time is worked out from the first init line seen and the fixed window length, not
    // read from the stream. Without a start time it stays unset.
    if (state.sessionStartedAt)
        info.resetAt = state.sessionStartedAt->addingSeconds(kSessionWindowSeconds);
    return info;
}

// Stops at the ends of the range instead of wrapping, so the maximum plus 1 stays the maximum. A
// sum can overflow only when both numbers have the same sign, so the sign of `amount` tells which
// end was passed.
qint64 Translator::saturatingAdd(qint64 total, qint64 amount)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(total, amount, &sum))
        return sum;
    return amount > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

QList<Output> Translator::usageOutputs(const QJsonObject& object, SessionState& state)
{
    const auto message = objectMember(object, kMessage);
    if (!message)
        return {};
    const auto usage = objectMember(*message, QStringLiteral("usage"));
    const auto id = stringMember(*message, QStringLiteral("id"));
    // One message can arrive on several lines that carry the same id and usage. Only the first
    // counts: 100 input tokens told on three lines add 100, not 300. A message without an id
    // cannot be checked for repeats and is left out.
    if (!usage || !id || id->isEmpty() || state.seenUsageMessageIDs.contains(*id))
        return {};
    // Marked only once usage was found, so a first line without usage does not block a later one
    // that has it.
    state.seenUsageMessageIDs.insert(*id);

    const qint64 input = integerMember(*usage, QStringLiteral("input_tokens"));
    const qint64 output = integerMember(*usage, QStringLiteral("output_tokens"));
    const qint64 cacheRead = integerMember(*usage, QStringLiteral("cache_read_input_tokens"));
    const qint64 cacheCreation = integerMember(*usage, QStringLiteral("cache_creation_input_tokens"));
    // These are running totals over the life of the state; the context figure further down uses
    // this message's own counts instead.
    state.usage.inputTokens = saturatingAdd(state.usage.inputTokens, input);
    state.usage.outputTokens = saturatingAdd(state.usage.outputTokens, output);
    state.usage.cacheReadTokens = saturatingAdd(state.usage.cacheReadTokens, cacheRead);
    state.usage.cacheCreationTokens = saturatingAdd(state.usage.cacheCreationTokens, cacheCreation);
    // Claude Code names the messages it makes up itself (a failed call's notice) "<synthetic>":
    // no model answered them.
    if (auto model = stringMember(*message, QStringLiteral("model")); model && *model != u"<synthetic>") {
        // Set before the event below is made, so the reading names the model that produced it.
        // `state.model` also serves the choice of context size.
        state.model = model;
        state.usage.model = std::move(model);
    }

    QList<Output> outputs{Output::event(WorkerEventKind::usageUpdated(state.usage))};
    // The context in use is what this one call read, cached parts included: input 10, cache read
    // 5000 and cache creation 200 give 5210. Adding the running totals would count the same
    // conversation again with every message.
    const qint64 used = saturatingAdd(saturatingAdd(input, cacheRead), cacheCreation);
    // A message that reports no input, for example one without these members, must not reset the
    // shown context to zero.
    if (used >= 1) {
        // Looks at the last known model, so a message that names none still gets the right size. A
        // name containing "1m", in either case, selects the long context.
        const bool longContext = state.model && text::lowercased(*state.model).contains(u"1m");
        outputs.append(Output::event(WorkerEventKind::contextChanged(used, longContext ? kLongContextTokens : kContextTokens)));
    }
    return outputs;
}

std::optional<Output> Translator::chatOutput(const QJsonObject& object, const Context& context, SessionState& state,
                                             const Date& now)
{
    const auto message = objectMember(object, kMessage);
    const auto id = message ? stringMember(*message, QStringLiteral("id")) : std::nullopt;
    // Text of a message already shown is not shown again. A message without an id cannot be
    // checked and passes.
    if (id && state.seenChatMessageIDs.contains(*id))
        return std::nullopt;
    QStringList texts;
    for (const ContentBlock& block : contentBlocks(object)) {
        if (block.type == u"text" && block.text)
            texts.append(*block.text);
    }
    const QString joined = text::trimmed(texts.join(u'\n'));
    // Leaves before the id is marked: a first line holding only a tool call must not block a later
    // line of the same message that brings the text.
    if (joined.isEmpty())
        return std::nullopt;
    if (id)
        state.seenChatMessageIDs.insert(*id);
    // Read at the result line, where it decides whether the final text would be a repeat.
    state.emittedChat = true;
    return Output::chat(adapters::workerMessage(context.workerID, ChatMessage::Body::text(joined), now));
}

// Reads the raw elements and not `contentBlocks`, because a block keeps only a cut summary while a
// diff needs the full old and new text.
QList<Output> Translator::diffChats(const QJsonObject& object, const Context& context, const Date& now)
{
    QList<Output> outputs;
    for (const QJsonObject& element : messageContent(object)) {
        const auto name = stringMember(element, QStringLiteral("name"));
        const auto input = objectMember(element, kInput);
        if (stringMember(element, kType) != QStringLiteral("tool_use") || !name || !input)
            continue;
        // Judged by the tool's name, so searches, commands and unknown tools give no diff chat.
        const auto changes = fileChanges(*name, *input);
        if (!changes)
            continue;
        const auto path = stringMember(*input, QStringLiteral("file_path"));
        const QString label = path ? lastPathComponent(*path) : QStringLiteral("file");
        if (auto text = diffMessage(label, *changes))
            outputs.append(
                Output::chat(adapters::workerMessage(context.workerID, ChatMessage::Body::diff(std::move(*text)), now)));
    }
    return outputs;
}

// Does not compare the two sides, so unchanged lines appear on both. Replacing "a\nb" by "a\nc\nd"
// in main.cpp gives the heading "main.cpp  +3 −2" and then "- a", "- b", "+ a", "+ c", "+ d".
std::optional<QString> Translator::diffMessage(const QString& label, const QList<Change>& changes)
{
    qsizetype added = 0;
    qsizetype removed = 0;
    QStringList listing;
    bool truncated = false;
    // The limit is shared by all changes of the call, not given to each. Lines past it are left
    // out of the listing but are still in the heading's counts, which are taken separately.
    const auto list = [&](const QString& prefix, const QStringList& lines) {
        for (const QString& line : lines) {
            if (listing.size() < kDiffListingLines)
                listing.append(prefix + line);
            else
                truncated = true;
        }
    };
    for (const auto& [before, after] : changes) {
        const QStringList oldLines = linesOf(before);
        const QStringList newLines = linesOf(after);
        removed += oldLines.size();
        added += newLines.size();
        list(QStringLiteral("- "), oldLines);
        list(QStringLiteral("+ "), newLines);
    }
    // Happens when both sides are empty, as when an empty file is written; a heading with two
    // zeros would tell nothing.
    if (added == 0 && removed == 0)
        return std::nullopt;
    QStringList text{label + QStringLiteral("  +") + QString::number(added) + QStringLiteral(" \u2212")
                     + QString::number(removed)};
    text.append(listing);
    if (truncated)
        text.append(QStringLiteral("\u2026 diff truncated \u2014 full change at your desk"));
    return text.join(u'\n');
}

QList<Output> Translator::toolResultOutputs(const QJsonObject& object, const SessionState& state)
{
    QList<Output> outputs;
    for (const QJsonObject& element : messageContent(object)) {
        const auto id = stringMember(element, QStringLiteral("tool_use_id"));
        if (stringMember(element, kType) != QStringLiteral("tool_result") || !id)
            continue;
        const QJsonValue isError = element.value(QStringLiteral("is_error"));
        // Only an explicit true marks a failure; a missing or non-boolean member counts as
        // success.
        const bool success = !(isError.isBool() && isError.toBool());
        // A result whose call was not seen still gives a finished event, only without the tool's
        // name.
        const auto tool = state.toolNamesByID.constFind(*id);
        outputs.append(Output::event(WorkerEventKind::toolFinished(
            *id, tool == state.toolNamesByID.cend() ? std::nullopt : std::optional(*tool), success,
            outputSummary(element.value(kContent)))));
    }
    return outputs;
}

// Accepts both shapes of tool output, a plain string or an array of blocks. From an array it takes
// the first non-empty text, so a leading block without text is passed over.
std::optional<QString> Translator::outputSummary(const QJsonValue& content)
{
    if (content.isString()) {
        if (content.toString().isEmpty())
            return std::nullopt;
        return adapters::cutToSummary(content.toString());
    }
    const auto elements = objectArray(content);
    if (!elements)
        return std::nullopt;
    for (const QJsonObject& element : *elements) {
        const auto text = stringMember(element, QStringLiteral("text"));
        if (text && !text->isEmpty())
            return adapters::cutToSummary(*text);
    }
    return std::nullopt;
}

// Needs only the request id, without which no answer could be addressed. A missing tool name or
// input still raises an approval, with general wording and, unless a risky marker is found, the
// caution level.
std::optional<Output> Translator::permissionRequest(const QJsonObject& object, const Context& context, const Date& now)
{
    const auto requestID = stringMember(object, QStringLiteral("request_id"));
    if (!requestID)
        return std::nullopt;
    const auto tool = permissionToolName(object);
    const auto input = permissionInput(object);

    ApprovalRequest request;
    // The approval gets an id of our own; Claude's id travels beside it in the output, so that the
    // adapter can match the two when the decision comes.
    request.id = randomUuid();
    request.workerID = context.workerID;
    request.taskID = context.taskID;
    request.title = tool ? QStringLiteral("Allow ") + *tool + QStringLiteral("?") : QStringLiteral("Permission requested");
    request.detail = permissionDetail(tool, input);
    request.risk = permissionRisk(tool, input);
    request.requiresBiometrics = false;
    request.createdAt = now;
    // The policy check gets the uncut input, since the detail shown to the owner may be shortened.
    return Output{Output::Approval{std::move(request), *requestID, policyInput(input)}};
}

std::optional<QString> Translator::permissionToolName(const QJsonObject& object)
{
    // The nested request is asked first, under either of two names, and the top level of the line
    // only when it has neither.
    if (const auto request = objectMember(object, QStringLiteral("request"))) {
        if (auto name = stringMember(*request, QStringLiteral("tool_name")))
            return name;
        if (auto name = stringMember(*request, QStringLiteral("tool")))
            return name;
    }
    return stringMember(object, QStringLiteral("tool_name"));
}

std::optional<QJsonObject> Translator::permissionInput(const QJsonObject& object)
{
    if (const auto request = objectMember(object, QStringLiteral("request"))) {
        // An empty input object counts as found and ends the search; the top level is read only
        // when the nested member is missing or not an object.
        if (auto input = objectMember(*request, kInput))
            return input;
    }
    return objectMember(object, kInput);
}

QString Translator::permissionDetail(const std::optional<QString>& toolName, const std::optional<QJsonObject>& input)
{
    if (input) {
        // The input's own words come first: a Bash request for "ls -la" shows exactly that
        // command. The general sentences serve only when no member gives a summary.
        if (auto summary = inputSummary(*input))
            return *summary;
    }
    if (toolName)
        return QStringLiteral("The agent wants to use ") + *toolName + QStringLiteral(".");
    return QStringLiteral("The agent is requesting permission to continue.");
}

RiskLevel Translator::permissionRisk(const std::optional<QString>& toolName, const std::optional<QJsonObject>& input)
{
    // The whole input, not the cut preview: a marker past the cut must still count.
    QString haystack;
    if (input) {
        // The summary is a single member, so text held elsewhere, such as the edits of a
        // "MultiEdit", is found only through the whole object. The line break keeps the end of one
        // part and the start of the next from forming a marker together.
        haystack = uncutSummary(*input).value_or(QString());
        if (const auto whole = adapters::compactText(*input))
            haystack += u'\n' + *whole;
    }
    // Tested before the read-only list, so that even a "Read" or "WebFetch" whose input holds a
    // marker is critical.
    if (adapters::containsDestructiveMarker(text::lowercased(haystack)))
        return RiskLevel::critical;
    static const QStringList readOnly = {QStringLiteral("Read"),      QStringLiteral("Grep"),
                                         QStringLiteral("Glob"),      QStringLiteral("WebSearch"),
                                         QStringLiteral("WebFetch"),  QStringLiteral("NotebookRead")};
    // Names must match exactly, including case. An unknown or missing tool falls through to
    // caution.
    if (toolName && readOnly.contains(*toolName))
        return RiskLevel::safe;
    return RiskLevel::caution;
}

std::optional<adapters::PolicyInput> Translator::policyInput(const std::optional<QJsonObject>& input)
{
    if (!input)
        return std::nullopt;
    // A "command" string wins whatever else the input holds, and is passed as the bare command.
    // Other inputs are passed whole as compact text.
    if (auto command = stringMember(*input, QStringLiteral("command")))
        return adapters::PolicyInput::command(std::move(*command));
    if (auto text = adapters::compactText(*input))
        return adapters::PolicyInput::toolInput(std::move(*text));
    return std::nullopt;
}

} // namespace quillmar::claude
