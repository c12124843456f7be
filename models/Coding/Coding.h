#pragma once
// The JSON coding layer every record goes through.
//
// A record codes itself with two members:
//     void encode(JsonObjectWriter& out) const;
//     static Record decode(const JsonObjectReader& in);
// Scalars, enumerations, identifiers, dates, lists, sets and maps have a `Codec<T>`; a type
// that is not a JSON object (a flat enumeration, an identifier) specialises `Codec<T>`.
//
// The date form is a property of the reader or writer, not of the record: the same record
// writes its dates as wire text, as platform-default numbers, as ISO-8601 seconds or as
// store text depending on the coder that carries it.
//
// Decoding is all-or-nothing: any failure throws `DecodingError` with a kind, the coding
// path and a description, and no partial record escapes. Encoding throws `EncodingError`
// for a value that has no JSON form (a non-finite number, a date out of range).

#include "models/Foundation/Date.h"
#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <concepts>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

namespace quillmar {

// ---------------------------------------------------------------------------------------
// Forms, context and errors

enum class DateForm {
    wire,            // "YYYY-MM-DDTHH:MM:SS.mmmZ"
    platformDefault, // a JSON number: seconds since 2001-01-01T00:00:00Z
    iso8601Seconds,  // "YYYY-MM-DDTHH:MM:SSZ"
    storeText,       // "yyyy-MM-dd HH:mm:ss.SSS"
};

class Clock;

// What a coder carries besides the JSON: the date form and, for the few records whose decoding
// fills a missing moment with "now", the clock to read it from. Decoding never reads the wall
// clock on its own: without a clock such a moment is simply required.
struct CodingContext {
    DateForm dateForm = DateForm::wire;
    const Clock* clock = nullptr;
};

enum class DecodingErrorKind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

class DecodingError : public ErrorWithCode<DecodingErrorKind> {
public:
    DecodingError(DecodingErrorKind kind, QString codingPath, QString description);
    [[nodiscard]] DecodingErrorKind kind() const noexcept { return code(); }
    [[nodiscard]] const QString& codingPath() const noexcept { return m_codingPath; }
    [[nodiscard]] const QString& description() const noexcept { return m_description; }

private:
    QString m_codingPath;
    QString m_description;
};

enum class EncodingErrorCode { invalidValue };

class EncodingError : public ErrorWithCode<EncodingErrorCode> {
public:
    EncodingError(QString codingPath, QString description);
    [[nodiscard]] const QString& codingPath() const noexcept { return m_codingPath; }
    [[nodiscard]] const QString& description() const noexcept { return m_description; }

private:
    QString m_codingPath;
    QString m_description;
};

// One step of a coding path, kept on the stack while a nested value is read; it is only
// turned into text ("events[2].kind") when an error is reported.
struct CodingPathNode {
    const CodingPathNode* parent = nullptr;
    QStringView key;
    qsizetype index = -1;
    [[nodiscard]] QString text() const;
};

class JsonObjectReader;
class JsonObjectWriter;

template <typename T, typename Enable = void>
struct Codec;

// A codec that reports null as a wrong JSON type (like any other), not as a missing value.
template <typename T>
concept NullIsTypeMismatch = Codec<T>::kNullIsTypeMismatch;

// ---------------------------------------------------------------------------------------
// Reading
//
// A reader sees either a QJsonValue (the form kept for callers that hold one) or JSON text
// indexed once by `decodeJson` (values read straight from the bytes, strings unescaped only
// when asked for). Both give the same values and the same errors with the same paths.

namespace coding_detail {

// One value of indexed JSON text. Containers are followed by their contents (an object's
// members as key, value pairs) and `next` is the index just past them, so a value is skipped
// in one step.
struct TextNode {
    enum Type : quint8 { null, boolean, integer, real, string, array, object };
    Type type = null;
    // boolean: its value; string: plain ASCII without escapes (its bytes are its text);
    // real: an integer above the signed 64-bit range that fits an unsigned one, whose exact
    // value `integerValue` holds as its bits (`realValue` is what Qt's parser gives).
    bool flag = false;
    qsizetype next = 0;
    qsizetype count = 0;  // members or elements
    qsizetype start = 0;  // a string's bytes between its quotes
    qsizetype length = 0;
    qint64 integerValue = 0;
    double realValue = 0;
};

// JSON text checked as strictly as `parseJson` checks it and indexed into `TextNode`s. The
// text must outlive the readers over it.
struct IndexedText {
    QByteArrayView text;
    QVarLengthArray<TextNode, 64> nodes;
    // Throws DecodingError as `parseJson` does for text that is not strictly JSON.
    explicit IndexedText(QByteArrayView json);

    [[nodiscard]] QString string(qsizetype node) const;
    [[nodiscard]] bool stringEquals(qsizetype node, QStringView text) const;
    [[nodiscard]] QJsonValue value(qsizetype node) const;
    // The value of the member `key` of an object (the last one when a key repeats, as a
    // JSON object keeps it), or -1.
    [[nodiscard]] qsizetype member(qsizetype object, QStringView key) const;
    // How many of `names` (at most 64) are keys of the object, and in `found` the index of
    // the last of them (`names.size()` when none is).
    [[nodiscard]] std::size_t caseMembers(qsizetype object, std::span<const std::u16string_view> names,
                                          std::size_t& found) const;
};

} // namespace coding_detail

// One JSON value at a known path.
class JsonReader {
public:
    JsonReader(QJsonValue value, const CodingContext& context, const CodingPathNode* path = nullptr)
        : m_value(std::move(value)), m_context(&context), m_path(path)
    {
    }
    // Node `node` of indexed text; a negative node is a missing value.
    JsonReader(const coding_detail::IndexedText& text, qsizetype node, const CodingContext& context,
               const CodingPathNode* path = nullptr)
        : m_context(&context), m_path(path), m_text(&text), m_node(node)
    {
    }

