#pragma once
// Hashing of value records over every stored field, in declaration order. Optionals feed a
// presence marker first, so an absent value never hashes like a present empty one; dates and
// doubles hash by value with -0 folded onto +0, so values that compare equal hash alike.

#include "models/Coding/Date.h"
#include "models/Coding/TypedID.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <bit>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace quillmar {

class ValueHasher {
public:
    explicit ValueHasher(size_t seed = 0) : m_hash(seed) {}

    [[nodiscard]] size_t result() const { return m_hash; }

    ValueHasher& add(bool value) { return mix(value ? 1u : 0u); }
    ValueHasher& add(double value)
    {
        // -0 equals +0, so it must hash alike.
        const double folded = value == 0.0 ? 0.0 : value;
        return mix(static_cast<size_t>(std::bit_cast<std::uint64_t>(folded)));
    }
    ValueHasher& add(Date value) { return add(value.unixSeconds()); }
    ValueHasher& add(const QString& value) { return mix(qHash(value)); }
    template <typename Marker>
    ValueHasher& add(const TypedID<Marker>& value)
    {
        return mix(qHash(value));
    }
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    ValueHasher& add(T value)
    {
        return mix(static_cast<size_t>(value));
    }
    template <typename E>
        requires std::is_enum_v<E>
    ValueHasher& add(E value)
    {
        return mix(static_cast<size_t>(value));
    }
    template <typename T>
    ValueHasher& add(const std::optional<T>& value)
    {
        if (!value)
            return mix(0x9e37u);
        mix(0x79b9u);
        return add(*value);
    }
    template <typename T>
    ValueHasher& add(const QList<T>& values)
    {
        mix(static_cast<size_t>(values.size()));
        for (const T& value : values)
            add(value);
        return *this;
    }
    template <typename V>
    ValueHasher& add(const QMap<QString, V>& map)
    {
        mix(static_cast<size_t>(map.size()));
        for (auto it = map.begin(); it != map.end(); ++it) {
            add(it.key());
            add(it.value());
        }
        return *this;
    }
    // Any record with its own qHash.
    template <typename T>
        requires requires(const T& value) { { qHash(value, size_t{}) } -> std::convertible_to<size_t>; }
                 && (!std::is_arithmetic_v<T>) && (!std::is_enum_v<T>)
    ValueHasher& add(const T& value)
    {
        return mix(qHash(value, size_t{0}));
    }

    ValueHasher& mix(size_t value)
    {
        m_hash ^= value + 0x9e3779b97f4a7c15ull + (m_hash << 6) + (m_hash >> 2);
        return *this;
    }

private:
    size_t m_hash;
};

} // namespace quillmar
