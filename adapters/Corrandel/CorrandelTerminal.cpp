#include "adapters/Corrandel/CorrandelTerminal.h"

#include "adapters/Corrandel/CorrandelWire.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <unistd.h>

namespace quillmar::corrandel {

namespace {

constexpr qsizetype kNotJSONStart = 200;

bool isTrimmed(QChar c)
{
    return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
}

QStringView trimmedLine(QStringView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && isTrimmed(line[begin]))
        ++begin;
    while (end > begin && isTrimmed(line[end - 1]))
        --end;
    return line.sliced(begin, end - begin);
}

// A JSON number as an unsigned count: none for anything that is not a whole number in range,
// a negative one included (never a wrapped value).
quint64 unsignedNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    if (!(number >= 0) || number >= 18446744073709551616.0)
        return 0;
    return quint64(number);
}

qint64 signedNumber(const QJsonValue& value)
{
    if (!value.isDouble())
        return 0;
    return jsonInteger(value).value_or(0);
}

// Each byte's value in the base64 alphabet, or 0xFF outside it. Terminal output is most of
// what the program prints: checking and decoding in one pass with one load a character
// keeps the decoder near the pipe's rate.
struct Base64Values {
    unsigned char value[256] = {};
    constexpr Base64Values()
    {
        for (unsigned char& entry : value)
            entry = 0xFF;
        for (int c = 'A'; c <= 'Z'; ++c)
            value[c] = static_cast<unsigned char>(c - 'A');
        for (int c = 'a'; c <= 'z'; ++c)
            value[c] = static_cast<unsigned char>(26 + c - 'a');
        for (int c = '0'; c <= '9'; ++c)
            value[c] = static_cast<unsigned char>(52 + c - '0');
        value[int('+')] = 62;
        value[int('/')] = 63;
    }
};
constexpr Base64Values kBase64;

// The frame line as the program prints it, read without the JSON reader: one flat object of
// ASCII text holding only a frame's members, each once, with plain values (strings without
// escapes, whole numbers of at most 15 digits, true or false) and bytes that are strict
// base64. That reader reads such a line to the same frame; anything else here (a member of
// another name, an escape, a byte past ASCII, a fraction, bad base64, a closing frame, ...)
// is none, and the line goes through that reader, which decides it. Terminal output is most
// of what the program prints: this keeps its lines from being copied through UTF-16 and the
// reader's document four times over.
class PlainFrameLine {
public:
    explicit PlainFrameLine(QByteArrayView line) : m_at(line.data()), m_end(line.data() + line.size()) {}

    std::optional<CorrandelTerminalFrame> read()
    {
        // At the very start and end: the reader trims other characters than it skips.
        if (m_at == m_end || *m_at != '{' || m_end[-1] != '}')
            return std::nullopt;
        ++m_at;
        enum Member : unsigned { type = 1, seq = 2, bytes = 4, width = 8, height = 16, full = 32 };
        unsigned seen = 0;
        quint64 seqValue = 0;
        qint64 widthValue = 0;
        qint64 heightValue = 0;
        bool fullValue = false;
        std::optional<QByteArray> decoded;
        while (true) {
            const std::optional<QByteArrayView> key = shortString();
            if (!key || !take(':'))
                return std::nullopt;
            unsigned member = 0;
            if (*key == "type") {
                member = type;
                const std::optional<QByteArrayView> name = shortString();
                if (!name || *name != "terminal.frame")
                    return std::nullopt;
            } else if (*key == "seq") {
                member = seq;
                const std::optional<qint64> number = wholeNumber(false);
                if (!number)
                    return std::nullopt;
                seqValue = quint64(*number);
            } else if (*key == "bytes") {
                member = bytes;
                skipSpace();
                if (m_at == m_end || *m_at != '"')
                    return std::nullopt;
                ++m_at;
                const auto* quote = static_cast<const char*>(std::memchr(m_at, '"', size_t(m_end - m_at)));
                if (!quote)
                    return std::nullopt;
                // Strict base64 holds no backslash, so this quote is the string's end.
                decoded = CorrandelTerminalStream::strictBase64(QByteArrayView(m_at, quote - m_at));
                if (!decoded)
                    return std::nullopt;
                m_at = quote + 1;
            } else if (*key == "width" || *key == "height") {
                member = *key == "width" ? width : height;
                const std::optional<qint64> number = wholeNumber(true);
                if (!number)
                    return std::nullopt;
                (member == width ? widthValue : heightValue) = *number;
            } else if (*key == "full") {
                member = full;
                skipSpace();
                const QByteArrayView rest(m_at, m_end - m_at);
                if (rest.startsWith("true")) {
                    fullValue = true;
                    m_at += 4;
                } else if (rest.startsWith("false")) {
                    m_at += 5;
                } else {
                    return std::nullopt;
                }
            } else {
                return std::nullopt;
            }
            if (seen & member)
                return std::nullopt;
            seen |= member;
            if (take(','))
                continue;
            if (!take('}') || m_at != m_end)
                return std::nullopt;
            break;
        }
        if (!(seen & type) || !decoded)
            return std::nullopt;
        return CorrandelTerminalFrame::output(seqValue, std::move(*decoded), widthValue, heightValue, fullValue);
    }

private:
    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    bool take(char c)
    {
        skipSpace();
        if (m_at == m_end || *m_at != c)
            return false;
        ++m_at;
        return true;
    }

