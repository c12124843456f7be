#pragma once
// One arbitrary JSON value inside a record: event data, a condition's operand, a job's output,
// an extracted document field. Written bare (no case wrapper, unlike other payload
// enumerations). Every number is a double; objects keep unique keys and no member order.
// Arrays and objects are shared immutably between copies, so a copy is always independent.

#include "models/Coding/Coding.h"

#include <QList>
#include <QMap>
#include <QString>

#include <memory>
#include <variant>

namespace quillmar {

class JSONValue {
public:
    enum class Kind { null, boolean, number, string, array, object };
    using Array = QList<JSONValue>;
    using Object = QMap<QString, JSONValue>;

    // Out of line (JSONValue.cpp): building, copying, moving or destroying the variant builds a
    // chain per case, which every includer of a record holding a value would otherwise build.
    JSONValue(); // null
    explicit JSONValue(bool value);
    explicit JSONValue(double value);
    explicit JSONValue(QString value);
    explicit JSONValue(Array value);
    explicit JSONValue(Object value);
    // Not a number: keeps `JSONValue("x")` from picking the boolean constructor.
    explicit JSONValue(const char16_t* value);
    explicit JSONValue(const char*) = delete;
    JSONValue(const JSONValue& other);
    JSONValue(JSONValue&& other) noexcept;
    JSONValue& operator=(const JSONValue& other);
    JSONValue& operator=(JSONValue&& other) noexcept;
    ~JSONValue();

    [[nodiscard]] static JSONValue null() { return JSONValue(); }

    [[nodiscard]] Kind kind() const { return static_cast<Kind>(m_value.index()); }
    [[nodiscard]] bool isNull() const { return kind() == Kind::null; }

    // The payload of one case, or none when the value is of another case.
    [[nodiscard]] std::optional<bool> boolValue() const;
    [[nodiscard]] std::optional<double> numberValue() const;
    [[nodiscard]] const QString* stringValue() const { return std::get_if<QString>(&m_value); }
    [[nodiscard]] const Array* arrayValue() const;
    [[nodiscard]] const Object* objectValue() const;

    // Built from any JSON value except undefined (which throws DecodingError).
    [[nodiscard]] static JSONValue fromQJsonValue(const QJsonValue& value);
    // Throws EncodingError for a number that is not finite.
    [[nodiscard]] QJsonValue toQJsonValue() const;

    friend bool operator==(const JSONValue& a, const JSONValue& b);

private:
    struct Null {
        friend bool operator==(Null, Null) { return true; }
    };
    std::variant<Null, bool, double, QString, std::shared_ptr<const Array>, std::shared_ptr<const Object>> m_value;
};

[[nodiscard]] size_t qHash(const JSONValue& value, size_t seed = 0);

template <>
struct Codec<JSONValue> {
    static QStringView typeName() { return u"JSONValue"; }
    static QJsonValue encode(const JSONValue& value, const CodingContext& context, const CodingPathNode* path);
    static JSONValue decode(const JsonReader& reader);
};

} // namespace quillmar
