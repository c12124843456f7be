#include "QuillmarCore/Policy/ShellTokenizer.h"

#include "QuillmarCore/Policy/ShellCharacters.h"

#include "models/Coding/Text.h"

namespace quillmar::policy {

namespace {

bool tokIsSeparator(QChar c)
{
    switch (c.unicode()) {
    case u';':
    case u'|':
    case u'&':
    case u'(':
    case u')':
    case u'{':
    case u'}':
        return true;
    default:
        return false;
    }
}

void tokAppendScalar(QString& out, char32_t value)
{
    if (QChar::requiresSurrogates(value)) {
        out += QChar(QChar::highSurrogate(value));
        out += QChar(QChar::lowSurrogate(value));
    } else {
        out += QChar(static_cast<char16_t>(value));
    }
}

std::optional<char16_t> tokSimpleEscape(QChar letter)
{
    switch (letter.unicode()) {
    case u'a': return u'\u0007';
    case u'b': return u'\u0008';
    case u'e': return u'\u001B';
    case u'f': return u'\u000C';
    case u'n': return u'\n';
    case u'r': return u'\r';
    case u't': return u'\t';
    case u'v': return u'\u000B';
    case u'\\': return u'\\';
    case u'\'': return u'\'';
    case u'"': return u'"';
    default: return std::nullopt;
    }
}

qsizetype tokAnsiQuoteEnd(QStringView text, qsizetype from)
{
    for (qsizetype j = from; j < text.size(); ++j) {
        if (text[j] == u'\\')
            ++j;
        else if (text[j] == u'\'')
            return j;
    }
    return -1;
}

// The delimiter a here-document operator word announces: "<<EOF", "2<<-EOF" or a bare "<<"
// whose delimiter is the next word.
struct TokHereDoc {
    QString delimiter;
    bool stripsTabs = false;
};

std::optional<TokHereDoc> tokHereDocOperator(const QString& word)
{
    qsizetype i = 0;
    while (i < word.size() && word[i].isDigit())
        ++i;
    if (!QStringView(word).sliced(i).startsWith(u"<<") || QStringView(word).sliced(i).startsWith(u"<<<"))
        return std::nullopt;
    i += 2;
    TokHereDoc doc;
    if (i < word.size() && word[i] == u'-') {
        doc.stripsTabs = true;
        ++i;
    }
    doc.delimiter = word.mid(i);
    return doc;
}

} // namespace

ShellTokens ShellTokenizer::tokenize(QStringView text)
{
    ShellTokens out;
    QStringList current;
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool scanEnded = false;

    const auto endSegment = [&] {
        if (!current.isEmpty()) {
            out.segments.append(current);
            current.clear();
        }
    };

    // A here-document's body is data to the shell that reads this line, so a quote in it must
    // not run on into the commands after the terminator. Each body line is read as a text of
    // its own (it may be the script of the command it feeds), up to and including the
    // terminator line.
    QList<TokHereDoc> hereDocs;
    bool expectingDelimiter = false;
    bool delimiterStripsTabs = false;
    const auto readHereDocBodies = [&](qsizetype from) {
        qsizetype at = from;
        for (const TokHereDoc& doc : std::as_const(hereDocs)) {
            while (at < n) {
                qsizetype lineEnd = text.indexOf(u'\n', at);
                if (lineEnd < 0)
                    lineEnd = n;
                const QStringView line = text.sliced(at, lineEnd - at);
                QStringView candidate = line;
                while (doc.stripsTabs && candidate.startsWith(u'\t'))
                    candidate = candidate.sliced(1);
                const ShellTokens body = tokenize(line);
                out.segments += body.segments;
                out.substitutions += body.substitutions;
                at = lineEnd < n ? lineEnd + 1 : n;
                if (candidate == doc.delimiter)
                    break;
            }
        }
        hereDocs.clear();
        expectingDelimiter = false;
        return at;
    };

    while (i < n && !scanEnded) {
        const QChar c = text[i];
        if (shell::isWhitespace(c)) {
            ++i;
            if (c == u'\n') {
                endSegment();
                if (!hereDocs.isEmpty())
                    i = readHereDocBodies(i);
            }
            continue;
        }
        if (c == u'#' && current.isEmpty()) {
            const qsizetype newline = text.indexOf(u'\n', i);
            if (newline < 0)
                break;
            i = newline;
            continue;
        }
        if (tokIsSeparator(c)) {
            endSegment();
            while (i < n && tokIsSeparator(text[i]))
                ++i;
            continue;
        }

        QString token;
        bool present = false;
        while (i < n) {
            const QChar w = text[i];
            if (shell::isWhitespace(w))
                break;
            if (tokIsSeparator(w)) {
                // The "&" of "2>&1" or "<&3" belongs to its redirection.
                if (w == u'&' && (token.endsWith(u'>') || token.endsWith(u'<'))) {
                    token += w;
                    present = true;
                    ++i;
                    continue;
                }
                break;
            }
            if (w == u'\\') {
                if (i + 1 >= n) {
                    i = n;
                    break;
                }
                if (text[i + 1] != u'\n') {
                    token += text[i + 1];
                    present = true;
                }
                i += 2;
                continue;
            }
            if (w == u'\'') {
                const qsizetype close = text.indexOf(u'\'', i + 1);
                present = true;
                if (close < 0) {
                    token += text.sliced(i + 1);
                    i = n;
                    scanEnded = true;
                    out.unterminated = true;
                    break;
                }
                token += text.sliced(i + 1, close - i - 1);
                i = close + 1;
                continue;
            }
            if (w == u'$' && i + 1 < n && text[i + 1] == u'\'') {
                // Inside ANSI-C quotes a backslash escapes the next character, a quote included,
                // as the shell reads it; stopping at an escaped quote would let the rest of the
                // string pass for commands and the commands after it pass for a string.
                const qsizetype close = tokAnsiQuoteEnd(text, i + 2);
                present = true;
                if (close < 0) {
                    token += text.sliced(i + 2);
                    i = n;
                    scanEnded = true;
                    out.unterminated = true;
                    break;
                }
                token += decodeEscapes(text.sliced(i + 2, close - i - 2));
                i = close + 1;
                continue;
            }
            if (w == u'"') {
                qsizetype j = i + 1;
                while (j < n && text[j] != u'"') {
                    const QChar d = text[j];
                    if (d == u'\\') {
                        if (j + 1 < n) {
                            token += text[j + 1];
                            j += 2;
                        } else {
                            token += d;
                            ++j;
                        }
                    } else if (d == u'$' && j + 1 < n && text[j + 1] == u'(') {
                        if (auto sub = substitutionBody(text, j, n)) {
                            out.substitutions.append(sub->body);
                            j = sub->end;
                        } else {
                            out.unterminated = true;
                            token += d;
                            ++j;
                        }
                    } else if (d == u'`') {
                        const qsizetype close = text.indexOf(u'`', j + 1);
                        if (close >= 0) {
                            out.substitutions.append(text.sliced(j + 1, close - j - 1).toString());
                            j = close + 1;
                        } else {
                            out.unterminated = true;
                            ++j;
                        }
                    } else {
                        token += d;
                        ++j;
                    }
                }
                if (j >= n)
                    out.unterminated = true;
                i = j < n ? j + 1 : n;
                present = true;
                continue;
            }
            if (w == u'$' && i + 1 < n && text[i + 1] == u'(') {
                present = true;
                if (auto sub = substitutionBody(text, i, n)) {
                    out.substitutions.append(sub->body);
                    i = sub->end;
                } else {
                    out.unterminated = true;
                    token += w;
                    ++i;
                }
                continue;
            }
            if (w == u'`') {
                const qsizetype close = text.indexOf(u'`', i + 1);
                present = true;
                if (close >= 0) {
                    out.substitutions.append(text.sliced(i + 1, close - i - 1).toString());
                    i = close + 1;
                } else {
                    out.unterminated = true;
                    ++i;
                }
                continue;
            }
            token += w;
            present = true;
            ++i;
        }
        if (present) {
            if (expectingDelimiter) {
                hereDocs.append({token, delimiterStripsTabs});
                expectingDelimiter = false;
            } else if (auto doc = tokHereDocOperator(token)) {
                if (doc->delimiter.isEmpty()) {
                    expectingDelimiter = true;
                    delimiterStripsTabs = doc->stripsTabs;
                } else {
                    hereDocs.append(*doc);
                }
            }
            current.append(token);
        }
    }
    endSegment();
    return out;
}

QString ShellTokenizer::decodeEscapes(QStringView text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c != u'\\' || i + 1 >= n) {
            out += c;
            ++i;
            continue;
        }
        const QChar letter = text[i + 1];
        if (letter == u'x' || letter == u'u' || letter == u'U') {
            const int limit = letter == u'x' ? 2 : letter == u'u' ? 4 : 8;
            if (auto escape = hexEscape(text, i + 2, limit)) {
                tokAppendScalar(out, escape->value);
                i = escape->end;
            } else {
                // The backslash stays; the letter is read again as ordinary text.
                out += c;
                ++i;
            }
            continue;
        }
        if (letter >= u'0' && letter <= u'7') {
            int value = 0;
            qsizetype j = i + 1;
            while (j < n && j < i + 4 && text[j] >= u'0' && text[j] <= u'7') {
                value = value * 8 + (text[j].unicode() - u'0');
                ++j;
            }
            out += QChar(static_cast<char16_t>(value));
            i = j;
            continue;
        }
        if (auto simple = tokSimpleEscape(letter))
            out += QChar(*simple);
        else
            out += letter;
        i += 2;
    }
    return out;
}

