/*
 * Counts code points by stepping over surrogate pairs and puts that count in front of the field's
 * text.
 */
#include "models/Approvals/LengthPrefixedField.h"

namespace quillmar {

qsizetype unicodeScalarCount(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

QString lengthPrefixedField(const QString& text)
{
    // "ab" becomes 2|ab and then U+001F; a single character outside the BMP is counted as 1, not
    // 2.
    return QString::number(unicodeScalarCount(text)) + u'|' + text + QChar(u'\x1f');
}

} // namespace quillmar
