#pragma once
// The chats read back from the session store when the sessions are recovered at start-up.
// `MessagingService` owns the chats. Main thread only.

#include "models/Coding/TypedID.h"
#include "models/Workers/ChatMessage.h"

#include <QList>

namespace quillmar::runtime {

class IRestoredChats {
public:
    virtual ~IRestoredChats() = default;
    // The worker's chat becomes the messages read back, announced once.
    virtual void restoreChat(const WorkerID& worker, QList<ChatMessage> messages) = 0;
};

} // namespace quillmar::runtime
