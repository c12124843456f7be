#include "models/Coding/Coding.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVarLengthArray>

#include <array>
#include <charconv>
#include <cmath>

namespace quillmar {

namespace {

QString pathText(const CodingPathNode* node)
{
    return node ? node->text() : QString();
}

QStringView jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return u"null";
    case QJsonValue::Bool:
        return u"a boolean";
    case QJsonValue::Double:
        return u"a number";
    case QJsonValue::String:
        return u"a string";
    case QJsonValue::Array:
        return u"an array";
    case QJsonValue::Object:
        return u"a dictionary";
    }
    return u"an unknown value";
}

} // namespace

// ---------------------------------------------------------------------------------------
// Errors and paths

DecodingError::DecodingError(DecodingErrorKind kind, QString codingPath, QString description)
    : ErrorWithCode(kind,
                    codingPath.isEmpty() ? QString(u"The data could not be read: " + description)
                                         : QString(u"The data could not be read at " + codingPath + u": " + description)),
      m_codingPath(std::move(codingPath)),
      m_description(std::move(description))
{
}

EncodingError::EncodingError(QString codingPath, QString description)
    : ErrorWithCode(EncodingErrorCode::invalidValue,
                    codingPath.isEmpty() ? QString(u"The data could not be written: " + description)
                                         : QString(u"The data could not be written at " + codingPath + u": " + description)),
      m_codingPath(std::move(codingPath)),
      m_description(std::move(description))
{
}

