/*
 * Cuts a text at its first narration mark, which spans two UTF-16 units.
 */
#include "models/Approvals/Narration.h"

namespace quillmar {

QString textBeforeNarration(const QString& text)
{
    const qsizetype at = text.indexOf(QStringView(kNarrationMark));
    return at < 0 ? text : text.left(at);
}

} // namespace quillmar
