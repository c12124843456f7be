#include "QuillmarCompanion/Runtime/Hub/ForwardedSnapshotSources.h"

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Hub/HubSupervisors.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

namespace quillmar::runtime {

QHash<WorkSessionID, QList<OutboxDocument>> ForwardedSnapshotSources::outboxDocumentsBySession() const
{
    if (m_owners.outbox)
        return m_owners.outbox->outboxDocumentsBySession();
    return m_owners.rest->outboxDocumentsBySession();
}

QHash<WorkerID, QList<OutboxDocument>> ForwardedSnapshotSources::outboxDocumentsByWorker() const
{
    if (m_owners.outbox)
        return m_owners.outbox->outboxDocumentsByID();
    return m_owners.rest->outboxDocumentsByWorker();
}

bool ForwardedSnapshotSources::sandboxesAvailable() const
{
    if (m_owners.sandboxes)
        return m_owners.sandboxes->sandboxesAvailable();
    return m_owners.rest->sandboxesAvailable();
}

QList<RuntimeHostSummary> ForwardedSnapshotSources::hostSummaries(bool sandboxesAvailable) const
{
    if (const std::shared_ptr<IRuntimeHosts> hosts = m_owners.hosts.lock())
        return hosts->hostSummaries(sandboxesAvailable);
    return m_owners.rest->hostSummaries(sandboxesAvailable);
}

QHash<WorkSessionID, MoveSummary> ForwardedSnapshotSources::moveSummaries() const
{
    if (m_owners.moves)
        return m_owners.moves->moveSummaries();
    return m_owners.rest->moveSummaries();
}

QCoro::Task<std::optional<QList<SupervisorSummary>>> ForwardedSnapshotSources::supervisorSummaries()
{
    if (const std::shared_ptr<HubSupervisors> supervisors = m_owners.supervisors.lock())
        return supervisors->supervisorSummaries();
    return m_owners.rest->supervisorSummaries();
}

} // namespace quillmar::runtime