    // The value as a QJsonValue (built from the text when read from text).
    [[nodiscard]] QJsonValue json() const { return m_text ? textValue() : m_value; }
    [[nodiscard]] const CodingContext& context() const { return *m_context; }
    [[nodiscard]] const CodingPathNode* path() const { return m_path; }
    [[nodiscard]] bool isNull() const
    {
        if (m_text)
            return m_node < 0 || textNode().type == coding_detail::TextNode::null;
        return m_value.isNull() || m_value.isUndefined();
    }
    [[nodiscard]] bool isMissing() const { return m_text ? m_node < 0 : m_value.isUndefined(); }
    [[nodiscard]] bool isNumber() const
    {
        if (m_text)
            return m_node >= 0 && (textNode().type == coding_detail::TextNode::integer || textNode().type == coding_detail::TextNode::real);
        return m_value.isDouble();
    }
    [[nodiscard]] bool isArray() const
    {
        if (m_text)
            return m_node >= 0 && textNode().type == coding_detail::TextNode::array;
        return m_value.isArray();
    }
    // The exact integer a number holds, when it holds one that fits a signed 64-bit value.
    [[nodiscard]] std::optional<qint64> exactInteger() const;
    // The exact integer a number holds, when it holds one that fits an unsigned 64-bit value.
    // Past the signed range only text holds it exactly: a QJsonValue has a rounded double.
    [[nodiscard]] std::optional<quint64> exactUnsigned() const;

    template <typename T>
    [[nodiscard]] T decode() const
    {
        return Codec<T>::decode(*this);
    }

    // The value as a JSON object (fails as a type mismatch otherwise).
    [[nodiscard]] JsonObjectReader object() const;
    [[nodiscard]] QJsonArray array() const;
    [[nodiscard]] QString string() const;
    // A string read from text whose bytes are its characters (ASCII, no escape), as those
    // bytes; none for any other value.
    [[nodiscard]] std::optional<QLatin1StringView> plainString() const
    {
        if (!m_text || m_node < 0 || textNode().type != coding_detail::TextNode::string || !textNode().flag)
            return std::nullopt;
        return QLatin1StringView(m_text->text.data() + textNode().start, textNode().length);
    }
    // Whether the value is the string `text` (fails as `string()` does for another type).
    [[nodiscard]] bool stringEquals(QStringView text) const;
    [[nodiscard]] bool boolean() const;
    [[nodiscard]] double number() const;

    // Calls `read(element)` for each element of an array (fails as a type mismatch otherwise),
    // each at its index on the path.
    template <typename Read>
    void forEachElement(Read&& read) const;
    // Calls `read(key, value)` for each member of an object in ascending key order, a key
    // that repeats once with its last value (fails as a type mismatch otherwise).
    template <typename Read>
    void forEachMember(Read&& read) const;

    [[noreturn]] void fail(DecodingErrorKind kind, const QString& description) const;
    [[noreturn]] void failTypeMismatch(QStringView expected) const;
    [[noreturn]] void failCorrupted(const QString& description) const { fail(DecodingErrorKind::dataCorrupted, description); }

private:
    [[nodiscard]] const coding_detail::TextNode& textNode() const { return m_text->nodes[m_node]; }
    [[nodiscard]] QJsonValue textValue() const;
    [[nodiscard]] QStringView typeDescription() const;
    // The members of a text object in the order `forEachMember` reads them: (key node, value node).
    [[nodiscard]] QList<std::pair<QString, qsizetype>> textMembers() const;

    QJsonValue m_value;
    const CodingContext* m_context;
    const CodingPathNode* m_path;
    const coding_detail::IndexedText* m_text = nullptr;
    qsizetype m_node = -1;
};

// Reads the members of one JSON object. Keys are QStringViews of literals (u"id").
class JsonObjectReader {
public:
    JsonObjectReader(QJsonObject object, const CodingContext& context, const CodingPathNode* path = nullptr)
        : m_object(std::move(object)), m_context(&context), m_path(path)
    {
    }
    JsonObjectReader(const coding_detail::IndexedText& text, qsizetype node, const CodingContext& context,
                     const CodingPathNode* path = nullptr)
        : m_context(&context), m_path(path), m_text(&text), m_node(node)
    {
    }

    // The object as a QJsonObject (built from the text when read from text).
    [[nodiscard]] QJsonObject json() const { return m_text ? m_text->value(m_node).toObject() : m_object; }
    [[nodiscard]] const CodingContext& context() const { return *m_context; }
    [[nodiscard]] const CodingPathNode* path() const { return m_path; }
    // The indexed text and the object's node when read from text; null otherwise.
    [[nodiscard]] std::pair<const coding_detail::IndexedText*, qsizetype> indexedText() const { return {m_text, m_node}; }

    // Present with a non-null value.
    [[nodiscard]] bool has(QStringView key) const { return !member(key, nullptr).isNull(); }
    // Present at all (null included).
    [[nodiscard]] bool contains(QStringView key) const { return !member(key, nullptr).isMissing(); }

    // The member `key` read at `path`, missing when the object has no such key.
    [[nodiscard]] JsonReader member(QStringView key, const CodingPathNode* path) const
    {
        if (m_text)
            return JsonReader(*m_text, m_text->member(m_node, key), *m_context, path);
        return JsonReader(m_object.value(key), *m_context, path);
    }

