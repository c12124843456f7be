#pragma once
// The wording and pace of a job's progress on this computer: the task's runtime note made
// from one report, and whether a report is written or dropped.

#include "models/Foundation/Date.h"

#include <QString>

#include <optional>

namespace quillmar::runtime::MacJobs {

// The least time between two progress notes of one task, in seconds.
inline constexpr double kProgressInterval = 1.0;
// The most characters of a report's detail the note keeps.
inline constexpr qsizetype kDetailLimit = 200;
inline constexpr QStringView kRunningHere = u"Running on this computer\u2026";

// "Running on this computer…", then for a determinate report a space and the fraction as a
// whole percentage (halves away from zero; the fraction held to 0…1, NaN shown as none), then
// " — " and the detail when it has text. The detail is job output: its control characters go
// and it is cut to 200 characters.
[[nodiscard]] QString progressNote(double fraction, bool indeterminate, const std::optional<QString>& detail);

// Whether a report at `now` is written, given when the task's last note was written: always
// without one, at a second or more after it, and for a determinate report of 1.0 or more.
[[nodiscard]] bool progressPasses(const std::optional<Date>& lastNoted, Date now, double fraction, bool indeterminate);

} // namespace quillmar::runtime::MacJobs
