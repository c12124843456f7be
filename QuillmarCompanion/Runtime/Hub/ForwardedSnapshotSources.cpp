/*
 * Answers the registry snapshot from owners that may each disappear on their own, so one missing
 * service empties its own part and leaves the others intact. None of them is kept alive:
 * `QPointer` members are tested in place, and weak pointers are locked first, which pins the owner
 * for the call.
 */
#include "QuillmarCompanion/Runtime/Hub/ForwardedSnapshotSources.h"

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"
#include "QuillmarCompanion/Runtime/Hub/HubSupervisors.h"
#include "QuillmarCompanion/Runtime/Moves/MoveService.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

namespace quillmar::runtime {

namespace {

// No supervisor list to send: the snapshot leaves the phone's as it was.
QCoro::Task<std::optional<QList<SupervisorSummary>>> noSupervisorList()
{
    // An empty optional is not an empty list: the latter would say that there are no supervisors.
    co_return std::nullopt;
}

} // namespace

QHash<WorkSessionID, QList<OutboxDocument>> ForwardedSnapshotSources::outboxDocumentsBySession() const
{
    if (m_owners.outbox)
        return m_owners.outbox->outboxDocumentsBySession();
    return {};
}

QHash<WorkerID, QList<OutboxDocument>> ForwardedSnapshotSources::outboxDocumentsByWorker() const
{
    if (m_owners.outbox)
        return m_owners.outbox->outboxDocumentsByID();
    return {};
}

bool ForwardedSnapshotSources::sandboxesAvailable() const
{
    if (m_owners.sandboxes)
        return m_owners.sandboxes->sandboxesAvailable();
    return false;
}

// The parameter hides the member of the same name, so the hosts get the caller's value and the
// remote service isn't asked again.
QList<RuntimeHostSummary> ForwardedSnapshotSources::hostSummaries(bool sandboxesAvailable) const
{
    if (const std::shared_ptr<IRuntimeHosts> hosts = m_owners.hosts.lock())
        return hosts->hostSummaries(sandboxesAvailable);
    return {};
}

QHash<WorkSessionID, MoveSummary> ForwardedSnapshotSources::moveSummaries() const
{
    if (m_owners.moves)
        return m_owners.moves->moveSummaries();
    return {};
}

QCoro::Task<std::optional<QList<SupervisorSummary>>> ForwardedSnapshotSources::supervisorSummaries()
{
    if (const std::shared_ptr<HubSupervisors> supervisors = m_owners.supervisors.lock())
        return supervisors->supervisorSummaries();
    return noSupervisorList();
}

} // namespace quillmar::runtime