    // Missing → key not found; null → value not found; wrong type → type mismatch.
    template <typename T>
    [[nodiscard]] T required(QStringView key) const
    {
        const CodingPathNode node{m_path, key};
        const JsonReader value = member(key, &node);
        if (value.isMissing())
            failMissing(key);
        if constexpr (!NullIsTypeMismatch<T>) {
            if (value.isNull())
                value.fail(DecodingErrorKind::valueNotFound, nullDescription(Codec<T>::typeName()));
        }
        return Codec<T>::decode(value);
    }

    // Missing or null → none; a value of the wrong type fails.
    template <typename T>
    [[nodiscard]] std::optional<T> optional(QStringView key) const
    {
        const CodingPathNode node{m_path, key};
        const JsonReader value = member(key, &node);
        if (value.isNull())
            return std::nullopt;
        return Codec<T>::decode(value);
    }

    // Missing or null → the fallback; a value of the wrong type fails.
    template <typename T>
    [[nodiscard]] T defaulted(QStringView key, T fallback) const
    {
        auto value = optional<T>(key);
        return value ? std::move(*value) : std::move(fallback);
    }

    // Any failure (missing, null, wrong type, bad content) → none.
    template <typename T>
    [[nodiscard]] std::optional<T> tolerant(QStringView key) const
    {
        const CodingPathNode node{m_path, key};
        const JsonReader value = member(key, &node);
        if (value.isNull())
            return std::nullopt;
        try {
            return Codec<T>::decode(value);
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }

    template <typename T>
    [[nodiscard]] T tolerant(QStringView key, T fallback) const
    {
        auto value = tolerant<T>(key);
        return value ? std::move(*value) : std::move(fallback);
    }

    // A list whose elements that fail to decode are dropped. Missing, null or not a list
    // gives none.
    template <typename T>
    [[nodiscard]] std::optional<QList<T>> lenientList(QStringView key) const
    {
        const CodingPathNode node{m_path, key};
        const JsonReader value = member(key, &node);
        if (!value.isArray())
            return std::nullopt;
        QList<T> out;
        value.forEachElement([&](const JsonReader& element) {
            try {
                out.append(Codec<T>::decode(element));
            } catch (const DecodingError&) {
            }
        });
        return out;
    }

    // Lenient list that is empty when missing.
    template <typename T>
    [[nodiscard]] QList<T> lenientListOrEmpty(QStringView key) const
    {
        return lenientList<T>(key).value_or(QList<T>{});
    }

    // An enumeration read from its raw value, where unknown text (or a missing key) gives
    // `fallback`; a value that is not a string fails.
    template <typename E>
    [[nodiscard]] E enumeration(QStringView key, E fallback) const;

    // The nested reader for one member (missing fails as key not found).
    [[nodiscard]] JsonReader value(QStringView key, const CodingPathNode& node) const;
    [[nodiscard]] JsonObjectReader nestedObject(QStringView key, const CodingPathNode& node) const;

    [[noreturn]] void fail(DecodingErrorKind kind, const QString& description) const;
    [[noreturn]] void failCorrupted(QStringView key, const QString& description) const;

private:
    [[noreturn]] void failMissing(QStringView key) const;
    static QString nullDescription(QStringView type);

    QJsonObject m_object;
    const CodingContext* m_context;
    const CodingPathNode* m_path;
    const coding_detail::IndexedText* m_text = nullptr;
    qsizetype m_node = -1;
};

template <typename Read>
void JsonReader::forEachElement(Read&& read) const
{
    if (!isArray())
        failTypeMismatch(u"Array");
    if (m_text) {
        const auto& nodes = m_text->nodes;
        qsizetype child = m_node + 1;
        for (qsizetype i = 0; i < nodes[m_node].count; ++i) {
            const CodingPathNode node{m_path, {}, i};
            read(JsonReader(*m_text, child, *m_context, &node));
            child = nodes[child].next;
        }
        return;
    }
    const QJsonArray array = m_value.toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const CodingPathNode node{m_path, {}, i};
        read(JsonReader(array.at(i), *m_context, &node));
    }
}

template <typename Read>
void JsonReader::forEachMember(Read&& read) const
{
    if (m_text) {
        if (m_node < 0 || textNode().type != coding_detail::TextNode::object)
            failTypeMismatch(u"Dictionary");
        for (const auto& [key, value] : textMembers()) {
            const CodingPathNode node{m_path, key};
            read(key, JsonReader(*m_text, value, *m_context, &node));
        }
        return;
    }
    const QJsonObject object = this->object().json();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = it.key();
        const CodingPathNode node{m_path, key};
        read(key, JsonReader(it.value(), *m_context, &node));
    }
}

// ---------------------------------------------------------------------------------------
// Canonical text, written straight from values
//
// `writeJsonText` appends a value's canonical text (see `canonicalJson`) without building
// its QJsonValue: a codec that has
//     static void writeText(QByteArray& out, const T& value, const CodingContext&, const CodingPathNode*);
// writes itself; any other is encoded to its QJsonValue and that is written. Both give the
// same bytes.

