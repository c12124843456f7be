#pragma once
// The rows of a case's activity stream (`SessionActivityPane::events`), oldest first: a new
// event is one inserted row and the oldest past the limit one removed, so the stream keeps its
// rows, its scroll position and any selection in them. The display role is the event's id.
// Main thread only.

#include "QuillmarCompanion/Views/Workers/Models/KeyedListModel.h"

#include "models/Workers/WorkerEvent.h"

#include <QUuid>

namespace quillmar::sessionviews {

class SessionActivityModel final : public workerviews::KeyedListModel<WorkerEvent, QUuid> {
public:
    explicit SessionActivityModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
            return {};
        return at(index.row()).id.toString(QUuid::WithoutBraces);
    }

protected:
    [[nodiscard]] QUuid keyOf(const WorkerEvent& event) const override { return event.id; }
};

} // namespace quillmar::sessionviews
