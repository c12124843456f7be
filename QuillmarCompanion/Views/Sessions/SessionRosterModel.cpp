/*
 * Builds the roster's rows section by section from the list of cases and answers, by looking
 * through the rows the keyed base holds, what a row is called and where a case sits.
 */
#include "QuillmarCompanion/Views/Sessions/SessionRosterModel.h"

#include "models/Sessions/SessionPresentation.h"

namespace quillmar::sessionviews {

QList<SessionRosterEntry> SessionRosterModel::entries(const QList<SessionGroup>& groups,
                                                      const std::optional<WorkSessionID>& shown)
{
    QList<SessionRosterEntry> out;
    out.reserve(groups.size());
    // One pass over the list per section keeps list order within it: B paused, A active, C active
    // comes out as A, C, B.
    for (const SessionBucket bucket : {SessionBucket::active, SessionBucket::paused, SessionBucket::completed})
        for (const SessionGroup& group : groups)
            if (SessionActivities::bucket(group.activity()) == bucket)
                out.append(SessionRosterEntry{group, shown && *shown == group.id});
    return out;
}

QVariant SessionRosterModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    return at(index.row()).group.name;
}

int SessionRosterModel::rowOf(const WorkSessionID& id) const
{
    for (int row = 0; row < rowCount(); ++row)
        if (at(row).group.id == id)
            return row;
    return -1;
}

} // namespace quillmar::sessionviews
