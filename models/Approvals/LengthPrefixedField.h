#pragma once
// One field of a composite key: the text's count of Unicode scalar values in decimal, "|",
// the text, then the unit separator U+001F. The count makes the key unambiguous whatever
// the fields contain, separators included.

#include <QString>

namespace quillmar {

[[nodiscard]] QString lengthPrefixedField(const QString& text);

// The number of Unicode scalar values (code points) of the text: a surrogate pair counts
// once, a lone surrogate once.
[[nodiscard]] qsizetype unicodeScalarCount(QStringView text);

} // namespace quillmar
