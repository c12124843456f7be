/*
 * Plays the worker journal from fields: `openWorkerContext` may fill `contexts`,
 * `contextDirectory` reads it back, and the writing methods only format a line for `note`.
 */
#include "RecordingWorkerJournal.h"

#include "RecordingTerminals.h"

namespace quillmar::runtime::tests {

RecordingWorkerJournal::RecordingWorkerJournal() = default;
RecordingWorkerJournal::RecordingWorkerJournal(CallLog log) : log(std::move(log)) {}
RecordingWorkerJournal::~RecordingWorkerJournal() = default;

// The one place that checks for a null log, so callers format their line whether or not it is
// kept.
void RecordingWorkerJournal::note(const QString& line) const
{
    if (log)
        log->append(line);
}

QCoro::Task<bool> RecordingWorkerJournal::openWorkerContext(Worker worker, QString folder)
{
    switch (opening) {
    case Opening::refused:
        co_return false;
    case Opening::accepted:
        co_return true;
    case Opening::kept:
        // A refused folder returns before the insert, so a context the worker already had stays as
        // it was. An accepted one replaces it.
        if (refusedFolders.contains(folder))
            co_return false;
        contexts.insert(worker.id, folder);
        co_return true;
    }
    // Reached only by a value outside the three named ones, which counts as refused.
    co_return false;
}

std::optional<QString> RecordingWorkerJournal::contextDirectory(const WorkerID& worker) const
{
    const auto found = contexts.constFind(worker);
    return found == contexts.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

std::optional<QString> RecordingWorkerJournal::sessionWorkspaceRoot(const WorkSessionID&) const
{
    return workspace;
}

QCoro::Task<void> RecordingWorkerJournal::writeHistory(WorkerID worker, QList<WorkerEvent> events, Date now)
{
    // Joined by commas in the order given; no events gives "[]".
    QStringList kinds;
    for (const WorkerEvent& event : events)
        kinds.append(event.kind.caseName());
    note(u"writeHistory " + shortID(worker) + u" [" + kinds.join(u',') + u"] at " + QString::number(now.unixSeconds()));
    co_return;
}

QCoro::Task<void> RecordingWorkerJournal::writeCurrentTask(WorkerID worker, std::optional<WorkerTask> task,
                                                           QList<WorkerEvent> events)
{
    note(u"writeCurrentTask " + shortID(worker) + u' ' + (task ? task->title : QStringLiteral("(none)")) + u' '
         + QString::number(events.size()));
    co_return;
}

void RecordingWorkerJournal::forget(const WorkerID& worker)
{
    note(u"forget " + shortID(worker));
}

} // namespace quillmar::runtime::tests
