#pragma once
// Hashing helpers for catalog records whose equality covers optional and list fields: an
// absent value hashes apart from every present one, the empty text included.

#include <QHash>
#include <QList>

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

} // namespace quillmar
