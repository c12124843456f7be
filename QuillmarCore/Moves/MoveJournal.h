#pragma once
// The one journal line a move leaves for its worker once the case runs on the target: a
// summary ("moved: <from> → <to>"), six key/value fields naming the move, their canonical text
// ("key=value" pairs in key order, one space apart) and a step checkpoint carrying the summary.
//
// Values are written as they are, without quoting or escaping, which peers and readers of the
// journal rely on. A host name holding a space or "=" would make the text ambiguous; such a
// name is for the host registry to refuse before a move can name it.

#include "models/Automation/StepCheckpoint.h"
#include "models/Coding/StringMap.h"
#include "models/Foundation/Date.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::moves {

struct MovePlan;

namespace MoveJournal {

inline constexpr QStringView action = u"session.move";

namespace Field {
inline constexpr QStringView action = u"action";
inline constexpr QStringView sessionID = u"sessionID";
inline constexpr QStringView workerID = u"workerID";
inline constexpr QStringView from = u"from";
inline constexpr QStringView to = u"to";
inline constexpr QStringView invokedBy = u"invokedBy";
} // namespace Field

// The six fields of a plan (its `auditFields`).
[[nodiscard]] StringMap fields(const MovePlan& plan);
// "moved: " + source + " → " + target.
[[nodiscard]] QString summary(const QString& source, const QString& target);
// The pairs sorted by key in code-point order, each "key=value", joined by single spaces.
[[nodiscard]] QString canonicalText(const StringMap& fields);

// A checkpoint whose step is the summary of the plan's source and target, at the Unix epoch.
[[nodiscard]] StepCheckpoint checkpoint(const MovePlan& plan);
// The same for two host names, at `time` (the Unix epoch when none is given); never a note.
[[nodiscard]] StepCheckpoint checkpoint(const QString& source, const QString& target,
                                        const std::optional<Date>& time = std::nullopt);

} // namespace MoveJournal

} // namespace quillmar::moves
