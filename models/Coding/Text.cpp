/*
 * Measures, cuts, compares and rewrites Unicode text. Whatever counts or cuts by character goes
 * through `boundaries`, which corrects Qt's grapheme positions, so limits never split an accent
 * from its letter or a surrogate pair. Comparisons bring both sides to one normalized form first,
 * and the keys used for hashing come from that same form. The last functions rewrite text for
 * slugs, shell words, display and logs. The functions share no state, but `characters` returns
 * views into the caller's text.
 */
#include "models/Coding/Text.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace quillmar::text {

namespace {

// Judges one code unit. Line breaks are not included, while a no-break space is, as it belongs to
// the space separator category.
bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The boundaries Qt's grapheme finder reports, from 0 to the text's length.
QList<qsizetype> finderBoundaries(QStringView text)
{
    QList<qsizetype> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    out.append(0);
    while (finder.toNextBoundary() != -1)
        out.append(finder.position());
    // Empty text yields the single position 0, so the number of characters is the list's size
    // minus one even then.
    if (out.last() != text.size())
        out.append(text.size());
    return out;
}

// Emoji, punctuation, joiners and combining marks belong to no script of their own.
bool isSharedScript(char32_t codePoint)
{
    const QChar::Script script = QChar::script(codePoint);
    return script == QChar::Script_Common || script == QChar::Script_Inherited;
}

qsizetype codePointLength(QStringView text, qsizetype at)
{
    // An unpaired surrogate counts as one unit, so a scan over malformed text still moves forward.
    return at + 1 < text.size() && text[at].isHighSurrogate() && text[at + 1].isLowSurrogate() ? 2 : 1;
}

// Positions of the character boundaries of the text, from 0 to its length.
// Qt 6.4 hands the characters of no script of their own that follow a letter of a script it
// tailors (Devanagari, Tibetan, Khmer, Myanmar and more) to that script's rules, which break
// them after every code unit: between the halves of a surrogate pair, inside an emoji
// sequence, between a carriage return and its line feed. Such a run, taken alone, gets the
// plain rules; the boundary where it starts and ends stays the finder's. Whatever else the
// finder does, no boundary is kept between a high and a low surrogate.
QList<qsizetype> boundaries(QStringView text)
{
    const QList<qsizetype> found = finderBoundaries(text);
    // One flag for each position, the end of the text included, hence the extra slot.
    std::vector<bool> isBoundary(size_t(text.size() + 1), false);
    for (const qsizetype at : found)
        isBoundary[size_t(at)] = true;
    qsizetype at = 0;
    while (at < text.size()) {
        if (!isSharedScript(firstCodePoint(text.mid(at)))) {
            at += codePointLength(text, at);
            continue;
        }
        qsizetype end = at;
        while (end < text.size() && isSharedScript(firstCodePoint(text.mid(end))))
            end += codePointLength(text, end);
        // A run of one unit has nothing inside to correct, and a run that is the whole text was
        // already judged alone. For U+0915 followed by CR LF the run spans 1 to 3: the flag at 2
        // is cleared, the run taken alone reports only 0 and 2, and the result is 0, 1, 3.
        if (end - at > 1 && end - at < text.size()) {
            for (qsizetype inside = at + 1; inside < end; ++inside)
                isBoundary[size_t(inside)] = false;
            for (const qsizetype alone : finderBoundaries(text.mid(at, end - at)))
                if (alone > 0 && alone < end - at)
                    isBoundary[size_t(at + alone)] = true;
        }
        at = end;
    }
    QList<qsizetype> out;
    for (qsizetype position = 0; position <= text.size(); ++position) {
        if (!isBoundary[size_t(position)])
            continue;
        const bool insidePair = position > 0 && position < text.size() && text[position - 1].isHighSurrogate()
                                && text[position].isLowSurrogate();
        if (!insidePair)
            out.append(position);
    }
    return out;
}

} // namespace

// Finds the first balanced pair of braces, ignoring braces inside strings; the content is not
// otherwise checked as JSON. Offsets are in code units. For `x {"a":"}"} y` the brace at 8 lies in
// a string, the one at 10 closes, and the range starts at 2 with length 9. If the first object
// never closes, the result is none; a later brace is not tried as a new start.
std::optional<TextRange> firstJSONObjectRange(QStringView text)
{
    const qsizetype first = text.indexOf(u'{');
    if (first < 0)
        return std::nullopt;
    // Characters are judged whole: "{" followed by a combining mark is no brace.
    const QList<qsizetype> bounds = boundaries(text);
    bool opened = false;
    qsizetype start = 0;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = 1; i < bounds.size(); ++i) {
        const qsizetype at = bounds.at(i - 1);
        const QStringView character = text.mid(at, bounds.at(i) - at);
        if (!opened) {
            // Text before the opening brace is passed over unread, so a quote or backslash in it
            // cannot upset the string state.
            if (at < first || character != u"{")
                continue;
            // No `continue` here: the same brace must go on to raise the depth to 1 below.
            opened = true;
            start = at;
        }
        if (escaped) {
            escaped = false;
            continue;
        }
        if (character == u"\\") {
            // A backslash escapes the next character only within a string.
            escaped = inString;
            continue;
        }
        if (character == u"\"") {
            inString = !inString;
            continue;
        }
        if (inString)
            continue;
        if (character == u"{") {
            ++depth;
        } else if (character == u"}" && --depth == 0) {
            return TextRange{start, bounds.at(i) - start};
        }
    }
    return std::nullopt;
}