namespace coding_detail {

// The canonical text of a JSON value, appended.
void appendCanonical(QByteArray& out, const QJsonValue& value);
void appendString(QByteArray& out, QStringView text);
void appendInteger(QByteArray& out, qint64 value);
void appendUnsigned(QByteArray& out, quint64 value);
// Throws EncodingError for a non-finite number.
void appendDouble(QByteArray& out, double value, const CodingPathNode* path);

// The members of one object while they are written: appended to the output as they come,
// then, unless they came in canonical order, put in it by `finish`, a later member replacing
// an earlier one of the same key.
class ObjectText {
public:
    explicit ObjectText(QByteArray& out) : m_out(out), m_base(out.size()) { out.append('{'); }
    void begin(QStringView key);
    QByteArray& bytes() { return m_out; }
    void end() { m_members.back().textLength = m_out.size() - m_members.back().textStart; }
    // A member written as undefined: removes the key, as a JSON object does.
    void remove(QStringView key);
    void finish();

private:
    struct Member {
        qsizetype keyStart;
        qsizetype keyLength;
        qsizetype textStart;
        qsizetype textLength;
        bool removed;
    };
    [[nodiscard]] std::u16string_view keyOf(const Member& member) const
    {
        return std::u16string_view(m_keys.data() + member.keyStart, static_cast<std::size_t>(member.keyLength));
    }
    void add(QStringView key, bool removed);

    QByteArray& m_out;
    qsizetype m_base;
    bool m_inOrder = true;
    QVarLengthArray<char16_t, 128> m_keys;
    QVarLengthArray<Member, 16> m_members;
};

} // namespace coding_detail

template <typename T>
void writeJsonText(QByteArray& out, const T& value, const CodingContext& context, const CodingPathNode* path)
{
    if constexpr (requires { Codec<T>::writeText(out, value, context, path); })
        Codec<T>::writeText(out, value, context, path);
    else
        coding_detail::appendCanonical(out, Codec<T>::encode(value, context, path));
}

namespace coding_detail {

// One member of an object being written as text.
template <typename T>
void writeMember(ObjectText& text, QStringView key, const T& value, const CodingContext& context,
                 const CodingPathNode* path)
{
    if constexpr (std::is_same_v<T, QJsonValue>) {
        if (value.isUndefined()) {
            text.remove(key);
            return;
        }
    }
    if constexpr (requires(QByteArray& out) { Codec<T>::writeText(out, value, context, path); }) {
        text.begin(key);
        Codec<T>::writeText(text.bytes(), value, context, path);
        text.end();
    } else {
        const QJsonValue json = Codec<T>::encode(value, context, path);
        if (json.isUndefined()) {
            text.remove(key);
            return;
        }
        text.begin(key);
        appendCanonical(text.bytes(), json);
        text.end();
    }
}

} // namespace coding_detail

// ---------------------------------------------------------------------------------------
// Writing

class JsonObjectWriter {
public:
    explicit JsonObjectWriter(const CodingContext& context, const CodingPathNode* path = nullptr)
        : m_context(&context), m_path(path)
    {
    }
    // Writes the members as canonical text into `text` instead of building an object.
    JsonObjectWriter(const CodingContext& context, const CodingPathNode* path, coding_detail::ObjectText& text)
        : m_context(&context), m_path(path), m_text(&text)
    {
    }

    [[nodiscard]] const CodingContext& context() const { return *m_context; }

    template <typename T>
    void write(QStringView key, const T& value)
    {
        const CodingPathNode node{m_path, key};
        if (m_text)
            coding_detail::writeMember(*m_text, key, value, *m_context, &node);
        else
            m_object.insert(key, Codec<T>::encode(value, *m_context, &node));
    }

    // An absent optional is left out, never written as null.
    template <typename T>
    void write(QStringView key, const std::optional<T>& value)
    {
        if (value)
            write(key, *value);
    }

    void writeJson(QStringView key, const QJsonValue& value)
    {
        if (m_text)
            coding_detail::writeMember(*m_text, key, value, *m_context, m_path);
        else
            m_object.insert(key, value);
    }

    [[nodiscard]] QJsonObject take() { return std::move(m_object); }

private:
    const CodingContext* m_context;
    const CodingPathNode* m_path;
    coding_detail::ObjectText* m_text = nullptr;
    QJsonObject m_object;
};

// ---------------------------------------------------------------------------------------
// Records

template <typename T>
concept ObjectCodable = requires(const T& value, JsonObjectWriter& writer, const JsonObjectReader& reader) {
    { value.encode(writer) } -> std::same_as<void>;
    { T::decode(reader) } -> std::convertible_to<T>;
};

template <ObjectCodable T>
struct Codec<T> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const T& value, const CodingContext& context, const CodingPathNode* path)
    {
        JsonObjectWriter writer(context, path);
        value.encode(writer);
        return writer.take();
    }
    static void writeText(QByteArray& out, const T& value, const CodingContext& context, const CodingPathNode* path)
    {
        coding_detail::ObjectText text(out);
        JsonObjectWriter writer(context, path, text);
        value.encode(writer);
        text.finish();
    }
    static T decode(const JsonReader& reader) { return T::decode(reader.object()); }
};

// ---------------------------------------------------------------------------------------
// Scalars

template <>
struct Codec<bool> {
    static QStringView typeName() { return u"Bool"; }
    static QJsonValue encode(bool value, const CodingContext&, const CodingPathNode*) { return value; }
    static void writeText(QByteArray& out, bool value, const CodingContext&, const CodingPathNode*)
    {
        out.append(value ? "true" : "false");
    }
    static bool decode(const JsonReader& reader) { return reader.boolean(); }
};

namespace coding_detail {
[[noreturn]] void failNotInteger(const JsonReader& reader, QStringView typeName);
// The exact integer a JSON number holds, when it holds one that fits a signed 64-bit value.
std::optional<qint64> exactInteger(const QJsonValue& value);
QJsonValue encodeDouble(double value, const CodingPathNode* path);
[[noreturn]] void failUnwritableInteger(const CodingPathNode* path);
} // namespace coding_detail

