#pragma once
// Delivery of a user's message to the worker of its conversation, queued while the worker is
// busy.

#include "models/Workers/ChatMessage.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class IWorkerMessaging {
public:
    virtual ~IWorkerMessaging() = default;
    [[nodiscard]] virtual QCoro::Task<void> sendToWorker(ChatMessage message) = 0;
};

} // namespace quillmar::runtime
