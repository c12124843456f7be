#pragma once
// The two callbacks the owner sets on an adapter before `start`: told of each permission
// request and of each chat message. Called from the adapter's reader thread; a handler is
// taken under the lock and called outside it, so it may call back into the adapter.

#include "models/Approvals/ApprovalRequest.h"
#include "models/Workers/ChatMessage.h"

#include <functional>
#include <mutex>

namespace quillmar::adapters {

using ApprovalRequestHandler = std::function<void(const ApprovalRequest&)>;
using ChatMessageHandler = std::function<void(const ChatMessage&)>;

class AdapterCallbacks {
public:
    void setOnApprovalRequest(ApprovalRequestHandler handler);
    void setOnChatMessage(ChatMessageHandler handler);

    // Call the handler when one is set.
    void approvalRequested(const ApprovalRequest& request) const;
    void chatMessage(const ChatMessage& message) const;

private:
    mutable std::mutex m_mutex;
    ApprovalRequestHandler m_onApprovalRequest;
    ChatMessageHandler m_onChatMessage;
};

} // namespace quillmar::adapters
