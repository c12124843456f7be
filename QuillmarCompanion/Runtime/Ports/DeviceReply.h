#pragma once
// The reply a paired device's question is answered through. Code that only hands a reply on
// needs no more of the message set than its name; making one from a function, or sending
// through it, takes the whole of "protocol/Messages/Payload.h".

#include "protocol/Messages/PayloadFwd.h"

#include <qcoro/qcorotask.h>

#include <concepts>
#include <functional>
#include <type_traits>

namespace quillmar::runtime {

// Delivers one payload to the device that sent the message, over the link it came in on.
// Awaited before the next answer; throws nothing. Calling it gives no result; `send` also
// tells whether the payload left: an answer of many parts stops at the first that did not
// (the device is gone), rather than reading and failing the rest one by one. A reply made
// from a function that reports nothing counts every send as gone out.
class DeviceReply {
public:
    using Send = std::function<QCoro::Task<bool>(Payload)>;

    DeviceReply() = default;
    template <typename F>
        requires(!std::same_as<F, DeviceReply>) && std::same_as<std::invoke_result_t<F&, Payload>, QCoro::Task<bool>>
    DeviceReply(F send) : m_send(std::move(send)) // NOLINT: made from any reply function
    {
    }
    template <typename F>
        requires(!std::same_as<F, DeviceReply>) && std::same_as<std::invoke_result_t<F&, Payload>, QCoro::Task<void>>
    DeviceReply(F send) // NOLINT: made from any reply function
        : m_send([send = std::move(send)](auto payload) mutable { return counted(send(std::move(payload))); })
    {
    }

    QCoro::Task<void> operator()(Payload payload) const;
    // False when the payload did not leave.
    [[nodiscard]] QCoro::Task<bool> send(Payload payload) const;
    explicit operator bool() const { return static_cast<bool>(m_send); }

private:
    static QCoro::Task<bool> counted(QCoro::Task<void> sending);
    static QCoro::Task<void> dropped(QCoro::Task<bool> sending);

    Send m_send;
};

} // namespace quillmar::runtime
