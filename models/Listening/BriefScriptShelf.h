#pragma once
// The spoken scripts a device keeps, newest stored first and one per brief. The caller owns and
// stores the list; these only compute the new one. No length limit.

#include "models/Listening/BriefScript.h"

#include <QList>
#include <QSet>

#include <optional>

namespace quillmar::BriefScriptShelf {

// `script` first, then the others but any earlier script of its brief, in their order.
[[nodiscard]] QList<BriefScript> storing(const BriefScript& script, const QList<BriefScript>& shelf);
// The scripts whose brief is among `briefIDs`, in order.
[[nodiscard]] QList<BriefScript> pruned(const QList<BriefScript>& shelf, const QSet<QUuid>& briefIDs);
// The first script of the brief.
[[nodiscard]] std::optional<BriefScript> script(const QUuid& briefID, const QList<BriefScript>& shelf);

} // namespace quillmar::BriefScriptShelf
