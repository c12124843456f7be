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

AbsentEventFollowUp::AbsentEventFollowUp()
    : m_notice(QStringLiteral("event intake"), QStringLiteral("no toolchain, usage, lease or host upkeep"),
               QStringLiteral("worker supervision"))
{
}

QCoro::Task<void> AbsentEventFollowUp::noteToolchainProgress(WorkerEvent)
{
    return noted(m_notice);
}

QCoro::Task<void> AbsentEventFollowUp::recordUsage(WorkerEvent)
{
    return noted(m_notice);
}

QCoro::Task<void> AbsentEventFollowUp::renewWorkspaceLease(WorkerEvent)
{
    return noted(m_notice);
}

QCoro::Task<void> AbsentEventFollowUp::noteHostTraffic(WorkerEvent, Date)
{
    return noted(m_notice);
}

AbsentCaptureCases::AbsentCaptureCases()
    : m_notice(QStringLiteral("capture"), QStringLiteral("no cases offered to the extension"),
               QStringLiteral("the capture ingress"))
{
}

QCoro::Task<void> AbsentCaptureCases::publishCaptureCases()
{
    return noted(m_notice);
}

QCoro::Task<QList<SupervisorSummary>> AbsentSnapshotSources::supervisorSummaries()
{
    co_return QList<SupervisorSummary>{};
}

QCoro::Task<std::optional<UsageRollups>> AbsentUsageLedger::rollupsBySolution()
{
    co_return std::nullopt;
}

} // namespace quillmar::runtime
