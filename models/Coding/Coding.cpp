/*
 * Turns JSON text into typed values and back, and builds the error messages for both directions.
 * Reading takes one of two routes behind the same JsonReader: a tree of QJsonValue made by
 * parseJson, or an IndexedText whose flat node list points into the original bytes. Writing either
 * builds a QJsonValue and prints it canonically, or appends straight to the output, where
 * ObjectText puts members in key order at the end. The routes must agree on accepted text,
 * repeated keys, key order and number form. Coding paths are linked nodes that become text when an
 * error is raised.
 */
#include "models/Coding/Coding.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace quillmar {

namespace {

// A null node stands for the root. It gives an empty path, for which the error constructors choose
// the message without a position.
QString pathText(const CodingPathNode* node)
{
    return node ? node->text() : QString();
}

// Undefined, which stands for an absent value, is named null like a real null. The names carry
// their article because they are put into a sentence after "but found".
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

// The base class is initialised before the members, so the message is built while both strings are
// still whole; only then are they moved into their fields.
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
    // Nodes point from the innermost step to the root, so each is put in front of the ones before
    // it to get the path in reading order.
    for (const CodingPathNode* node = this; node; node = node->parent)
        chain.prepend(node);
    QString out;
    for (const CodingPathNode* node : chain) {
        // An index of zero or more marks an array element; other nodes carry a key. The steps
        // tools, 2, name give "tools[2].name".
        if (node->index >= 0) {
            out += u'[' + QString::number(node->index) + u']';
        } else {
            // No dot comes before the first key. An index never gets one, but a key after an index
            // does.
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

QStringView JsonReader::typeDescription() const
{
    if (!m_text)
        return jsonTypeName(m_value);
    // A negative node means that the member was not there at all. It is described as null, as the
    // other route does for an undefined value.
    if (m_node < 0)
        return u"null";
    switch (textNode().type) {
    case coding_detail::TextNode::null:
        return u"null";
    case coding_detail::TextNode::boolean:
        return u"a boolean";
    case coding_detail::TextNode::integer:
    case coding_detail::TextNode::real:
        return u"a number";
    case coding_detail::TextNode::string:
        return u"a string";
    case coding_detail::TextNode::array:
        return u"an array";
    case coding_detail::TextNode::object:
        return u"a dictionary";
    }
    return u"an unknown value";
}

void JsonReader::failTypeMismatch(QStringView expected) const
{
    // Null has an error kind of its own, so callers can tell a value that is not there from one of
    // the wrong type.
    if (isNull())
        fail(DecodingErrorKind::valueNotFound, u"Expected " + expected + u" value but found null instead.");
    fail(DecodingErrorKind::typeMismatch,
         u"Expected to decode " + expected + u" but found " + typeDescription() + u" instead.");
}

QJsonValue JsonReader::textValue() const
{
    return m_node < 0 ? QJsonValue(QJsonValue::Undefined) : m_text->value(m_node);
}

std::optional<qint64> JsonReader::exactInteger() const
{
    if (!m_text)
        return coding_detail::exactInteger(m_value);
    if (m_node < 0)
        return std::nullopt;
    // The indexer has already turned reals that hold an in-range integer into integer nodes, so
    // 1e3 arrives here as 1000. A real node is a fraction or too large, and the shared helper then
    // gives nothing for it.
    const coding_detail::TextNode& node = textNode();
    if (node.type == coding_detail::TextNode::integer)
        return node.integerValue;
    if (node.type == coding_detail::TextNode::real)
        return coding_detail::exactInteger(QJsonValue(node.realValue));
    return std::nullopt;
}

std::optional<quint64> JsonReader::exactUnsigned() const
{
    if (m_text && m_node >= 0) {
        const coding_detail::TextNode& node = textNode();
        // On a real node the flag says that integerValue keeps the bits of an unsigned integer
        // above the signed range. 18446744073709551615 is stored there as -1 and cast back to its
        // true value. The type is tested first because flag means something else on strings and
        // booleans. This has to come before exactInteger, which looks at the rounded double.
        if (node.type == coding_detail::TextNode::real && node.flag)
            return static_cast<quint64>(node.integerValue);
    }
    const std::optional<qint64> exact = exactInteger();
    if (!exact || *exact < 0)
        return std::nullopt;
    return static_cast<quint64>(*exact);
}

JsonObjectReader JsonReader::object() const
{
    // The indexed route passes on the text, the node and the path without copying members; the
    // other hands over a QJsonObject. The reader for indexed text therefore relies on that text
    // staying alive.
    if (m_text) {
        if (m_node < 0 || textNode().type != coding_detail::TextNode::object)
            failTypeMismatch(u"Dictionary");
        return JsonObjectReader(*m_text, m_node, *m_context, m_path);
    }
    if (!m_value.isObject())
        failTypeMismatch(u"Dictionary");
    return JsonObjectReader(m_value.toObject(), *m_context, m_path);
}

QJsonArray JsonReader::array() const
{
    if (!isArray())
        failTypeMismatch(u"Array");
    return json().toArray();
}

QString JsonReader::string() const
{
    if (m_text) {
        if (m_node < 0 || textNode().type != coding_detail::TextNode::string)
            failTypeMismatch(u"String");
        return m_text->string(m_node);
    }
    if (!m_value.isString())
        failTypeMismatch(u"String");
    return m_value.toString();
}

// Compares without building a QString when the text is indexed. A value that is not a string still
// throws; false means a different string, not a different type.
bool JsonReader::stringEquals(QStringView text) const
{
    if (m_text) {
        if (m_node < 0 || textNode().type != coding_detail::TextNode::string)
            failTypeMismatch(u"String");
        return m_text->stringEquals(m_node, text);
    }
    return string() == text;
}

bool JsonReader::boolean() const
{
    if (m_text) {
        if (m_node < 0 || textNode().type != coding_detail::TextNode::boolean)
            failTypeMismatch(u"Bool");
        return textNode().flag;
    }
    if (!m_value.isBool())
        failTypeMismatch(u"Bool");
    return m_value.toBool();
}

double JsonReader::number() const
{
    if (m_text) {
        if (!isNumber())
            failTypeMismatch(u"Double");
        const coding_detail::TextNode& node = textNode();
        // An integer node is widened to double and may round above 2^53: 9007199254740993 becomes
        // 9007199254740992. Callers that need exact integers use exactInteger or exactUnsigned.
        return node.type == coding_detail::TextNode::integer ? static_cast<double>(node.integerValue) : node.realValue;
    }
    if (!m_value.isDouble())
        failTypeMismatch(u"Double");
    return m_value.toDouble();
}

QList<std::pair<QString, qsizetype>> JsonReader::textMembers() const
{
    // As a JSON object holds them: in key order, the last of a repeated key kept.
    const auto& nodes = m_text->nodes;
    QList<std::pair<QString, qsizetype>> members;
    members.reserve(nodes[m_node].count);
    // Inside an object, nodes alternate between a member's name and its value. The name is at
    // child and its value at child + 1, and the value's next index jumps over everything nested in
    // it to the following name. The node must be an object of indexed text, which is not checked
    // here.
    qsizetype child = m_node + 1;
    for (qsizetype i = 0; i < nodes[m_node].count; ++i) {
        members.append({m_text->string(child), child + 1});
        child = nodes[child + 1].next;
    }
    std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    qsizetype kept = 0;
    // The stable sort keeps repeats in their written order, so dropping an entry whose successor
    // has the same key leaves the last one. The keys b, a, b with the values 1, 2, 3 end as a = 2
    // and b = 3.
    for (qsizetype i = 0; i < members.size(); ++i) {
        if (i + 1 < members.size() && members[i].first == members[i + 1].first)
            continue;
        members[kept++] = std::move(members[i]);
    }
    members.resize(kept);
    return members;
}

// ---------------------------------------------------------------------------------------
// JsonObjectReader

JsonReader JsonObjectReader::value(QStringView key, const CodingPathNode& node) const
{
    // An absent key fails here, but an explicit null is returned for the caller to judge by its
    // type. The reader takes the address of the path node, so the node belongs to the caller and
    // must outlive it.
    JsonReader value = member(key, &node);
    if (value.isMissing())
        failMissing(key);
    return value;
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
    // The path gets a step for the key, since the fault lies in that member's value. A missing
    // key, in contrast, is reported at the path of the object that lacks it, with the key in the
    // message.
    const CodingPathNode node{m_path, key};
    throw DecodingError(DecodingErrorKind::dataCorrupted, node.text(), description);
}

void JsonObjectReader::failMissing(QStringView key) const
{
    throw DecodingError(DecodingErrorKind::keyNotFound, pathText(m_path),
                        u"No value associated with key \"" + key + u"\".");
}

// Uses the same wording as failTypeMismatch does for null, so both places have to change together.
QString JsonObjectReader::nullDescription(QStringView type)
{
    return u"Expected " + type + u" value but found null instead.";
}

// ---------------------------------------------------------------------------------------
// Scalars

namespace coding_detail {

void failNotInteger(const JsonReader& reader, QStringView typeName)
{
    // The number is quoted in its canonical form, so 1.50 is shown as <1.5>.
    reader.failCorrupted(u"Parsed JSON number <" + QString::fromLatin1(canonicalJson(reader.json()))
                         + u"> does not fit in " + typeName + u".");
}

std::optional<qint64> exactInteger(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger gives the fallback 0 when the number is not exactly a qint64, so a result other
    // than zero is proof enough. A zero is ambiguous and is settled by the double: 0.0 is a real
    // zero, while 1.5 and 1e300 also give 0 here and are refused.
    const qint64 integer = value.toInteger(0);
    if (integer != 0)
        return integer;
    if (value.toDouble() == 0.0)
        return 0;
    return std::nullopt;
}

// QJsonValue keeps integers as qint64 and larger numbers as doubles, which would round them
// silently.
void failUnwritableInteger(const CodingPathNode* path)
{
    throw EncodingError(pathText(path), QStringLiteral("Unable to encode an integer above 9223372036854775807 exactly in JSON."));
}

QJsonValue encodeDouble(double value, const CodingPathNode* path)
{
    // JSON has no form for NaN or infinity. Without this check the number writer would put null in
    // their place.
    if (!std::isfinite(value))
        throw EncodingError(pathText(path), QStringLiteral("Unable to encode a non-finite number in JSON."));
    return value;
}

void failOneKey(const JsonReader& reader)
{
    reader.fail(DecodingErrorKind::typeMismatch, QStringLiteral("Invalid number of keys found, expected one."));
}

// Finds which one of the given names occurs as a key and returns its index in the list. Keys
// outside the list are not counted, so an object with one known and one unknown key passes. None
// or more than one of the names fails.
std::size_t oneKeyCase(const JsonReader& reader, const JsonObjectReader& object,
                       std::span<const std::u16string_view> names)
{
    std::size_t found = names.size();
    // The fast route walks the members once and marks names in a 64-bit mask, hence the limit of
    // 64. Longer lists, and objects that are not indexed text, use a lookup for each name.
    if (const auto text = object.indexedText(); text.first && names.size() <= 64) {
        if (text.first->caseMembers(text.second, names, found) != 1)
            failOneKey(reader);
        return found;
    }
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
    // The bound of 64 leaves out the literal's closing zero character, whose entry has to stay at
    // -1.
    for (int i = 0; i < 64; ++i)
        values[static_cast<std::size_t>(alphabet[i])] = static_cast<qint8>(i);
    return values;
}();

int base64Value(char16_t c)
{
    // A UTF-16 unit can be far above 127, so the range is checked before the table is read.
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
    // Only "=" in the last two places counts as padding. Elsewhere it reaches the table, where it
    // is -1 and rejects the text; "====" fails that way too.
    qsizetype padding = 0;
    if (size > 0 && text[size - 1] == u'=')
        padding = size > 1 && text[size - 2] == u'=' ? 2 : 1;
    const qsizetype digits = size - padding;
    // Three bytes for four digits, rounded down. "TWE=" has 3 digits and gives 9 / 4 = 2 bytes,
    // "TQ==" has 2 and gives 1. The buffer starts uninitialised, so a successful return must have
    // written all of it.
    QByteArray bytes(digits * 3 / 4, Qt::Uninitialized);
    const char16_t* in = text.utf16();
    char* out = bytes.data();
    qsizetype at = 0;
    for (; at + 4 <= digits; at += 4) {
        const int a = base64Value(in[at]);
        const int b = base64Value(in[at + 1]);
        const int c = base64Value(in[at + 2]);
        const int d = base64Value(in[at + 3]);
        // -1 has its sign bit set, so the combined value is negative as soon as one of the four is
        // invalid.
        if ((a | b | c | d) < 0)
            return std::nullopt;
        // Four six-bit values make 24 bits, taken out from the highest byte down. "TWFu" is 19,
        // 22, 5, 46, which gives 0x4D616E, the bytes of "Man".
        const quint32 group = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6) | quint32(d);
        *out++ = char(group >> 16);
        *out++ = char(group >> 8);
        *out++ = char(group);
    }
    // With padding, the digits are two or three past a multiple of four, so the loop above stopped
    // at the start of the last group. One "=" leaves two bytes and two leave one; the third digit
    // is read only in the first case.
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
    // Unescaped text is parsed in place first. If that gives nothing, the string is built and
    // tried again, which handles escaped text and supplies the wording for the error.
    if (const auto plain = reader.plainString()) {
        if (auto uuid = parseUuid(*plain))
            return *uuid;
    }
    const QString text = reader.string();
    if (auto uuid = parseUuid(text))
        return *uuid;
    reader.failCorrupted(u"Attempted to decode UUID from invalid UUID string " + text + u".");
}

QJsonValue Codec<Date>::encode(Date value, const CodingContext& context, const CodingPathNode* path)
{
    // The platform's default form is a number and returns at once. The other forms are text, and a
    // date for which no text results is reported as out of range.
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
    // Has to produce the same characters as encode followed by the canonical writer, since either
    // route may write a date. The default and wire forms skip the intermediate value; the rest go
    // through encode below.
    if (context.dateForm == DateForm::platformDefault) {
        coding_detail::appendDouble(out, value.referenceSeconds(), path);
        return;
    }
    if (context.dateForm == DateForm::wire) {
        // Digits and punctuation: nothing to escape.
        const auto text = dates::wireText(value);
        if (!text)
            throw EncodingError(pathText(path), QStringLiteral("The date cannot be written: it is out of range."));
        out.append('"');
        out.append(text->data(), static_cast<qsizetype>(text->size()));
        out.append('"');
        return;
    }
    coding_detail::appendString(out, encode(value, context, path).toString());
}

void Codec<QByteArray>::writeText(QByteArray& out, const QByteArray& value, const CodingContext&, const CodingPathNode*)
{
    // The base64 alphabet needs no escape. Encoded a slice at a time straight after the
    // text so far (a slice of whole 3-byte groups encodes to the same characters as in the
    // whole), so a large value is not held a second time as its own encoding.
    // A large value makes room for itself at once, with some for the text that follows it,
    // rather than growing the text by doubling past it.
    constexpr qsizetype kSlice = 48 * 1024;
    constexpr qsizetype kRoomAfter = 4096;
    // Groups of three bytes, rounded up, four characters each: 4 bytes need (4 + 2) / 3 * 4 = 8.
    // The 2 added below is for the quotes.
    const qsizetype encoded = (value.size() + 2) / 3 * 4;
    if (value.size() > kSlice && out.capacity() - out.size() < encoded + 2)
        out.reserve(out.size() + encoded + 2 + kRoomAfter);
    out.append('"');
    // A slice is 49152 bytes, which divides by 3 and encodes to 65536 characters without padding.
    // A size that did not divide by 3 would put "=" into the middle of the text.
    for (qsizetype at = 0; at < value.size(); at += kSlice) {
        const qsizetype length = std::min(kSlice, value.size() - at);
        // The slice is a view of the value's own bytes, not a copy, and is used up before the
        // statement ends.
        out.append(QByteArray::fromRawData(value.constData() + at, length).toBase64());
    }
    out.append('"');
}

void Codec<QUuid>::writeText(QByteArray& out, const QUuid& value, const CodingContext&, const CodingPathNode*)
{
    // The text of `uuidText`, written from the fields without building it.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Shifting takes the bytes from the highest down, which is the order in the written form
    // whatever the byte order of the machine.
    const std::array<quint8, 16> bytes{
        quint8(value.data1 >> 24), quint8(value.data1 >> 16), quint8(value.data1 >> 8), quint8(value.data1),
        quint8(value.data2 >> 8),  quint8(value.data2),       quint8(value.data3 >> 8), quint8(value.data3),
        value.data4[0], value.data4[1], value.data4[2], value.data4[3],
        value.data4[4], value.data4[5], value.data4[6], value.data4[7]};
    // 32 hexadecimal digits, 4 dashes and 2 quotes fill the 38 places exactly; there is no closing
    // zero, so the length is passed on.
    char text[38];
    int pos = 0;
    text[pos++] = '"';
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[pos++] = '-';
        text[pos++] = kDigits[bytes[i] >> 4];
        text[pos++] = kDigits[bytes[i] & 0xF];
    }
    text[pos++] = '"';
    out.append(text, pos);
}

Date Codec<Date>::decode(const JsonReader& reader)
{
    // Tested first so that null is reported as a type mismatch about a date, in each date form,
    // instead of as a missing number or string.
    if (reader.isNull())
        reader.fail(DecodingErrorKind::typeMismatch, QStringLiteral("Expected to decode Date but found null instead."));
    if (reader.context().dateForm == DateForm::platformDefault)
        return Date::fromReferenceSeconds(reader.number());
    if (reader.context().dateForm == DateForm::wire) {
        // Plain text of a wire date's size is read from the bytes, without a string.
        if (const auto plain = reader.plainString(); plain && plain->size() <= 32) {
            // The parser takes UTF-16, so the bytes are widened into a buffer on the stack. Longer
            // text, or text that does not parse, goes on to the string route below, which also
            // words the error.
            std::array<char16_t, 32> units{};
            for (qsizetype i = 0; i < plain->size(); ++i)
                units[static_cast<size_t>(i)] = static_cast<unsigned char>(plain->data()[i]);
            if (const auto date = dates::parseWire(QStringView(units.data(), plain->size())))
                return *date;
        }
    }
    const QString text = reader.string();
    std::optional<Date> date;
    switch (reader.context().dateForm) {
    case DateForm::platformDefault:
        break;
    case DateForm::wire:
        date = dates::parseWire(text);
        // The wire form quotes the offending text in its error. The other two text forms leave
        // date empty and share the general message after the switch.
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
        // Bytes of longer UTF-8 sequences are 0x80 or more and pass through unescaped, as does
        // 0x7F.
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        // Writes the pending run before the escape and starts the next one after this character.
        // For a"b that is a, then the escaped quote, and b is left for the final append after the
        // loop.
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

// The text of a string without its quotes, from the first character that is not plain ASCII.
void writeStringRest(QByteArray& out, QStringView text)
{
    // ASCII is its own UTF-8: written as it is read, up to the first other character; the
    // rest goes through the UTF-8 conversion (which also replaces lone surrogates).
    const qsizetype size = text.size();
    const char16_t* units = text.utf16();
    qsizetype ascii = 0;
    while (ascii < size && units[ascii] < 0x80)
        ++ascii;
    if (ascii > 0) {
        // Narrowing goes through a small buffer on the stack, 256 characters at a time, so a long
        // ASCII run needs no second string.
        char buffer[256];
        for (qsizetype start = 0; start < ascii; start += qsizetype(sizeof buffer)) {
            const qsizetype count = std::min<qsizetype>(qsizetype(sizeof buffer), ascii - start);
            for (qsizetype i = 0; i < count; ++i)
                buffer[i] = static_cast<char>(units[start + i]);
            writeUtf8String(out, buffer, count);
        }
    }
    if (ascii < size) {
        // The whole remainder is converted at once. Cutting it into pieces could split a surrogate
        // pair, and both halves would then be replaced. The ASCII prefix cannot split one, since
        // surrogates lie above 0x7F.
        const QByteArray utf8 = text.mid(ascii).toUtf8();
        writeUtf8String(out, utf8.constData(), utf8.size());
    }
}

// Whether any of the four UTF-16 units of `group` (in memory order) is not printable ASCII
// or is '"' or '\\'.
bool holdsSpecialUnit(std::uint64_t group)
{
    constexpr std::uint64_t kOnes = 0x0001000100010001;
    constexpr std::uint64_t kHigh = 0x8000800080008000;
    if (group & 0xFF80FF80FF80FF80)
        return true;
    // Every unit is below 0x80 here, so each test below sees only its own unit.
    const auto below = [](std::uint64_t units, std::uint64_t n) { return (units - n * kOnes) & ~units & kHigh; };
    // The exclusive-or turns a unit equal to the quote or the backslash into zero, which is then
    // found as below 1: 0x0022 ^ 0x0022 = 0, and 0 - 1 sets the top bit. A unit borrows from its
    // neighbour only when it is itself below the bound, and then the answer is already true.
    return below(group, 0x20) || below(group ^ (0x22 * kOnes), 1) || below(group ^ (0x5C * kOnes), 1);
}

void writeString(QByteArray& out, QStringView text)
{
    // Printable ASCII other than '"' and '\\' is its own text: copied unit by unit into room
    // made for the whole string, the rest (escapes, other characters) written after it.
    const qsizetype size = text.size();
    const char16_t* units = text.utf16();
    const qsizetype base = out.size();
    // Room for one byte per unit and two quotes. The pointers are taken after the resize because
    // it may move the buffer.
    out.resize(base + size + 2);
    char* const begin = out.data() + base;
    char* write = begin;
    *write++ = '"';
    qsizetype i = 0;
    // Four units at a time while none of them needs more than narrowing.
    for (; size - i >= 4; i += 4) {
        std::uint64_t group;
        // Copied into an integer because the text need not be aligned to eight bytes.
        std::memcpy(&group, units + i, sizeof group);
        // One special unit is enough to stop, without knowing which of the four it is; the loop
        // below goes over the group again and stops exactly there.
        if (holdsSpecialUnit(group))
            break;
        for (int k = 0; k < 4; ++k)
            *write++ = static_cast<char>(units[i + k]);
    }
    for (; i < size; ++i) {
        const char16_t c = units[i];
        if (c >= 0x80 || c < 0x20 || c == u'"' || c == u'\\')
            break;
        *write++ = static_cast<char>(c);
    }
    if (i == size) {
        *write = '"';
        return;
    }
    // Gives back the unused room before the rest is appended. For ab"c the opening quote and ab
    // stay, three bytes, then come the escaped quote, c and the closing quote. The pointers into
    // the buffer must not be used after this.
    out.truncate(base + (write - begin));
    writeStringRest(out, text.mid(i));
    out.append('"');
}

void writeNumber(QByteArray& out, const QJsonValue& value)
{
    std::array<char, 32> buffer{};
    const double d = value.toDouble();
    // This makes 3 and 3.0 come out as the same text, 3, however the number was stored.
    if (auto integer = coding_detail::exactInteger(value)) {
        // Integers (and doubles holding one exactly) print as plain digits.
        const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), *integer);
        out.append(buffer.data(), end - buffer.data());
        return;
    }
    // appendDouble refuses such numbers beforehand; this branch covers values that were handed in
    // as a finished QJsonValue.
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    // Without a precision, to_chars writes the shortest digits that read back as the same double,
    // so 0.1 stays 0.1. For a double they fit into 32 characters.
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
        // Compares UTF-16 units, the same order ObjectText uses, so an object written by either
        // route has its keys in the same sequence.
        const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
        // Sorting is skipped when the members already come in order.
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
    // The longest qint64 has 19 digits and a sign, so 24 characters suffice; the unsigned maximum
    // below has 20 digits.
    std::array<char, 24> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), end - buffer.data());
}

