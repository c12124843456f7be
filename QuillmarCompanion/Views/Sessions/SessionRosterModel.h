#pragma once
// The Sessions panel's roster as rows: each case with whether it is the one shown, in the
// roster's order (the active cases, then the paused, then the completed, each in list order).
// A case's change is one `dataChanged` (and a move when it changes its section); a new pick
// changes the two rows it touches. The display role is the case's name. Main thread only.

#include "QuillmarCompanion/Views/Workers/Models/KeyedListModel.h"

#include "models/Sessions/SessionGroup.h"

#include <optional>

namespace quillmar::sessionviews {

struct SessionRosterEntry {
    SessionGroup group;
    bool selected = false;
    friend bool operator==(const SessionRosterEntry&, const SessionRosterEntry&) = default;
};

class SessionRosterModel final : public workerviews::KeyedListModel<SessionRosterEntry, WorkSessionID> {
public:
    explicit SessionRosterModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

    // The rows of these cases in the roster's order, `shown` the one selected.
    [[nodiscard]] static QList<SessionRosterEntry> entries(const QList<SessionGroup>& groups,
                                                           const std::optional<WorkSessionID>& shown);

    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void setRoster(QList<SessionRosterEntry> entries) { replaceRows(std::move(entries)); }
    // The row of the case; -1 when it is not listed.
    [[nodiscard]] int rowOf(const WorkSessionID& id) const;

protected:
    [[nodiscard]] WorkSessionID keyOf(const SessionRosterEntry& entry) const override { return entry.group.id; }
};

} // namespace quillmar::sessionviews
