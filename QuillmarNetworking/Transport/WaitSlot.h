#pragma once
// A coroutine's wait that its owner ends by hand: the awaiting frame leaves its handle in a
// slot the owner holds, and the owner resumes it once (taking the handle out first). Not a
// signal wait: a wake-up queued after the wait ended must find no frame to resume.

#include <coroutine>

namespace quillmar::transport {

struct WaitSlot {
    std::coroutine_handle<>& slot;
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { slot = handle; }
    void await_resume() const noexcept {}
};

} // namespace quillmar::transport
