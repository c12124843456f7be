/*
 * Answers small questions about workers, records and sessions for other fleet code. Most are pure
 * comparisons or searches over data the caller passes in, with the current task read from the
 * directory at call time. Two are coroutines that own their arguments and turn standard exceptions
 * into log warnings, so a failed terminal close or tombstone read does not stop the caller.
 */
#include "QuillmarCompanion/Runtime/Fleet/FleetLookups.h"

#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Sessions/SessionRun.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerTask.h"

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

QHash<WorkerID, Worker> workersByID(const QList<std::pair<WorkerID, Worker>>& pairs)
{
    QHash<WorkerID, Worker> byID;
    byID.reserve(pairs.size());
    for (const auto& [id, worker] : pairs) {
        // `QHash::insert` would overwrite, so the check is what lets the first pair win: for (a,
        // W1), (a, W2) the result holds W1.
        if (!byID.contains(id))
            byID.insert(id, worker);
    }
    return byID;
}

bool tagEntryIsWorker(const std::pair<QString, WorkerID>& entry, const WorkerID& worker)
{
    return entry.second == worker;
}

bool ownerIs(const WorkerEvent& event, const WorkerID& worker)
{
    return event.workerID == worker;
}

bool ownerIs(const WorkerTask& task, const WorkerID& worker)
{
    return task.workerID == worker;
}

bool ownerIs(const ApprovalRequest& request, const WorkerID& worker)
{
    return request.workerID == worker;
}

bool ownerIs(const SessionRun& run, const WorkSessionID& session)
{
    return run.sessionID == session;
}

bool isCurrentTaskOfWorker(const TaskID& task, const WorkerID& worker, const WorkerDirectory& directory)
{
    // Compares an optional with a plain id: an empty optional equals no id, which covers both the
    // unlisted worker and the idle one.
    return currentTaskOfWorker(worker, directory) == task;
}

std::optional<TaskID> currentTaskOfWorker(const WorkerID& worker, const WorkerDirectory& directory)
{
    const QList<Worker>& workers = directory.workers();
    const auto found = std::find_if(workers.cbegin(), workers.cend(), [&](const Worker& w) { return w.id == worker; });
    return found != workers.cend() ? found->currentTaskID : std::nullopt;
}

// Both parameters are taken by value, so they live in the coroutine frame while the close is
// suspended.
QCoro::Task<void> closeContainerTerminalsTask(std::shared_ptr<IWorkerTerminals> terminals, WorkerID worker)
{
    try {
        co_await terminals->closeContainerTerminals(worker);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << QStringLiteral("terminals: the container terminals of worker %1 were not closed: %2")
                                              .arg(worker.description(), QString::fromUtf8(error.what()));
    }
}

QCoro::Task<SessionNameIndex> sessionNameIndex(std::shared_ptr<sessions::SessionManager> sessions)
{
    SessionNameIndex index;
    if (!sessions)
        co_return index;
    for (const WorkSession& session : sessions->allSessions())
        index.names.insert(session.id, session.name);
    // The names are already in the index here, so a failed read loses the tombstones but still
    // returns the names.
    try {
        index.tombstoned = co_await sessions->tombstonedSessionIDs();
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"outbox: the deleted sessions could not be read: " +
                                              QString::fromUtf8(error.what());
    }
    co_return index;
}

bool isRecentDeletion(const std::pair<QString, Date>& deletion, Date cutoff)
{
    return deletion.second > cutoff;
}

} // namespace quillmar::runtime