// Every integer type, exactly both ways: a value is written as its own digits and read only
// when the JSON number is exactly an integer in the type's range. JSON values here hold
// integers up to the signed 64-bit range, so an unsigned value above it is refused both ways
// rather than passed through a double that would change it (`ExactUInt64` carries the whole
// unsigned range in text).
template <typename T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
    static QStringView typeName() { return std::is_signed_v<T> ? QStringView(u"Int") : QStringView(u"UInt"); }
    static QJsonValue encode(T value, const CodingContext&, const CodingPathNode* path)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(qint64)) {
            if (value > static_cast<T>(std::numeric_limits<qint64>::max()))
                coding_detail::failUnwritableInteger(path);
        }
        return static_cast<qint64>(value);
    }
    static void writeText(QByteArray& out, T value, const CodingContext&, const CodingPathNode* path)
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(qint64)) {
            if (value > static_cast<T>(std::numeric_limits<qint64>::max()))
                coding_detail::failUnwritableInteger(path);
        }
        coding_detail::appendInteger(out, static_cast<qint64>(value));
    }
    static T decode(const JsonReader& reader)
    {
        if (!reader.isNumber())
            reader.failTypeMismatch(typeName());
        const auto exact = reader.exactInteger();
        if (!exact)
            coding_detail::failNotInteger(reader, typeName());
        if constexpr (std::is_signed_v<T>) {
            if (*exact < static_cast<qint64>(std::numeric_limits<T>::min())
                || *exact > static_cast<qint64>(std::numeric_limits<T>::max()))
                coding_detail::failNotInteger(reader, typeName());
        } else {
            if (*exact < 0
                || static_cast<std::make_unsigned_t<qint64>>(*exact) > std::numeric_limits<T>::max())
                coding_detail::failNotInteger(reader, typeName());
        }
        return static_cast<T>(*exact);
    }
};

// An unsigned 64-bit number over its whole range, for numbers a peer may take past 2^63-1
// (an envelope's sequence). JSON text written by `encodeJson` and read by `decodeJson`
// carries every value as its digits. A QJsonValue holds integers only up to 2^63-1, so on
// that road a larger value is refused both ways, as `Codec<quint64>` refuses it everywhere.
struct ExactUInt64 {
    quint64 number = 0;
    friend constexpr bool operator==(ExactUInt64, ExactUInt64) = default;
};

template <>
struct Codec<ExactUInt64> {
    static QStringView typeName() { return u"UInt"; }
    static QJsonValue encode(ExactUInt64 value, const CodingContext& context, const CodingPathNode* path)
    {
        return Codec<quint64>::encode(value.number, context, path);
    }
    static void writeText(QByteArray& out, ExactUInt64 value, const CodingContext&, const CodingPathNode*)
    {
        coding_detail::appendUnsigned(out, value.number);
    }
    static ExactUInt64 decode(const JsonReader& reader)
    {
        if (!reader.isNumber())
            reader.failTypeMismatch(typeName());
        const auto exact = reader.exactUnsigned();
        if (!exact)
            coding_detail::failNotInteger(reader, typeName());
        return {*exact};
    }
};

template <>
struct Codec<double> {
    static QStringView typeName() { return u"Double"; }
    static QJsonValue encode(double value, const CodingContext&, const CodingPathNode* path)
    {
        return coding_detail::encodeDouble(value, path);
    }
    static void writeText(QByteArray& out, double value, const CodingContext&, const CodingPathNode* path)
    {
        coding_detail::appendDouble(out, value, path);
    }
    static double decode(const JsonReader& reader) { return reader.number(); }
};

template <>
struct Codec<QString> {
    static QStringView typeName() { return u"String"; }
    static QJsonValue encode(const QString& value, const CodingContext&, const CodingPathNode*) { return value; }
    static void writeText(QByteArray& out, const QString& value, const CodingContext&, const CodingPathNode*)
    {
        coding_detail::appendString(out, value);
    }
    static QString decode(const JsonReader& reader) { return reader.string(); }
};

// Byte strings: standard base64 with padding, decoded strictly.
template <>
struct Codec<QByteArray> {
    static QStringView typeName() { return u"Data"; }
    static QJsonValue encode(const QByteArray& value, const CodingContext&, const CodingPathNode*);
    static void writeText(QByteArray& out, const QByteArray& value, const CodingContext&, const CodingPathNode*);
    static QByteArray decode(const JsonReader& reader);
};

template <>
struct Codec<QUuid> {
    static QStringView typeName() { return u"UUID"; }
    static QJsonValue encode(const QUuid& value, const CodingContext&, const CodingPathNode*) { return uuidText(value); }
    static void writeText(QByteArray& out, const QUuid& value, const CodingContext&, const CodingPathNode*);
    static QUuid decode(const JsonReader& reader);
};

template <>
struct Codec<Date> {
    static constexpr bool kNullIsTypeMismatch = true;
    static QStringView typeName() { return u"Date"; }
    static QJsonValue encode(Date value, const CodingContext& context, const CodingPathNode* path);
    static void writeText(QByteArray& out, Date value, const CodingContext& context, const CodingPathNode* path);
    static Date decode(const JsonReader& reader);
};

// A JSON value kept as it is.
template <>
struct Codec<QJsonValue> {
    static QStringView typeName() { return u"JSON"; }
    static QJsonValue encode(const QJsonValue& value, const CodingContext&, const CodingPathNode*) { return value; }
    static void writeText(QByteArray& out, const QJsonValue& value, const CodingContext&, const CodingPathNode*)
    {
        coding_detail::appendCanonical(out, value);
    }
    static QJsonValue decode(const JsonReader& reader) { return reader.json(); }
};

template <>
struct Codec<QJsonObject> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const QJsonObject& value, const CodingContext&, const CodingPathNode*) { return value; }
    static QJsonObject decode(const JsonReader& reader) { return reader.object().json(); }
};

