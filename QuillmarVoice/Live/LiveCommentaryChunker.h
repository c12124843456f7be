#pragma once
// Cuts a long commentary text into pieces of at most a byte limit (UTF-8) at word
// boundaries. Nothing is added or dropped: a piece cut at a break ends with the white space
// that made it, and a character is never split, so a single character larger than the limit
// stands alone in a piece that exceeds it.

#include <QString>
#include <QStringList>

namespace quillmar::voice::LiveCommentaryChunker {

// `byteCap` is at least 4. A blank text gives no pieces.
[[nodiscard]] QStringList chunks(const QString& text, qsizetype byteCap);

} // namespace quillmar::voice::LiveCommentaryChunker