std::optional<ShellTokenizer::SubstitutionBody> ShellTokenizer::substitutionBody(QStringView chars, qsizetype dollar,
                                                                                qsizetype end)
{
    end = std::min(end, chars.size());
    if (dollar + 2 >= end)
        return std::nullopt;
    qsizetype j = dollar + 2;
    int depth = 1;
    QChar quote;
    while (j < end) {
        const QChar c = chars[j];
        // A backslash is literal inside single quotes, as in the shell: skipping the quote after
        // it would run the substitution on past commands the shell runs outside it.
        if (c == u'\\' && quote != u'\'') {
            j += 2;
            continue;
        }
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            ++j;
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            ++j;
            continue;
        }
        if (c == u'$' && j + 1 < end && chars[j + 1] == u'(') {
            ++depth;
            j += 2;
            continue;
        }
        if (c == u')') {
            if (--depth == 0)
                return SubstitutionBody{chars.sliced(dollar + 2, j - dollar - 2).toString(), j + 1};
        }
        ++j;
    }
    return std::nullopt;
}

std::optional<ShellTokenizer::HexEscape> ShellTokenizer::hexEscape(QStringView chars, qsizetype start, int maxDigits)
{
    char32_t value = 0;
    qsizetype j = start;
    while (j < chars.size() && j - start < maxDigits) {
        const int digit = text::hexDigitValue(chars[j].unicode());
        if (digit < 0)
            break;
        value = value * 16 + static_cast<char32_t>(digit);
        ++j;
    }
    if (j == start)
        return std::nullopt;
    if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
        return std::nullopt;
    return HexEscape{value, j};
}

} // namespace quillmar::policy