// ---------------------------------------------------------------------------------------
// Containers

// Lists: strict (one bad element fails the whole value). For lenient lists use
// `JsonObjectReader::lenientList`.
template <typename T>
struct Codec<QList<T>> {
    static QStringView typeName() { return u"Array"; }
    static QJsonValue encode(const QList<T>& value, const CodingContext& context, const CodingPathNode* path)
    {
        QJsonArray array;
        for (qsizetype i = 0; i < value.size(); ++i) {
            const CodingPathNode node{path, {}, i};
            array.append(Codec<T>::encode(value.at(i), context, &node));
        }
        return array;
    }
    static void writeText(QByteArray& out, const QList<T>& value, const CodingContext& context, const CodingPathNode* path)
    {
        out.append('[');
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (i > 0)
                out.append(',');
            const CodingPathNode node{path, {}, i};
            writeJsonText(out, value.at(i), context, &node);
        }
        out.append(']');
    }
    static QList<T> decode(const JsonReader& reader)
    {
        QList<T> out;
        reader.forEachElement([&](const JsonReader& element) { out.append(Codec<T>::decode(element)); });
        return out;
    }
};

// Sets code as a list in ascending order, so equal sets give equal text.
template <typename T>
struct Codec<QSet<T>> {
    static QStringView typeName() { return u"Array"; }
    static QJsonValue encode(const QSet<T>& value, const CodingContext& context, const CodingPathNode* path)
    {
        QList<T> sorted(value.begin(), value.end());
        std::sort(sorted.begin(), sorted.end());
        return Codec<QList<T>>::encode(sorted, context, path);
    }
    static void writeText(QByteArray& out, const QSet<T>& value, const CodingContext& context, const CodingPathNode* path)
    {
        QList<T> sorted(value.begin(), value.end());
        std::sort(sorted.begin(), sorted.end());
        Codec<QList<T>>::writeText(out, sorted, context, path);
    }
    static QSet<T> decode(const JsonReader& reader)
    {
        const QList<T> list = Codec<QList<T>>::decode(reader);
        return QSet<T>(list.begin(), list.end());
    }
};

// Maps keyed by text code as an object.
template <typename T>
struct Codec<QMap<QString, T>> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const QMap<QString, T>& value, const CodingContext& context, const CodingPathNode* path)
    {
        QJsonObject object;
        for (auto it = value.begin(); it != value.end(); ++it) {
            const CodingPathNode node{path, it.key()};
            object.insert(it.key(), Codec<T>::encode(it.value(), context, &node));
        }
        return object;
    }
    static void writeText(QByteArray& out, const QMap<QString, T>& value, const CodingContext& context,
                          const CodingPathNode* path)
    {
        coding_detail::ObjectText text(out);
        for (auto it = value.begin(); it != value.end(); ++it) {
            const CodingPathNode node{path, it.key()};
            coding_detail::writeMember(text, it.key(), it.value(), context, &node);
        }
        text.finish();
    }
    static QMap<QString, T> decode(const JsonReader& reader)
    {
        QMap<QString, T> out;
        reader.forEachMember([&](const QString& key, const JsonReader& value) { out.insert(key, Codec<T>::decode(value)); });
        return out;
    }
};

// Inside a list or map an optional codes as null when absent.
template <typename T>
struct Codec<std::optional<T>> {
    static QStringView typeName() { return Codec<T>::typeName(); }
    static QJsonValue encode(const std::optional<T>& value, const CodingContext& context, const CodingPathNode* path)
    {
        return value ? Codec<T>::encode(*value, context, path) : QJsonValue(QJsonValue::Null);
    }
    static void writeText(QByteArray& out, const std::optional<T>& value, const CodingContext& context,
                          const CodingPathNode* path)
    {
        if (value)
            writeJsonText(out, *value, context, path);
        else
            out.append("null");
    }
    static std::optional<T> decode(const JsonReader& reader)
    {
        if (reader.isNull())
            return std::nullopt;
        return Codec<T>::decode(reader);
    }
};

// ---------------------------------------------------------------------------------------
// Raw-value enumerations
//
// An enumeration whose cases code as text declares, next to it, a function found by
// argument-dependent lookup that lists the raw values in case order:
//     enum class WorkerStatus { idle, working };
//     constexpr auto quillmarRawValues(WorkerStatus) { return rawValueList(u"idle", u"working"); }
// or, when every raw value equals its case name, one macro does both:
//     QUILLMAR_ENUM(WorkerStatus, idle, working)
// (QUILLMAR_NESTED_ENUM inside a struct). Raw values compare exactly (case-sensitive).
// An enumeration may also declare `constexpr E quillmarUnknownCase(E)`: unknown text then
// decodes to that case instead of failing.

template <typename... S>
constexpr auto rawValueList(const S&... names)
{
    return std::array<std::u16string_view, sizeof...(S)>{std::u16string_view(names)...};
}

// A name from such a table (or a case name) as Qt text.
[[nodiscard]] constexpr QStringView textView(std::u16string_view text)
{
    return QStringView(text.data(), static_cast<qsizetype>(text.size()));
}

