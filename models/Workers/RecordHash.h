#pragma once
// Hashing of value records, consistent with their member-wise equality: a record's
// hidden-friend `qHash` feeds every member, in order, through `recordHash`. Qt 6.4 has no
// qHash for enumerations, optionals, dates or maps, so they are handled here.

#include "models/Coding/Date.h"

#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QSet>

#include <optional>
#include <type_traits>
#include <variant>

namespace quillmar::record_hash {

// The boost::hash_combine mix.
[[nodiscard]] constexpr size_t combine(size_t seed, size_t value) noexcept
{
    return seed ^ (value + 0x9e3779b9u + (seed << 6) + (seed >> 2));
}

template <typename T>
struct Hasher {
    static size_t hash(const T& value, size_t seed)
    {
        if constexpr (std::is_enum_v<T>) {
            return ::qHash(static_cast<std::underlying_type_t<T>>(value), seed);
        } else {
            using ::qHash;
            return qHash(value, seed);
        }
    }
};

template <>
struct Hasher<Date> {
    // qHash(double) maps -0 to 0, so equal instants hash equally.
    static size_t hash(Date value, size_t seed) { return ::qHash(value.unixSeconds(), seed); }
};

template <typename T>
struct Hasher<std::optional<T>> {
    static size_t hash(const std::optional<T>& value, size_t seed)
    {
        return value ? Hasher<T>::hash(*value, seed ^ 0x5bd1e995u) : seed;
    }
};

template <typename T>
struct Hasher<QList<T>> {
    static size_t hash(const QList<T>& value, size_t seed)
    {
        seed = ::qHash(value.size(), seed);
        for (const T& element : value)
            seed = combine(seed, Hasher<T>::hash(element, 0));
        return seed;
    }
};

template <typename K, typename V>
struct Hasher<QMap<K, V>> {
    static size_t hash(const QMap<K, V>& value, size_t seed)
    {
        seed = ::qHash(value.size(), seed);
        for (auto it = value.begin(); it != value.end(); ++it) {
            seed = combine(seed, Hasher<K>::hash(it.key(), 0));
            seed = combine(seed, Hasher<V>::hash(it.value(), 0));
        }
        return seed;
    }
};

template <typename T>
struct Hasher<QSet<T>> {
    // Order-independent, as set equality is.
    static size_t hash(const QSet<T>& value, size_t seed)
    {
        size_t sum = 0;
        for (const T& element : value)
            sum += Hasher<T>::hash(element, 0);
        return combine(::qHash(value.size(), seed), sum);
    }
};

template <typename... Alternatives>
struct Hasher<std::variant<Alternatives...>> {
    static size_t hash(const std::variant<Alternatives...>& value, size_t seed)
    {
        seed = ::qHash(value.index(), seed);
        return std::visit([seed](const auto& alternative) {
            using A = std::decay_t<decltype(alternative)>;
            return Hasher<A>::hash(alternative, seed);
        }, value);
    }
};

// Feeds every member in order.
template <typename... Members>
[[nodiscard]] size_t recordHash(size_t seed, const Members&... members)
{
    ((seed = combine(seed, Hasher<Members>::hash(members, 0))), ...);
    return seed;
}

} // namespace quillmar::record_hash
