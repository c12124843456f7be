/*
 * Adapts replies between tasks that give a bool and tasks that give nothing, awaiting the wrapped
 * send either way.
 */
#include "QuillmarCompanion/Runtime/Ports/DeviceReply.h"

#include "protocol/Messages/Payload.h"

namespace quillmar::runtime {

QCoro::Task<void> DeviceReply::operator()(Payload payload) const
{
    return dropped(m_send(std::move(payload)));
}

QCoro::Task<bool> DeviceReply::send(Payload payload) const
{
    // With an empty `m_send` this throws `std::bad_function_call` at the call, before any await.
    return m_send(std::move(payload));
}

QCoro::Task<bool> DeviceReply::counted(QCoro::Task<void> sending)
{
    co_await std::move(sending);
    // Means the send finished without throwing, not that delivery was confirmed.
    co_return true;
}

QCoro::Task<void> DeviceReply::dropped(QCoro::Task<bool> sending)
{
    (void)co_await std::move(sending);
}

} // namespace quillmar::runtime
