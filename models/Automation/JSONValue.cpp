/*
 * Converts between QJsonValue and JSONValue, and compares and hashes JSONValue. One pair of
 * recursive functions does all the converting: the Codec entry points and
 * fromQJsonValue/toQJsonValue only choose the starting path and context. Each level of nesting
 * adds a path node that links to its parent, so a failure deep inside can be located. Almost
 * everything here switches on kind(), which is the variant's index, so the order of Kind must
 * match the order of the variant's alternatives.
 */
#include "models/Automation/JSONValue.h"

#include "models/Coding/Hashing.h"

#include <QJsonArray>
#include <QJsonObject>

#include <utility>

namespace quillmar {

namespace {

// Recurses once per nesting level. A null path means the value is the root. The dereferences hold
// because each accessor is called only under its own kind.
QJsonValue encodeJsonValue(const JSONValue& value, const CodingPathNode* path)
{
    switch (value.kind()) {
    case JSONValue::Kind::null:
        return QJsonValue(QJsonValue::Null);
    case JSONValue::Kind::boolean:
        return *value.boolValue();
    case JSONValue::Kind::number:
        // JSON can write neither NaN nor infinity, so numbers go through the checked encoder,
        // which is given the path for its error.
        return coding_detail::encodeDouble(*value.numberValue(), path);
    case JSONValue::Kind::string:
        return *value.stringValue();
    case JSONValue::Kind::array: {
        const JSONValue::Array& elements = *value.arrayValue();
        QJsonArray array;
        for (qsizetype i = 0; i < elements.size(); ++i) {
            // An element is identified by index with an empty key. The node lives on the stack and
            // points at its parent, so it is valid only during the recursive call.
            const CodingPathNode node{path, {}, i};
            array.append(encodeJsonValue(elements.at(i), &node));
        }
        return array;
    }
    case JSONValue::Kind::object: {
        const JSONValue::Object& members = *value.objectValue();
        QJsonObject object;
        for (auto it = members.begin(); it != members.end(); ++it) {
            const CodingPathNode node{path, it.key()};
            object.insert(it.key(), encodeJsonValue(it.value(), &node));
        }
        return object;
    }
    }
    // Every case above returns; this covers only a kind outside the enumeration.
    return QJsonValue(QJsonValue::Null);
}

JSONValue decodeJsonValue(const JsonReader& reader)
{
    const QJsonValue& json = reader.json();
    switch (json.type()) {
    case QJsonValue::Null:
        return JSONValue();
    case QJsonValue::Bool:
        return JSONValue(json.toBool());
    case QJsonValue::Double:
        // Integers beyond 2^53 keep only their nearest double.
        return JSONValue(json.toDouble());
    case QJsonValue::String:
        return JSONValue(json.toString());
    case QJsonValue::Array: {
        const QJsonArray array = json.toArray();
        JSONValue::Array elements;
        // The size is known, so the list is allocated once.
        elements.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            const CodingPathNode node{reader.path(), {}, i};
            elements.append(decodeJsonValue(JsonReader(array.at(i), reader.context(), &node)));
        }
        return JSONValue(std::move(elements));
    }
    case QJsonValue::Object: {
        const QJsonObject object = json.toObject();
        JSONValue::Object members;
        for (auto it = object.begin(); it != object.end(); ++it) {
            // QJsonObject's iterator returns the key by value. The local keeps the string alive
            // for as long as the node and the nested decode use it.
            const QString key = it.key();
            const CodingPathNode node{reader.path(), key};
            members.insert(key, decodeJsonValue(JsonReader(it.value(), reader.context(), &node)));
        }
        return JSONValue(std::move(members));
    }
    // Qt gives Undefined for an absent member or an index out of range, so it is a failure here
    // and is not turned into null.
    case QJsonValue::Undefined:
        break;
    }
    // Has to throw, since no value is left to return.
    reader.failCorrupted(QStringLiteral("Not a JSON value"));
}

} // namespace

// The variant starts at its first alternative, Null.
JSONValue::JSONValue() = default;
JSONValue::JSONValue(bool value) : m_value(value) {}
JSONValue::JSONValue(double value) : m_value(value) {}
JSONValue::JSONValue(QString value) : m_value(std::move(value)) {}
// Reads up to the terminating zero.
JSONValue::JSONValue(const char16_t* value) : m_value(QString::fromUtf16(value)) {}
// The list moves into const shared storage, so copying the value later only raises a reference
// count.
JSONValue::JSONValue(Array value) : m_value(std::make_shared<const Array>(std::move(value))) {}

