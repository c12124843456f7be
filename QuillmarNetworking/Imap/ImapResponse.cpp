/*
 * Turns the bytes of an IMAP server into responses in two stages. ImapResponseReader buffers what
 * feed() gets, and next() cuts off one unit at a time: lines, with the literals that stand between
 * them. ImapResponse then reads the first line's tag, number, name and code at once, and values()
 * walks the rest on demand with a Cursor, which steps to the next line after each literal. The
 * reader keeps its place between calls, so next() is to be called until it gives nothing, then
 * again after more bytes. Malformed input ends in a protocol error.
 */
#include "QuillmarNetworking/Imap/ImapResponse.h"

#include <algorithm>
#include <utility>

namespace quillmar::imap {

namespace {

// A literal's announced size is only the server's claim, so at most this much is reserved before
// its bytes arrive; beyond it the array grows as they come.
constexpr qsizetype kReserveLimit = 1024 * 1024;
// Literals per response: two for a fetched message; far more only from a hostile server.
constexpr qsizetype kMaxLiteralsPerResponse = 1024;
constexpr qsizetype kStatusTextCharacters = 300;
// Deeper lists than any server sends for the items read here.
constexpr int kMaxListDepth = 32;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The size of the literal a line ends with ("{12}" or the non-synchronising "{12+}").
std::optional<qint64> trailingLiteral(const QByteArray& line)
{
    if (!line.endsWith('}'))
        return std::nullopt;
    const qsizetype open = line.lastIndexOf('{');
    if (open < 0)
        return std::nullopt;
    QByteArray digits = line.mid(open + 1, line.size() - open - 2);
    if (digits.endsWith('+'))
        digits.chop(1);
    if (digits.isEmpty() || !std::all_of(digits.cbegin(), digits.cend(), isDigit))
        return std::nullopt;
    // Fifteen digits stay below 10^15 and so fit a qint64; the other numbers read here have the
    // same bound.
    if (digits.size() > 15)
        throw ImapError::protocol(QStringLiteral("a literal of an unreadable size"));
    return digits.toLongLong();
}

// Wider than a strict atom: backslash and asterisk pass, so flags such as \Seen read as atoms. The
// cast matters where char is signed, since bytes above 0x7f would be negative there and fail the
// first test.
bool isAtomChar(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f && c != '(' && c != ')' && c != '{' && c != '"';
}

// Walks the lines and literals of one response.
class Cursor {
public:
    Cursor(const ImapResponseUnit& unit, qsizetype at) : m_unit(unit), m_pos(at) {}

    [[nodiscard]] const QByteArray& line() const { return m_unit.lines.at(m_line); }
    [[nodiscard]] char peek() const { return m_pos < line().size() ? line().at(m_pos) : '\0'; }

    void skipSpaces()
    {
        while (m_pos < line().size() && line().at(m_pos) == ' ')
            ++m_pos;
    }

