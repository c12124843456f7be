/*
 * Rebuilds or searches a list of scripts by brief id, each function working in one pass and
 * leaving the list it was given unchanged.
 */
#include "models/Listening/BriefScriptShelf.h"

namespace quillmar::BriefScriptShelf {

QList<BriefScript> storing(const BriefScript& script, const QList<BriefScript>& shelf)
{
    QList<BriefScript> out{script};
    // Skipping by brief id drops every earlier script of this brief, so storing a brief again
    // moves it to the front.
    for (const BriefScript& kept : shelf) {
        if (kept.briefID != script.briefID)
            out.append(kept);
    }
    return out;
}

QList<BriefScript> pruned(const QList<BriefScript>& shelf, const QSet<QUuid>& briefIDs)
{
    QList<BriefScript> out;
    for (const BriefScript& kept : shelf) {
        if (briefIDs.contains(kept.briefID))
            out.append(kept);
    }
    return out;
}

std::optional<BriefScript> script(const QUuid& briefID, const QList<BriefScript>& shelf)
{
    for (const BriefScript& kept : shelf) {
        if (kept.briefID == briefID)
            return kept;
    }
    return std::nullopt;
}

} // namespace quillmar::BriefScriptShelf
