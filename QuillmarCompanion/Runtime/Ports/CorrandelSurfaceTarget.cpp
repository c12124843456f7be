/*
 * Refuses a line at its first control or separator character; an empty line passes.
 */
#include "QuillmarCompanion/Runtime/Ports/CorrandelSurfaceTarget.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::runtime::corrandelsurfaces {

bool isSendableLine(const QString& text)
{
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        // Unicode classes U+2028 and U+2029 as separators, not control characters.
        return text::isControl(c) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
    });
}

} // namespace quillmar::runtime::corrandelsurfaces
