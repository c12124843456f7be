#pragma once
// The Fleet panel's roster as rows: each worker with whether a request of its awaits approval
// and whether it is the one picked, in the roster's order. A worker's change of state is one
// `dataChanged` (and a move when it changes its place in the order); a new pick changes the
// two rows it touches. The display role is the worker's name. Main thread only.

#include "QuillmarCompanion/Views/Workers/Models/KeyedListModel.h"

#include "models/Workers/Worker.h"

namespace quillmar::workerviews {

struct RosterEntry {
    Worker worker;
    bool awaitingApproval = false;
    bool selected = false;
    // What a worker in error shows in place of its status word (`workerTrouble`).
    std::optional<QString> trouble;
    // The engine behind this computer's Docker-family boxes, for the backend chip; empty: unknown.
    QString localEngine;
    friend bool operator==(const RosterEntry&, const RosterEntry&) = default;
};

class FleetRosterModel final : public KeyedListModel<RosterEntry, WorkerID> {
public:
    explicit FleetRosterModel(QObject* parent = nullptr);

    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void setRoster(QList<RosterEntry> entries) { replaceRows(std::move(entries)); }
    // The row of the worker; -1 when it is not listed.
    [[nodiscard]] int rowOf(const WorkerID& worker) const;

protected:
    [[nodiscard]] WorkerID keyOf(const RosterEntry& entry) const override { return entry.worker.id; }
};

} // namespace quillmar::workerviews