void appendUnsigned(QByteArray& out, quint64 value)
{
    std::array<char, 24> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    out.append(buffer.data(), end - buffer.data());
}

void appendDouble(QByteArray& out, double value, const CodingPathNode* path)
{
    // encodeDouble throws for NaN and infinity, together with the path, before anything is
    // appended.
    writeNumber(out, encodeDouble(value, path));
}

// Records one member, or the removal of one, and keeps track of whether the text written so far
// can stand as it is. Keys are copied into a buffer of their own, so the order can be worked out
// later without reading them back from escaped JSON.
void ObjectText::add(QStringView key, bool removed)
{
    if (!m_members.isEmpty()) {
        const Member& last = m_members.back();
        // Keys must rise strictly. A repeated key also clears the flag, because finish then has to
        // drop the earlier one.
        m_inOrder = m_inOrder && !removed && keyOf(last) < std::u16string_view(key.utf16(), static_cast<std::size_t>(key.size()));
    } else {
        m_inOrder = !removed;
    }
    m_members.append({m_keys.size(), key.size(), m_out.size(), 0, removed});
    m_keys.append(key.utf16(), key.size());
}

void ObjectText::begin(QStringView key)
{
    // The comma goes in before the member is recorded, so the recorded start is the key's opening
    // quote and the comma belongs to no member. After a removal this can leave a stray comma,
    // which vanishes because finish then rebuilds the text.
    if (!m_members.isEmpty())
        m_out.append(',');
    add(key, false);
    writeString(m_out, key);
    m_out.append(':');
}

