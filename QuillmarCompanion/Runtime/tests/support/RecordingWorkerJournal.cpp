#include "RecordingWorkerJournal.h"

#include "RecordingTerminals.h"

namespace quillmar::runtime::tests {

RecordingWorkerJournal::RecordingWorkerJournal() = default;
RecordingWorkerJournal::RecordingWorkerJournal(CallLog log) : log(std::move(log)) {}
RecordingWorkerJournal::~RecordingWorkerJournal() = default;

void RecordingWorkerJournal::note(const QString& line) const
{
    if (log)
        log->append(line);
}

bool RecordingWorkerJournal::openWorkerContext(const Worker& worker, const QString& folder)
{
    switch (opening) {
    case Opening::refused:
        return false;
    case Opening::accepted:
        return true;
    case Opening::kept:
        if (refusedFolders.contains(folder))
            return false;
        contexts.insert(worker.id, folder);
        return true;
    }
    return false;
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

void RecordingWorkerJournal::writeHistory(const WorkerID& worker, const QList<WorkerEvent>& events, Date now)
{
    QStringList kinds;
    for (const WorkerEvent& event : events)
        kinds.append(event.kind.caseName());
    note(u"writeHistory " + shortID(worker) + u" [" + kinds.join(u',') + u"] at " + QString::number(now.unixSeconds()));
}

void RecordingWorkerJournal::writeCurrentTask(const WorkerID& worker, const std::optional<WorkerTask>& task,
                                              const QList<WorkerEvent>& events)
{
    note(u"writeCurrentTask " + shortID(worker) + u' ' + (task ? task->title : QStringLiteral("(none)")) + u' '
         + QString::number(events.size()));
}

void RecordingWorkerJournal::forget(const WorkerID& worker)
{
    note(u"forget " + shortID(worker));
}

} // namespace quillmar::runtime::tests
