/*
 * Test follow-up for worker events: the toolchain, usage, lease and host steps all pass through
 * note(), which appends one line to the shared log. awaitTurnRecorded() bypasses the log, keeps
 * its arguments and runs the test's callback. No step suspends, so its effect is there as soon as
 * the call returns.
 */
#include "RecordingEventFollowUp.h"

namespace quillmar::runtime::tests {

RecordingEventFollowUp::RecordingEventFollowUp() = default;
RecordingEventFollowUp::RecordingEventFollowUp(CallLog log) : log(std::move(log)) {}
RecordingEventFollowUp::~RecordingEventFollowUp() = default;

void RecordingEventFollowUp::note(const QString& step, const WorkerEvent& event) const
{
    // Event ordinal 7 coming from recordUsage() gives the line "usage 7".
    if (log)
        log->append(step + u" " + QString::number(event.ordinal));
}

QCoro::Task<void> RecordingEventFollowUp::noteToolchainProgress(WorkerEvent event)
{
    note(QStringLiteral("toolchain"), event);
    co_return;
}

QCoro::Task<void> RecordingEventFollowUp::recordUsage(WorkerEvent event)
{
    note(QStringLiteral("usage"), event);
    co_return;
}

QCoro::Task<void> RecordingEventFollowUp::renewWorkspaceLease(WorkerEvent event)
{
    note(QStringLiteral("lease"), event);
    co_return;
}

QCoro::Task<void> RecordingEventFollowUp::noteHostTraffic(WorkerEvent event, Date at)
{
    // note() makes the same check; testing here as well spares building the step text when there
    // is no log.
    if (log)
        note(u"host@" + QString::number(at.unixSeconds()), event);
    co_return;
}

QCoro::Task<void> RecordingEventFollowUp::awaitTurnRecorded(WorkerEvent event, std::chrono::milliseconds limit)
{
    // Set before the callback, so onTurnRecorded can already read the wait that set it off. The
    // limit is stored, not waited for.
    waited = {event.id, limit};
    if (onTurnRecorded)
        onTurnRecorded();
    co_return;
}

} // namespace quillmar::runtime::tests
