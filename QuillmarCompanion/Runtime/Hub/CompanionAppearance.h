#pragma once
// The application's colour-scheme setting, kept under "companion.appearance". Its raw values
// are the case names; any other text (another case, empty) gives no value:
// `enumFromRawValue<CompanionAppearance>(text)`, `rawValue(appearance)`,
// `allCases<CompanionAppearance>()`.

#include "models/Coding/Coding.h"

namespace quillmar::runtime {

QUILLMAR_ENUM(CompanionAppearance, system, light, dark)

inline constexpr QStringView kCompanionAppearanceKey = u"companion.appearance";

} // namespace quillmar::runtime
