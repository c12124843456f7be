#pragma once
// Identifiers tagged with what they name, so a worker id cannot stand where a task id is
// expected. The marker leaves no trace at run time or in JSON: an identifier codes as the
// bare upper-case UUID text. Identifiers are not ordered.

#include "models/Coding/Coding.h"
#include "models/Coding/Uuid.h"

#include <QHash>
#include <QUuid>

#include <functional>

namespace quillmar {

template <typename Marker>
class TypedID {
public:
    // The null identifier, for containers that need a default value; never a real id.
    TypedID() = default;
    explicit TypedID(const QUuid& rawValue) : m_rawValue(rawValue) {}

    [[nodiscard]] static TypedID random() { return TypedID(randomUuid()); }
    // Either case of the canonical text; none for anything else.
    [[nodiscard]] static std::optional<TypedID> fromString(QStringView text)
    {
        if (auto uuid = parseUuid(text))
            return TypedID(*uuid);
        return std::nullopt;
    }

    [[nodiscard]] const QUuid& rawValue() const { return m_rawValue; }
    [[nodiscard]] QString description() const { return uuidText(m_rawValue); }
    [[nodiscard]] bool isNull() const { return m_rawValue.isNull(); }

    friend bool operator==(const TypedID&, const TypedID&) = default;
    friend size_t qHash(const TypedID& id, size_t seed = 0) { return qHash(id.m_rawValue, seed); }

private:
    QUuid m_rawValue;
};

struct WorkerIDMarker;
struct DeviceIDMarker;
struct TaskIDMarker;
struct WorkTaskIDMarker;
struct WorkSessionIDMarker;

using WorkerID = TypedID<WorkerIDMarker>;
using DeviceID = TypedID<DeviceIDMarker>;
using TaskID = TypedID<TaskIDMarker>;
using WorkTaskID = TypedID<WorkTaskIDMarker>;
using WorkSessionID = TypedID<WorkSessionIDMarker>;

template <typename Marker>
struct Codec<TypedID<Marker>> {
    static QStringView typeName() { return u"UUID"; }
    static QJsonValue encode(const TypedID<Marker>& value, const CodingContext&, const CodingPathNode*)
    {
        return value.description();
    }
    static void writeText(QByteArray& out, const TypedID<Marker>& value, const CodingContext& context, const CodingPathNode* path)
    {
        Codec<QUuid>::writeText(out, value.rawValue(), context, path);
    }
    static TypedID<Marker> decode(const JsonReader& reader) { return TypedID<Marker>(Codec<QUuid>::decode(reader)); }
};

} // namespace quillmar

template <typename Marker>
struct std::hash<quillmar::TypedID<Marker>> {
    size_t operator()(const quillmar::TypedID<Marker>& id) const noexcept { return qHash(id); }
};
