#pragma once
// The knowledge contexts of attached workers (their journal folders, kept while the worker
// is attached) with the pages written into them, and the workspace folders of cases on this
// Mac, as the notebook refresh reads them. A context is made when a started worker's folder
// is prepared.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerTask.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime {

class IWorkerJournal {
public:
    virtual ~IWorkerJournal() = default;
    // The pages are written while the main thread goes on with other work: each write answers
    // once its pages are on disk, the writes done in the order they were asked for, so whoever
    // reads a page after the answer finds it.
    //
    // Opens the knowledge journal store in the worker's folder; once it opens, records the
    // worker's context (the store, the folder, the worker) and answers, its seeded pages
    // written next (a failure is let go), before any page asked for after the answer. False
    // when the store cannot be opened: nothing is recorded. From the call on, the worker's
    // pages asked for are written after the opening and the seeded pages, and only when the
    // store opened.
    [[nodiscard]] virtual QCoro::Task<bool> openWorkerContext(Worker worker, QString folder) = 0;
    // The folder of the worker's knowledge context, also while it is being opened; none when
    // the worker has none.
    [[nodiscard]] virtual std::optional<QString> contextDirectory(const WorkerID& worker) const = 0;
    // The root folder of the case's workspace on this Mac; none when it has none here.
    [[nodiscard]] virtual std::optional<QString> sessionWorkspaceRoot(const WorkSessionID& session) const = 0;
    // The worker's history page from its events (oldest first), with the worker as its
    // context recorded it; nothing without a context. Throws when the page cannot be written.
    [[nodiscard]] virtual QCoro::Task<void> writeHistory(WorkerID worker, QList<WorkerEvent> events, Date now) = 0;
    // The worker's current-task page: the task (none: no current task) and its events.
    // Throws when the page cannot be written.
    [[nodiscard]] virtual QCoro::Task<void> writeCurrentTask(WorkerID worker, std::optional<WorkerTask> task,
                                                             QList<WorkerEvent> events) = 0;
    // Drops the worker's context; its folder stays.
    virtual void forget(const WorkerID& worker) = 0;
};

} // namespace quillmar::runtime
