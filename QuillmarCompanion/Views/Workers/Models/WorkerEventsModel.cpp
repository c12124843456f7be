/*
 * Picks one worker's events out of the hub's recent ones and hands them to `replaceRows`, which
 * works out what to announce.
 */
#include "QuillmarCompanion/Views/Workers/Models/WorkerEventsModel.h"

namespace quillmar::workerviews {

WorkerEventsModel::WorkerEventsModel(QObject* parent) : KeyedListModel(parent) {}

QVariant WorkerEventsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return at(index.row()).id.toString(QUuid::WithoutBraces);
}

QList<WorkerEvent> WorkerEventsModel::listed(const WorkerID& worker, const QList<WorkerEvent>& recent)
{
    QList<WorkerEvent> out;
    for (const WorkerEvent& event : recent) {
        if (event.workerID != worker)
            continue;
        out.append(event);
        // Tested after the append, so the list ends at exactly `kListed` events and the rest of
        // `recent` is not walked.
        if (out.size() == kListed)
            break;
    }
    return out;
}

void WorkerEventsModel::setEvents(const WorkerID& worker, const QList<WorkerEvent>& recent)
{
    replaceRows(listed(worker, recent));
}

} // namespace quillmar::workerviews