JSONValue::JSONValue(Object value) : m_value(std::make_shared<const Object>(std::move(value))) {}
JSONValue::JSONValue(const JSONValue& other) = default;
// A moved-from array or object keeps its kind but holds an empty pointer, so assign to it or
// destroy it, and do nothing else with it.
JSONValue::JSONValue(JSONValue&& other) noexcept = default;
JSONValue& JSONValue::operator=(const JSONValue& other) = default;
JSONValue& JSONValue::operator=(JSONValue&& other) noexcept = default;
JSONValue::~JSONValue() = default;

// A stored false comes back as an engaged optional, so test for presence and contents separately.
std::optional<bool> JSONValue::boolValue() const
{
    if (const bool* value = std::get_if<bool>(&m_value))
        return *value;
    return std::nullopt;
}

// Nothing is converted: the string "5" gives none.
std::optional<double> JSONValue::numberValue() const
{
    if (const double* value = std::get_if<double>(&m_value))
        return *value;
    return std::nullopt;
}

// The pointer is borrowed. It stays valid while this value, or another copy sharing the array,
// still holds it.
const JSONValue::Array* JSONValue::arrayValue() const
{
    if (const auto* value = std::get_if<std::shared_ptr<const Array>>(&m_value))
        return value->get();
    return nullptr;
}

const JSONValue::Object* JSONValue::objectValue() const
{
    if (const auto* value = std::get_if<std::shared_ptr<const Object>>(&m_value))
        return value->get();
    return nullptr;
}

JSONValue JSONValue::fromQJsonValue(const QJsonValue& value)
{
    // Named so that it outlives the reader using it.
    const CodingContext context;
    return decodeJsonValue(JsonReader(value, context));
}

QJsonValue JSONValue::toQJsonValue() const
{
    return encodeJsonValue(*this, nullptr);
}

// Different kinds are never equal, so true differs from 1. Checking this first is what makes the
// dereferences below valid. Arrays and objects compare by content, calling back into this operator
// for their elements.
bool operator==(const JSONValue& a, const JSONValue& b)
{
    if (a.kind() != b.kind())
        return false;
    switch (a.kind()) {
    case JSONValue::Kind::null:
        return true;
    case JSONValue::Kind::boolean:
        return a.boolValue() == b.boolValue();
    case JSONValue::Kind::number:
        // As doubles: 0 equals -0, NaN equals nothing.
        return *a.numberValue() == *b.numberValue();
    case JSONValue::Kind::string:
        return *a.stringValue() == *b.stringValue();
    case JSONValue::Kind::array:
        return *a.arrayValue() == *b.arrayValue();
    case JSONValue::Kind::object:
        return *a.objectValue() == *b.objectValue();
    }
    return false;
}

// The kind is mixed in with the payload, so values of different kinds with similar payloads, such
// as false and 0, are hashed from different input.
size_t qHash(const JSONValue& value, size_t seed)
{
    switch (value.kind()) {
    case JSONValue::Kind::null:
        break;
    case JSONValue::Kind::boolean:
        return hashing::recordHash(seed, value.kind(), *value.boolValue());
    case JSONValue::Kind::number:
        return hashing::recordHash(seed, value.kind(), *value.numberValue());
    case JSONValue::Kind::string:
        return hashing::recordHash(seed, value.kind(), *value.stringValue());
    case JSONValue::Kind::array:
        return hashing::recordHash(seed, value.kind(), *value.arrayValue());
    case JSONValue::Kind::object:
        return hashing::recordHash(seed, value.kind(), *value.objectValue());
    }
    return hashing::recordHash(seed, value.kind());
}

QJsonValue Codec<JSONValue>::encode(const JSONValue& value, const CodingContext&, const CodingPathNode* path)
{
    return encodeJsonValue(value, path);
}

// The reader brings its own path, so an error inside a nested value is reported from the enclosing
// record downwards.
JSONValue Codec<JSONValue>::decode(const JsonReader& reader)
{
    return decodeJsonValue(reader);
}

} // namespace quillmar
