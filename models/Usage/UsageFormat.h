#pragma once
// Token counts, dollar amounts and durations as the usage views write them ("1.2M", "$0.0040",
// "1m 5s"). Fixed-point with the C locale's point, whatever the user's locale. Any thread.

#include "models/Usage/UsdAmount.h"

#include <QString>

namespace quillmar::UsageFormat {

// "999", "1.0k", "1000.0k" for 999 999 (the unit goes by the count), "1.2M".
[[nodiscard]] QString tokens(qint64 count);
// Four places for an amount above 0 and below a cent, two otherwise.
[[nodiscard]] QString dollars(UsdAmount amount);
// "59s", "1m 0s", "1h 2m" after rounding to whole seconds, halves away from zero; "0s" for a
// value that is not finite.
[[nodiscard]] QString duration(double seconds);

} // namespace quillmar::UsageFormat