    // Reads values up to the end of the response or, with inList, up to the closing parenthesis,
    // which it consumes. value() calls back here for a nested list with depth one higher, so
    // kMaxListDepth also bounds the recursion.
    QList<ImapValue> values(bool inList, int depth)
    {
        if (depth > kMaxListDepth)
            throw ImapError::protocol(QStringLiteral("lists nested too deep"));
        QList<ImapValue> out;
        for (;;) {
            skipSpaces();
            if (m_pos >= line().size()) {
                if (inList)
                    throw ImapError::protocol(QStringLiteral("a list without its end"));
                if (m_line + 1 < m_unit.lines.size())
                    throw ImapError::protocol(QStringLiteral("a literal in the wrong place"));
                return out;
            }
            const char c = peek();
            if (c == ')') {
                if (!inList)
                    throw ImapError::protocol(QStringLiteral("a list end without its start"));
                ++m_pos;
                return out;
            }
            out.append(value(depth));
        }
    }

private:
    ImapValue value(int depth)
    {
        const char c = peek();
        ImapValue result;
        if (c == '(') {
            ++m_pos;
            result.kind = ImapValue::Kind::list;
            result.items = values(true, depth + 1);
            return result;
        }
        if (c == '"') {
            ++m_pos;
            result.kind = ImapValue::Kind::string;
            for (;;) {
                if (m_pos >= line().size())
                    throw ImapError::protocol(QStringLiteral("a quoted string without its end"));
                char here = line().at(m_pos++);
                if (here == '"')
                    return result;
                if (here == '\\') {
                    if (m_pos >= line().size())
                        throw ImapError::protocol(QStringLiteral("a quoted string without its end"));
                    here = line().at(m_pos++);
                }
                result.text.append(here);
            }
        }
        if (c == '{') {
            // Only the literal that ends this line is read as one.
            const std::optional<qint64> size = trailingLiteral(line().mid(m_pos));
            if (!size || line().indexOf('}', m_pos) != line().size() - 1 || m_line >= m_unit.literals.size())
                throw ImapError::protocol(QStringLiteral("a malformed literal"));
            // Literal i follows line i, so m_line indexes both. Moving to the next line lets a
            // list opened before the literal go on after it, as in "(UID 7 BODY[] {5}" and then
            // ")".
            const ImapLiteral& literal = m_unit.literals.at(m_line);
            result.kind = ImapValue::Kind::string;
            result.text = literal.bytes;
            result.dropped = literal.dropped;
            result.announced = literal.announced;
            ++m_line;
            m_pos = 0;
            return result;
        }
        const qsizetype start = m_pos;
        int brackets = 0;
        // Inside square brackets anything counts as part of the atom, blanks and parentheses
        // included, so BODY[HEADER.FIELDS (SUBJECT)] stays one name.
        while (m_pos < line().size()) {
            const char here = line().at(m_pos);
            if (here == '[')
                ++brackets;
            else if (here == ']' && brackets > 0)
                --brackets;
            else if (brackets == 0 && !isAtomChar(here))
                break;
            ++m_pos;
        }
        // A character that starts nothing, such as a tab, would otherwise yield empty atoms for
        // ever in values().
        if (m_pos == start)
            throw ImapError::protocol(QStringLiteral("an unexpected character"));
        result.text = line().mid(start, m_pos - start);
        result.kind = result.text.compare("NIL", Qt::CaseInsensitive) == 0 ? ImapValue::Kind::nil : ImapValue::Kind::atom;
        if (result.kind == ImapValue::Kind::nil)
            result.text.clear();
        return result;
    }

    // Held by reference, so the unit must outlive the cursor.
    const ImapResponseUnit& m_unit;
    qsizetype m_line = 0;
    qsizetype m_pos;
};

// The word at `at` up to the next space; `at` moves past the space.
QByteArray word(const QByteArray& line, qsizetype& at)
{
    const qsizetype space = line.indexOf(' ', at);
    const qsizetype end = space < 0 ? line.size() : space;
    QByteArray out = line.mid(at, end - at);
    at = space < 0 ? line.size() : space + 1;
    return out;
}

} // namespace

ImapResponseReader::ImapResponseReader(qint64 maxLiteralBytes, qsizetype maxLineBytes)
    : m_maxLiteral(maxLiteralBytes), m_maxLine(maxLineBytes)
{
}

void ImapResponseReader::feed(const QByteArray& bytes)
{
    // Used-up bytes are removed only once they make up at least half the buffer, so many small
    // responses don't each shift the remainder. m_scanned moves back with the offset.
    if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_offset);
        m_scanned = std::max<qsizetype>(0, m_scanned - m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
}

bool ImapResponseReader::inResponse() const
{
    return m_inLiteral || !m_unit.lines.isEmpty() || m_offset < m_buffer.size();
}

std::optional<ImapResponseUnit> ImapResponseReader::next()
{
    for (;;) {
        if (m_inLiteral) {
            const qint64 take = std::min<qint64>(m_literalLeft, m_buffer.size() - m_offset);
            if (!m_literal.dropped)
                m_literal.bytes.append(m_buffer.constData() + m_offset, qsizetype(take));
            m_offset += qsizetype(take);
            m_literalLeft -= take;
            if (m_offset == m_buffer.size()) {
                // Nothing of a dropped literal stays in memory.
                m_buffer.clear();
                m_offset = 0;
            }
            m_scanned = m_offset;
            if (m_literalLeft > 0)
                return std::nullopt;
            m_unit.literals.append(std::exchange(m_literal, ImapLiteral{}));
            m_inLiteral = false;
            continue;
        }
        // Starts where the last search stopped, so a long line arriving in small pieces isn't
        // searched from its start each time.
        const qsizetype end = m_buffer.indexOf('\n', std::max(m_scanned, m_offset));
        if (end < 0) {
            m_scanned = m_buffer.size();
            // Checked before the newline arrives too, otherwise an endless line would fill the
            // buffer.
            if (m_buffer.size() - m_offset > m_maxLine)
                throw ImapError::protocol(QStringLiteral("a line longer than %1 bytes").arg(m_maxLine));
            return std::nullopt;
        }
        QByteArray line = m_buffer.mid(m_offset, end - m_offset);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > m_maxLine)
            throw ImapError::protocol(QStringLiteral("a line longer than %1 bytes").arg(m_maxLine));
        m_offset = end + 1;
        m_scanned = m_offset;
        const std::optional<qint64> literal = trailingLiteral(line);
        m_unit.lines.append(std::move(line));
        if (literal) {
            if (m_unit.literals.size() >= kMaxLiteralsPerResponse)
                throw ImapError::protocol(QStringLiteral("a response with more than %1 literals").arg(kMaxLiteralsPerResponse));
            m_inLiteral = true;
            m_literalLeft = *literal;
            m_literal = ImapLiteral{};
            m_literal.announced = *literal;
            // The limit covers the response's kept literals together, and a dropped one uses none
            // of it: with a limit of 100, sizes 60, 50 and 30 are kept, dropped (110) and kept
            // (90).
            m_literal.dropped = m_keptBytes + *literal > m_maxLiteral;
            if (!m_literal.dropped) {
                m_keptBytes += *literal;
                m_literal.bytes.reserve(qsizetype(std::min<qint64>(*literal, kReserveLimit)));
            }
            continue;
        }
        // No size at the line's end completes the unit; the exchange leaves an empty one for the
        // next response.
        m_keptBytes = 0;
        return std::exchange(m_unit, ImapResponseUnit{});
    }
}

