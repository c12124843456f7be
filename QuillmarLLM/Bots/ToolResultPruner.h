#pragma once
// Shrinks the messages of a conversation with tools so that they stay within a character
// budget while the model still sees what every call returned: a result identical to an
// earlier one becomes a pointer to it, over-long call arguments are cut, long results lose
// their middle, and while the list is still too large the longest results are cut again, one
// at a time. Lengths are in user-perceived characters, and no cut splits one. A value record
// with pure operations; any thread.

#include "QuillmarLLM/LLMMessage.h"

#include <QList>
#include <QString>

namespace quillmar::bots {

struct ToolResultPruner {
    // A tool result longer than this is cut in the middle.
    qint64 digestOver = 6000;
    // Characters kept from the start of such a result, and the most the budget pass keeps.
    qint64 headChars = 2400;
    // Characters kept from the end of such a result, and the most the budget pass keeps.
    qint64 tailChars = 1200;
    // The most characters the whole list should hold.
    qint64 totalBudget = 12000;
    // The longest a tool call's argument text may stay.
    qint64 maxArgumentChars = 1000;

    // The pruner with the defaults above.
    static const ToolResultPruner standard;

    // The same messages in the same order; only the content of tool results and the argument
    // texts of tool calls can change.
    [[nodiscard]] QList<llm::LLMMessage> prune(QList<llm::LLMMessage> messages) const;

    // The text unchanged when it is at most head + tail + 60 characters long; otherwise its
    // first `head` characters, a line naming how many characters were left out, and its last
    // `tail` characters. A negative head or tail keeps nothing of that end.
    [[nodiscard]] static QString cutMiddle(const QString& text, qint64 head, qint64 tail);
    // The characters of every message's content and every tool call's arguments; images do
    // not count.
    [[nodiscard]] static qint64 totalCharacters(const QList<llm::LLMMessage>& messages);

    // The content that stands for a result identical to that of the call `callID`.
    [[nodiscard]] static QString repeatPointer(const QString& callID);
    // What follows the kept characters of cut arguments.
    [[nodiscard]] static QString argumentMarker(qint64 limit);
    // What stands for the middle of a cut result.
    [[nodiscard]] static QString middleMarker(qint64 omitted);

    friend bool operator==(const ToolResultPruner&, const ToolResultPruner&) = default;
};

} // namespace quillmar::bots
