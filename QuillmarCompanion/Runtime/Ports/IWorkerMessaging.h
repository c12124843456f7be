#pragma once
// Delivery of a user's message to the worker of its conversation, queued while the worker is
// busy; and the chat of each worker.

#include "models/Coding/TypedID.h"
#include "models/Workers/ChatMessage.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class IWorkerMessaging {
public:
    virtual ~IWorkerMessaging() = default;
    [[nodiscard]] virtual QCoro::Task<void> sendToWorker(ChatMessage message) = 0;
    // Adds the message to its conversation's chat and records it with the worker's session;
    // nothing is delivered to the worker. False when the chat already held a message with
    // its id (nothing changed).
    [[nodiscard]] virtual QCoro::Task<bool> appendChat(ChatMessage message) = 0;
    // A message a worker's runtime wrote: kept in the worker's chat and sent to the phones.
    [[nodiscard]] virtual QCoro::Task<void> recordWorkerChat(ChatMessage message) = 0;
    // Puts the worker's next queued prompt to it, if any.
    [[nodiscard]] virtual QCoro::Task<void> deliverNextQueuedPrompt(WorkerID worker) = 0;
};

} // namespace quillmar::runtime