// Takes nothing out yet. It adds a record that outranks earlier ones with the same key in finish,
// and a later begin with that key outranks it in turn.
void ObjectText::remove(QStringView key)
{
    add(key, true);
}

void ObjectText::finish()
{
    // With keys in strict order and no removals, the text is already final and needs just its
    // closing brace.
    if (m_inOrder) {
        m_out.append('}');
        return;
    }
    // Keys in order, the last written of each key kept (a removal drops it). Objects are
    // small: an insertion sort, stable, without allocating.
    for (qsizetype i = 1; i < m_members.size(); ++i) {
        const Member member = m_members[i];
        qsizetype j = i;
        // The strict comparison does not move a record past one with an equal key, so repeats stay
        // in the order they were written.
        for (; j > 0 && keyOf(member) < keyOf(m_members[j - 1]); --j)
            m_members[j] = m_members[j - 1];
        m_members[j] = member;
    }
    qsizetype kept = 0;
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        // Of a run of equal keys the last record decides: if it is a removal, none is kept. A key
        // written and then removed is gone, while one removed and then written stays.
        if (i + 1 < m_members.size() && keyOf(m_members[i]) == keyOf(m_members[i + 1]))
            continue;
        if (!m_members[i].removed)
            m_members[kept++] = m_members[i];
    }
    m_members.resize(kept);
    const qsizetype start = m_base + 1;
    // The largest member is moved within the text; only the others are copied aside. The
    // members' new text is never longer than the old, so the largest fits where it goes.
    qsizetype largest = -1;
    qsizetype others = 0;
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        others += m_members[i].textLength;
        if (largest < 0 || m_members[i].textLength > m_members[largest].textLength)
            largest = i;
    }
    if (largest >= 0)
        others -= m_members[largest].textLength;
    QVarLengthArray<char, 1024> aside;
    aside.reserve(others);
    QVarLengthArray<qsizetype, 16> asideAt;
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        // An offset is stored for the largest member as well, although it is not copied, so that
        // this list has the same indexes as the members.
        asideAt.append(aside.size());
        if (i != largest)
            aside.append(m_out.constData() + m_members[i].textStart, m_members[i].textLength);
    }
    qsizetype at = start;
    // The final place of the largest is the start plus the members sorted before it, each with a
    // comma. For {"b":10,"a":2} with the brace at 0, a takes 5 characters, so b goes to 1 + 5 + 1
    // = 7.
    for (qsizetype i = 0; i < largest; ++i)
        at += m_members[i].textLength + 1;
    // Source and target may overlap, hence memmove. It has to happen after the others are saved
    // aside, before they are written over this text and before the buffer is shortened, which
    // could cut it off.
    if (largest >= 0)
        std::memmove(m_out.data() + at, m_out.constData() + m_members[largest].textStart,
                     static_cast<size_t>(m_members[largest].textLength));
    // The new end counts one comma between neighbours. With no members left it equals the start,
    // and the result is an empty object.
    qsizetype end = start;
    for (qsizetype i = 0; i < m_members.size(); ++i)
        end += m_members[i].textLength + (i > 0 ? 1 : 0);
    m_out.resize(end);
    char* text = m_out.data();
    at = start;
    for (qsizetype i = 0; i < m_members.size(); ++i) {
        if (i > 0)
            text[at++] = ',';
        if (i != largest)
            std::memcpy(text + at, aside.constData() + asideAt[i], static_cast<size_t>(m_members[i].textLength));
        at += m_members[i].textLength;
    }
    m_out.append('}');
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

