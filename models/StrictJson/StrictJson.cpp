/*
 * Walks JSON bytes once by recursive descent and rejects text that readers could take in different
 * ways. `parse` calls `parseJson` first, so malformed text throws there, and then lets the scan
 * judge the same bytes. The reading methods of `StrictScan` share the position `m_at`, move it
 * past what they read, and return false to end the whole walk. Since `m_at` is not rewound, each
 * check makes a new scanner. The scanner and its plain keys only view the given bytes, which must
 * stay alive and unchanged during the call.
 */
#include "models/StrictJson/StrictJson.h"

#include "models/Coding/Coding.h"

#include <QSet>
#include <QVarLengthArray>
#include <QString>

#include <charconv>
#include <cmath>
#include <optional>

namespace quillmar::strictjson {

namespace {

// Up to this bound every integer has a double of its own; the next one, 9007199254740993, rounds
// back to the bound. Hence the comparisons include the bound itself.
constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53
// Deeper than `parseJson` takes, so text it accepted never meets it; it only keeps text it
// did not see off the stack.
constexpr int kDeepest = 1100;

// A member name as read: its bytes when they are its text (ASCII, no escape), else its
// decoded text.
struct ObjectKey {
    // A view into the scanned text, set only when `isPlain` is true; otherwise `decoded` holds the
    // name.
    QByteArrayView plain;
    QString decoded;
    bool isPlain = false;

    // Latin-1 decoding is exact here because a plain key holds ASCII bytes only.
    [[nodiscard]] QString text() const { return isPlain ? QString::fromLatin1(plain) : decoded; }
    [[nodiscard]] bool sameAs(const ObjectKey& other) const
    {
        if (isPlain && other.isPlain)
            return plain == other.plain;
        if (isPlain)
            return other.decoded == QLatin1StringView(plain);
        if (other.isPlain)
            return decoded == QLatin1StringView(other.plain);
        return decoded == other.decoded;
    }
};

// Objects with at most this many keys are checked for a repeated one by comparing each with
// those before it.
constexpr qsizetype kListedKeys = 16;

// Walks JSON text that the coding layer has already found strict, refusing what parsers
// disagree on.
class StrictScan {
public:
    StrictScan(QByteArrayView text, Numbers numbers) : m_text(text), m_numbers(numbers) {}

    bool whole()
    {
        blanks();
        if (!value())
            return false;
        blanks();
        // Anything left after the value and its trailing blanks makes the text fail.
        return m_at == m_text.size();
    }

private:
    [[nodiscard]] char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }

