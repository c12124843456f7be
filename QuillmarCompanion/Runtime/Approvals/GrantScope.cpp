/*
 * Takes a snapshot of the fleet's workers and sessions and wraps it in three lookups for resolving
 * grant scopes. The lookups own their data and never return to the fleet, so later changes to
 * workers or sessions show only in a newly built resolver.
 */
#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"

#include "models/Sessions/WorkSession.h"

#include <QHash>
#include <QSet>

namespace quillmar::runtime {

policy::GrantScopeResolver ApprovalService::activeSessionByWorker() const
{
    const IFleet& fleet = *m_deps.fleet;
    QSet<WorkerID> live;
    QHash<WorkerID, WorkSessionID> sessionOf;
    for (const Worker& worker : fleet.directory().workers()) {
        live.insert(worker.id);
        // A worker without a session still counts as live; it just has no entry here.
        if (const std::optional<WorkSessionID> session = worker.sessionID())
            sessionOf.insert(worker.id, *session);
    }
    QSet<WorkSessionID> activeSessions;
    for (const WorkSession& session : fleet.workSessions()) {
        if (session.status == WorkSessionStatus::active)
            activeSessions.insert(session.id);
    }

    policy::GrantScopeResolver resolver;
    resolver.isWorkerLive = [live = std::move(live)](const WorkerID& worker) { return live.contains(worker); };
    // Answers with the session whatever its status; whether that session is active is a separate
    // question, put to isSessionLive.
    resolver.sessionOfWorker = [sessionOf = std::move(sessionOf)](const WorkerID& worker) -> std::optional<WorkSessionID> {
        const auto found = sessionOf.constFind(worker);
        if (found == sessionOf.cend())
            return std::nullopt;
        return *found;
    };
    resolver.isSessionLive = [activeSessions = std::move(activeSessions)](const WorkSessionID& session) {
        return activeSessions.contains(session);
    };
    return resolver;
}

} // namespace quillmar::runtime