    // A string of printable ASCII without escapes.
    std::optional<QByteArrayView> shortString()
    {
        if (!take('"'))
            return std::nullopt;
        const char* begin = m_at;
        while (m_at < m_end && *m_at != '"') {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c < 0x20 || c >= 0x80 || c == '\\')
                return std::nullopt;
            ++m_at;
        }
        if (m_at == m_end)
            return std::nullopt;
        return QByteArrayView(begin, m_at++ - begin);
    }

    // Digits as JSON writes a whole number (no leading zero, no "-0"), exact in a double.
    std::optional<qint64> wholeNumber(bool signedNumber)
    {
        skipSpace();
        const bool negative = signedNumber && m_at < m_end && *m_at == '-';
        if (negative)
            ++m_at;
        const char* begin = m_at;
        qint64 value = 0;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9' && m_at - begin < 16)
            value = value * 10 + (*m_at++ - '0');
        const qsizetype digits = m_at - begin;
        if (digits == 0 || digits > 15 || (*begin == '0' && (digits > 1 || negative)))
            return std::nullopt;
        return negative ? -value : value;
    }

    const char* m_at;
    const char* m_end;
};

} // namespace

std::optional<QByteArray> CorrandelTerminalFrame::outputBytes() const
{
    if (const auto* output = std::get_if<Output>(&value))
        return output->bytes;
    return std::nullopt;
}

CorrandelTerminalStream::DecodeFailure::DecodeFailure(DecodeFailureCode code, QString message, QString text, quint64 seq)
    : ErrorWithCode(code, std::move(message)), m_text(std::move(text)), m_seq(seq)
{
}

CorrandelTerminalStream::DecodeFailure CorrandelTerminalStream::DecodeFailure::unknownFrame(const QString& type)
{
    return {DecodeFailureCode::unknownFrame, QStringLiteral("The terminal program printed a frame of an unknown type."),
            type, 0};
}

CorrandelTerminalStream::DecodeFailure CorrandelTerminalStream::DecodeFailure::undecodableBytes(quint64 seq)
{
    return {DecodeFailureCode::undecodableBytes,
            QStringLiteral("The terminal program printed frame %1 with bytes that are not base64.").arg(seq), QString(),
            seq};
}

CorrandelTerminalStream::DecodeFailure CorrandelTerminalStream::DecodeFailure::notJSON(const QString& start)
{
    return {DecodeFailureCode::notJSON, QStringLiteral("The terminal program printed a line that is not a JSON object."),
            start.left(kNotJSONStart), 0};
}

QString CorrandelTerminalStream::DecodeFailure::description() const
{
    switch (code()) {
    case DecodeFailureCode::unknownFrame:
        return QStringLiteral("unknownFrame(type %1)").arg(jsonStringLiteral(m_text));
    case DecodeFailureCode::undecodableBytes:
        return QStringLiteral("undecodableBytes(seq %1)").arg(m_seq);
    case DecodeFailureCode::notJSON:
        return QStringLiteral("notJSON(%1)").arg(jsonStringLiteral(m_text));
    }
    return message();
}

std::optional<QByteArray> CorrandelTerminalStream::strictBase64(QByteArrayView text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const qsizetype length = text.size() - padding;
    QByteArray out(length / 4 * 3 + (length % 4 == 0 ? 0 : length % 4 - 1), Qt::Uninitialized);
    auto* write = reinterpret_cast<unsigned char*>(out.data());
    unsigned invalid = 0;
    qsizetype at = 0;
    for (; at + 4 <= length; at += 4) {
        const unsigned a = kBase64.value[in[at]];
        const unsigned b = kBase64.value[in[at + 1]];
        const unsigned c = kBase64.value[in[at + 2]];
        const unsigned d = kBase64.value[in[at + 3]];
        invalid |= a | b | c | d;
        const unsigned group = (a << 18) | (b << 12) | (c << 6) | d;
        *write++ = static_cast<unsigned char>(group >> 16);
        *write++ = static_cast<unsigned char>(group >> 8);
        *write++ = static_cast<unsigned char>(group);
    }
    // The last group before the padding: two characters give one byte, three give two.
    const qsizetype left = length - at;
    if (left == 1)
        return std::nullopt;
    if (left >= 2) {
        const unsigned a = kBase64.value[in[at]];
        const unsigned b = kBase64.value[in[at + 1]];
        const unsigned c = left == 3 ? kBase64.value[in[at + 2]] : 0;
        invalid |= a | b | c;
        const unsigned group = (a << 18) | (b << 12) | (c << 6);
        *write++ = static_cast<unsigned char>(group >> 16);
        if (left == 3)
            *write++ = static_cast<unsigned char>(group >> 8);
    }
    // Any value outside 0..63 (0xFF marks a byte outside the alphabet) sets a high bit.
    if (invalid & ~0x3Fu)
        return std::nullopt;
    return out;
}

