#pragma once
// The symbol that stands for a file in file lists, from its extension alone.

#include <QString>

namespace quillmar::ui::QMFileGlyph {

// The extension is what follows the last dot of the last path component, lower-cased;
// an extension not in the table, and none at all, give "doc".
[[nodiscard]] QString symbol(const QString& path);

} // namespace quillmar::ui::QMFileGlyph
