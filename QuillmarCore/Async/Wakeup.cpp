#include "QuillmarCore/Async/Wakeup.h"

#include <utility>

namespace quillmar::async {

void Wakeup::wake()
{
    m_state->woken = true;
    if (m_state->posted)
        return;
    m_state->posted = true;
    std::weak_ptr<State> weak = m_state;
    QMetaObject::invokeMethod(
        m_context,
        [weak] {
            const std::shared_ptr<State> alive = weak.lock();
            if (!alive)
                return;
            alive->posted = false;
            // A waiter that took the wake itself (it was ready) is not woken again.
            if (alive->waiter && alive->woken)
                std::exchange(alive->waiter, {}).resume();
        },
        Qt::QueuedConnection);
}

} // namespace quillmar::async
