/*
 * Keeps one handler per kind of notice behind a shared mutex and passes each notice to the handler
 * stored at that moment. Setting a handler replaces the previous one, and setting an empty one
 * turns that notice off.
 */
#include "adapters/Framework/AdapterCallbacks.h"

namespace quillmar::adapters {

void AdapterCallbacks::setOnApprovalRequest(ApprovalRequestHandler handler)
{
    const std::lock_guard lock(m_mutex);
    m_onApprovalRequest = std::move(handler);
}

void AdapterCallbacks::setOnChatMessage(ChatMessageHandler handler)
{
    const std::lock_guard lock(m_mutex);
    m_onChatMessage = std::move(handler);
}

void AdapterCallbacks::approvalRequested(const ApprovalRequest& request) const
{
    ApprovalRequestHandler handler;
    {
        const std::lock_guard lock(m_mutex);
        // The copy keeps the callable alive if a setter replaces the member mid-call.
        handler = m_onApprovalRequest;
    }
    if (handler)
        handler(request);
}

void AdapterCallbacks::chatMessage(const ChatMessage& message) const
{
    ChatMessageHandler handler;
    {
        const std::lock_guard lock(m_mutex);
        handler = m_onChatMessage;
    }
    if (handler)
        handler(message);
}

} // namespace quillmar::adapters