// Whether any of the eight bytes at `p` ends a string or needs a look of its own: '"',
// '\\', a control character or a byte of a longer UTF-8 sequence.
bool holdsSpecialByte(const char* p)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHigh = 0x8080808080808080;
    std::uint64_t bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    if (bytes & kHigh)
        return true;
    // Every byte is below 0x80 here, so each test below sees only its own byte.
    const auto below = [](std::uint64_t all, std::uint64_t n) { return (all - n * kOnes) & ~all & kHigh; };
    // The same test as holdsSpecialUnit, with eight lanes of one byte instead of four of two. The
    // caller must have eight readable bytes at p.
    return below(bytes, 0x20) || below(bytes ^ (0x22 * kOnes), 1) || below(bytes ^ (0x5C * kOnes), 1);
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the escape starting at the backslash `p` (2, or 6 for \uXXXX); 0 when it is
// not one JSON allows.
qsizetype escapeLength(const char* p, const char* end)
{
    if (end - p < 2)
        return 0;
    const char e = p[1];
    if (e == 'u')
        return end - p >= 6 && isHex(p[2]) && isHex(p[3]) && isHex(p[4]) && isHex(p[5]) ? 6 : 0;
    const bool simple = e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't';
    return simple ? 2 : 0;
}

// Checks text against the JSON grammar (RFC 8259) without building anything; the values are
// then read by Qt's parser, which on its own lets some malformed text through.
class StrictJsonChecker {
public:
    explicit StrictJsonChecker(QByteArrayView text) : m_text(text) {}

