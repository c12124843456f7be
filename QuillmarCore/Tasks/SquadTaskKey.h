#pragma once
// The three task metadata keys through which a task of a case's tree records the crew role it
// is for, which copy of that role takes it and the planning wave that created it. The rules
// over a crew's tasks built on these keys (the tasks not yet released, the members still at
// work) are SquadWave::unreleased and SquadWave::liveMembers.

#include "models/Sessions/WorkTask.h"

#include <QString>

#include <optional>

namespace quillmar::tasks::SquadTaskKey {

inline const QString roleKey = QStringLiteral("squadRole");
inline const QString ordinalKey = QStringLiteral("squadOrdinal");
inline const QString waveKey = QStringLiteral("squadWave");

// "squadRole" trimmed of white space and line breaks; none when missing or blank.
[[nodiscard]] std::optional<QString> role(const WorkTask& task);
[[nodiscard]] bool hasRole(const WorkTask& task);
// "squadOrdinal" as a decimal integer; 1 when missing, not a number or below 2.
[[nodiscard]] qint64 ordinal(const WorkTask& task);
// "squadWave" as a decimal integer; 0 when missing, not a number or negative.
[[nodiscard]] qint64 wave(const WorkTask& task);

} // namespace quillmar::tasks::SquadTaskKey