QString trimmed(const QString& text)
{
    return text.trimmed();
}

// Absent and blank text both become none, so a present result has something in it.
std::optional<QString> trimmedUnlessBlank(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    QString result = trimmed(*text);
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

// Unlike `trimmed`, leaves line breaks at the ends in place.
QString trimmedSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text.at(start)))
        ++start;
    while (end > start && isSpaceOrTab(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Line breaks count as space here, and empty text is blank.
bool isBlank(const QString& text)
{
    for (const QChar c : text)
        if (!c.isSpace())
            return false;
    return true;
}

qsizetype characterCount(const QString& text)
{
    if (text.isEmpty())
        return 0;
    return boundaries(text).size() - 1;
}

// The views point into the caller's storage, which must outlive them; `slug` keeps its lowercased
// text in a named variable for this reason.
QList<QStringView> characters(QStringView text)
{
    QList<QStringView> out;
    if (text.isEmpty())
        return out;
    const QList<qsizetype> b = boundaries(text);
    out.reserve(b.size() - 1);
    for (qsizetype i = 1; i < b.size(); ++i)
        out.append(text.mid(b.at(i - 1), b.at(i) - b.at(i - 1)));
    return out;
}

QString prefixCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    // A character takes at least one code unit, so a count this large covers the whole text.
    if (count >= text.size() && characterCount(text) <= count)
        return text;
    const QList<qsizetype> b = boundaries(text);
    if (count >= b.size() - 1)
        return text;
    // The boundary at index `count` is the offset just after that many characters. For "e",
    // U+0301, "x" the boundaries are 0, 2, 3, so a count of 1 keeps two units and the accent
    // stays.
    return text.left(b.at(count));
}

QString suffixCharacters(const QString& text, qsizetype count)
{
    if (count <= 0)
        return {};
    const QList<qsizetype> b = boundaries(text);
    const qsizetype characters = b.size() - 1;
    if (count >= characters)
        return text;
    return text.mid(b.at(characters - count));
}

// Takes the first non-empty line and shortens it at a space where it can. With limit 10, "Hello
// wonderful world" is cut to "Hello wond", then back to "Hello", and the ellipsis is added. The
// ellipsis is not counted in the limit, and a cut without a space stays in mid-word.
QString shortTitle(const QString& text, qsizetype limit)
{
    QString line = text;
    for (qsizetype start = 0; start < text.size();) {
        qsizetype end = start;
        while (end < text.size() && !isLineBreak(text[end]))
            ++end;
        if (end > start) {
            line = text.mid(start, end - start);
            break;
        }
        start = end + 1;
    }
    line = trimmed(line);
    if (characterCount(line) <= limit)
        return line;
    QString cut = prefixCharacters(line, limit);
    const qsizetype space = cut.lastIndexOf(u' ');
    if (space >= 0)
        cut.truncate(space);
    return trimmedSpacesAndTabs(cut) + QChar(u'\u2026');
}

// Plain equality comes first to spare normalizing identical texts. The form must stay the one
// `canonicalKey` uses, or texts that compare equal would hash differently in
// `hashing::CanonicalText`.
bool canonicallyEqual(const QString& a, const QString& b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

bool canonicallyEqual(const std::optional<QString>& a, const std::optional<QString>& b)
{
    // None equals only none, not an empty text.
    if (a.has_value() != b.has_value())
        return false;
    return !a || canonicallyEqual(*a, *b);
}

QString canonicalKey(const QString& text)
{
    return text.normalized(QString::NormalizationForm_C);
}

std::optional<QString> canonicalKey(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return canonicalKey(*text);
}

// Decomposing first splits accents off as marks that can be dropped: U+00C9 becomes "E" and
// U+0301, then "E", then "e". Compatibility forms fold too, so the single "fi" ligature matches
// the two letters. Recomposing at the end joins Hangul syllables again, so a syllable is not found
// inside another that merely begins with the same parts.
QString foldedForComparison(const QString& text)
{
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded().normalized(QString::NormalizationForm_C);
}

bool equalIgnoringCaseAndDiacritics(const QString& a, const QString& b)
{
    return foldedForComparison(a) == foldedForComparison(b);
}

// A needle that folds to nothing, such as a lone accent, is found in every haystack.
bool containsIgnoringCaseAndDiacritics(const QString& haystack, const QString& needle)
{
    return foldedForComparison(haystack).contains(foldedForComparison(needle));
}

bool isLetter(char32_t codePoint)
{
    return QChar::isLetter(codePoint);
}

// Wider than decimal digits: fractions and Roman numeral characters count as numbers too.
bool isNumber(char32_t codePoint)
{
    return QChar::isNumber(codePoint);
}

// Gives 0 for empty input and the bare unit for an unpaired surrogate.
char32_t firstCodePoint(QStringView character)
{
    if (character.isEmpty())
        return 0;
    if (character.size() > 1 && character[0].isHighSurrogate() && character[1].isLowSurrogate())
        return QChar::surrogateToUcs4(character[0], character[1]);
    return character[0].unicode();
}

int compareScalars(QStringView a, QStringView b)
{
    // At the first differing code unit, surrogates (D800-DFFF) stand for scalars above
    // U+FFFF: lift them over E000-FFFF, and the unit order becomes the scalar order.
    const auto weight = [](char16_t unit) -> int {
        // The two shifts swap the ranges: E000-FFFF moves to D800-F7FF and surrogates to
        // F800-FFFF. U+FF5E against U+1F600 compares F75E with F83D and sorts first, though its
        // raw unit is larger than D83D.
        if (unit >= 0xE000)
            return unit - 0x800;
        if (unit >= 0xD800)
            return unit + 0x2000;
        return unit;
    };
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return weight(x) < weight(y) ? -1 : 1;
    }
    // With no difference in the common part, the shorter text sorts first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

QString lowercased(const QString& text)
{
    return text.toLower();
}

QString fromUtf8Lossy(QByteArrayView bytes)
{
    return QString::fromUtf8(bytes);
}

// The first code point decides for the whole character, so a letter keeps its combining marks.
// "Hello,  World!" gives "hello-world": the comma adds a hyphen, the spaces add none after it, and
// the hyphen from "!" is chopped. Letters of any script are kept, and `fallback` is returned as
// given, without the length limit.
QString slug(const QString& text, qsizetype maxCharacters, const QString& fallback)
{
    const QString lower = lowercased(text);
    QString result;
    result.reserve(lower.size());
    for (const QStringView character : characters(lower)) {
        const char32_t first = firstCodePoint(character);
        if (isLetter(first) || isNumber(first))
            result += character;
        else if (!result.isEmpty() && !result.endsWith(u'-'))
            result += u'-';
    }
    while (result.endsWith(u'-'))
        result.chop(1);
    if (result.isEmpty())
        return fallback;
    return prefixCharacters(result, maxCharacters);
}

// Within single quotes a POSIX shell treats only the quote itself as special, so each one closes
// the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives
// '', still one argument.
QString shellSingleQuoted(QStringView text)
{
    QString quoted;
    quoted.reserve(text.size() + 2);
    quoted += u'\'';
    for (const QChar c : text) {
        if (c == u'\'')
            quoted += u"'\\''";
        else
            quoted += c;
    }
    quoted += u'\'';
    return quoted;
}

// Replaces unit for unit, so the length and the offsets of other characters do not change.
QString withControlsReplaced(QString text)
{
    for (QChar& c : text) {
        if (isControl(c) || isBidirectionalControl(c))
            c = QChar(QChar::ReplacementCharacter);
    }
    return text;
}

QString withVisibleMarks(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool bidi = isBidirectionalControl(c);
        // Must come before the range test below, which would otherwise turn line feeds into
        // symbols.
        if (u == u'\n') {
            out += c;
        } else if (u < 0x20) {
            // The control pictures follow the codes they depict: escape, 0x1B, becomes U+241B.
            // Delete lies outside that run and is mapped on its own below.
            out += QChar(char16_t(0x2400 + u));
        } else if (u == 0x7F) {
            out += QChar(char16_t(0x2421));
        } else if ((u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029 || bidi) {
            // These have no picture, so the code is spelled out, padded to four upper-case digits:
            // 0x9B becomes ⟨U+009B⟩.
            out += QStringLiteral("⟨U+") + QStringLiteral("%1").arg(int(u), 4, 16, QLatin1Char('0')).toUpper()
                   + QStringLiteral("⟩");
        } else {
            out += c;
        }
    }
    return out;
}

QString loggable(const QString& peerText)
{
    const QStringView kept = QStringView(peerText).left(kLoggedPeerTextLength);
    QString out;
    out.reserve(kept.size());
    for (const QChar c : kept) {
        const char16_t unit = c.unicode();
        // The bidirectional controls too: a title could otherwise turn the rest of its line
        // around on a terminal.
        if (!isControl(c) && !isBidirectionalControl(c)) {
            out.append(c);
            continue;
        }
        switch (unit) {
        case u'\n': out.append(u"\\n"); break;
        case u'\r': out.append(u"\\r"); break;
        case u'\t': out.append(u"\\t"); break;
        default:
            out.append(QStringLiteral("\\u%1").arg(static_cast<uint>(unit), 4, 16, QLatin1Char('0')));
            break;
        }
    }
    // Tells a reader of the log that the text went on.
    if (peerText.size() > kLoggedPeerTextLength)
        out.append(u'\u2026');
    return out;
}

} // namespace quillmar::text