    // The text must be one value with nothing but white space around it. Empty text fails because
    // value finds nothing to read.
    bool check()
    {
        skipSpace();
        if (!value(0))
            return false;
        skipSpace();
        return m_pos == m_text.size();
    }

private:
    // Limits the recursion, so that very deep nesting is refused rather than using up the stack.
    static constexpr int kMaxDepth = 1024;

    [[nodiscard]] bool atEnd() const { return m_pos >= m_text.size(); }
    [[nodiscard]] unsigned char peek() const { return static_cast<unsigned char>(m_text[m_pos]); }

    void skipSpace()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t'))
            ++m_pos;
    }

    // Matches just the word. In nullx the x remains and is rejected by whoever looks for a comma,
    // a bracket or the end.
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
            // The key is demanded anew after each comma, so a comma before the closing brace
            // fails. In an array the same happens because value does not accept a closing bracket.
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

    bool string()
    {
        ++m_pos; // "
        while (!atEnd()) {
            const unsigned char c = peek();
            if (c == '"') {
                ++m_pos;
                return true;
            }
            // Raw control characters have to be escaped in JSON. Bytes from 0x80 up are let
            // through, since UTF-8 is left to Qt's parser.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                const qsizetype length = escapeLength(m_text.data() + m_pos, m_text.data() + m_text.size());
                if (length == 0)
                    return false;
                m_pos += length;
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
        // A leading zero stands alone: in 01 the number ends after the 0, and the 1 is then
        // rejected as a stray character. A point or an exponent without digits fails here
        // directly.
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

// Both routes end here for malformed text, with the same error and no path, since at this stage
// there is no member to point to.
[[noreturn]] void failNotJson()
{
    throw DecodingError(DecodingErrorKind::dataCorrupted, {}, QStringLiteral("The given data was not valid JSON."));
}

// Indexes JSON text into nodes while checking it as `parseJson` does: the grammar of
// `StrictJsonChecker`, and what Qt's parser refuses on top of it (invalid UTF-8, more than
// 1024 nested containers, numbers out of the double range or that vanish into zero).
class TextIndexer {
public:
    TextIndexer(QByteArrayView text, QVarLengthArray<coding_detail::TextNode, 64>& nodes)
        : m_pos(text.data()), m_end(text.data() + text.size()), m_begin(text.data()), m_nodes(nodes)
    {
    }

    bool index()
    {
        skipSpace();
        if (!value(0))
            return false;
        skipSpace();
        return m_pos == m_end;
    }

private:
    using Node = coding_detail::TextNode;
    static constexpr int kMaxContainers = 1024;

    void skipSpace()
    {
        while (m_pos < m_end && (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t'))
            ++m_pos;
    }

    // Nodes are stored in the order they are met, a container before its contents. {"a":[1,2]}
    // gives the object at 0, the name at 1, the array at 2 and the numbers at 3 and 4. An index is
    // returned and not a reference, because adding nodes may move the list.
    qsizetype add(Node::Type type)
    {
        Node node;
        node.type = type;
        m_nodes.append(node);
        return m_nodes.size() - 1;
    }

    // Called when a node's contents are complete, so next is the index after its whole subtree. In
    // the example above it is 5 for both the object and the array, and 2 for the name.
    void close(qsizetype node) { m_nodes[node].next = m_nodes.size(); }

    bool literal(std::string_view word, Node::Type type, bool flag)
    {
        if (m_end - m_pos < static_cast<qsizetype>(word.size()) || std::string_view(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        const qsizetype node = add(type);
        m_nodes[node].flag = flag;
        close(node);
        return true;
    }

    bool value(int containers)
    {
        if (m_pos >= m_end)
            return false;
        switch (*m_pos) {
        case '{':
            // The count is of containers already open, so 1024 may be nested and the next one is
            // refused.
            return containers < kMaxContainers && container(Node::object, containers + 1);
        case '[':
            return containers < kMaxContainers && container(Node::array, containers + 1);
        case '"':
            return string();
        case 't':
            return literal("true", Node::boolean, true);
        case 'f':
            return literal("false", Node::boolean, false);
        case 'n':
            return literal("null", Node::null, false);
        default:
            return number();
        }
    }

    // An object's members or an array's elements, up to the closing bracket.
    bool container(Node::Type type, int containers)
    {
        const char close = type == Node::object ? '}' : ']';
        ++m_pos; // { or [
        const qsizetype node = add(type);
        skipSpace();
        if (m_pos < m_end && *m_pos == close) {
            ++m_pos;
            // The local variable close hides the method of that name, hence the explicit this.
            this->close(node);
            return true;
        }
        while (true) {
            skipSpace();
            if (type == Node::object) {
                if (m_pos >= m_end || *m_pos != '"' || !string())
                    return false;
                skipSpace();
                if (m_pos >= m_end || *m_pos != ':')
                    return false;
                ++m_pos;
                skipSpace();
            }
            if (!value(containers))
                return false;
            // Counts members, not nodes: an object with two members has count 2 but at least four
            // nodes below it. The node is looked up by index again because its contents may have
            // moved the list.
            ++m_nodes[node].count;
            skipSpace();
            if (m_pos >= m_end)
                return false;
            if (*m_pos == close) {
                ++m_pos;
                this->close(node);
                return true;
            }
            if (*m_pos != ',')
                return false;
            ++m_pos;
        }
    }

    static bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

    // One UTF-8 sequence of two to four bytes: no overlong form, no surrogate, nothing above
    // U+10FFFF (non-characters are text).
    bool utf8Sequence()
    {
        const auto* p = reinterpret_cast<const unsigned char*>(m_pos);
        const qsizetype left = m_end - m_pos;
        const unsigned char b = p[0];
        if (b >= 0xC2 && b <= 0xDF) {
            if (left < 2 || !isContinuation(p[1]))
                return false;
            m_pos += 2;
            return true;
        }
        if (b >= 0xE0 && b <= 0xEF) {
            if (left < 3 || !isContinuation(p[1]) || !isContinuation(p[2]))
                return false;
            // The lead bytes 0xC0 and 0xC1 have no branch and fail, being overlong forms. Here E0
            // followed by less than A0 is overlong as well, and ED followed by A0 or more encodes
            // a surrogate: ED A0 80 would be U+D800.
            if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0))
                return false;
            m_pos += 3;
            return true;
        }
        if (b >= 0xF0 && b <= 0xF4) {
            if (left < 4 || !isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
                return false;
            // F0 followed by less than 90 is overlong, and F4 followed by 90 or more lies above
            // U+10FFFF.
            if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] >= 0x90))
                return false;
            m_pos += 4;
            return true;
        }
        return false;
    }

    bool string()
    {
        ++m_pos; // "
        const char* start = m_pos;
        // Plain means ASCII without escapes. Such a string can later be compared and copied byte
        // by byte, without being unescaped.
        bool plain = true;
        while (m_pos < m_end) {
            // Eight bytes at a time while none of them ends the string or needs a look.
            while (m_end - m_pos >= 8 && !holdsSpecialByte(m_pos))
                m_pos += 8;
            // The skip by eights may stop exactly at the end of the text, in which case the string
            // was never closed.
            if (m_pos >= m_end)
                break;
            const auto c = static_cast<unsigned char>(*m_pos);
            if (c == '"') {
                const qsizetype node = add(Node::string);
                m_nodes[node].flag = plain;
                // The start is an offset from the beginning of the text, and the length leaves out
                // both quotes.
                m_nodes[node].start = start - m_begin;
                m_nodes[node].length = m_pos - start;
                close(node);
                ++m_pos;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                plain = false;
                const qsizetype length = escapeLength(m_pos, m_end);
                if (length == 0)
                    return false;
                m_pos += length;
                continue;
            }
            if (c >= 0x80) {
                plain = false;
                if (!utf8Sequence())
                    return false;
                continue;
            }
            ++m_pos;
        }
        return false;
    }

    bool digits(bool& nonZero)
    {
        const char* start = m_pos;
        while (m_pos < m_end && *m_pos >= '0' && *m_pos <= '9') {
            // Collects over several calls, so the digits before and after the point share one
            // answer.
            nonZero = nonZero || *m_pos != '0';
            ++m_pos;
        }
        return m_pos > start;
    }

    bool number()
    {
        const char* start = m_pos;
        bool nonZero = false;
        bool integral = true;
        if (m_pos < m_end && *m_pos == '-')
            ++m_pos;
        if (m_pos >= m_end)
            return false;
        if (*m_pos == '0') {
            ++m_pos;
        } else if (!digits(nonZero)) {
            return false;
        }
        if (m_pos < m_end && *m_pos == '.') {
            integral = false;
            ++m_pos;
            if (!digits(nonZero))
                return false;
        }
        if (m_pos < m_end && (*m_pos == 'e' || *m_pos == 'E')) {
            integral = false;
            ++m_pos;
            if (m_pos < m_end && (*m_pos == '+' || *m_pos == '-'))
                ++m_pos;
            // The exponent's digits are kept apart: 0e5 is a true zero, and its 5 must not make it
            // look like a number that vanished.
            bool exponentNonZero = false;
            if (!digits(exponentNonZero))
                return false;
        }
        // Starts out as an integer and is turned into a real further down if no exact qint64 comes
        // out.
        const qsizetype node = add(Node::integer);
        close(node);
        std::optional<quint64> wide;
        if (integral) {
            qint64 integer = 0;
            const auto [end, ec] = std::from_chars(start, m_pos, integer);
            if (ec == std::errc() && end == m_pos) {
                m_nodes[node].integerValue = integer;
                return true;
            }
            // Above the signed range: kept exactly beside the double, for unsigned readers.
            quint64 positive = 0;
            // Without a fraction or an exponent, a failed signed read means that the number is out
            // of range. The unsigned read does not accept a minus sign, so wide is set for
            // positive numbers alone.
            const auto [wideEnd, wideError] = std::from_chars(start, m_pos, positive);
            if (wideError == std::errc() && wideEnd == m_pos)
                wide = positive;
        }
        // Qt's parser reads the rest as doubles, refusing those that overflow or vanish into
        // zero, and keeps a double that holds an integer as that integer.
        const QByteArray copy(start, m_pos - start);
        const double real = std::strtod(copy.constData(), nullptr);
        // 1e999 becomes infinite and is refused. 1e-999 becomes 0 although it has a digit other
        // than zero and is refused too, while 0.0 passes.
        if (!std::isfinite(real) || (real == 0 && nonZero))
            return false;
        // The bounds are checked before the cast because converting a double outside the range of
        // qint64 is undefined. 1e3 passes and is stored as 1000; 1.5 does not survive the way
        // there and back and stays a real.
        if (real >= -9223372036854775808.0 && real < 9223372036854775808.0
            && static_cast<double>(static_cast<qint64>(real)) == real) {
            m_nodes[node].integerValue = static_cast<qint64>(real);
            return true;
        }
        m_nodes[node].type = Node::real;
        m_nodes[node].realValue = real;
        // For 9223372036854775808, one above the signed maximum, the double goes into realValue
        // and the exact bits into integerValue, where exactUnsigned looks for them.
        if (wide) {
            m_nodes[node].flag = true;
            m_nodes[node].integerValue = static_cast<qint64>(*wide);
        }
        return true;
    }

    const char* m_pos;
    const char* m_end;
    const char* m_begin;
    QVarLengthArray<coding_detail::TextNode, 64>& m_nodes;
};

// Valid only for characters that isHex accepts; the last line takes the rest to be A to F.
char16_t hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<char16_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<char16_t>(c - 'a' + 10);
    return static_cast<char16_t>(c - 'A' + 10);
}

// The text of a checked string's bytes: escapes resolved (a \u escape is one UTF-16 unit, as
// Qt's parser takes it, so a lone surrogate stays), UTF-8 turned into UTF-16.
QString unescapedString(const char* data, qsizetype size)
{
    // One unit per input byte is always enough: an escape shrinks from 2 or 6 bytes to one unit,
    // and a four-byte sequence becomes two. The code below reads ahead without checking the end,
    // which relies on the indexer having accepted these bytes.
    QString out(size, Qt::Uninitialized);
    char16_t* write = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = write;
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const auto* const end = p + size;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80 && c != '\\') {
            *write++ = c;
            ++p;
        } else if (c == '\\') {
            const unsigned char e = p[1];
            p += 2;
            switch (e) {
            case 'b':
                *write++ = u'\b';
                break;
            case 'f':
                *write++ = u'\f';
                break;
            case 'n':
                *write++ = u'\n';
                break;
            case 'r':
                *write++ = u'\r';
                break;
            case 't':
                *write++ = u'\t';
                break;
            case 'u': {
                const auto* hex = reinterpret_cast<const char*>(p);
                *write++ = static_cast<char16_t>((hexValue(hex[0]) << 12) | (hexValue(hex[1]) << 8)
                                                 | (hexValue(hex[2]) << 4) | hexValue(hex[3]));
                p += 4;
                break;
            }
            // What remains is the quote, the backslash and the slash, which stand for themselves.
            default:
                *write++ = e;
            }
        } else if (c < 0xE0) {
            *write++ = static_cast<char16_t>(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
        } else if (c < 0xF0) {
            *write++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
        } else {
            // The four bytes carry 3, 6, 6 and 6 bits. F0 9F 98 80 gives U+1F600, written as the
            // pair D83D DE00.
            const char32_t point = ((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6) | (p[3] & 0x3F);
            *write++ = QChar::highSurrogate(point);
            *write++ = QChar::lowSurrogate(point);
            p += 4;
        }
    }
    out.truncate(write - begin);
    return out;
}

} // namespace