QString CodingPathNode::text() const
{
    QList<const CodingPathNode*> chain;
    for (const CodingPathNode* node = this; node; node = node->parent)
        chain.prepend(node);
    QString out;
    for (const CodingPathNode* node : chain) {
        if (node->index >= 0) {
            out += u'[' + QString::number(node->index) + u']';
        } else {
            if (!out.isEmpty())
                out += u'.';
            out += node->key;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// JsonReader

void JsonReader::fail(DecodingErrorKind kind, const QString& description) const
{
    throw DecodingError(kind, pathText(m_path), description);
}

void JsonReader::failTypeMismatch(QStringView expected) const
{
    if (isNull())
        fail(DecodingErrorKind::valueNotFound, u"Expected " + expected + u" value but found null instead.");
    fail(DecodingErrorKind::typeMismatch,
         u"Expected to decode " + expected + u" but found " + jsonTypeName(m_value) + u" instead.");
}

JsonObjectReader JsonReader::object() const
{
    if (!m_value.isObject())
        failTypeMismatch(u"Dictionary");
    return JsonObjectReader(m_value.toObject(), *m_context, m_path);
}

QJsonArray JsonReader::array() const
{
    if (!m_value.isArray())
        failTypeMismatch(u"Array");
    return m_value.toArray();
}

QString JsonReader::string() const
{
    if (!m_value.isString())
        failTypeMismatch(u"String");
    return m_value.toString();
}

bool JsonReader::boolean() const
{
    if (!m_value.isBool())
        failTypeMismatch(u"Bool");
    return m_value.toBool();
}

double JsonReader::number() const
{
    if (!m_value.isDouble())
        failTypeMismatch(u"Double");
    return m_value.toDouble();
}

// ---------------------------------------------------------------------------------------
// JsonObjectReader

bool JsonObjectReader::has(QStringView key) const
{
    const QJsonValue value = m_object.value(key);
    return !value.isUndefined() && !value.isNull();
}

JsonReader JsonObjectReader::value(QStringView key, const CodingPathNode& node) const
{
    const QJsonValue value = m_object.value(key);
    if (value.isUndefined())
        failMissing(key);
    return JsonReader(value, *m_context, &node);
}

JsonObjectReader JsonObjectReader::nestedObject(QStringView key, const CodingPathNode& node) const
{
    return value(key, node).object();
}

void JsonObjectReader::fail(DecodingErrorKind kind, const QString& description) const
{
    throw DecodingError(kind, pathText(m_path), description);
}

void JsonObjectReader::failCorrupted(QStringView key, const QString& description) const
{
    const CodingPathNode node{m_path, key};
    throw DecodingError(DecodingErrorKind::dataCorrupted, node.text(), description);
}

void JsonObjectReader::failMissing(QStringView key) const
{
    throw DecodingError(DecodingErrorKind::keyNotFound, pathText(m_path),
                        u"No value associated with key \"" + key + u"\".");
}

QString JsonObjectReader::nullDescription(QStringView type)
{
    return u"Expected " + type + u" value but found null instead.";
}

// ---------------------------------------------------------------------------------------
// Scalars

namespace coding_detail {

void failNotInteger(const JsonReader& reader, QStringView typeName)
{
    reader.failCorrupted(u"Parsed JSON number <" + QString::fromLatin1(canonicalJson(reader.json()))
                         + u"> does not fit in " + typeName + u".");
}

std::optional<qint64> exactInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const qint64 integer = value.toInteger(0);
    if (integer != 0)
        return integer;
    if (value.toDouble() == 0.0)
        return 0;
    return std::nullopt;
}

void failUnwritableInteger(const CodingPathNode* path)
{
    throw EncodingError(pathText(path), QStringLiteral("Unable to encode an integer above 9223372036854775807 exactly in JSON."));
}

QJsonValue encodeDouble(double value, const CodingPathNode* path)
{
    if (!std::isfinite(value))
        throw EncodingError(pathText(path), QStringLiteral("Unable to encode a non-finite number in JSON."));
    return value;
}

void failOneKey(const JsonReader& reader)
{
    reader.fail(DecodingErrorKind::typeMismatch, QStringLiteral("Invalid number of keys found, expected one."));
}

std::size_t oneKeyCase(const JsonReader& reader, const JsonObjectReader& object,
                       std::span<const std::u16string_view> names)
{
    std::size_t found = names.size();
    int matches = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (object.contains(textView(names[i]))) {
            ++matches;
            found = i;
        }
    }
    if (matches != 1)
        failOneKey(reader);
    return found;
}

} // namespace coding_detail

QJsonValue Codec<QByteArray>::encode(const QByteArray& value, const CodingContext&, const CodingPathNode*)
{
    return QString::fromLatin1(value.toBase64());
}

namespace {

// The value of each standard base64 character; -1 for anything else.
constexpr std::array<qint8, 128> kBase64Values = [] {
    std::array<qint8, 128> values{};
    values.fill(-1);
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<std::size_t>(alphabet[i])] = static_cast<qint8>(i);
    return values;
}();

int base64Value(char16_t c)
{
    return static_cast<std::size_t>(c) < kBase64Values.size() ? kBase64Values[c] : -1;
}

// Standard base64 only: a multiple of four characters of the alphabet, the last one or two
// of them "=" padding (bits past the last whole byte are ignored). Decoded straight from the
// text, since data members carry whole file chunks.
std::optional<QByteArray> decodeStandardBase64(QStringView text)
{
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    if (size > 0 && text[size - 1] == u'=')
        padding = size > 1 && text[size - 2] == u'=' ? 2 : 1;
    const qsizetype digits = size - padding;
    QByteArray bytes(digits * 3 / 4, Qt::Uninitialized);
    const char16_t* in = text.utf16();
    char* out = bytes.data();
    qsizetype at = 0;
    for (; at + 4 <= digits; at += 4) {
        const int a = base64Value(in[at]);
        const int b = base64Value(in[at + 1]);
        const int c = base64Value(in[at + 2]);
        const int d = base64Value(in[at + 3]);
        if ((a | b | c | d) < 0)
            return std::nullopt;
        const quint32 group = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6) | quint32(d);
        *out++ = char(group >> 16);
        *out++ = char(group >> 8);
        *out++ = char(group);
    }
    if (padding > 0) {
        const int a = base64Value(in[at]);
        const int b = base64Value(in[at + 1]);
        const int c = padding == 1 ? base64Value(in[at + 2]) : 0;
        if ((a | b | c) < 0)
            return std::nullopt;
        const quint32 group = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6);
        *out++ = char(group >> 16);
        if (padding == 1)
            *out++ = char(group >> 8);
    }
    return bytes;
}

} // namespace

QByteArray Codec<QByteArray>::decode(const JsonReader& reader)
{
    std::optional<QByteArray> result = decodeStandardBase64(reader.string());
    if (!result)
        reader.failCorrupted(QStringLiteral("Encountered Data is not valid Base64."));
    return std::move(*result);
}

