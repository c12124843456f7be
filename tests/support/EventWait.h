#pragma once
// Runs the event loop until a condition holds or a deadline passes, for tests and test
// programs that wait on real processes, sockets and windows. Header-only.

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace quillmar::tests {

// Whether `condition` held within `milliseconds`.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = 10000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace quillmar::tests
