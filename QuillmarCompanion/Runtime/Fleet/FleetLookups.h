#pragma once
// Small lookups the supervision passes and views share: workers by id, the owner of a record,
// a worker's tagged folder and current task, the session names the outbox is labelled with,
// and the closing of a gone worker's container terminals. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IOutboxCenter.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/Worker.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace quillmar {
struct ApprovalRequest;
struct SessionRun;
struct WorkerEvent;
struct WorkerTask;
} // namespace quillmar

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::runtime {

class IWorkerTerminals;
class WorkerDirectory;

// The pairs by id; of two pairs with one id the first is kept.
[[nodiscard]] QHash<WorkerID, Worker> workersByID(const QList<std::pair<WorkerID, Worker>>& pairs);

// Whether the tagged folder's entry (folder, worker) belongs to the worker.
[[nodiscard]] bool tagEntryIsWorker(const std::pair<QString, WorkerID>& entry, const WorkerID& worker);

// Whether the record belongs to the id: the worker of an event, task or approval request, the
// session of a run.
[[nodiscard]] bool ownerIs(const WorkerEvent& event, const WorkerID& worker);
[[nodiscard]] bool ownerIs(const WorkerTask& task, const WorkerID& worker);
[[nodiscard]] bool ownerIs(const ApprovalRequest& request, const WorkerID& worker);
[[nodiscard]] bool ownerIs(const SessionRun& run, const WorkSessionID& session);

// Whether the task is the current task of the worker as the directory lists it now; a worker
// that is not listed, or has no current task, never matches.
[[nodiscard]] bool isCurrentTaskOfWorker(const TaskID& task, const WorkerID& worker, const WorkerDirectory& directory);
// The current task of the worker as the directory lists it now; none for a worker that is not
// listed or has no current task.
[[nodiscard]] std::optional<TaskID> currentTaskOfWorker(const WorkerID& worker, const WorkerDirectory& directory);

// Closes the worker's container terminals; the body of the task started when the worker's
// event stream ends while it still has some.
QCoro::Task<void> closeContainerTerminalsTask(std::shared_ptr<IWorkerTerminals> terminals, WorkerID worker);

// The sessions' names (newest first, a later entry of one id wins) and the tombstoned ids;
// empty without a session manager. Never throws: a failed read gives no tombstones.
QCoro::Task<SessionNameIndex> sessionNameIndex(std::shared_ptr<sessions::SessionManager> sessions);

// Whether the container's deletion is still remembered: strictly later than the cutoff.
[[nodiscard]] bool isRecentDeletion(const std::pair<QString, Date>& deletion, Date cutoff);

} // namespace quillmar::runtime