QUuid Codec<QUuid>::decode(const JsonReader& reader)
{
    const QString text = reader.string();
    if (auto uuid = parseUuid(text))
        return *uuid;
    reader.failCorrupted(u"Attempted to decode UUID from invalid UUID string " + text + u".");
}

QJsonValue Codec<Date>::encode(Date value, const CodingContext& context, const CodingPathNode* path)
{
    std::optional<QString> text;
    switch (context.dateForm) {
    case DateForm::platformDefault:
        return coding_detail::encodeDouble(value.referenceSeconds(), path);
    case DateForm::wire:
        text = dates::wireString(value);
        break;
    case DateForm::iso8601Seconds:
        text = dates::iso8601SecondsString(value);
        break;
    case DateForm::storeText:
        text = dates::storeString(value);
        break;
    }
    if (!text)
        throw EncodingError(pathText(path), QStringLiteral("The date cannot be written: it is out of range."));
    return *text;
}

void Codec<Date>::writeText(QByteArray& out, Date value, const CodingContext& context, const CodingPathNode* path)
{
    if (context.dateForm == DateForm::platformDefault) {
        coding_detail::appendDouble(out, value.referenceSeconds(), path);
        return;
    }
    coding_detail::appendString(out, encode(value, context, path).toString());
}

void Codec<QByteArray>::writeText(QByteArray& out, const QByteArray& value, const CodingContext&, const CodingPathNode*)
{
    // The base64 alphabet needs no escape.
    out.append('"');
    out.append(value.toBase64());
    out.append('"');
}

void Codec<QUuid>::writeText(QByteArray& out, const QUuid& value, const CodingContext&, const CodingPathNode*)
{
    coding_detail::appendString(out, uuidText(value));
}

Date Codec<Date>::decode(const JsonReader& reader)
{
    if (reader.isNull())
        reader.fail(DecodingErrorKind::typeMismatch, QStringLiteral("Expected to decode Date but found null instead."));
    if (reader.context().dateForm == DateForm::platformDefault)
        return Date::fromReferenceSeconds(reader.number());
    const QString text = reader.string();
    std::optional<Date> date;
    switch (reader.context().dateForm) {
    case DateForm::platformDefault:
        break;
    case DateForm::wire:
        date = dates::parseWire(text);
        if (!date)
            reader.failCorrupted(u"Bad ISO-8601 date: " + text);
        break;
    case DateForm::iso8601Seconds:
        date = dates::parseIso8601Seconds(text);
        break;
    case DateForm::storeText:
        date = dates::parseStore(text);
        break;
    }
    if (!date)
        reader.failCorrupted(QStringLiteral("Expected date string to be ISO8601-formatted."));
    return *date;
}

// ---------------------------------------------------------------------------------------
// Canonical text

namespace {

// Escapes UTF-8 text byte by byte.
void writeUtf8String(QByteArray& out, const char* data, qsizetype size)
{
    static constexpr char kHex[] = "0123456789abcdef";
    // Copy runs that need no escape in one go; escape the rest byte by byte.
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out.append(data + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"':
            out.append("\\\"", 2);
            break;
        case '\\':
            out.append("\\\\", 2);
            break;
        case '\b':
            out.append("\\b", 2);
            break;
        case '\f':
            out.append("\\f", 2);
            break;
        case '\n':
            out.append("\\n", 2);
            break;
        case '\r':
            out.append("\\r", 2);
            break;
        case '\t':
            out.append("\\t", 2);
            break;
        default: {
            const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
            out.append(escape, 6);
        }
        }
    }
    out.append(data + runStart, size - runStart);
}

void writeString(QByteArray& out, QStringView text)
{
    out.append('"');
    // ASCII is its own UTF-8: written as it is read, up to the first other character; the
    // rest goes through the UTF-8 conversion (which also replaces lone surrogates).
    const qsizetype size = text.size();
    const char16_t* units = text.utf16();
    qsizetype ascii = 0;
    while (ascii < size && units[ascii] < 0x80)
        ++ascii;
    if (ascii > 0) {
        char buffer[256];
        for (qsizetype start = 0; start < ascii; start += qsizetype(sizeof buffer)) {
            const qsizetype count = std::min<qsizetype>(qsizetype(sizeof buffer), ascii - start);
            for (qsizetype i = 0; i < count; ++i)
                buffer[i] = static_cast<char>(units[start + i]);
            writeUtf8String(out, buffer, count);
        }
    }
    if (ascii < size) {
        const QByteArray utf8 = text.mid(ascii).toUtf8();
        writeUtf8String(out, utf8.constData(), utf8.size());
    }
    out.append('"');
}

