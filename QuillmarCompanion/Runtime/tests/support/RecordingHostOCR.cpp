/*
 * Plays text recognition by finishing the names one after another, sleeping perFile on the given
 * clock before each. Without a clock the whole run completes inside the call.
 */
#include "RecordingHostOCR.h"

#include "QuillmarCore/Async/ClockTimer.h"

namespace quillmar::runtime::tests {

RecordingHostOCR::RecordingHostOCR() = default;
RecordingHostOCR::RecordingHostOCR(const Clock& clock, std::chrono::seconds perFile)
    : clock(&clock), perFile(perFile)
{
}
RecordingHostOCR::~RecordingHostOCR() = default;

QCoro::Task<void> RecordingHostOCR::recognizeFiles(QString, QStringList names, async::CancellationToken stop)
{
    asked.append(names);
    for (const QString& name : names) {
        // Checked between files only: a stop during the sleep for the first of two names still
        // lets that one finish, and the second is left out.
        if (stop.isCancelled())
            co_return;
        if (clock)
            co_await async::sleepFor(*clock, perFile);
        recognized.append(name);
    }
}

} // namespace quillmar::runtime::tests
