#pragma once
// Turns one shell command, as a worker asked to run it, into what the policy judges: its simple
// commands as word lists (quoting removed, escapes decoded) and the bodies of its command
// substitutions. An approximation of shell lexing made for judging commands, not for running
// them: it never fails, and unterminated quotes and substitutions are read to the end (and
// reported, since the shell would refuse such a command and a caller must not approve it).
//
// Where the approximation could hide a command the shell runs, it follows the shell: only an
// unquoted "<<" opens a here-document (wherever it stands in a word), whose body is read as one
// text of its own up to its terminator line (with the substitutions the shell expands in it,
// quotes or not, unless the delimiter was quoted); a "#" where the shell begins a word after
// the first is kept as words, as the shell's comment, but a quote in it ends with its line
// (glued to a brace it is no comment at all); a backquoted command ends at the first unescaped
// backquote; an unquoted ">" or "<" after other text starts a word, and only such a one takes
// a following "&" into its word. The delimiter of a here-document and the target of a
// redirection are the shell's word after the operator.

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <optional>

namespace quillmar::policy {

// Where a text's simple commands part, as the tokenizer reads it: a run of unquoted separator
// characters (";", "|", "&", parentheses, braces) or a line feed that ends a command line
// (here-document bodies included), as a range of the text.
struct ShellSeparator {
    qsizetype start;
    qsizetype end;
    friend bool operator==(const ShellSeparator&, const ShellSeparator&) = default;
};

// A stretch of a text, as indexes into it.
struct ShellRange {
    qsizetype start;
    qsizetype end;
    friend bool operator==(const ShellRange&, const ShellRange&) = default;
};

struct ShellTokens {
    // Each segment is one simple command: a non-empty list of words (a word may be empty).
    QList<QStringList> segments;
    // Bodies of every "$( ... )" and backquoted command, in the order their openings appear.
    QStringList substitutions;
    // A quote, substitution or backquote was still open at the end of the text (or of a
    // here-document's body, or a body nested too deep was left unread).
    bool unterminated = false;
    // The target of every unquoted output redirection (">", ">>", ">|", "<>", ">&" and
    // "&>"), as the shell's word after it with quotes removed, in order; empty when no word
    // follows. A descriptor that ">&" duplicates or closes is "&" and its number, or "&-".
    QStringList outputTargets;
    // Parallel to `segments`: the words a command substitution was read into (its text is then
    // left out of the word, which may be empty), bit i for word i; the last bit stands for every
    // word from the 64th on; it ends at the last segment with a bit set (none for most
    // commands). See `substituted`.
    QList<quint64> substitutedWords;
    // Parallel to `segments`, the same way: the words that hold an unquoted "<<<" (a
    // here-string operator, with its word glued to it or alone).
    QList<quint64> hereStringWords;
    // Every separator, in text order.
    QList<ShellSeparator> separators;
    // Parallel to `segments`: where each begins in the text (the start of its first word).
    QList<qsizetype> segmentStarts;
    // Parallel to `outputTargets`: where each one's operator stands in the text.
    QList<qsizetype> outputTargetStarts;
    // The text the shell takes literally inside quotes ('...', $'...', "..."), the quote
    // characters left out, in text order: a double-quoted text without the substitutions
    // it expands. Here-document bodies are read like any other text.
    QList<ShellRange> quotedText;
    // The shell's comments: from a "#" where a word begins, outside quotes, to the end of its
    // line (the line feed left out), in text order. Here-document bodies are data and hold
    // none.
    QList<ShellRange> comments;

    friend bool operator==(const ShellTokens&, const ShellTokens&) = default;
};

namespace ShellTokenizer {

// Whether word `word` of segment `segment` holds an unquoted "<<<".
[[nodiscard]] inline bool hereString(const ShellTokens& tokens, qsizetype segment, qsizetype word)
{
    if (segment >= tokens.hereStringWords.size())
        return false;
    return (tokens.hereStringWords[segment] >> std::min<qsizetype>(word, 63)) & 1u;
}

// Whether a command substitution was read into word `word` of segment `segment`.
[[nodiscard]] inline bool substituted(const ShellTokens& tokens, qsizetype segment, qsizetype word)
{
    if (segment >= tokens.substitutedWords.size())
        return false;
    return (tokens.substitutedWords[segment] >> std::min<qsizetype>(word, 63)) & 1u;
}

[[nodiscard]] ShellTokens tokenize(QStringView text);

[[nodiscard]] QList<ShellSeparator> separators(QStringView text);

// Decodes backslash escapes as ANSI-C quoting, `echo -e` and printf read them.
[[nodiscard]] QString decodeEscapes(QStringView text);

struct SubstitutionBody {
    QString body;
    qsizetype end; // index just after the matching ")"
};
// The body of the substitution whose "$" is at `dollar` (followed by "("), or none when no
// ")" closes it before `end`.
[[nodiscard]] std::optional<SubstitutionBody> substitutionBody(QStringView chars, qsizetype dollar, qsizetype end);

// Words one brace expansion may produce at most; past it the text is left unexpanded and
// reported incomplete.
inline constexpr qsizetype kMaxBraceWords = 256;

// The words bash makes of one word by brace expansion ("a{b,c}d" gives "abd" and "acd",
// "{1..3}" gives "1", "2" and "3"), as written otherwise (quotes kept, nothing else expanded).
// A word without a brace list gives itself. `complete` is cleared when the words would pass
// the bound; the word is then given alone.
[[nodiscard]] QStringList braceExpansions(QStringView word, bool* complete = nullptr);
// The text with every word's unquoted brace lists expanded, the words of each joined with
// single spaces; none when the text has no brace list. `complete` as above.
[[nodiscard]] std::optional<QString> expandBraces(QStringView text, bool* complete = nullptr);

struct HexEscape {
    char32_t value;
    qsizetype end; // index after the last digit used
};
// Up to `maxDigits` hexadecimal digits from `start`; none without a digit or for a value that is
// no Unicode scalar.
[[nodiscard]] std::optional<HexEscape> hexEscape(QStringView chars, qsizetype start, int maxDigits);

} // namespace ShellTokenizer

} // namespace quillmar::policy