namespace coding_detail {

constexpr std::size_t countNames(std::u16string_view all)
{
    std::size_t count = 1;
    for (char16_t c : all)
        if (c == u',')
            ++count;
    return count;
}

template <std::size_t N>
constexpr std::array<std::u16string_view, N> splitNames(std::u16string_view all)
{
    std::array<std::u16string_view, N> out{};
    std::size_t index = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= all.size(); ++i) {
        if (i == all.size() || all[i] == u',') {
            auto name = all.substr(start, i - start);
            while (!name.empty() && (name.front() == u' ' || name.front() == u'\n' || name.front() == u'\t'))
                name.remove_prefix(1);
            while (!name.empty() && (name.back() == u' ' || name.back() == u'\n' || name.back() == u'\t'))
                name.remove_suffix(1);
            out[index++] = name;
            start = i + 1;
        }
    }
    return out;
}

} // namespace coding_detail

template <typename E>
concept RawEnum = std::is_enum_v<E> && requires(E e) { quillmarRawValues(e); };

template <typename E>
concept RawEnumWithUnknown = RawEnum<E> && requires(E e) { quillmarUnknownCase(e); };

template <RawEnum E>
[[nodiscard]] constexpr auto rawValuesOf()
{
    return quillmarRawValues(E{});
}

template <RawEnum E>
[[nodiscard]] QString rawValue(E value)
{
    constexpr auto table = rawValuesOf<E>();
    return textView(table[static_cast<std::size_t>(value)]).toString();
}

template <RawEnum E>
[[nodiscard]] std::optional<E> enumFromRawValue(QStringView text)
{
    constexpr auto table = rawValuesOf<E>();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (textView(table[i]) == text)
            return static_cast<E>(i);
    }
    return std::nullopt;
}

// Every case, in case order.
template <RawEnum E>
[[nodiscard]] QList<E> allCases()
{
    constexpr auto table = rawValuesOf<E>();
    QList<E> out;
    for (std::size_t i = 0; i < table.size(); ++i)
        out.append(static_cast<E>(i));
    return out;
}

// Throws `DecodingError` (data corrupted) for unknown text.
template <RawEnum E>
[[nodiscard]] E decodeRawValue(QStringView text);

template <RawEnum E>
struct Codec<E> {
    static QStringView typeName() { return u"String"; }
    static QJsonValue encode(E value, const CodingContext&, const CodingPathNode*) { return rawValue(value); }
    static void writeText(QByteArray& out, E value, const CodingContext&, const CodingPathNode*)
    {
        constexpr auto table = rawValuesOf<E>();
        coding_detail::appendString(out, textView(table[static_cast<std::size_t>(value)]));
    }
    static E decode(const JsonReader& reader)
    {
        constexpr auto table = rawValuesOf<E>();
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (reader.stringEquals(textView(table[i])))
                return static_cast<E>(i);
        }
        if constexpr (RawEnumWithUnknown<E>)
            return quillmarUnknownCase(E{});
        reader.failCorrupted(QStringLiteral("Cannot initialize enumeration from invalid String value ") + reader.string());
    }
};

template <RawEnum E>
E decodeRawValue(QStringView text)
{
    const CodingContext context;
    return Codec<E>::decode(JsonReader(text.toString(), context));
}

template <typename E>
E JsonObjectReader::enumeration(QStringView key, E fallback) const
{
    const CodingPathNode node{m_path, key};
    const JsonReader reader = member(key, &node);
    if (reader.isNull())
        return fallback;
    return enumFromRawValue<E>(reader.string()).value_or(fallback);
}

#define QUILLMAR_ENUM_NAMES_(Name, ...)                                                                      \
    constexpr auto quillmarRawValues(Name)                                                                     \
    {                                                                                                          \
        constexpr std::u16string_view all = u"" #__VA_ARGS__;                                                 \
        return ::quillmar::coding_detail::splitNames<::quillmar::coding_detail::countNames(all)>(all);         \
    }

// An enumeration at namespace scope whose raw values are its case names.
#define QUILLMAR_ENUM(Name, ...)                                                                               \
    enum class Name { __VA_ARGS__ };                                                                           \
    QUILLMAR_ENUM_NAMES_(Name, __VA_ARGS__)

// The same inside a struct or class.
#define QUILLMAR_NESTED_ENUM(Name, ...)                                                                        \
    enum class Name { __VA_ARGS__ };                                                                           \
    friend QUILLMAR_ENUM_NAMES_(Name, __VA_ARGS__)

// ---------------------------------------------------------------------------------------
// Enumerations with payloads
//
// The JSON form of such an enumeration is an object with exactly one member named after the
// case, whose value is an object holding the payload ("_0" when unlabelled; no members when
// there is none). Decoding keeps only members whose names are case names, and fails with
// "Invalid number of keys found, expected one." unless exactly one remains; other members
// are ignored.
//
// Most are a std::variant of case structs. Each case struct has
//     static constexpr std::u16string_view kCaseName = u"schedule";
// and codes its payload as an object under its labels. A record whose only member is such a
// variant (`Value value;`) codes as the variant does; wrapping it lets the cases live in the
// record's own scope (`WorkerEventKind::Paused`) next to its case constructors. A type held
// as a kind plus payload specialises `Codec<T>` with `one_key::encode` and `one_key::decode`.

namespace coding_detail {
[[noreturn]] void failOneKey(const JsonReader& reader);
// The index in `names` of the one case member of `object` (read from `reader`).
[[nodiscard]] std::size_t oneKeyCase(const JsonReader& reader, const JsonObjectReader& object,
                                     std::span<const std::u16string_view> names);
} // namespace coding_detail

namespace one_key {

// {"<name>": payload}
[[nodiscard]] inline QJsonValue encode(std::u16string_view name, const QJsonValue& payload)
{
    QJsonObject object;
    object.insert(textView(name), payload);
    return object;
}

// Finds the one member of the object that names a case, and calls `read(index, payload)` with
// the case's index and its payload object. A case member that is not an object fails as a
// type mismatch.
template <std::size_t N, typename Read>
auto decode(const JsonReader& reader, const std::array<std::u16string_view, N>& names, Read&& read)
{
    const JsonObjectReader object = reader.object();
    const std::size_t found = coding_detail::oneKeyCase(reader, object, names);
    const QStringView name = textView(names[found]);
    const CodingPathNode node{reader.path(), name};
    const JsonObjectReader payload = object.nestedObject(name, node);
    return read(found, payload);
}

} // namespace one_key

