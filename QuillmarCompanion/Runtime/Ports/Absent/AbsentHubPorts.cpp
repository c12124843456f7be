#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentHubPorts.h"

namespace quillmar::runtime {

AbsentBroadcaster::AbsentBroadcaster()
    : m_notice(QStringLiteral("broadcast"), QStringLiteral("nothing sent to devices"), QStringLiteral("the device link"))
{
}

QCoro::Task<void> AbsentBroadcaster::broadcastSnapshot(RegistrySnapshot)
{
    note();
    co_return;
}

QCoro::Task<void> AbsentBroadcaster::broadcastEvent(WorkerEvent)
{
    note();
    co_return;
}

QCoro::Task<void> AbsentBroadcaster::broadcastRuntimeStatus(MacRuntimeStatus)
{
    note();
    co_return;
}

AbsentEventFollowUp::AbsentEventFollowUp()
    : m_notice(QStringLiteral("event intake"), QStringLiteral("no toolchain, usage, lease or host upkeep"),
               QStringLiteral("worker supervision"))
{
}

QCoro::Task<void> AbsentEventFollowUp::noteToolchainProgress(WorkerEvent)
{
    note();
    co_return;
}

QCoro::Task<void> AbsentEventFollowUp::recordUsage(WorkerEvent)
{
    note();
    co_return;
}

QCoro::Task<void> AbsentEventFollowUp::renewWorkspaceLease(WorkerEvent)
{
    note();
    co_return;
}

QCoro::Task<void> AbsentEventFollowUp::noteHostTraffic(WorkerEvent, Date)
{
    note();
    co_return;
}

AbsentCaptureCases::AbsentCaptureCases()
    : m_notice(QStringLiteral("capture"), QStringLiteral("no cases offered to the extension"),
               QStringLiteral("the capture ingress"))
{
}

QCoro::Task<void> AbsentCaptureCases::publishCaptureCases()
{
    note();
    co_return;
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
