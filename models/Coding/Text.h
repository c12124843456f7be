#pragma once
// Text rules the records rely on. "Characters" are user-perceived characters (extended
// grapheme clusters); comparisons under canonical equivalence never change stored text.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quillmar::text {

// Trims Unicode white space and line breaks from both ends.
[[nodiscard]] QString trimmed(const QString& text);
// Trims only spaces (the Unicode space separators) and tabs; line breaks stay.
[[nodiscard]] QString trimmedSpacesAndTabs(const QString& text);
// True when the text is empty after trimming white space and line breaks.
[[nodiscard]] bool isBlank(const QString& text);
// The text trimmed of white space and line breaks; none when it is absent or blank.
[[nodiscard]] std::optional<QString> trimmedUnlessBlank(const std::optional<QString>& text);

// Number of characters.
[[nodiscard]] qsizetype characterCount(const QString& text);
// The characters, in order, as views into the text (which must outlive them).
[[nodiscard]] QList<QStringView> characters(QStringView text);
// The first `count` characters (the whole text when it is shorter).
[[nodiscard]] QString prefixCharacters(const QString& text, qsizetype count);
// The last `count` characters.
[[nodiscard]] QString suffixCharacters(const QString& text, qsizetype count);
// A one-line title: the first line that is not empty (a line of blanks counts), trimmed; with
// more than `limit` characters, its first `limit` cut back to before their last space when
// there is one, trailing blanks dropped and "…" appended. A text without such a line comes
// back trimmed.
[[nodiscard]] QString shortTitle(const QString& text, qsizetype limit);

// Equal under canonical equivalence ("é" precomposed equals "e" + combining acute).
[[nodiscard]] bool canonicallyEqual(const QString& a, const QString& b);
// Both absent, or both present and canonically equal.
[[nodiscard]] bool canonicallyEqual(const std::optional<QString>& a, const std::optional<QString>& b);
// The canonical (NFC) form, for keys and hashing where canonically equal texts must meet.
[[nodiscard]] QString canonicalKey(const QString& text);
[[nodiscard]] std::optional<QString> canonicalKey(const std::optional<QString>& text);
// Orders two texts by their Unicode scalar values, which is also the byte order of their UTF-8
// forms (negative, zero or positive). Plain QString comparison orders UTF-16 code units, which
// puts a character beyond U+FFFF before one from U+E000 to U+FFFF.
[[nodiscard]] int compareScalars(QStringView a, QStringView b);
// Folds case and removes diacritics, for case- and diacritic-insensitive comparison.
[[nodiscard]] QString foldedForComparison(const QString& text);
[[nodiscard]] bool equalIgnoringCaseAndDiacritics(const QString& a, const QString& b);
[[nodiscard]] bool containsIgnoringCaseAndDiacritics(const QString& haystack, const QString& needle);

// Unicode letters (L*) and numbers (N*), judged on the character's first code point.
[[nodiscard]] bool isLetter(char32_t codePoint);
[[nodiscard]] bool isNumber(char32_t codePoint);
[[nodiscard]] char32_t firstCodePoint(QStringView character);
// The value of an ASCII hexadecimal digit of either case; -1 for anything else.
[[nodiscard]] constexpr int hexDigitValue(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return static_cast<int>(c - U'0');
    if (c >= U'a' && c <= U'f')
        return static_cast<int>(c - U'a') + 10;
    if (c >= U'A' && c <= U'F')
        return static_cast<int>(c - U'A') + 10;
    return -1;
}
// Every character that ends a line: line feed, carriage return, vertical tab, form feed, next
// line, line separator and paragraph separator.
[[nodiscard]] constexpr bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}
// A character that no line of text should hold as it is: the C0 and C1 controls, DEL, and
// the line and paragraph separators.
[[nodiscard]] constexpr bool isControl(QChar c)
{
    const char16_t unit = c.unicode();
    return unit < 0x20 || (unit >= 0x7f && unit < 0xa0) || unit == 0x2028 || unit == 0x2029;
}
// The bidirectional marks, embeddings, overrides and isolates (U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), which let peer text show in another order than it reads.
[[nodiscard]] constexpr bool isBidirectionalControl(QChar c)
{
    const char16_t unit = c.unicode();
    return unit == 0x200e || unit == 0x200f || (unit >= 0x202a && unit <= 0x202e) || (unit >= 0x2066 && unit <= 0x2069);
}
// Worker text as a card, a journal line or the phone shows it: every control and every
// bidirectional control becomes U+FFFD, so the text can neither forge lines nor reorder what
// the reader sees.
[[nodiscard]] QString withControlsReplaced(QString text);
// The text in single quotes as a POSIX shell reads it back unchanged: each quote inside
// closed, escaped and reopened.
[[nodiscard]] QString shellSingleQuoted(QStringView text);
// The text with every character that would hide what it says made visible: the C0 controls
// (but the line feed) as their control pictures ("␛", "␉"), DEL as "␡", the C1 controls, the
// line and paragraph separators and the bidirectional controls (U+200E, U+200F, U+202A–U+202E,
// U+2066–U+2069) as "⟨U+202E⟩". For commands shown for a decision: what is shown is what runs.
[[nodiscard]] QString withVisibleMarks(const QString& text);
// Full lower-casing (length may change).
[[nodiscard]] QString lowercased(const QString& text);

// A name safe for hosts, containers and folders: lower-cased, every character that is
// neither a letter nor a number (judged on its first code point) turned into "-" with a run
// of them kept to one, no "-" at either end, then cut to `maxCharacters` (the cut may leave
// a trailing "-"); `fallback` when nothing is left.
[[nodiscard]] QString slug(const QString& text, qsizetype maxCharacters, const QString& fallback);
// Turns any bytes from outside into text: invalid UTF-8 becomes U+FFFD.
[[nodiscard]] QString fromUtf8Lossy(QByteArrayView bytes);

// Where a stretch of a text lies: `length` UTF-16 units from `start`.
struct TextRange {
    qsizetype start = 0;
    qsizetype length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The first complete JSON object in a model's free-text reply, prose and code fences around
// it allowed: from the first "{" through the "}" that closes it, scanning by characters.
// Strings count from that "{" on (a quote before it opens nothing); inside a string a
// backslash escapes the next character and braces do not count; outside one a backslash is
// an ordinary character. A brace or quote carrying a combining mark is another character.
// None when there is no "{" or the object never closes.
[[nodiscard]] std::optional<TextRange> firstJSONObjectRange(QStringView text);

// The most characters of one peer text a log line shows.
inline constexpr qsizetype kLoggedPeerTextLength = 120;
// Text a peer sent, as a log line may show it: cut to `kLoggedPeerTextLength` characters,
// every control or line-breaking character written as an escape, so a peer cannot write
// lines of its own into the log.
[[nodiscard]] QString loggable(const QString& peerText);

} // namespace quillmar::text