template <typename T>
concept PayloadCase = requires { T::kCaseName; } && ObjectCodable<T>;

template <PayloadCase... Cases>
struct Codec<std::variant<Cases...>> {
    using Variant = std::variant<Cases...>;
    static QStringView typeName() { return u"Dictionary"; }

    static QJsonValue encode(const Variant& value, const CodingContext& context, const CodingPathNode* path)
    {
        return std::visit(
            [&](const auto& payload) {
                using Case = std::decay_t<decltype(payload)>;
                const CodingPathNode node{path, textView(Case::kCaseName)};
                return one_key::encode(Case::kCaseName, Codec<Case>::encode(payload, context, &node));
            },
            value);
    }

    static void writeText(QByteArray& out, const Variant& value, const CodingContext& context, const CodingPathNode* path)
    {
        std::visit(
            [&](const auto& payload) {
                using Case = std::decay_t<decltype(payload)>;
                const CodingPathNode node{path, textView(Case::kCaseName)};
                out.append('{');
                coding_detail::appendString(out, textView(Case::kCaseName));
                out.append(':');
                writeJsonText(out, payload, context, &node);
                out.append('}');
            },
            value);
    }

    static Variant decode(const JsonReader& reader)
    {
        static constexpr std::array<std::u16string_view, sizeof...(Cases)> kNames{Cases::kCaseName...};
        using Reader = Variant (*)(const JsonObjectReader&);
        static constexpr std::array<Reader, sizeof...(Cases)> kReaders{&decodeCase<Cases>...};
        const JsonObjectReader object = reader.object();
        return kReaders[coding_detail::oneKeyCase(reader, object, kNames)](object);
    }

private:
    template <typename Case>
    static Variant decodeCase(const JsonObjectReader& object)
    {
        return Variant(std::in_place_type<Case>, object.required<Case>(textView(Case::kCaseName)));
    }
};

// A record wrapping a payload enumeration's variant.
template <typename T>
concept PayloadEnumRecord = !ObjectCodable<T> && requires(const T& record) {
    typename T::Value;
    requires std::same_as<decltype(record.value), typename T::Value>;
};

template <PayloadEnumRecord T>
struct Codec<T> {
    static QStringView typeName() { return u"Dictionary"; }
    static QJsonValue encode(const T& record, const CodingContext& context, const CodingPathNode* path)
    {
        return Codec<typename T::Value>::encode(record.value, context, path);
    }
    static void writeText(QByteArray& out, const T& record, const CodingContext& context, const CodingPathNode* path)
    {
        writeJsonText(out, record.value, context, path);
    }
    static T decode(const JsonReader& reader) { return T{Codec<typename T::Value>::decode(reader)}; }
};

// ---------------------------------------------------------------------------------------
// Entry points

// The value's JSON (throws EncodingError).
template <typename T>
[[nodiscard]] QJsonValue toJson(const T& value, DateForm form = DateForm::wire)
{
    const CodingContext context{form};
    return Codec<T>::encode(value, context, nullptr);
}

// Decodes a value from JSON (throws DecodingError).
template <typename T>
[[nodiscard]] T fromJson(const QJsonValue& json, const CodingContext& context)
{
    return Codec<T>::decode(JsonReader(json, context));
}

template <typename T>
[[nodiscard]] T fromJson(const QJsonValue& json, DateForm form = DateForm::wire)
{
    return fromJson<T>(json, CodingContext{form});
}

// Compact JSON text with keys in ascending order at every depth, "/" unescaped, non-ASCII
// written as UTF-8, control characters as \uXXXX (or their short escapes), integers exactly
// and other numbers in their shortest round-trip form. These bytes are signed and hashed:
// they must never change.
[[nodiscard]] QByteArray canonicalJson(const QJsonValue& value);

// Parses JSON text of any kind (object, array or scalar) that is strictly JSON (RFC 8259:
// no invalid escapes, no raw control characters in strings, valid UTF-8, nothing after the
// value); throws DecodingError (data corrupted, "The given data was not valid JSON.")
// otherwise.
[[nodiscard]] QJsonValue parseJson(QByteArrayView text);

// The value's canonical text, written straight from the value: the same bytes as
// `canonicalJson(toJson(value, form))` (throws EncodingError; but an `ExactUInt64` past
// 2^63-1 has text and no QJsonValue).
template <typename T>
[[nodiscard]] QByteArray encodeJson(const T& value, DateForm form = DateForm::wire)
{
    const CodingContext context{form};
    QByteArray out;
    out.reserve(512);
    writeJsonText(out, value, context, nullptr);
    return out;
}

// Decodes a value straight from JSON text: the same value, or the same error, as
// `fromJson<T>(parseJson(text), context)` (but for an `ExactUInt64` past 2^63-1, read here
// and refused there).
template <typename T>
[[nodiscard]] T decodeJson(QByteArrayView text, const CodingContext& context)
{
    const coding_detail::IndexedText indexed(text);
    return Codec<T>::decode(JsonReader(indexed, 0, context));
}

template <typename T>
[[nodiscard]] T decodeJson(QByteArrayView text, DateForm form = DateForm::wire)
{
    return decodeJson<T>(text, CodingContext{form});
}

} // namespace quillmar