namespace coding_detail {

// The text is a view, so the bytes must stay alive and unchanged as long as this index is used.
// Malformed text throws, and a finished object has therefore been checked in full.
IndexedText::IndexedText(QByteArrayView json) : text(json)
{
    if (!TextIndexer(json, nodes).index())
        failNotJson();
}

QString IndexedText::string(qsizetype node) const
{
    const TextNode& n = nodes[node];
    // Plain bytes are ASCII, so reading them as Latin-1 is exact and skips the decoding of UTF-8
    // and escapes.
    if (n.flag)
        return QString::fromLatin1(text.data() + n.start, n.length);
    return unescapedString(text.data() + n.start, n.length);
}

bool IndexedText::stringEquals(qsizetype node, QStringView other) const
{
    const TextNode& n = nodes[node];
    if (!n.flag)
        return string(node) == other;
    if (n.length != other.size())
        return false;
    const char* bytes = text.data() + n.start;
    const char16_t* units = other.utf16();
    for (qsizetype i = 0; i < n.length; ++i) {
        if (static_cast<char16_t>(static_cast<unsigned char>(bytes[i])) != units[i])
            return false;
    }
    return true;
}

qsizetype IndexedText::member(qsizetype object, QStringView key) const
{
    // Returns the node of the value, not of the name, and -1 when the key is absent. The search
    // does not stop at the first match, so the last of a repeated key wins, as in textMembers.
    qsizetype found = -1;
    qsizetype child = object + 1;
    const char16_t* units = key.utf16();
    for (qsizetype i = 0; i < nodes[object].count; ++i) {
        const TextNode& name = nodes[child];
        // A plain key of another length, or another first character, is no match.
        if (!name.flag
            || (name.length == key.size()
                && (name.length == 0 || static_cast<unsigned char>(text[name.start]) == units[0]))) {
            if (stringEquals(child, key))
                found = child + 1;
        }
        // child + 1 is the member's value, and its next index skips whatever is nested inside it.
        child = nodes[child + 1].next;
    }
    return found;
}

std::size_t IndexedText::caseMembers(qsizetype object, std::span<const std::u16string_view> names,
                                     std::size_t& found) const
{
    // Each member's key against the names; a name given twice counts once.
    std::uint64_t seen = 0;
    qsizetype child = object + 1;
    for (qsizetype i = 0; i < nodes[object].count; ++i) {
        for (std::size_t n = 0; n < names.size(); ++n) {
            // The mask has one bit per name, so there must be at most 64 names; oneKeyCase checks
            // that. A name already seen is passed over, which keeps a repeated key from counting
            // twice.
            if ((seen >> n & 1) == 0 && stringEquals(child, textView(names[n]))) {
                seen |= std::uint64_t(1) << n;
                break;
            }
        }
        child = nodes[child + 1].next;
    }
    // The highest bit set is the matching name that stands last in the list, the same choice as in
    // the other loop of oneKeyCase. A mask of binary 100 has 61 leading zeros and gives 63 - 61 =
    // 2.
    found = seen == 0 ? names.size() : static_cast<std::size_t>(63 - std::countl_zero(seen));
    return static_cast<std::size_t>(std::popcount(seen));
}

namespace {

// Indexed text written again as JSON: strings as they stood, numbers as read.
void writeIndexed(const IndexedText& indexed, QByteArray& out, qsizetype node)
{
    const auto& text = indexed.text;
    const auto& nodes = indexed.nodes;
    const TextNode& n = nodes[node];
    switch (n.type) {
    case TextNode::null:
        out.append("null");
        return;
    case TextNode::boolean:
        out.append(n.flag ? "true" : "false");
        return;
    case TextNode::integer:
        appendInteger(out, n.integerValue);
        return;
    case TextNode::real: {
        std::array<char, 32> buffer{};
        const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), n.realValue);
        out.append(buffer.data(), end - buffer.data());
        return;
    }
    case TextNode::string:
        // The bytes between the quotes are copied with their escapes, which were checked while
        // indexing, so no escaping is needed again.
        out.append('"').append(text.data() + n.start, n.length).append('"');
        return;
    case TextNode::array:
    case TextNode::object: {
        const bool isObject = n.type == TextNode::object;
        out.append(isObject ? '{' : '[');
        qsizetype child = node + 1;
        for (qsizetype i = 0; i < n.count; ++i) {
            if (i > 0)
                out.append(',');
            if (isObject) {
                // The name is a string node and is written by the same function. A name has no
                // nested nodes, so one step forward reaches its value.
                writeIndexed(indexed, out, child);
                out.append(':');
                ++child;
            }
            writeIndexed(indexed, out, child);
            child = nodes[child].next;
        }
        out.append(isObject ? '}' : ']');
        return;
    }
    }
}

} // namespace

