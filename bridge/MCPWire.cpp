#include "bridge/MCPWire.h"

#include "models/Coding/Coding.h"

#include <QJsonArray>
#include <QSet>

#include <openssl/evp.h>

#include <charconv>
#include <cmath>

namespace quillmar::bridge::MCPWire {

namespace {

constexpr double kLargestExactInteger = 9007199254740992.0; // 2^53


std::optional<bool> hint(const QJsonObject& annotations, const QString& key)
{
    const QJsonValue value = annotations.value(key);
    if (value.isBool())
        return value.toBool();
    if (value.isDouble() && (value.toDouble() == 1.0 || value.toDouble() == 0.0))
        return value.toDouble() == 1.0;
    return std::nullopt;
}

QString numberText(double value)
{
    if (std::trunc(value) == value && std::abs(value) < 9.2e18)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

// Walks JSON text that the coding layer has already found strict, refusing what parsers
// disagree on.
class StrictScan {
public:
    explicit StrictScan(QByteArrayView text) : m_text(text) {}

    bool whole()
    {
        blanks();
        if (!value())
            return false;
        blanks();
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
            return object();
        case '[':
            return array();
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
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
        QSet<QString> keys;
        return items('}', [&] {
            blanks();
            QString key;
            if (peek() != '"' || !string(&key) || keys.contains(key))
                return false;
            keys.insert(key);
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
        if (error != std::errc() || end != begin + 4)
            return std::nullopt;
        m_at += 4;
        return static_cast<char16_t>(value);
    }

    // The decoded text goes to `decoded` when given.
    bool string(QString* decoded)
    {
        ++m_at;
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
        if (integral) {
            const QByteArrayView digits = token.startsWith('-') ? token.sliced(1) : token;
            quint64 magnitude = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
            return error == std::errc() && end == digits.data() + digits.size()
                   && magnitude <= static_cast<quint64>(kLargestExactInteger);
        }
        double parsed = 0;
        const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), parsed);
        return error == std::errc() && end == token.data() + token.size() && std::isfinite(parsed)
               && std::abs(parsed) <= kLargestExactInteger;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

} // namespace

std::optional<QString> idKey(const QJsonValue& id)
{
    if (id.isString())
        return QStringLiteral("s:") + id.toString();
    if (id.isDouble())
        return QStringLiteral("n:") + numberText(id.toDouble());
    if (id.isBool())
        return QStringLiteral("n:") + (id.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
    return std::nullopt;
}

QString pinHash(const QJsonObject& toolDefinition)
{
    QJsonObject pinned;
    for (const QString& key : {QStringLiteral("name"), QStringLiteral("description"), QStringLiteral("inputSchema"),
                               QStringLiteral("outputSchema"), QStringLiteral("annotations")}) {
        if (toolDefinition.contains(key))
            pinned.insert(key, toolDefinition.value(key));
    }
    QByteArray text;
    try {
        // A "/" appears only inside strings in JSON text, so this is the escaped form.
        text = canonicalJson(pinned).replace("/", "\\/");
    } catch (...) {
        return {};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.constData(), static_cast<size_t>(text.size()), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex());
}

BridgeRisk riskFloor(const std::optional<QJsonObject>& annotations)
{
    if (!annotations)
        return BridgeRisk::caution;
    const bool readOnly = hint(*annotations, QStringLiteral("readOnlyHint")).value_or(false);
    const bool destructive = hint(*annotations, QStringLiteral("destructiveHint")).value_or(true);
    if (readOnly && !destructive)
        return BridgeRisk::safe;
    if (destructive && !readOnly)
        return BridgeRisk::critical;
    return BridgeRisk::caution;
}

std::optional<ImageBlock> firstImageBlock(const QJsonObject& result)
{
    const QJsonValue content = result.value(QStringLiteral("content"));
    if (!content.isArray())
        return std::nullopt;
    const QJsonArray blocks = content.toArray();
    for (const QJsonValue& block : blocks) {
        if (!block.isObject())
            return std::nullopt;
    }
    for (const QJsonValue& block : blocks) {
        const QJsonObject object = block.toObject();
        const QJsonValue data = object.value(QStringLiteral("data"));
        if (object.value(QStringLiteral("type")) != QStringLiteral("image") || !data.isString())
            continue;
        const QJsonValue mimeType = object.value(QStringLiteral("mimeType"));
        return ImageBlock{data.toString(), mimeType.isString() ? mimeType.toString() : QStringLiteral("image/png")};
    }
    return std::nullopt;
}

QByteArray denyResult(const QJsonValue& id, const QString& message)
{
    const QJsonObject block{{QStringLiteral("text"), message}, {QStringLiteral("type"), QStringLiteral("text")}};
    const QJsonObject response{
        {QStringLiteral("id"), id},
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("result"), QJsonObject{{QStringLiteral("content"), QJsonArray{block}}, {QStringLiteral("isError"), true}}},
    };
    try {
        return canonicalJson(response);
    } catch (...) {
        return kDenyResultFallback;
    }
}

QByteArray progressNotification(const QJsonValue& progressToken, qint64 progress, const QString& message)
{
    const QJsonObject notification{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), QStringLiteral("notifications/progress")},
        {QStringLiteral("params"), QJsonObject{{QStringLiteral("message"), message},
                                               {QStringLiteral("progress"), progress},
                                               {QStringLiteral("progressToken"), progressToken}}},
    };
    try {
        return canonicalJson(notification);
    } catch (...) {
        return kProgressFallback;
    }
}

ClientLine readClientLine(QByteArrayView line)
{
    ClientLine read;
    try {
        read.value = parseJson(line);
    } catch (...) {
        return read;
    }
    if (!StrictScan(line).whole())
        return ClientLine{};
    read.kind = read.value.isObject() ? ClientLine::Kind::message : ClientLine::Kind::notMessage;
    return read;
}

} // namespace quillmar::bridge::MCPWire
