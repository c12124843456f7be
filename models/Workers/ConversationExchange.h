#pragma once
// An exchange is a user's message together with the worker messages that directly follow
// it in time. Marking a message portable or local-only applies to its whole exchange, so a
// question and its answers share one portability.

#include "models/Workers/ChatMessage.h"

namespace quillmar {

struct ConversationExchange {
    ConversationExchange() = delete;

    // The ids of the exchange `anchor` belongs to, anchor first; never empty. An anchor that
    // is not in `messages`, or that a worker wrote, is its exchange alone.
    [[nodiscard]] static QList<QUuid> span(const QUuid& anchor, const QList<ChatMessage>& messages);
};

} // namespace quillmar