std::optional<qint64> ImapValue::number() const
{
    // Only atoms count, so a quoted "42" gives none.
    if (kind != Kind::atom || text.isEmpty() || text.size() > 15 || !std::all_of(text.cbegin(), text.cend(), isDigit))
        return std::nullopt;
    return text.toLongLong();
}

ImapResponse::ImapResponse(ImapResponseUnit unit) : m_unit(std::move(unit))
{
    if (m_unit.lines.isEmpty() || m_unit.lines.first().isEmpty())
        throw ImapError::protocol(QStringLiteral("an empty line"));
    const QByteArray& line = m_unit.lines.first();
    qsizetype at = 0;
    if (line.startsWith('+')) {
        m_kind = Kind::continuation;
        // The text starts at 2 in "+ go on" and at 1 in a bare "+"; tag, name and code stay empty.
        m_restAt = line.size() > 1 && line.at(1) == ' ' ? 2 : 1;
        return;
    }
    const QByteArray first = word(line, at);
    if (first == "*") {
        m_kind = Kind::untagged;
    } else {
        m_kind = Kind::tagged;
        m_tag = first;
    }
    // For "* 12 FETCH (UID 7)" the words are "*", "12" and "FETCH", with `at` going to 2, 5 and
    // 11, so m_restAt ends up at the parenthesis.
    QByteArray name = word(line, at);
    if (m_kind == Kind::untagged && !name.isEmpty() && std::all_of(name.cbegin(), name.cend(), isDigit)) {
        if (name.size() > 15)
            throw ImapError::protocol(QStringLiteral("a message number out of range"));
        m_number = name.toLongLong();
        name = word(line, at);
    }
    if (name.isEmpty() || !std::all_of(name.cbegin(), name.cend(), isAtomChar))
        throw ImapError::protocol(QStringLiteral("a response without its name"));
    m_name = name.toUpper();
    m_restAt = at;
    // In "* OK [UIDNEXT 4392] Predicted" the code is UIDNEXT and its argument 4392. m_restAt stays
    // before the bracket, so statusText() still shows the code.
    if (isStatus() && at < line.size() && line.at(at) == '[') {
        const qsizetype close = line.indexOf(']', at);
        if (close > at) {
            const QByteArray inside = line.mid(at + 1, close - at - 1);
            const qsizetype space = inside.indexOf(' ');
            m_code = (space < 0 ? inside : inside.left(space)).toUpper();
            m_codeArgument = space < 0 ? QByteArray() : inside.mid(space + 1);
        }
    }
}

bool ImapResponse::isStatus() const
{
    if (m_number)
        return false;
    return m_name == "OK" || m_name == "NO" || m_name == "BAD" || m_name == "BYE" || m_name == "PREAUTH";
}

QString ImapResponse::statusText() const
{
    QString text = QString::fromUtf8(m_unit.lines.first().mid(m_restAt));
    // Control characters become blanks so that server text can't break a status line. The cut
    // comes after trimming, and the ellipsis and the name come on top of the 300 characters.
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = u' ';
    }
    text = text.trimmed();
    if (text.size() > kStatusTextCharacters)
        text = text.left(kStatusTextCharacters) + u'…';
    return m_name.isEmpty() ? text : QString::fromLatin1(m_name) + (text.isEmpty() ? QString() : u' ' + text);
}

QList<ImapValue> ImapResponse::values() const
{
    Cursor cursor(m_unit, m_restAt);
    return cursor.values(false, 0);
}

} // namespace quillmar::imap
