#pragma once
// The other solutions whose knowledge a case also sees: a comma-joined list of solution ids
// kept in the session's metadata under "knowledge.alsoKnows". These rules read, clean and
// write that list; a caller that knows the session's own solution passes it so that the case
// never lists itself.

#include "models/Coding/StringMap.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::SharedContext {

inline constexpr QStringView key = u"knowledge.alsoKnows";
// The most references a cleaned list keeps.
inline constexpr qsizetype maxEntries = 5;

// In order: trimmed of white space and line breaks, blanks, the own reference (compared
// exactly with the trimmed entry) and repeats dropped, at most `maxEntries`.
[[nodiscard]] QStringList normalize(const QStringList& references, const std::optional<QString>& ownReference);
// The cleaned list stored in a metadata map (empty when the map or the key is absent).
[[nodiscard]] QStringList alsoKnows(const std::optional<StringMap>& metadata, const std::optional<QString>& ownReference);
// The text to store under `key`, or none when the cleaned list is empty.
[[nodiscard]] std::optional<QString> variableValue(const QStringList& references, const std::optional<QString>& ownReference);

} // namespace quillmar::SharedContext