    void blanks()
    {
        while (m_at < m_text.size() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    bool value()
    {
        blanks();
        switch (peek()) {
        case '{':
            return nested([this] { return object(); });
        case '[':
            return nested([this] { return array(); });
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            // Also reached at the end of the text, where `peek` gives '\0': `number` then finds no
            // characters and returns false.
            return number();
        }
    }

    template <typename Container>
    bool nested(const Container& container)
    {
        // Counted before descending, so 1100 nested containers pass and the 1101st is refused
        // without a further level of recursion.
        if (++m_depth > kDeepest)
            return false;
        const bool read = container();
        --m_depth;
        return read;
    }

    bool literal(QByteArrayView word)
    {
        if (m_text.sliced(m_at).startsWith(word)) {
            m_at += word.size();
            return true;
        }
        return false;
    }

    // The members of an object or the elements of an array, up to `close`.
    template <typename Item>
    bool items(char close, const Item& item)
    {
        ++m_at;
        blanks();
        if (peek() == close) {
            ++m_at;
            return true;
        }
        while (true) {
            if (!item())
                return false;
            blanks();
            // After a comma another item is required: in "[1,]" the next `value` meets the
            // bracket, finds no number there and fails.
            if (peek() == ',') {
                ++m_at;
                continue;
            }
            if (peek() == close) {
                ++m_at;
                return true;
            }
            return false;
        }
    }

    bool object()
    {
        // Keys are compared after unescaping. One of plain ASCII with no escape is its own
        // text, kept as the bytes it is written in; an object of many keys goes to a set.
        QVarLengthArray<ObjectKey, kListedKeys> listed;
        QSet<QString> many;
        return items('}', [&] {
            blanks();
            ObjectKey key;
            if (peek() != '"' || !keyString(key))
                return false;
            // `listed` stops growing at 16 keys, so each later key takes the other branch.
            if (listed.size() < kListedKeys) {
                for (const ObjectKey& earlier : listed) {
                    if (earlier.sameAs(key))
                        return false;
                }
                listed.append(key);
            } else {
                // True only for the seventeenth key, which first copies the sixteen listed ones
                // into the set. Without that copy a late key repeating an early one would go
                // unnoticed.
                if (many.isEmpty()) {
                    for (const ObjectKey& earlier : listed)
                        many.insert(earlier.text());
                }
                const QString text = key.text();
                if (many.contains(text))
                    return false;
                many.insert(text);
            }
            blanks();
            if (peek() != ':')
                return false;
            ++m_at;
            return value();
        });
    }

    bool array()
    {
        return items(']', [&] { return value(); });
    }

    std::optional<char16_t> hexUnit()
    {
        if (m_at + 4 > m_text.size())
            return std::nullopt;
        unsigned value = 0;
        const auto* begin = m_text.data() + m_at;
        const auto [end, error] = std::from_chars(begin, begin + 4, value, 16);
        // `from_chars` stops quietly at the first character that is no hex digit, so the end is
        // checked too: "00g1" would otherwise be read as 0 from two digits.
        if (error != std::errc() || end != begin + 4)
            return std::nullopt;
        m_at += 4;
        return static_cast<char16_t>(value);
    }

    // A key as `string` reads it: plain when it is ASCII with no escape, decoded otherwise.
    bool keyString(ObjectKey& key)
    {
        // Looks ahead with a local position and leaves `m_at` on the opening quote, so that
        // `string` can start over from there when an escape or a non-ASCII byte turns up.
        const qsizetype start = m_at + 1;
        qsizetype at = start;
        while (at < m_text.size() && m_text[at] != '"' && m_text[at] != '\\' && static_cast<unsigned char>(m_text[at]) < 0x80)
            ++at;
        if (at < m_text.size() && m_text[at] == '"') {
            key.plain = m_text.sliced(start, at - start);
            key.isPlain = true;
            m_at = at + 1;
            return true;
        }
        return string(&key.decoded);
    }

    // The decoded text goes to `decoded` when given.
    bool string(QString* decoded)
    {
        ++m_at;
        // Start of the bytes not yet decoded. They are converted a run at a time, up to an escape
        // or the closing quote, so a multi-byte UTF-8 character is not split. For values `decoded`
        // is null and nothing is built, only the escapes are checked.
        qsizetype runStart = m_at;
        const auto flushRun = [&] {
            if (decoded)
                decoded->append(QString::fromUtf8(m_text.sliced(runStart, m_at - runStart)));
        };
        while (m_at < m_text.size()) {
            const char c = peek();
            if (c == '"') {
                flushRun();
                ++m_at;
                return true;
            }
            if (c != '\\') {
                ++m_at;
                continue;
            }
            flushRun();
            ++m_at;
            const char escape = peek();
            ++m_at;
            if (escape == 'u') {
                const auto unit = hexUnit();
                // A low surrogate is valid only straight after a high one, and that place is read
                // below, so one met here stands alone.
                if (!unit || QChar::isLowSurrogate(*unit))
                    return false;
                if (decoded)
                    decoded->append(QChar(*unit));
                if (QChar::isHighSurrogate(*unit)) {
                    if (!m_text.sliced(m_at).startsWith("\\u"))
                        return false;
                    m_at += 2;
                    const auto low = hexUnit();
                    if (!low || !QChar::isLowSurrogate(*low))
                        return false;
                    if (decoded)
                        decoded->append(QChar(*low));
                }
            } else if (decoded) {
                // The index in `from` picks the character in `to`, so both must keep the same
                // order: 'n' is at index 5, as is u'\n'.
                static const QByteArrayView from = "\"\\/bfnrt";
                static const char16_t to[] = {u'"', u'\\', u'/', u'\b', u'\f', u'\n', u'\r', u'\t'};
                const qsizetype index = from.indexOf(escape);
                if (index < 0)
                    return false;
                decoded->append(QChar(to[index]));
            }
            runStart = m_at;
        }
        return false;
    }

    bool number()
    {
        const qsizetype start = m_at;
        bool integral = true;
        // Gathers characters that can occur in a number without checking their order, which
        // `parseJson` has judged before in text it accepted.
        while (m_at < m_text.size()) {
            const char c = peek();
            if (c == '.' || c == 'e' || c == 'E')
                integral = false;
            else if (c != '-' && c != '+' && (c < '0' || c > '9'))
                break;
            ++m_at;
        }
        const QByteArrayView token = m_text.sliced(start, m_at - start);
        if (token.isEmpty())
            return false;
        if (m_numbers == Numbers::asParsed)
            return true;
        // Integers are compared as integers, because 2^53 + 1 read as a double would round to 2^53
        // and pass. The minus is removed since `from_chars` takes none for an unsigned type, and a
        // value past 64 bits comes back as an error.
        if (integral) {
            const QByteArrayView digits = token.startsWith('-') ? token.sliced(1) : token;
            quint64 magnitude = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            return error == std::errc() && end == digits.data() + digits.size()
                   && magnitude <= static_cast<quint64>(kLargestExactInteger);
        }
        double parsed = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), parsed);
        // Fractions and exponents are limited by size only: 0.5 passes and 1e300 does not.
        return error == std::errc() && end == token.data() + token.size() && std::isfinite(parsed)
               && std::abs(parsed) <= kLargestExactInteger;
    }

    QByteArrayView m_text;
    Numbers m_numbers;
    qsizetype m_at = 0;
    int m_depth = 0;
};

} // namespace

bool hasOneReading(QByteArrayView text, Numbers numbers)
{
    return StrictScan(text, numbers).whole();
}

QJsonValue parse(QByteArrayView text, Numbers numbers)
{
    // Must come before the scan, which relies on text that `parseJson` has accepted.
    QJsonValue value = parseJson(text);
    if (!hasOneReading(text, numbers))
        throw DecodingError(DecodingErrorKind::dataCorrupted, {},
                            QStringLiteral("The given data has more than one reading: a repeated key, a lone "
                                           "surrogate or an inexact number."));
    return value;
}

} // namespace quillmar::strictjson