void writeNumber(QByteArray& out, const QJsonValue& value)
{
    std::array<char, 32> buffer{};
    const double d = value.toDouble();
    if (auto integer = coding_detail::exactInteger(value)) {
        // Integers (and doubles holding one exactly) print as plain digits.
        const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *integer);
        out.append(buffer.data(), end - buffer.data());
        return;
    }
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), d);
    out.append(buffer.data(), end - buffer.data());
}

void writeValue(QByteArray& out, const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        break;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        writeNumber(out, value);
        break;
    case QJsonValue::String:
        writeString(out, value.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out.append('[');
        bool first = true;
        for (const QJsonValue& element : array) {
            if (!first)
                out.append(',');
            first = false;
            writeValue(out, element);
        }
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QVarLengthArray<std::pair<QString, QJsonValue>, 16> members;
        members.reserve(object.size());
        for (auto it = object.begin(); it != object.end(); ++it)
            members.append({it.key(), it.value()});
        const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
        if (!std::is_sorted(members.begin(), members.end(), byKey))
            std::sort(members.begin(), members.end(), byKey);
        out.append('{');
        bool first = true;
        for (const auto& [key, member] : members) {
            if (!first)
                out.append(',');
            first = false;
            writeString(out, key);
            out.append(':');
            writeValue(out, member);
        }
        out.append('}');
        break;
    }
    }
}

} // namespace

namespace coding_detail {

void appendCanonical(QByteArray& out, const QJsonValue& value)
{
    writeValue(out, value);
}

void appendString(QByteArray& out, QStringView text)
{
    writeString(out, text);
}

void appendInteger(QByteArray& out, qint64 value)
{
    std::array<char, 24> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), end - buffer.data());
}

void appendDouble(QByteArray& out, double value, const CodingPathNode* path)
{
    writeNumber(out, encodeDouble(value, path));
}

void ObjectText::add(QStringView key, bool removed)
{
    m_members.append({m_keys.size(), key.size(), m_bytes.size(), 0, removed});
    m_keys.append(key);
}

void ObjectText::begin(QStringView key)
{
    if (m_bytes.isEmpty())
        m_bytes.reserve(256);
    add(key, false);
    writeString(m_bytes, key);
    m_bytes.append(':');
}

void ObjectText::remove(QStringView key)
{
    add(key, true);
}

void ObjectText::finish(QByteArray& out)
{
    const auto byKey = [this](const Member& a, const Member& b) { return keyOf(a) < keyOf(b); };
    bool canonical = true;
    for (qsizetype i = 0; i < m_members.size() && canonical; ++i) {
        canonical = !m_members[i].removed && (i == 0 || byKey(m_members[i - 1], m_members[i]));
    }
    if (!canonical) {
        // Keys in order, the last written of each key kept (a removal drops it).
        std::stable_sort(m_members.begin(), m_members.end(), byKey);
        qsizetype kept = 0;
        for (qsizetype i = 0; i < m_members.size(); ++i) {
            if (i + 1 < m_members.size() && keyOf(m_members[i]) == keyOf(m_members[i + 1]))
                continue;
            if (!m_members[i].removed)
                m_members[kept++] = m_members[i];
        }
        m_members.resize(kept);
    }
    out.append('{');
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        if (i > 0)
            out.append(',');
        out.append(m_bytes.constData() + m_members[i].textStart, m_members[i].textLength);
    }
    out.append('}');
}

} // namespace coding_detail

QByteArray canonicalJson(const QJsonValue& value)
{
    QByteArray out;
    out.reserve(256);
    writeValue(out, value);
    return out;
}

namespace {

// Checks text against the JSON grammar (RFC 8259) without building anything; the values are
// then read by Qt's parser, which on its own lets some malformed text through.
class StrictJsonChecker {
public:
    explicit StrictJsonChecker(QByteArrayView text) : m_text(text) {}

    bool check()
    {
        skipSpace();
        if (!value(0))
            return false;
        skipSpace();
        return m_pos == m_text.size();
    }

private:
    static constexpr int kMaxDepth = 1024;

