#pragma once
// Character tests shared by the shell analysis. Shell text is scanned one Unicode scalar at a
// time, the way the shell itself reads it: a quote or separator stays a quote or separator even
// when a combining mark follows it. Every character with a meaning here is ASCII, so comparing
// UTF-16 code units gives the same answers as comparing scalars; only the property tests below
// need the whole scalar.

#include <QChar>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace quillmar::policy::shell {

// The scalar starting at `i` and how many code units it takes.
struct Scalar {
    char32_t value;
    qsizetype length;
};

[[nodiscard]] inline Scalar scalarAt(QStringView text, qsizetype i)
{
    const QChar c = text[i];
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return {QChar::surrogateToUcs4(c, text[i + 1]), 2};
    return {c.unicode(), 1};
}

// Unicode White_Space (Qt's space test covers exactly that set).
[[nodiscard]] constexpr bool isWhitespace(QChar c) { return c.isSpace(); }

// Alphabetic: the letters and the letter numbers.
[[nodiscard]] inline bool isLetter(char32_t c)
{
    return QChar::isLetter(c) || QChar::category(c) == QChar::Number_Letter;
}

[[nodiscard]] inline bool isNumber(char32_t c) { return QChar::isNumber(c); }

// Tab and the space separators: what trimming of one line removes.
[[nodiscard]] inline bool isHorizontalWhitespace(QChar c)
{
    // The only ASCII space separator is the space itself.
    if (c.unicode() < 0x80)
        return c == u' ' || c == u'\t';
    return c.category() == QChar::Separator_Space;
}

[[nodiscard]] inline QStringView trimmedHorizontal(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isHorizontalWhitespace(text[start]))
        ++start;
    while (end > start && isHorizontalWhitespace(text[end - 1]))
        --end;
    return text.sliced(start, end - start);
}

// Words that are the words of the text they make when joined with single spaces: none empty,
// none holding a blank (which only quoting or escaping puts in a word).
[[nodiscard]] inline bool arePlainWords(const QStringList& words)
{
    for (const QString& word : words) {
        if (word.isEmpty())
            return false;
        for (QChar c : word)
            if (c == u' ' || c == u'\t' || c == u'\n')
                return false;
    }
    return true;
}

// Whether `text` holds an ASCII capital or a character past ASCII: one pass with no early
// exit, which the compiler turns into vector code (most texts hold neither).
[[nodiscard]] inline bool hasUpperOrWide(QStringView text)
{
    const char16_t* chars = text.utf16();
    const qsizetype n = text.size();
    char16_t found = 0;
    for (qsizetype i = 0; i < n; ++i)
        found |= char16_t((char16_t(chars[i] - u'A') < 26) | (chars[i] >= 0x80));
    return found != 0;
}

// Whether some word holds an ASCII capital or a character past ASCII (see `hasUpperOrWide`).
[[nodiscard]] inline bool anyHasUpperOrWide(const QStringList& words)
{
    for (const QString& word : words)
        if (hasUpperOrWide(word))
            return true;
    return false;
}

// Lists parallel to a text's simple commands, each entry a mark of one: they end at the last
// command with a mark (most commands have none, and the list then takes no memory), and a
// missing entry reads as none. `mark` for command `at`, the commands before it filled in with
// none.
template <typename Mark>
void setSparseMark(QList<Mark>& list, qsizetype at, Mark mark)
{
    if (mark == Mark{})
        return;
    list.resize(at, Mark{});
    list.append(mark);
}

// Another reading's marks, its commands placed from `at` on.
template <typename Mark>
void appendSparseMarks(QList<Mark>& list, qsizetype at, const QList<Mark>& marks)
{
    if (marks.isEmpty())
        return;
    list.resize(at, Mark{});
    list += marks;
}

// The text in lower case, as `QString::toLower` gives it: shared when there is nothing to
// lower, and without the Unicode tables when it is ASCII (as commands nearly always are).
[[nodiscard]] inline QString lowered(const QString& text)
{
    if (!hasUpperOrWide(text))
        return text;
    for (QChar c : text)
        if (c.unicode() >= 0x80)
            return text.toLower();
    QString out = text;
    for (QChar& c : out)
        if (c >= u'A' && c <= u'Z')
            c = QChar(char16_t(c.unicode() + (u'a' - u'A')));
    return out;
}

// A variable name: "_" or a letter first, then "_", letters or numbers.
[[nodiscard]] inline bool isValidName(QStringView text)
{
    if (text.isEmpty())
        return false;
    qsizetype i = 0;
    bool first = true;
    while (i < text.size()) {
        const Scalar s = scalarAt(text, i);
        const bool ok = s.value == U'_' || isLetter(s.value) || (!first && isNumber(s.value));
        if (!ok)
            return false;
        first = false;
        i += s.length;
    }
    return true;
}

} // namespace quillmar::policy::shell
