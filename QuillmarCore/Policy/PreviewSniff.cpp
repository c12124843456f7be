/*
 * Finds a development server's port and a container's address by running regular expressions over
 * printed text. The port patterns are compiled once, in their listed order, and that order decides
 * which mention wins; captured digits pass through a strict number reader before the range check.
 * The address search stands apart and stops at its first fit.
 */
#include "QuillmarCore/Policy/PreviewSniff.h"

#include <QList>
#include <QRegularExpression>

#include <limits>

namespace quillmar::policy {

namespace {

// "\d" means any decimal digit, as in the expressions' home syntax; the captured text then
// only counts when it is plain ASCII digits.
constexpr auto kOptions = QRegularExpression::UseUnicodePropertiesOption;

// A pattern that does not compile keeps its place in the list; port() skips it.
QList<QRegularExpression> compile(const QStringList& patterns)
{
    QList<QRegularExpression> out;
    for (const QString& pattern : patterns)
        out.append(QRegularExpression(pattern, kOptions));
    return out;
}

const QList<QRegularExpression>& portExpressions()
{
    // Compiled on the first call; C++ guarantees that this happens once even when several threads
    // arrive together.
    static const QList<QRegularExpression> expressions = compile(PreviewSniff::devServerPortPatterns());
    return expressions;
}

const QRegularExpression& addressExpression()
{
    static const QRegularExpression expression(
        QStringLiteral("(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})"), kOptions);
    return expression;
}

// An optional sign, then ASCII digits only; none when anything else is there or the value
// does not fit.
std::optional<qint64> decimal(QStringView text)
{
    bool negative = false;
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        // Digits of other scripts, which the Unicode option lets "\d" capture, are turned away
        // here.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tested before multiplying, as signed overflow is undefined. With 922337203685477580 read
        // so far, a 7 still fits and an 8 does not.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

} // namespace

const QStringList& PreviewSniff::devServerPortPatterns()
{
    static const QStringList patterns = {
        QStringLiteral("(?:[Ll]istening on|[Rr]unning (?:on|at)|[Ss]erver .*?on|[Pp]ort)\\D{0,8}(\\d{2,5})"),
        QStringLiteral("(?:localhost|127\\.0\\.0\\.1|0\\.0\\.0\\.0|\\[::1?\\]):(\\d{2,5})"),
        QStringLiteral("https?://(?:localhost|127\\.0\\.0\\.1|0\\.0\\.0\\.0|\\[::1\\]):(\\d{2,5})"),
    };
    return patterns;
}

std::optional<int> PreviewSniff::port(const QString& text)
{
    std::optional<int> result;
    for (const QRegularExpression& expression : portExpressions()) {
        if (!expression.isValid())
            continue;
        QRegularExpressionMatchIterator matches = expression.globalMatch(text);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            if (match.capturedStart(1) < 0)
                continue;
            const std::optional<qint64> value = decimal(match.capturedView(1));
            if (value && *value >= 1024 && *value <= 65535)
                result = static_cast<int>(*value);
        }
    }
    return result;
}

std::optional<QString> PreviewSniff::lanAddress(const QString& text, const QString& prefix)
{
    const QRegularExpression& expression = addressExpression();
    if (!expression.isValid())
        return std::nullopt;
    QRegularExpressionMatchIterator matches = expression.globalMatch(text);
    while (matches.hasNext()) {
        const QString address = matches.next().captured(1);
        if (!address.startsWith(prefix) || address.endsWith(u".1") || address.endsWith(u".255"))
            continue;
        return address;
    }
    return std::nullopt;
}

} // namespace quillmar::policy
