#pragma once
// The worker journal as the test sets it: the folder of each worker's knowledge context, the
// case workspace's root, and whether a context opens. Given a log, each page written and each
// context dropped is written into it.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace quillmar::runtime::tests {

class RecordingWorkerJournal final : public IWorkerJournal {
public:
    // How a context opens.
    enum class Opening {
        // None opens.
        refused,
        // Each opens, and the contexts stay as the test set them.
        accepted,
        // Each opens but those in `refusedFolders`, and is kept in `contexts`.
        kept,
    };

    // Without a log.
    RecordingWorkerJournal();
    explicit RecordingWorkerJournal(CallLog log);
    ~RecordingWorkerJournal() override;

    QCoro::Task<bool> openWorkerContext(Worker worker, QString folder) override;
    // The worker's folder in `contexts`; none for a worker it does not hold.
    std::optional<QString> contextDirectory(const WorkerID& worker) const override;
    // `workspace`, for every case.
    std::optional<QString> sessionWorkspaceRoot(const WorkSessionID& session) const override;
    // "writeHistory <short id> [<event kinds>] at <unix seconds>".
    QCoro::Task<void> writeHistory(WorkerID worker, QList<WorkerEvent> events, Date now) override;
    // "writeCurrentTask <short id> <task title or (none)> <count of events>".
    QCoro::Task<void> writeCurrentTask(WorkerID worker, std::optional<WorkerTask> task,
                                       QList<WorkerEvent> events) override;
    // "forget <short id>"; the context stays.
    void forget(const WorkerID& worker) override;

    // Null: nothing is logged.
    CallLog log;
    Opening opening = Opening::refused;
    QSet<QString> refusedFolders;
    QHash<WorkerID, QString> contexts;
    std::optional<QString> workspace;

private:
    void note(const QString& line) const;
};

} // namespace quillmar::runtime::tests
