#pragma once
// Text cut in its middle to fit a number of lines: the most characters kept, half from each
// end around an ellipsis, so both the start and the end of a long name stay in view. Lines wrap
// at word boundaries, or anywhere in a word too long for one.

#include <QFont>
#include <QString>

namespace quillmar::ui {

// The lines `text` takes `width` wide in `font`, counted up to one past `maxLines`.
[[nodiscard]] int wrappedLineCount(const QString& text, const QFont& font, double width, int maxLines);

// `text` whole when it fits in `maxLines` lines of `width`, else cut in its middle until it does.
[[nodiscard]] QString middleCut(const QString& text, const QFont& font, double width, int maxLines);

} // namespace quillmar::ui
