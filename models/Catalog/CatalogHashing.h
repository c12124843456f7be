#pragma once
// Hashing helpers for catalog records whose equality covers optional and list fields: an
// absent value hashes apart from every present one, the empty text included.

#include <QHash>
#include <QList>
#include <QMap>

#include <optional>

namespace quillmar {

template <typename T>
[[nodiscard]] size_t qHashOptional(const std::optional<T>& value, size_t seed = 0)
{
    return value ? qHashMulti(seed, 1, *value) : ::qHash(0, seed);
}

template <typename T>
[[nodiscard]] size_t qHashList(const QList<T>& values, size_t seed = 0)
{
    return qHashMulti(seed, values.size(), qHashRange(values.begin(), values.end()));
}

// Keys come in order, so maps filled in different orders hash alike.
template <typename K, typename V>
[[nodiscard]] size_t qHashMap(const QMap<K, V>& map, size_t seed = 0)
{
    seed = qHashMulti(seed, map.size());
    for (auto it = map.begin(); it != map.end(); ++it)
        seed = qHashMulti(seed, it.key(), it.value());
    return seed;
}

} // namespace quillmar
