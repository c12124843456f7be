#pragma once
// The lines this computer leaves in a worker's history when it adopts a worker that runs
// elsewhere or lets one go, the checkpoints that carry them, and the field names and action
// words that go with them. The detail follows the prefix unchanged.

#include "models/Automation/StepCheckpoint.h"
#include "models/Foundation/Date.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace quillmar::moves::AdoptionJournal {

namespace Field {
inline constexpr QStringView action = u"action";
inline constexpr QStringView workerID = u"workerID";
inline constexpr QStringView channel = u"channel";
inline constexpr QStringView authority = u"authority";
} // namespace Field

namespace Action {
inline constexpr QStringView adopted = u"adopted";
inline constexpr QStringView released = u"released";
} // namespace Action

// "This computer adopted: " + detail.
[[nodiscard]] QString adoptedLine(QStringView detail);
// "This computer released: " + detail.
[[nodiscard]] QString releasedLine(QStringView detail);

// Checkpoints at `time`, the Unix epoch when none is given; only a release carries a note.
[[nodiscard]] StepCheckpoint adoptedCheckpoint(QStringView detail, const std::optional<Date>& time = std::nullopt);
[[nodiscard]] StepCheckpoint releasedCheckpoint(QStringView detail, const QString& note,
                                                const std::optional<Date>& time = std::nullopt);

} // namespace quillmar::moves::AdoptionJournal
