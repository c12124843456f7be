#pragma once
// Runs the event loop until a condition holds or a deadline passes, for tests and test
// programs that wait on real processes, sockets and windows. Header-only.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>

namespace quillmar::tests {

// Whether `condition` held within `milliseconds`. The default is a ceiling that only ends a
// hung test (two busy cores stretch what a test waits on to seconds); a wait that shows
// something does not happen names its own short time.
inline bool waitUntil(const std::function<bool()>& condition, int milliseconds = 60000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending: the pause leaves the core
        // to the processes the test waits on.
        QThread::msleep(10);
    }
    return true;
}

} // namespace quillmar::tests