QJsonValue IndexedText::value(qsizetype node) const
{
    const TextNode& n = nodes[node];
    switch (n.type) {
    case TextNode::null:
        return QJsonValue(QJsonValue::Null);
    case TextNode::boolean:
        return n.flag;
    case TextNode::integer:
        return n.integerValue;
    case TextNode::real:
        return n.realValue;
    case TextNode::string:
        return string(node);
    case TextNode::array:
    case TextNode::object:
        break;
    }
    // A container is handed to Qt's parser as text, so it is the very value `parseJson` gives
    // (repeated keys, key order), built as fast as that.
    QByteArray container;
    // A container's node does not record where its text begins or ends, so the text is made again
    // from the nodes below it.
    writeIndexed(*this, container, node);
    const QJsonDocument document = QJsonDocument::fromJson(container);
    return n.type == TextNode::object ? QJsonValue(document.object()) : QJsonValue(document.array());
}

} // namespace coding_detail

namespace {

} // namespace

QJsonValue parseJson(QByteArrayView text)
{
    // Qt's parser checks UTF-8 and number ranges; the grammar is checked here first.
    if (!StrictJsonChecker(text).check())
        failNotJson();
    qsizetype start = 0;
    // The loop ends inside the text, and the access after it is in range, because the check above
    // has found a value there.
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
        // The scalar 5 becomes [5] and is taken out of the list again at the end. The 2 is for the
        // brackets.
        wrapped.reserve(text.size() + 2);
        wrapped.append('[').append(text).append(']');
        document = QJsonDocument::fromJson(wrapped, &error);
    }
    // Catches what the grammar check does not look at, such as invalid UTF-8 inside a string.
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