    [[nodiscard]] bool atEnd() const { return m_pos >= m_text.size(); }
    [[nodiscard]] unsigned char peek() const { return static_cast<unsigned char>(m_text[m_pos]); }

    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t'))
            ++m_pos;
    }

    bool literal(std::string_view word)
    {
        if (m_text.size() - m_pos < static_cast<qsizetype>(word.size()))
            return false;
        if (std::string_view(m_text.data() + m_pos, word.size()) != word)
            return false;
        m_pos += static_cast<qsizetype>(word.size());
        return true;
    }

    bool value(int depth)
    {
        if (atEnd() || depth > kMaxDepth)
            return false;
        switch (peek()) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string();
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

    bool object(int depth)
    {
        ++m_pos; // {
        skipSpace();
        if (!atEnd() && peek() == '}') {
            ++m_pos;
            return true;
        }
        while (true) {
            skipSpace();
            if (atEnd() || peek() != '"' || !string())
                return false;
            skipSpace();
            if (atEnd() || peek() != ':')
                return false;
            ++m_pos;
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (atEnd())
                return false;
            if (peek() == '}') {
                ++m_pos;
                return true;
            }
            if (peek() != ',')
                return false;
            ++m_pos;
        }
    }

    bool array(int depth)
    {
        ++m_pos; // [
        skipSpace();
        if (!atEnd() && peek() == ']') {
            ++m_pos;
            return true;
        }
        while (true) {
            skipSpace();
            if (!value(depth))
                return false;
            skipSpace();
            if (atEnd())
                return false;
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            if (peek() != ',')
                return false;
            ++m_pos;
        }
    }

    static bool isHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    bool string()
    {
        ++m_pos; // "
        while (!atEnd()) {
            const unsigned char c = peek();
            if (c == '"') {
                ++m_pos;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++m_pos;
                if (atEnd())
                    return false;
                const unsigned char e = peek();
                if (e == 'u') {
                    if (m_text.size() - m_pos < 5)
                        return false;
                    for (qsizetype i = 1; i <= 4; ++i) {
                        if (!isHex(static_cast<unsigned char>(m_text[m_pos + i])))
                            return false;
                    }
                    m_pos += 5;
                    continue;
                }
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                    return false;
                ++m_pos;
                continue;
            }
            ++m_pos;
        }
        return false;
    }

    bool digits()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && peek() >= '0' && peek() <= '9')
            ++m_pos;
        return m_pos > start;
    }

    bool number()
    {
        if (!atEnd() && peek() == '-')
            ++m_pos;
        if (atEnd())
            return false;
        if (peek() == '0') {
            ++m_pos;
        } else if (!digits()) {
            return false;
        }
        if (!atEnd() && peek() == '.') {
            ++m_pos;
            if (!digits())
                return false;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++m_pos;
            if (!atEnd() && (peek() == '+' || peek() == '-'))
                ++m_pos;
            if (!digits())
                return false;
        }
        return true;
    }

    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

[[noreturn]] void failNotJson()
{
    throw DecodingError(DecodingErrorKind::dataCorrupted, {}, QStringLiteral("The given data was not valid JSON."));
}

} // namespace

QJsonValue parseJson(QByteArrayView text)
{
    // Qt's parser checks UTF-8 and number ranges; the grammar is checked here first.
    if (!StrictJsonChecker(text).check())
        failNotJson();
    qsizetype start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\n' || text[start] == '\r' || text[start] == '\t'))
        ++start;
    const bool container = text[start] == '{' || text[start] == '[';
    QJsonParseError error{};
    QJsonDocument document;
    if (container) {
        document = QJsonDocument::fromJson(text.toByteArray(), &error);
    } else {
        // The document type holds only objects and arrays: wrap a scalar in a list.
        QByteArray wrapped;
        wrapped.reserve(text.size() + 2);
        wrapped.append('[').append(text).append(']');
        document = QJsonDocument::fromJson(wrapped, &error);
    }
    if (error.error != QJsonParseError::NoError || document.isNull())
        failNotJson();
    if (container)
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    const QJsonArray array = document.array();
    if (array.size() != 1)
        failNotJson();
    return array.at(0);
}

} // namespace quillmar
