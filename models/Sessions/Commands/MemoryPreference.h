#pragma once
// What a case's workers remember: nothing, notes about this case, notes reusable by every
// case of the same solution, or both. Kept as its raw value under "memory" in the case's
// metadata map; it has no JSON form of its own.

#include "models/Coding/Coding.h"
#include "models/Coding/StringMap.h"

#include <QString>

#include <optional>

namespace quillmar {

QUILLMAR_ENUM(MemoryPreference, off, session, solution, both)

inline const QString kMemoryPreferenceMetadataKey = QStringLiteral("memory");

// The preference of a case that has none.
constexpr MemoryPreference kDefaultMemoryPreference = MemoryPreference::both;

// The preference stored in a case's metadata; anything but an exact raw value (no map, no
// entry, other letter case, surrounding blanks) is the default.
[[nodiscard]] MemoryPreference memoryPreferenceFrom(const std::optional<StringMap>& metadata);

[[nodiscard]] constexpr bool includesSession(MemoryPreference preference)
{
    return preference == MemoryPreference::session || preference == MemoryPreference::both;
}
[[nodiscard]] constexpr bool includesSolution(MemoryPreference preference)
{
    return preference == MemoryPreference::solution || preference == MemoryPreference::both;
}

// The label and the description the memory pane shows for each choice.
[[nodiscard]] QString title(MemoryPreference preference);
[[nodiscard]] QString detail(MemoryPreference preference);

} // namespace quillmar