std::optional<CorrandelTerminalFrame> CorrandelTerminalStream::decode(QByteArrayView line)
{
    if (std::optional<CorrandelTerminalFrame> frame = PlainFrameLine(line).read())
        return frame;
    return decode(QString::fromUtf8(line));
}

std::optional<CorrandelTerminalFrame> CorrandelTerminalStream::decode(QStringView line)
{
    const QStringView trimmed = trimmedLine(line);
    if (!trimmed.startsWith(u'{'))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw DecodeFailure::notJSON(trimmed.left(kNotJSONStart).toString());
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QStringLiteral("type"));
    if (!type.isString())
        return std::nullopt;
    const QString name = type.toString();
    if (name == u"terminal.frame") {
        const quint64 seq = unsignedNumber(object.value(QStringLiteral("seq")));
        const QJsonValue bytes = object.value(QStringLiteral("bytes"));
        if (!bytes.isString())
            throw DecodeFailure::undecodableBytes(seq);
        // Characters past Latin-1 become "?" and those past ASCII stay above it: neither is
        // in the alphabet, so no letter passes as some other byte.
        std::optional<QByteArray> decoded = strictBase64(bytes.toString().toLatin1());
        if (!decoded)
            throw DecodeFailure::undecodableBytes(seq);
        const QJsonValue full = object.value(QStringLiteral("full"));
        return CorrandelTerminalFrame::output(seq, std::move(*decoded), signedNumber(object.value(QStringLiteral("width"))),
                                              signedNumber(object.value(QStringLiteral("height"))),
                                              full.isBool() && full.toBool());
    }
    if (name == u"terminal.closed") {
        const QJsonValue reason = object.value(QStringLiteral("reason"));
        return CorrandelTerminalFrame::closed(reason.isString() ? reason.toString() : QString());
    }
    throw DecodeFailure::unknownFrame(name);
}

QByteArray CorrandelTerminalControl::line() const
{
    if (const auto* text = std::get_if<Text>(&value))
        return QByteArrayLiteral(R"({"type":"terminal.input","text":)") + jsonStringLiteral(text->text).toUtf8() + "}\n";
    if (const auto* bytes = std::get_if<Bytes>(&value))
        return QByteArrayLiteral(R"({"type":"terminal.input","bytes":")") + bytes->bytes.toBase64() + "\"}\n";
    const Resize& resize = std::get<Resize>(value);
    return QByteArrayLiteral(R"({"type":"terminal.resize","cols":)") + QByteArray::number(std::max<qint64>(resize.cols, 1))
           + R"(,"rows":)" + QByteArray::number(std::max<qint64>(resize.rows, 1)) + "}\n";
}

QString CorrandelTerminalBridge::defaultBinary()
{
    return QDir::homePath() + QStringLiteral("/.local/bin/corrandel");
}

bool CorrandelTerminalBridge::isInstalled()
{
    const QByteArray path = QFile::encodeName(defaultBinary());
    return QFileInfo(defaultBinary()).isFile() && ::access(path.constData(), X_OK) == 0;
}

QStringList CorrandelTerminalBridge::arguments(const QString& paneID, const Mode& mode, qint64 cols, qint64 rows) const
{
    QStringList arguments{QStringLiteral("--session"),
                          session,
                          QStringLiteral("terminal"),
                          QStringLiteral("session"),
                          mode.isObserving() ? QStringLiteral("observe") : QStringLiteral("control"),
                          paneID,
                          QStringLiteral("--cols"),
                          QString::number(std::max<qint64>(cols, 1)),
                          QStringLiteral("--rows"),
                          QString::number(std::max<qint64>(rows, 1))};
    if (const auto* control = std::get_if<Mode::Control>(&mode.value); control && control->takeover)
        arguments.append(QStringLiteral("--takeover"));
    return arguments;
}

} // namespace quillmar::corrandel
