#include "QuillmarCore/Policy/ShellTokenizer.h"

#include "QuillmarCore/Policy/ShellCharacters.h"

#include "models/Coding/Text.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <utility>

namespace quillmar::policy {

namespace {

constexpr bool tokIsSeparator(QChar c)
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

// A character that ends a run of plain text in a word: a blank, a separator, a quote, an
// escape, a substitution or a redirection. Read from a table for ASCII; past it only the
// Unicode blanks do.
constexpr std::array<bool, 0x80> kTokEndsPlain = [] {
    std::array<bool, 0x80> out{};
    for (char16_t u = 0; u < 0x80; ++u) {
        const QChar d(u);
        out[u] = shell::isWhitespace(d) || tokIsSeparator(d) || d == u'\\' || d == u'\'' || d == u'"' || d == u'$'
            || d == u'`' || d == u'<' || d == u'>';
    }
    return out;
}();

inline bool tokEndsPlain(QChar c)
{
    return c.unicode() < 0x80 ? kTokEndsPlain[c.unicode()] : shell::isWhitespace(c);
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

qsizetype tokAnsiQuoteEnd(QStringView text, qsizetype from, qsizetype limit)
{
    for (qsizetype j = from; j < limit; ++j) {
        if (text[j] == u'\\')
            ++j;
        else if (text[j] == u'\'')
            return j;
    }
    return -1;
}

// The closing backquote of the backquoted command opened at `open`: the first one no backslash
// escapes, as the shell reads it; -1 when there is none before `limit`.
qsizetype tokBackquoteEnd(QStringView text, qsizetype open, qsizetype limit)
{
    for (qsizetype j = open + 1; j < limit; ++j) {
        if (text[j] == u'\\')
            ++j;
        else if (text[j] == u'`')
            return j;
    }
    return -1;
}

// The command a backquoted body runs: the shell drops the backslash before "\", "`" and "$".
QString tokBackquotedCommand(QStringView body)
{
    QString out;
    out.reserve(body.size());
    for (qsizetype j = 0; j < body.size(); ++j) {
        if (body[j] == u'\\' && j + 1 < body.size()
            && (body[j + 1] == u'\\' || body[j + 1] == u'`' || body[j + 1] == u'$')) {
            out += body[j + 1];
            ++j;
            continue;
        }
        out += body[j];
    }
    return out;
}

qsizetype tokIndexOf(QStringView text, QChar c, qsizetype from, qsizetype limit)
{
    const qsizetype found = text.first(limit).indexOf(c, from);
    return found;
}

// Bodies nested deeper than this (a here-document inside a body inside a body...) are not read;
// the text is then reported as open, so it is asked about.
constexpr int kTokMaxBodyDepth = 8;

struct TokHereDoc {
    QString delimiter;
    // "<<-": leading tabs of the terminator line are ignored.
    bool stripsTabs = false;
    // Some part of the delimiter was quoted or escaped: the body is taken literally.
    bool quoted = false;
};

// Substitutions the shell expands in a here-document body whose delimiter was not quoted:
// quotes mean nothing there, so a "$(...)" between single quotes runs too.
void tokBodyExpansions(QStringView body, QStringList& out, bool& open)
{
    const qsizetype n = body.size();
    qsizetype j = 0;
    while (j < n) {
        const QChar c = body[j];
        if (c == u'\\') {
            j += 2;
            continue;
        }
        if (c == u'$' && j + 1 < n && body[j + 1] == u'(') {
            if (auto sub = ShellTokenizer::substitutionBody(body, j, n)) {
                out.append(sub->body);
                j = sub->end;
            } else {
                open = true;
                j += 2;
            }
            continue;
        }
        if (c == u'`') {
            const qsizetype close = tokBackquoteEnd(body, j, n);
            if (close < 0) {
                open = true;
                ++j;
                continue;
            }
            out.append(tokBackquotedCommand(body.sliced(j + 1, close - j - 1)));
            j = close + 1;
            continue;
        }
        ++j;
    }
}

// A character that ends a word for the shell (whatever the tokenizer's own separators).
bool tokEndsShellWord(QChar c)
{
    switch (c.unicode()) {
    case u' ':
    case u'\t':
    case u'\n':
    case u';':
    case u'&':
    case u'|':
    case u'(':
    case u')':
    case u'<':
    case u'>':
        return true;
    default:
        return false;
    }
}

// A "#" at `i` begins a comment for the shell only where a word begins: at the start, after
// a space, tab or line feed, or after an operator character. Glued to a brace ("}#") or after
// other white space (a no-break space, a carriage return) it is part of a word.
bool tokStartsShellWord(QStringView text, qsizetype i) { return i == 0 || tokEndsShellWord(text[i - 1]); }

// The operand of a redirection or here-document operator as the shell reads it: the word
// after the operator (past blanks), quotes removed, ended only by the shell's own word ends
// (so braces belong to it). Substitutions stay as written.
struct TokShellWord {
    QString text;
    bool present = false;
    // Some part was quoted or escaped.
    bool quoted = false;
    // It holds an expansion: what it names is only known when the command runs.
    bool expanded = false;
};

TokShellWord tokShellWordAt(QStringView text, qsizetype i, qsizetype limit)
{
    TokShellWord w;
    while (i < limit && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    const auto substitution = [&](qsizetype at) -> qsizetype {
        w.expanded = true;
        qsizetype end = limit;
        if (text[at] == u'`') {
            const qsizetype close = tokBackquoteEnd(text, at, limit);
            end = close < 0 ? limit : close + 1;
        } else if (auto sub = ShellTokenizer::substitutionBody(text, at, limit)) {
            end = sub->end;
        }
        w.text += text.sliced(at, end - at);
        return end;
    };
    while (i < limit && !tokEndsShellWord(text[i])) {
        const QChar c = text[i];
        w.present = true;
        if (c == u'\\') {
            w.quoted = true;
            if (i + 1 < limit && text[i + 1] != u'\n')
                w.text += text[i + 1];
            i += 2;
            continue;
        }
        if (c == u'\'') {
            w.quoted = true;
            const qsizetype close = tokIndexOf(text, u'\'', i + 1, limit);
            const qsizetype end = close < 0 ? limit : close;
            w.text += text.sliced(i + 1, end - i - 1);
            i = close < 0 ? limit : close + 1;
            continue;
        }
        if (c == u'$' && i + 1 < limit && text[i + 1] == u'\'') {
            w.quoted = true;
            const qsizetype close = tokAnsiQuoteEnd(text, i + 2, limit);
            const qsizetype end = close < 0 ? limit : close;
            w.text += ShellTokenizer::decodeEscapes(text.sliced(i + 2, end - i - 2));
            i = close < 0 ? limit : close + 1;
            continue;
        }
        if (c == u'"') {
            w.quoted = true;
            qsizetype j = i + 1;
            while (j < limit && text[j] != u'"') {
                if (text[j] == u'\\' && j + 1 < limit) {
                    // Between double quotes a backslash escapes only these; before anything
                    // else it stays ("E\OF" is the delimiter E\OF).
                    const QChar next = text[j + 1];
                    if (next != u'$' && next != u'`' && next != u'"' && next != u'\\' && next != u'\n')
                        w.text += text[j];
                    if (next != u'\n')
                        w.text += next;
                    j += 2;
                } else if (text[j] == u'`' || (text[j] == u'$' && j + 1 < limit && text[j + 1] == u'(')) {
                    j = substitution(j);
                } else {
                    if (text[j] == u'$')
                        w.expanded = true;
                    w.text += text[j];
                    ++j;
                }
            }
            i = j < limit ? j + 1 : limit;
            continue;
        }
        if (c == u'`' || (c == u'$' && i + 1 < limit && text[i + 1] == u'(')) {
            i = substitution(i);
            continue;
        }
        if (c == u'$')
            w.expanded = true;
        w.text += c;
        ++i;
    }
    return w;
}

// Brace expansion reads quotes and substitutions only to step over them: a quoted brace or
// comma is literal, and one in a substitution belongs to the command it runs. The index after
// the quoted part, escape or substitution at `i`, or `i` when none starts there.
qsizetype braceSkipQuoted(QStringView text, qsizetype i)
{
    const qsizetype n = text.size();
    const QChar c = text[i];
    if (c == u'\\')
        return std::min(i + 2, n);
    if (c == u'\'') {
        const qsizetype close = text.indexOf(u'\'', i + 1);
        return close < 0 ? n : close + 1;
    }
    if (c == u'`') {
        const qsizetype close = tokBackquoteEnd(text, i, n);
        return close < 0 ? n : close + 1;
    }
    if (c == u'$' && i + 1 < n && text[i + 1] == u'\'') {
        const qsizetype close = tokAnsiQuoteEnd(text, i + 2, n);
        return close < 0 ? n : close + 1;
    }
    if (c == u'$' && i + 1 < n && text[i + 1] == u'(') {
        const auto body = ShellTokenizer::substitutionBody(text, i, n);
        return body ? body->end : n;
    }
    if (c == u'"') {
        qsizetype j = i + 1;
        while (j < n && text[j] != u'"') {
            // Inside double quotes only escapes, substitutions and backquotes stand apart.
            const bool opens = text[j] == u'\\' || text[j] == u'`'
                || (text[j] == u'$' && j + 1 < n && text[j + 1] == u'(');
            j = opens ? braceSkipQuoted(text, j) : j + 1;
        }
        return std::min(j + 1, n);
    }
    return i;
}

struct BraceList {
    qsizetype open;
    qsizetype close;
    QList<QStringView> items; // raw alternatives, or none for a sequence
    QStringList sequence;
};

// "1..5", "a..e", "10..1..3": the words of a sequence expression, or none.
std::optional<QStringList> braceSequence(QStringView body)
{
    const QList<QStringView> parts = body.split(u"..");
    if (parts.size() != 2 && parts.size() != 3)
        return std::nullopt;
    qlonglong step = 1;
    if (parts.size() == 3) {
        bool ok = false;
        step = parts[2].toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        step = step < 0 ? -step : step;
        if (step == 0)
            step = 1;
    }
    bool okA = false;
    bool okB = false;
    const qlonglong a = parts[0].toLongLong(&okA);
    const qlonglong b = parts[1].toLongLong(&okB);
    QStringList out;
    if (okA && okB) {
        // Past the bound, more words than it allows (the expansion then stops there).
        const double span = a <= b ? double(b) - double(a) : double(a) - double(b);
        if (span / double(step) >= double(ShellTokenizer::kMaxBraceWords))
            return QStringList(ShellTokenizer::kMaxBraceWords + 1);
        const qlonglong count = (a <= b ? b - a : a - b) / step + 1;
        for (qlonglong v = a, k = 0; k < count; ++k, v += a <= b ? step : -step)
            out.append(QString::number(v));
        return out;
    }
    if (parts[0].size() == 1 && parts[1].size() == 1 && parts[0][0].unicode() < 0x80 && parts[1][0].unicode() < 0x80
        && parts[0][0].isLetter() && parts[1][0].isLetter()) {
        const int from = parts[0][0].unicode();
        const int to = parts[1][0].unicode();
        for (int v = from; from <= to ? v <= to : v >= to; v += from <= to ? int(step) : -int(step))
            out.append(QString(QChar(v)));
        return out;
    }
    return std::nullopt;
}

// The first brace list of the word from `from`: an unquoted "{" (not of "${") whose matching
// "}" closes a body with a top-level comma or a sequence.
std::optional<BraceList> braceListAt(QStringView word, qsizetype from)
{
    for (qsizetype i = from; i < word.size(); ++i) {
        const qsizetype skipped = braceSkipQuoted(word, i);
        if (skipped != i) {
            i = skipped - 1;
            continue;
        }
        if (word[i] != u'{' || (i > 0 && word[i - 1] == u'$'))
            continue;
        int depth = 0;
        QList<qsizetype> commas;
        qsizetype close = -1;
        for (qsizetype j = i + 1; j < word.size() && close < 0; ++j) {
            const qsizetype past = braceSkipQuoted(word, j);
            if (past != j) {
                j = past - 1;
                continue;
            }
            if (word[j] == u'{' && !(j > 0 && word[j - 1] == u'$'))
                ++depth;
            else if (word[j] == u'}' && depth > 0)
                --depth;
            else if (word[j] == u'}')
                close = j;
            else if (word[j] == u',' && depth == 0)
                commas.append(j);
        }
        if (close < 0)
            return std::nullopt;
        BraceList list{i, close, {}, {}};
        if (!commas.isEmpty()) {
            qsizetype start = i + 1;
            for (qsizetype comma : std::as_const(commas)) {
                list.items.append(word.sliced(start, comma - start));
                start = comma + 1;
            }
            list.items.append(word.sliced(start, close - start));
            return list;
        }
        if (auto sequence = braceSequence(word.sliced(i + 1, close - i - 1))) {
            list.sequence = std::move(*sequence);
            return list;
        }
    }
    return std::nullopt;
}

void braceExpand(QStringView word, QStringList& out, bool& complete)
{
    if (!complete)
        return;
    const auto list = braceListAt(word, 0);
    if (!list) {
        if (out.size() >= ShellTokenizer::kMaxBraceWords) {
            complete = false;
            return;
        }
        out.append(word.toString());
        return;
    }
    const QStringView before = word.first(list->open);
    const QStringView after = word.sliced(list->close + 1);
    if (list->items.isEmpty()) {
        for (const QString& item : list->sequence)
            braceExpand(QString(before + item + after), out, complete);
        return;
    }
    for (QStringView item : list->items)
        braceExpand(QString(before + item + after), out, complete);
}

bool braceBreaksWord(QChar c)
{
    return shell::isWhitespace(c) || c == u';' || c == u'|' || c == u'&' || c == u'(' || c == u')' || c == u'<'
        || c == u'>';
}

class TokScanner {
public:
    TokScanner(QStringView text, int depth) : TokScanner(text, depth, nullptr, 0, nullptr) { m_comments = &m_out.comments; }

    // A text inside the one first given (a here-document's body or terminator line), whose
    // separators and quoted text are recorded with the outer text's; it holds no comments.
    TokScanner(QStringView text, int depth, QList<ShellSeparator>* separators, qsizetype base,
               QList<ShellRange>* quoted)
        : m_text(text), m_n(text.size()), m_depth(depth), m_base(base)
    {
        // Set here: `m_out` is declared after these and is not yet built in the initializer list.
        m_separators = separators ? separators : &m_out.separators;
        m_quoted = quoted ? quoted : &m_out.quotedText;
    }

    ShellTokens run()
    {
        while (m_i < m_n && !m_scanEnded) {
            if (m_commentEnd >= 0 && m_i >= m_commentEnd)
                m_commentEnd = -1;
            const QChar c = m_text[m_i];
            if (shell::isWhitespace(c)) {
                ++m_i;
                if (c == u'\n') {
                    recordSeparator(m_i - 1, m_i);
                    endSegment();
                    if (!m_hereDocs.isEmpty())
                        m_i = readHereDocBodies(m_i);
                }
                continue;
            }
            if (c == u'#' && m_current.isEmpty() && tokStartsShellWord(m_text, m_i)) {
                const qsizetype newline = m_text.indexOf(u'\n', m_i);
                recordComment(m_i, newline < 0 ? m_n : newline);
                if (newline < 0)
                    break;
                m_i = newline;
                continue;
            }
            if (tokIsSeparator(c)) {
                endSegment();
                const qsizetype start = m_i;
                while (m_i < m_n && tokIsSeparator(m_text[m_i]))
                    ++m_i;
                recordSeparator(start, m_i);
                continue;
            }
            if (c == u'#' && m_commentEnd < 0 && tokStartsShellWord(m_text, m_i)) {
                // The shell reads the rest of the line as a comment. Its words stay listed, but
                // nothing in it acts beyond the line: a quote in it ends there, and it opens no
                // here-document and redirects nothing.
                const qsizetype newline = m_text.indexOf(u'\n', m_i);
                m_commentEnd = newline < 0 ? m_n : newline;
                recordComment(m_i, m_commentEnd);
            }
            readWord();
        }
        endSegment();
        return std::move(m_out);
    }

private:
    // The word just appended to the current segment holds a substitution.
    void markSubstituted(bool substituted)
    {
        if (substituted)
            m_currentSubstituted |= quint64(1) << std::min<qsizetype>(m_current.size() - 1, 63);
    }

    void recordSeparator(qsizetype start, qsizetype end) { m_separators->append({m_base + start, m_base + end}); }

    void recordComment(qsizetype start, qsizetype end)
    {
        if (m_comments)
            m_comments->append({m_base + start, m_base + end});
    }

    void recordQuoted(qsizetype start, qsizetype end)
    {
        if (end > start)
            m_quoted->append({m_base + start, m_base + end});
    }

    void endSegment()
    {
        if (!m_current.isEmpty()) {
            if (m_out.segments.isEmpty()) {
                // Most texts hold a few commands: room for them at once.
                m_out.segments.reserve(8);
                m_out.segmentStarts.reserve(8);
            }
            shell::setSparseMark(m_out.substitutedWords, m_out.segments.size(), m_currentSubstituted);
            shell::setSparseMark(m_out.hereStringWords, m_out.segments.size(), m_currentHereStrings);
            m_out.segments.append(std::exchange(m_current, {}));
            m_out.segmentStarts.append(m_base + m_currentStart);
            m_currentSubstituted = 0;
            m_currentHereStrings = 0;
        }
    }

    // ">&" followed by a plain number or "-" duplicates or closes a descriptor; any other word
    // after it, quoted or computed, is a file, as after ">".
    void recordTarget(bool duplicates, const TokShellWord& target)
    {
        if (!target.present) {
            // Nothing follows: the shell refuses it; it is not taken for harmless.
            m_out.outputTargets.append(QString());
            m_out.outputTargetStarts.append(m_base + m_operatorStart);
            return;
        }
        const bool descriptor = duplicates && !target.quoted && !target.expanded
            && (target.text == u"-"
                || (!target.text.isEmpty()
                    && std::all_of(target.text.cbegin(), target.text.cend(),
                                   [](QChar c) { return c >= u'0' && c <= u'9'; })));
        m_out.outputTargets.append(descriptor ? QString(u'&' + target.text) : target.text);
        m_out.outputTargetStarts.append(m_base + m_operatorStart);
    }

    void markOpen(bool inComment)
    {
        if (!inComment)
            m_out.unterminated = true;
    }

    // The word being read.
    struct Word {
        // Where it begins in the text being read.
        qsizetype start = 0;
        // Where it must end: the text's end, or the end of the comment it stands in.
        qsizetype limit = 0;
        bool inComment = false;
        QString text;
        bool present = false;
        // Parts written quoted, escaped or substituted: such a word is no descriptor number.
        bool notLiteral = false;
        // A command substitution was read into the word (its text is left out of it).
        bool substituted = false;
        // An unquoted "<<<" was read into the word.
        bool hereString = false;
        // The text's length right after the last redirection operator in it.
        qsizetype operatorEnd = -1;
    };

    void readWord()
    {
        Word word;
        word.start = m_i;
        word.inComment = m_commentEnd >= 0;
        word.limit = word.inComment ? m_commentEnd : m_n;
        while (m_i < word.limit) {
            const QChar c = m_text[m_i];
            // Most of a word is plain text.
            if (!tokEndsPlain(c)) {
                readPlain(word);
                continue;
            }
            if (shell::isWhitespace(c) || tokIsSeparator(c))
                break;
            const bool dollar = c == u'$' && m_i + 1 < word.limit;
            bool goesOn = true;
            if (c == u'\\')
                goesOn = readEscape(word);
            else if (c == u'\'')
                goesOn = readSingleQuoted(word);
            else if (dollar && m_text[m_i + 1] == u'\'')
                goesOn = readAnsiQuoted(word);
            else if (c == u'"')
                readDoubleQuoted(word);
            else if (dollar && m_text[m_i + 1] == u'(')
                readSubstitution(word);
            else if (c == u'`')
                readBackquoted(word);
            else if (c == u'<')
                readInputOperator(word);
            else if (c == u'>')
                readOutputOperator(word);
            else
                readPlain(word);
            if (!goesOn)
                break;
        }
        if (word.present)
            appendWord(word);
    }

    // The word's text is moved into the segment.
    void appendWord(Word& word)
    {
        if (m_current.isEmpty()) {
            m_currentStart = word.start;
            // Most commands have a few words: room for them at once.
            m_current.reserve(8);
        }
        m_current.append(std::move(word.text));
        markSubstituted(word.substituted);
        if (word.hereString)
            m_currentHereStrings |= quint64(1) << std::min<qsizetype>(m_current.size() - 1, 63);
    }

    // A run of characters with no meaning here, taken whole.
    void readPlain(Word& word)
    {
        qsizetype end = m_i + 1;
        while (end < word.limit && !tokEndsPlain(m_text[end]))
            ++end;
        if (word.text.isEmpty())
            word.text = m_text.sliced(m_i, end - m_i).toString();
        else
            word.text += m_text.sliced(m_i, end - m_i);
        word.present = true;
        m_i = end;
    }

    // A backslash outside quotes: the next character as it is, a line feed removed. False when
    // the word ends with it.
    bool readEscape(Word& word)
    {
        word.notLiteral = true;
        if (m_i + 1 >= word.limit) {
            m_i = word.limit;
            return false;
        }
        if (m_text[m_i + 1] != u'\n') {
            word.text += m_text[m_i + 1];
            word.present = true;
        }
        m_i += 2;
        return true;
    }

    // A quote left open reads to the end; outside a comment that ends the reading.
    void readToLimit(Word& word, qsizetype from)
    {
        word.text += m_text.sliced(from, word.limit - from);
        m_i = word.limit;
        if (!word.inComment) {
            m_scanEnded = true;
            m_out.unterminated = true;
        }
    }

    bool readSingleQuoted(Word& word)
    {
        word.notLiteral = true;
        word.present = true;
        const qsizetype close = tokIndexOf(m_text, u'\'', m_i + 1, word.limit);
        recordQuoted(m_i + 1, close < 0 ? word.limit : close);
        if (close < 0) {
            readToLimit(word, m_i + 1);
            return false;
        }
        word.text += m_text.sliced(m_i + 1, close - m_i - 1);
        m_i = close + 1;
        return true;
    }

    // Inside ANSI-C quotes a backslash escapes the next character, a quote included, as the
    // shell reads it; stopping at an escaped quote would let the rest of the string pass for
    // commands and the commands after it pass for a string.
    bool readAnsiQuoted(Word& word)
    {
        word.notLiteral = true;
        word.present = true;
        const qsizetype close = tokAnsiQuoteEnd(m_text, m_i + 2, word.limit);
        recordQuoted(m_i + 2, close < 0 ? word.limit : close);
        if (close < 0) {
            readToLimit(word, m_i + 2);
            return false;
        }
        word.text += ShellTokenizer::decodeEscapes(m_text.sliced(m_i + 2, close - m_i - 2));
        m_i = close + 1;
        return true;
    }

    // Inside double quotes a backslash escapes only "$", "`", '"', itself and a line feed
    // (which it removes); before anything else it stays. Returns the index after it.
    qsizetype readQuotedEscape(Word& word, qsizetype j)
    {
        if (j + 1 >= word.limit) {
            word.text += m_text[j];
            return j + 1;
        }
        const QChar next = m_text[j + 1];
        if (next == u'\n')
            return j + 2;
        if (next == u'$' || next == u'`' || next == u'"' || next == u'\\') {
            word.text += next;
            return j + 2;
        }
        word.text += m_text[j];
        return j + 1;
    }

    // The substitution whose "$" is at `j`; returns the index after it.
    qsizetype readSubstitutionAt(Word& word, qsizetype j)
    {
        if (auto sub = ShellTokenizer::substitutionBody(m_text, j, word.limit)) {
            m_out.substitutions.append(sub->body);
            word.substituted = true;
            return sub->end;
        }
        markOpen(word.inComment);
        word.text += m_text[j];
        return j + 1;
    }

    // The backquoted command whose opening backquote is at `j`; returns the index after it.
    qsizetype readBackquotedAt(Word& word, qsizetype j)
    {
        const qsizetype close = tokBackquoteEnd(m_text, j, word.limit);
        if (close < 0) {
            markOpen(word.inComment);
            return j + 1;
        }
        m_out.substitutions.append(tokBackquotedCommand(m_text.sliced(j + 1, close - j - 1)));
        word.substituted = true;
        return close + 1;
    }

    void readDoubleQuoted(Word& word)
    {
        word.notLiteral = true;
        qsizetype j = m_i + 1;
        // The literal stretch since the last substitution.
        qsizetype literal = j;
        while (j < word.limit && m_text[j] != u'"') {
            const QChar d = m_text[j];
            if (d == u'\\') {
                j = readQuotedEscape(word, j);
            } else if (d == u'$' && j + 1 < word.limit && m_text[j + 1] == u'(') {
                recordQuoted(literal, j);
                const qsizetype after = readSubstitutionAt(word, j);
                // One left open takes the rest of the text: none of it is literal.
                literal = after == j + 1 ? word.limit : after;
                j = after;
            } else if (d == u'`') {
                recordQuoted(literal, j);
                const qsizetype after = readBackquotedAt(word, j);
                literal = after == j + 1 ? word.limit : after;
                j = after;
            } else {
                word.text += d;
                ++j;
            }
        }
        recordQuoted(std::min(literal, word.limit), std::min(j, word.limit));
        if (j >= word.limit)
            markOpen(word.inComment);
        m_i = j < word.limit ? j + 1 : word.limit;
        word.present = true;
    }

    void readSubstitution(Word& word)
    {
        word.present = true;
        word.notLiteral = true;
        m_i = readSubstitutionAt(word, m_i);
    }

    void readBackquoted(Word& word)
    {
        word.present = true;
        word.notLiteral = true;
        m_i = readBackquotedAt(word, m_i);
    }

    // An unquoted "<" or ">" after other text starts a word of its own, as in the shell ("rm>x"
    // is "rm" and ">x"), unless it follows a descriptor number ("2>x") or another operator
    // ("<>x", ">>x").
    void splitBeforeOperator(Word& word)
    {
        if (!word.present || word.text.size() == word.operatorEnd)
            return;
        const bool descriptor = !word.notLiteral && !word.text.isEmpty()
            && std::all_of(word.text.cbegin(), word.text.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        if (descriptor)
            return;
        appendWord(word);
        word.start = m_i;
        word.text.clear();
        word.present = false;
        word.substituted = false;
        word.hereString = false;
        word.notLiteral = false;
        word.operatorEnd = -1;
    }

    // "<<" (or "<<-") announces a here-document whose body follows the line.
    void readHereDocOperator(Word& word)
    {
        word.text += u"<<";
        m_i += 2;
        TokHereDoc doc;
        if (m_i < word.limit && m_text[m_i] == u'-') {
            doc.stripsTabs = true;
            word.text += u'-';
            ++m_i;
        }
        word.operatorEnd = word.text.size();
        if (word.inComment)
            return;
        const TokShellWord delimiter = tokShellWordAt(m_text, m_i, word.limit);
        if (delimiter.present) {
            doc.delimiter = delimiter.text;
            doc.quoted = delimiter.quoted;
            m_hereDocs.append(doc);
        }
    }

    void readInputOperator(Word& word)
    {
        // Unquoted, so an operator.
        splitBeforeOperator(word);
        word.present = true;
        qsizetype run = 1;
        while (m_i + run < word.limit && m_text[m_i + run] == u'<')
            ++run;
        if (run == 2) {
            readHereDocOperator(word);
            return;
        }
        word.text += QString(run, u'<');
        word.hereString = word.hereString || run == 3;
        m_i += run;
        // "<&3" duplicates a descriptor: the "&" belongs to the word.
        if (run == 1 && m_i < word.limit && m_text[m_i] == u'&') {
            word.text += u'&';
            ++m_i;
        }
        word.operatorEnd = word.text.size();
    }

    void readOutputOperator(Word& word)
    {
        splitBeforeOperator(word);
        m_operatorStart = m_i;
        word.present = true;
        word.text += u'>';
        ++m_i;
        word.operatorEnd = word.text.size();
        // ">(...)" is a process substitution: its body is read as a command of its own.
        if (m_i < word.limit && m_text[m_i] == u'(')
            return;
        if (m_i < word.limit && (m_text[m_i] == u'>' || m_text[m_i] == u'|')) {
            word.text += m_text[m_i];
            ++m_i;
        }
        bool duplicates = false;
        if (m_i < word.limit && m_text[m_i] == u'&') {
            word.text += u'&';
            ++m_i;
            duplicates = true;
        }
        word.operatorEnd = word.text.size();
        if (!word.inComment)
            recordTarget(duplicates, tokShellWordAt(m_text, m_i, word.limit));
    }

    // Reads the bodies of the here-documents the line just ended announced, from `from`; returns
    // where the commands go on.
    qsizetype readHereDocBodies(qsizetype from)
    {
        qsizetype at = from;
        const QList<TokHereDoc> docs = std::exchange(m_hereDocs, {});
        for (const TokHereDoc& doc : docs) {
            const qsizetype bodyStart = at;
            qsizetype bodyEnd = m_n;
            QStringView terminator;
            qsizetype terminatorAt = -1;
            qsizetype terminatorEnd = -1;
            while (at < m_n) {
                qsizetype lineEnd = m_text.indexOf(u'\n', at);
                if (lineEnd < 0)
                    lineEnd = m_n;
                const QStringView line = m_text.sliced(at, lineEnd - at);
                QStringView candidate = line;
                while (doc.stripsTabs && candidate.startsWith(u'\t'))
                    candidate = candidate.sliced(1);
                const qsizetype next = lineEnd < m_n ? lineEnd + 1 : m_n;
                if (candidate == doc.delimiter) {
                    bodyEnd = at;
                    terminator = line;
                    terminatorAt = at;
                    if (lineEnd < m_n)
                        terminatorEnd = lineEnd;
                    at = next;
                    break;
                }
                at = next;
            }
            readBody(m_text.sliced(bodyStart, bodyEnd - bodyStart), doc, bodyStart);
            if (!terminator.isNull()) {
                const ShellTokens line = TokScanner(terminator, m_depth + 1, m_separators, m_base + terminatorAt, m_quoted).run();
                if (terminatorEnd >= 0)
                    recordSeparator(terminatorEnd, terminatorEnd + 1);
                shell::appendSparseMarks(m_out.substitutedWords, m_out.segments.size(), line.substitutedWords);
                shell::appendSparseMarks(m_out.hereStringWords, m_out.segments.size(), line.hereStringWords);
                m_out.segments += line.segments;
                m_out.segmentStarts += line.segmentStarts;
            }
        }
        return at;
    }

    // A body is data to the command it feeds, or the script of a shell that reads standard
    // input: it is read as one text of its own, so that a quote in it neither runs past its
    // terminator nor loses its meaning from one line to the next.
    void readBody(QStringView body, const TokHereDoc& doc, qsizetype bodyStart)
    {
        if (m_depth >= kTokMaxBodyDepth) {
            m_out.unterminated = true;
            return;
        }
        ShellTokens inner = TokScanner(body, m_depth + 1, m_separators, m_base + bodyStart, m_quoted).run();
        shell::appendSparseMarks(m_out.substitutedWords, m_out.segments.size(), inner.substitutedWords);
        shell::appendSparseMarks(m_out.hereStringWords, m_out.segments.size(), inner.hereStringWords);
        m_out.segments += inner.segments;
        m_out.segmentStarts += inner.segmentStarts;
        m_out.outputTargets += inner.outputTargets;
        m_out.outputTargetStarts += inner.outputTargetStarts;
        // The shell reads a body only up to its terminator: whatever was still open there
        // means this reading and the shell's parted ways.
        m_out.unterminated = m_out.unterminated || inner.unterminated;
        if (!doc.quoted) {
            QStringList expansions;
            bool open = false;
            tokBodyExpansions(body, expansions, open);
            const QSet<QString> listed(inner.substitutions.cbegin(), inner.substitutions.cend());
            for (const QString& expansion : std::as_const(expansions))
                if (!listed.contains(expansion))
                    inner.substitutions.append(expansion);
            m_out.unterminated = m_out.unterminated || open;
        }
        m_out.substitutions += inner.substitutions;
    }

    QStringView m_text;
    qsizetype m_n;
    int m_depth;
    // Where to record the separators read, and the text's offset in the text first given.
    QList<ShellSeparator>* m_separators = nullptr;
    // Where to record the quoted text read (see `ShellTokens::quotedText`).
    QList<ShellRange>* m_quoted = nullptr;
    // Where to record comments, or nowhere (in a here-document's body).
    QList<ShellRange>* m_comments = nullptr;
    qsizetype m_base;
    ShellTokens m_out;
    QStringList m_current;
    // `ShellTokens::substitutedWords` of the segment being read.
    quint64 m_currentSubstituted = 0;
    // `ShellTokens::hereStringWords` of the segment being read.
    quint64 m_currentHereStrings = 0;
    qsizetype m_i = 0;
    bool m_scanEnded = false;
    // End (the newline, or the text's end) of the comment being read, or -1.
    qsizetype m_commentEnd = -1;
    // Here-documents announced on the current line, in order.
    QList<TokHereDoc> m_hereDocs;
    // Where the segment being read began, and the output operator being read.
    qsizetype m_currentStart = 0;
    qsizetype m_operatorStart = 0;
};

} // namespace

ShellTokens ShellTokenizer::tokenize(QStringView text) { return TokScanner(text, 0).run(); }

QList<ShellSeparator> ShellTokenizer::separators(QStringView text)
{
    return tokenize(text).separators;
}

QStringList ShellTokenizer::braceExpansions(QStringView word, bool* complete)
{
    bool done = true;
    QStringList out;
    braceExpand(word, out, done);
    if (complete)
        *complete = done;
    if (!done)
        return {word.toString()};
    return out;
}

std::optional<QString> ShellTokenizer::expandBraces(QStringView text, bool* complete)
{
    if (complete)
        *complete = true;
    if (!text.contains(u'{'))
        return std::nullopt;
    QString out;
    bool changed = false;
    qsizetype words = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (braceBreaksWord(text[i])) {
            out += text[i++];
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !braceBreaksWord(text[end])) {
            const qsizetype skipped = braceSkipQuoted(text, end);
            end = skipped != end ? skipped : end + 1;
        }
        const QStringView word = text.sliced(i, end - i);
        if (braceListAt(word, 0)) {
            bool done = true;
            QStringList expanded;
            braceExpand(word, expanded, done);
            words += expanded.size();
            if (!done || words > kMaxBraceWords) {
                if (complete)
                    *complete = false;
                out += word;
            } else {
                out += expanded.join(u' ');
                changed = true;
            }
        } else {
            out += word;
        }
        i = end;
    }
    if (!changed)
        return std::nullopt;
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
        if (c == u'$' && j + 1 < end && chars[j + 1] == u'\'') {
            // ANSI-C quotes: a backslash escapes the next character, a quote included.
            const qsizetype close = tokAnsiQuoteEnd(chars, j + 2, end);
            if (close < 0)
                return std::nullopt;
            j = close + 1;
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
