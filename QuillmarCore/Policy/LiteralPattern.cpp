/*
 * Builds the pattern in one pass, each UTF-16 unit taking the first branch that fits it.
 */
#include "QuillmarCore/Policy/LiteralPattern.h"

namespace quillmar::policy {

QString literalPattern(QStringView text)
{
    static constexpr QStringView metacharacters = u"\\^$.|?*+()[]{}";
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (metacharacters.contains(c)) {
            out += u'\\';
            out += c;
        } else if (c == u'\n') {
            out += u"\\n";
        } else if (c == u'\r') {
            out += u"\\r";
        } else if (c == u'\t') {
            // These three named escapes come before the category test because line feed, carriage
            // return and tab are control characters too.
            out += u"\\t";
        } else if (c.category() == QChar::Other_Control) {
            // Padded to at least two digits: U+0001 becomes \x{01}.
            out += u"\\x{" + QString::number(c.unicode(), 16).rightJustified(2, u'0') + u'}';
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace quillmar::policy
