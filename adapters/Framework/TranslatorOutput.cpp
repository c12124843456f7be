/*
 * Builds a worker's chat message, taking both author and conversation from the one worker id, so
 * all messages of a worker share a conversation.
 */
#include "adapters/Framework/TranslatorOutput.h"

#include "models/Coding/Uuid.h"

namespace quillmar::adapters {

ChatMessage workerMessage(const WorkerID& worker, ChatMessage::Body body, const Date& now)
{
    ChatMessage message;
    message.id = randomUuid();
    message.conversationID = worker.rawValue();
    message.author = ChatMessage::Author::worker(worker);
    message.body = std::move(body);
    message.sentAt = now;
    return message;
}

} // namespace quillmar::adapters
