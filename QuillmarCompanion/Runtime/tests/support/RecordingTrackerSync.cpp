/*
 * Plays a tracker sync whose attempt, duration and answer the test sets through fields.
 */
#include "RecordingTrackerSync.h"

#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace quillmar::runtime::tests {

RecordingTrackerSync::RecordingTrackerSync() = default;
RecordingTrackerSync::~RecordingTrackerSync() = default;

QCoro::Task<std::optional<QString>> RecordingTrackerSync::runTrackerSync(WorkSessionID session)
{
    syncs.append(session);
    if (service && attemptAt)
        service->recordTrackerAttempt(session, attemptAt());
    // At zero the task finishes without waiting. Otherwise `answer` is read after the hold, so a
    // test can still change it meanwhile.
    if (holdMilliseconds > 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(holdMilliseconds));
    // A copy: co_return of a non-const lvalue moves from it.
    co_return std::as_const(answer);
}

} // namespace quillmar::runtime::tests
