#include "QuillmarLLM/Bots/ToolResultPruner.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Text.h"

#include <QHash>

#include <algorithm>

namespace quillmar::bots {

using llm::LLMMessage;
using llm::LLMRole;

namespace {

// The most times the budget pass cuts a result.
constexpr int kBudgetIterations = 64;
// The budget pass leaves results of this many characters or fewer whole.
constexpr qint64 kShortestBudgetCut = 400;
// The marker holds 58 characters besides its number, so cutting anything longer than the
// kept ends and this always shortens a text.
constexpr qint64 kMarkerAllowance = 60;

bool isToolResult(const LLMMessage& message)
{
    return message.role == LLMRole::tool;
}

} // namespace

const ToolResultPruner ToolResultPruner::standard{};

QString ToolResultPruner::repeatPointer(const QString& callID)
{
    // The identifier goes through the JSON string writer, so an identifier that holds a quote or
    // a backslash still gives one valid object; an ordinary one reads as it is.
    return QStringLiteral("{\"same_as\":") + QString::fromUtf8(encodeJson(callID)) +
           QStringLiteral(",\"note\":\"identical to that result; not repeated\"}");
}

QString ToolResultPruner::argumentMarker(qint64 limit)
{
    return QStringLiteral("\u2026 [arguments truncated to ") + QString::number(limit) + QStringLiteral(" characters]");
}

QString ToolResultPruner::middleMarker(qint64 omitted)
{
    return QStringLiteral("\n\u2026 [") + QString::number(omitted) +
           QStringLiteral(" characters omitted from the middle of this result] \u2026\n");
}

QString ToolResultPruner::cutMiddle(const QString& text, qint64 head, qint64 tail)
{
    head = std::max<qint64>(head, 0);
    tail = std::max<qint64>(tail, 0);
    const qint64 length = text::characterCount(text);
    if (length <= head + tail + kMarkerAllowance)
        return text;
    return text::prefixCharacters(text, head) + middleMarker(length - head - tail) + text::suffixCharacters(text, tail);
}

qint64 ToolResultPruner::totalCharacters(const QList<LLMMessage>& messages)
{
    qint64 total = 0;
    for (const LLMMessage& message : messages) {
        total += text::characterCount(message.content);
        for (const llm::LLMToolCall& call : message.toolCalls)
            total += text::characterCount(call.argumentsJSON);
    }
    return total;
}

QList<LLMMessage> ToolResultPruner::prune(QList<LLMMessage> messages) const
{
    // Repeats: every later non-empty result identical to an earlier one points to the earliest
    // such result that names its call.
    QHash<QString, QString> firstCallByContent;
    for (LLMMessage& message : messages) {
        if (!isToolResult(message))
            continue;
        if (!message.content.isEmpty()) {
            const auto first = firstCallByContent.constFind(message.content);
            if (first != firstCallByContent.cend()) {
                message.content = repeatPointer(*first);
                continue;
            }
        }
        if (message.toolCallID)
            firstCallByContent.insert(message.content, *message.toolCallID);
    }

    // Arguments, whatever the message's role.
    const qint64 argumentLimit = std::max<qint64>(maxArgumentChars, 0);
    for (LLMMessage& message : messages) {
        for (llm::LLMToolCall& call : message.toolCalls) {
            if (text::characterCount(call.argumentsJSON) > maxArgumentChars)
                call.argumentsJSON = text::prefixCharacters(call.argumentsJSON, argumentLimit) +
                                     argumentMarker(maxArgumentChars);
        }
    }

    // Long results lose their middle.
    for (LLMMessage& message : messages) {
        if (isToolResult(message) && text::characterCount(message.content) > digestOver)
            message.content = cutMiddle(message.content, headChars, tailChars);
    }

    // The budget: the longest result is cut again until the list fits.
    qint64 total = totalCharacters(messages);
    if (total <= totalBudget)
        return messages;
    QList<qint64> lengths(messages.size(), -1);
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (isToolResult(messages[i]))
            lengths[i] = text::characterCount(messages[i].content);
    }
    for (int iteration = 0; iteration < kBudgetIterations; ++iteration) {
        // The first of the longest, since max_element keeps the earliest on equal lengths.
        const auto longest = std::max_element(lengths.cbegin(), lengths.cend());
        if (longest == lengths.cend() || *longest < 0)
            break;
        const qint64 length = *longest;
        if (length <= kShortestBudgetCut)
            break;
        const qsizetype index = longest - lengths.cbegin();
        const qint64 head = std::max<qint64>(200, std::min(length / 3, headChars));
        const qint64 tail = std::max<qint64>(100, std::min(length / 6, tailChars));
        QString cut = cutMiddle(messages[index].content, head, tail);
        const qint64 cutLength = text::characterCount(cut);
        if (cutLength >= length)
            break;
        messages[index].content = std::move(cut);
        lengths[index] = cutLength;
        total -= length - cutLength;
        if (total <= totalBudget)
            break;
    }
    return messages;
}

} // namespace quillmar::bots
