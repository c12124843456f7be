#pragma once
// Hashing helpers for the runtime records: fields are combined in declared order, an optional
// as a presence flag followed by its value, an enumeration by its case, a date by its instant.

#include "models/Coding/Date.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <type_traits>

namespace quillmar::runtime_hashing {

[[nodiscard]] inline size_t combine(size_t seed, size_t value)
{
    return seed ^ (value + 0x9e3779b9 + (seed << 6) + (seed >> 2));
}

// Every overload is declared before any is defined, so nested containers find each other.
template <typename T>
[[nodiscard]] size_t hashOf(const T& value, size_t seed);
template <typename T>
[[nodiscard]] size_t hashOf(const std::optional<T>& value, size_t seed);
template <typename T>
[[nodiscard]] size_t hashOf(const QList<T>& value, size_t seed);
template <typename V>
[[nodiscard]] size_t hashOf(const QMap<QString, V>& value, size_t seed);

[[nodiscard]] inline size_t hashOf(const Date& value, size_t seed)
{
    return ::qHash(value.unixSeconds(), seed);
}

template <typename T>
size_t hashOf(const std::optional<T>& value, size_t seed)
{
    seed = combine(seed, ::qHash(value.has_value(), seed));
    return value ? combine(seed, hashOf(*value, seed)) : seed;
}

template <typename T>
size_t hashOf(const QList<T>& value, size_t seed)
{
    seed = combine(seed, ::qHash(value.size(), seed));
    for (const T& element : value)
        seed = combine(seed, hashOf(element, seed));
    return seed;
}

// Maps hash as unordered collections: the order of their entries plays no part.
template <typename V>
size_t hashOf(const QMap<QString, V>& value, size_t seed)
{
    size_t sum = 0;
    for (auto it = value.begin(); it != value.end(); ++it)
        sum += combine(::qHash(it.key(), seed), hashOf(it.value(), seed));
    return combine(seed, sum);
}

template <typename T>
size_t hashOf(const T& value, size_t seed)
{
    if constexpr (std::is_enum_v<T>)
        return ::qHash(static_cast<std::underlying_type_t<T>>(value), seed);
    else if constexpr (std::is_arithmetic_v<T>)
        return ::qHash(value, seed);
    else
        return qHash(value, seed); // the record's own, found by argument-dependent lookup
}

// Combines every argument in order.
template <typename... Ts>
[[nodiscard]] size_t hashFields(size_t seed, const Ts&... values)
{
    ((seed = combine(seed, hashOf(values, seed))), ...);
    return seed;
}

} // namespace quillmar::runtime_hashing
