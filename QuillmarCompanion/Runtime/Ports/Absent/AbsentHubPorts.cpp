/*
 * Supplies the coroutine answers for missing hub owners. Publishing capture cases notes the
 * absence, while the summaries, rollups and usage bookings finish silently.
 */
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentHubPorts.h"

namespace quillmar::runtime {

namespace {

// Nothing to do but say once that the owner is missing.
QCoro::Task<void> noted(AbsentNotice& notice)
{
    notice.note();
    co_return;
}

} // namespace

AbsentCaptureCases::AbsentCaptureCases()
    : m_notice(QStringLiteral("capture"), QStringLiteral("no cases offered to the extension"),
               QStringLiteral("the capture ingress"))
{
}

QCoro::Task<void> AbsentCaptureCases::publishCaptureCases()
{
    return noted(m_notice);
}

// Nullopt means the summaries are unknown, which a caller can tell apart from an empty list.
QCoro::Task<std::optional<QList<SupervisorSummary>>> AbsentSnapshotSources::supervisorSummaries()
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<UsageRollups>> AbsentUsageLedger::rollupsBySolution()
{
    co_return std::nullopt;
}

// The usage signal is dropped without a log line.
QCoro::Task<void> AbsentUsageLedger::apply(UsageRunSignal, WorkerID, UsageAttribution, Date)
{
    co_return;
}

} // namespace quillmar::runtime
