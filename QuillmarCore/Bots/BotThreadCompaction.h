#pragma once
// The pieces of folding a long conversation with a bot into a running summary: which oldest
// messages to fold and which newest to keep, the summariser's prompts, the acceptance of its
// reply, and the marker line that records how many messages a stored summary covers. Runs no
// model. Only a message's author and body are read. Pure functions; any thread (the system
// prompt is built once and shared).

#include "models/Workers/ChatMessage.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace quillmar::bots::BotThreadCompaction {

// The most characters of a summary; the system prompt names it and a reply is cut to it.
inline constexpr qsizetype kSummaryLimit = 4000;
// The keep count callers pass to the plan.
inline constexpr qsizetype kKeepRecent = 12;

struct Plan {
    // The oldest messages, to fold into the summary, oldest first.
    QList<ChatMessage> fold;
    // The newest messages, kept verbatim, oldest first.
    QList<ChatMessage> keep;
    friend bool operator==(const Plan&, const Plan&) = default;
};

// The characters of the summary, the overhead and the texts of the text messages (images and
// diffs count nothing).
[[nodiscard]] qsizetype contextChars(const QList<ChatMessage>& messages, const QString& summary, qsizetype overhead);
// None unless the budget is at least 1, there are more messages than `keepCount` and the
// context is over the budget; then the last `keepCount` (none when negative) are kept and the
// rest folded, provided a folded message has text.
[[nodiscard]] std::optional<Plan> plan(const QList<ChatMessage>& messages, const QString& summary, qsizetype overhead,
                                       qsizetype budget, qsizetype keepCount);

[[nodiscard]] const QString& systemPrompt();
// The summary so far when it is not blank, the text exchanges to fold with their roles, and
// the closing request.
[[nodiscard]] QString userPrompt(const QString& summary, const QList<ChatMessage>& exchanges);
// The trimmed reply cut to the summary limit; none for no reply or one under 16 characters.
[[nodiscard]] std::optional<QString> acceptSummary(const std::optional<QString>& reply);

// The marker line "<!-- covers: N -->" (a negative count written as 0), a blank line, and the
// trimmed summary.
[[nodiscard]] QString stamp(const QString& summary, std::int64_t covers);
// The count on a stored summary's marker line; 0 without a marker, or for a count that is
// empty, negative or not a decimal number.
[[nodiscard]] std::int64_t coveredCount(const QString& stored);
// The same for a conversation of `messageCount` messages: a count larger than the conversation
// cannot be true of it and reads as 0 too, so a damaged marker never drops a message unread.
[[nodiscard]] std::int64_t coveredCount(const QString& stored, qsizetype messageCount);
// The summary text of a stored summary, without its marker line, trimmed.
[[nodiscard]] QString body(const QString& stored);

} // namespace quillmar::bots::BotThreadCompaction
