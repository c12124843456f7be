#pragma once
// Outside text as a view or the status line shows it: no control characters, no marks that
// reorder it. Header-only.

#include "models/Coding/Text.h"

#include <QString>

namespace quillmar::runtime {

[[nodiscard]] inline QString shownPlain(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (const QChar c : text) {
        if (!text::isControl(c) && !text::isBidirectionalControl(c))
            plain.append(c);
    }
    return plain;
}

} // namespace quillmar::runtime
