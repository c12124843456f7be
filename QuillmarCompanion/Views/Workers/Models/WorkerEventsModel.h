#pragma once
// The events a worker's detail page lists: its newest `kListed` of the hub's recent events,
// newest first. A new event is one inserted row at the top (and the oldest one removed past
// the limit), never a new page. The display role is the event's id. Main thread only.

#include "QuillmarCompanion/Views/Workers/Models/KeyedListModel.h"

#include "models/Workers/WorkerEvent.h"

#include <QUuid>

namespace quillmar::workerviews {

class WorkerEventsModel final : public KeyedListModel<WorkerEvent, QUuid> {
public:
    static constexpr qsizetype kListed = 30;

    explicit WorkerEventsModel(QObject* parent = nullptr);

    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // `recent` newest first, as the hub keeps them.
    void setEvents(const WorkerID& worker, const QList<WorkerEvent>& recent);
    // The worker's newest `kListed` of `recent`, in its order.
    [[nodiscard]] static QList<WorkerEvent> listed(const WorkerID& worker, const QList<WorkerEvent>& recent);

protected:
    [[nodiscard]] QUuid keyOf(const WorkerEvent& event) const override { return event.id; }
};

} // namespace quillmar::workerviews
