#pragma once
// A coroutine's wait for a sender's next signal, within a limit. Unlike `qCoro(sender, signal,
// timeout)`, whose queued slot points at the awaiter itself, nothing here outlives the wait: a
// second emission before the waiting coroutine has run again, or one that races the limit,
// resumes nothing and touches nothing once the wait has ended. The slot is connected directly
// and only marks the change; the coroutine resumes from a later turn of the event loop, never
// inside the emission. Main thread (the sender's) only.

#include "QuillmarCore/Async/Wakeup.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QTimer>

#include <chrono>

namespace quillmar::async {

// True when `signal` came; false when the limit passed first (a negative limit never passes) or
// the sender is gone.
template <typename Sender, typename Signal>
QCoro::Task<bool> nextSignal(Sender* sender, Signal signal,
                             std::chrono::milliseconds limit = std::chrono::milliseconds(-1))
{
    if (!sender)
        co_return false;
    // The context of every connection and of the posted resumption: it goes with this frame.
    QTimer deadline;
    deadline.setSingleShot(true);
    Wakeup wakeup(&deadline);
    bool came = false;
    QObject::connect(
        sender, signal, &deadline,
        [&came, &wakeup] {
            came = true;
            wakeup.wake();
        },
        Qt::DirectConnection);
    QObject::connect(sender, &QObject::destroyed, &deadline, [&wakeup] { wakeup.wake(); }, Qt::DirectConnection);
    QObject::connect(&deadline, &QTimer::timeout, &deadline, [&wakeup] { wakeup.wake(); });
    if (limit >= std::chrono::milliseconds(0))
        deadline.start(limit);
    co_await wakeup.changed();
    co_return came;
}

} // namespace quillmar::async
