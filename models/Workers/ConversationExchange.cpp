/*
 * Finds the messages of one exchange by sorting them by time and walking forward from the anchor.
 */
#include "models/Workers/ConversationExchange.h"

#include <algorithm>

namespace quillmar {

QList<QUuid> ConversationExchange::span(const QUuid& anchor, const QList<ChatMessage>& messages)
{
    QList<const ChatMessage*> ordered;
    ordered.reserve(messages.size());
    for (const ChatMessage& message : messages)
        ordered.append(&message);
    // Equal times keep their input order, which a plain sort would not promise.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ChatMessage* a, const ChatMessage* b) { return a->sentAt < b->sentAt; });

    const auto start = std::find_if(ordered.cbegin(), ordered.cend(),
                                    [&anchor](const ChatMessage* message) { return message->id == anchor; });
    QList<QUuid> result{anchor};
    if (start == ordered.cend() || !(*start)->author.isUser())
        return result;
    // The next user message ends the walk: for user A, workers B and C, user D, the span of A is
    // A, B, C.
    for (auto it = start + 1; it != ordered.cend() && (*it)->author.isWorker(); ++it)
        result.append((*it)->id);
    return result;
}

} // namespace quillmar
