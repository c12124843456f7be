/*
 * Answers the roster's display text and finds a worker's row; the rows and their announcements
 * come from the base class.
 */
#include "QuillmarCompanion/Views/Workers/Models/FleetRosterModel.h"

namespace quillmar::workerviews {

FleetRosterModel::FleetRosterModel(QObject* parent) : KeyedListModel(parent) {}

QVariant FleetRosterModel::data(const QModelIndex& index, int role) const
{
    // The upper bound turns away an index kept from before rows went.
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return at(index.row()).worker.name;
}

int FleetRosterModel::rowOf(const WorkerID& worker) const
{
    for (int row = 0; row < rowCount(); ++row)
        if (at(row).worker.id == worker)
            return row;
    return -1;
}

} // namespace quillmar::workerviews
