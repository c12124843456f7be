#pragma once
// Records that are enumerations with payloads: the record holds one `std::variant` of case
// structs in its member `value` (type `Value`) and codes exactly as that variant does, an
// object with one member named after the case. Wrapping the variant lets the cases live
// inside the record's own scope (`WorkerEventKind::Paused`) and lets the record carry its
// case constructors.

#include "models/Coding/Coding.h"

#include <concepts>
#include <type_traits>

namespace quillmar {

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
    static T decode(const JsonReader& reader) { return T{Codec<typename T::Value>::decode(reader)}; }
};

} // namespace quillmar
