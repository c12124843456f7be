#pragma once
// Equality and hashing of value records from one list of their members, so the two cannot
// drift apart. Inside the record:
//
//     QUILLMAR_RECORD_FIELDS(MountSpec, hostPath, containerPath, readOnly)
//
// declares `fields()` (references to those members, in order), `operator==` comparing them
// and a `qHash` feeding them, in that order, through `hashing::recordHash`. A record that
// compares a member by something other than its own `==` (a text under canonical
// equivalence, a list of numbers by value) writes its own `fields()` returning the compared
// values (`hashing::CanonicalText`, `hashing::NumbersByValue`) and adds
// `QUILLMAR_RECORD_EQUALITY(Type)`. A record with a member of its own named `fields` uses
// QUILLMAR_RECORD_FIELDS_AS_RECORD_FIELDS, whose list is `recordFields()`.
//
// Qt 6.4 has no qHash for enumerations, optionals, dates, variants or maps, so they are handled here:
//   - an optional feeds a presence marker first, so an absent value never hashes like a
//     present empty one;
//   - doubles and dates hash by value with -0 folded onto +0, as they compare equal;
//   - lists and maps hash in order, sets in any order (as their equality goes);
//   - a variant hashes its case index, then its payload;
//   - anything else (texts, bytes, UUIDs, typed ids, integers, records) goes to its own qHash.
// Texts hash exactly. A record that compares a text under canonical equivalence puts
// `hashing::CanonicalText{x}` in its `fields()`, so texts that compare equal hash alike.

#include "models/Coding/Text.h"
#include "models/Foundation/Date.h"

#include <QHashFunctions>
#include <QList>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <functional>
#include <optional>
#include <tuple>
#include <type_traits>
#include <variant>

namespace quillmar::hashing {

// The boost::hash_combine mix.
[[nodiscard]] constexpr size_t combine(size_t seed, size_t value) noexcept
{
    return seed ^ (value + static_cast<size_t>(0x9e3779b97f4a7c15ull) + (seed << 6) + (seed >> 2));
}

template <typename T>
struct Hasher {
    static size_t hash(const T& value, size_t seed)
    {
        if constexpr (std::is_enum_v<T>) {
            return ::qHash(static_cast<std::underlying_type_t<T>>(value), seed);
        } else {
            // Qt's overloads for plain values, and the value's own qHash by argument-dependent
            // lookup (a namespace-level qHash in `quillmar` would otherwise hide Qt's).
            using ::qHash;
            return qHash(value, seed);
        }
    }
};

template <>
struct Hasher<double> {
    static size_t hash(double value, size_t seed) { return ::qHash(value == 0.0 ? 0.0 : value, seed); }
};

template <>
struct Hasher<Date> {
    static size_t hash(Date value, size_t seed) { return Hasher<double>::hash(value.unixSeconds(), seed); }
};

template <typename T>
struct Hasher<std::optional<T>> {
    static size_t hash(const std::optional<T>& value, size_t seed)
    {
        if (!value)
            return combine(seed, 0x27d4eb2du);
        return combine(combine(seed, 0x5bd1e995u), Hasher<T>::hash(*value, 0));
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
        return std::visit(
            [seed](const auto& alternative) {
                using A = std::decay_t<decltype(alternative)>;
                return Hasher<A>::hash(alternative, seed);
            },
            value);
    }
};

// An optional list of numbers compared and hashed by value, for a record's `fields()`: Qt 6.4
// compares a QList<double> bit by bit, which would tell 0 from -0.
struct NumbersByValue {
    const std::optional<QList<double>>& numbers;
    friend bool operator==(NumbersByValue a, NumbersByValue b)
    {
        if (!a.numbers || !b.numbers)
            return !a.numbers && !b.numbers;
        return std::equal(a.numbers->begin(), a.numbers->end(), b.numbers->begin(), b.numbers->end());
    }
};

template <>
struct Hasher<NumbersByValue> {
    static size_t hash(NumbersByValue value, size_t seed) { return Hasher<std::optional<QList<double>>>::hash(value.numbers, seed); }
};

// A text, or an optional text, compared under canonical equivalence and hashed by its canonical
// form, for a record's `fields()`.
template <typename T>
struct CanonicalText {
    const T& text;
    friend bool operator==(CanonicalText a, CanonicalText b) { return text::canonicallyEqual(a.text, b.text); }
};

template <typename T>
CanonicalText(const T&) -> CanonicalText<T>;

template <typename T>
struct Hasher<CanonicalText<T>> {
    static size_t hash(CanonicalText<T> value, size_t seed) { return Hasher<T>::hash(text::canonicalKey(value.text), seed); }
};

// Feeds every member in order.
template <typename... Members>
[[nodiscard]] size_t recordHash(size_t seed, const Members&... members)
{
    ((seed = combine(seed, Hasher<std::decay_t<Members>>::hash(members, 0))), ...);
    return seed;
}

// `std::tie` for a record's `fields()`. `Self` (always the record) only makes the call depend
// on the template `fields()` is, so the tuple is built where the fields are read and not in
// every source that sees the record.
template <typename Self, typename... Members>
[[nodiscard]] constexpr std::tuple<Members&...> tieFields(Members&... members) noexcept
{
    return std::tuple<Members&...>(members...);
}

// A record's `fields()`, in order.
template <typename... Members>
[[nodiscard]] size_t fieldsHash(const std::tuple<Members...>& fields, size_t seed)
{
    return std::apply([seed](const auto&... member) { return recordHash(seed, member...); }, fields);
}

} // namespace quillmar::hashing

// `==` and `qHash` are templates in name only (the parameter always names the record): as
// plain inline functions every source that includes a record would build the comparison and
// the hash of all its members, used or not, and one header (the phone link's message set)
// reaches hundreds of records. As templates they are built only where a record is compared or
// hashed. The parameters stay plain, so they match as before and are preferred to Qt's generic
// two-argument qHash.
#define QUILLMAR_RECORD_EQUALITY_BY(Type, accessor)                                                   \
    template <typename QuillmarSelf = Type>                                                         \
    friend bool operator==(const Type& a, const Type& b)                                            \
    {                                                                                               \
        return static_cast<const QuillmarSelf&>(a).accessor()                                       \
               == static_cast<const QuillmarSelf&>(b).accessor();                                   \
    }                                                                                               \
    template <typename QuillmarSelf = Type>                                                         \
    friend size_t qHash(const Type& record, size_t seed = 0)                                        \
    {                                                                                               \
        return ::quillmar::hashing::fieldsHash(static_cast<const QuillmarSelf&>(record).accessor(), \
                                               seed);                                               \
    }

#define QUILLMAR_RECORD_EQUALITY(Type) QUILLMAR_RECORD_EQUALITY_BY(Type, fields)

#define QUILLMAR_RECORD_FIELDS(Type, ...)                                                             \
    template <typename QuillmarSelf = Type>                                                         \
    [[nodiscard]] auto fields() const                                                               \
    {                                                                                               \
        return ::quillmar::hashing::tieFields<QuillmarSelf>(__VA_ARGS__);                           \
    }                                                                                               \
    QUILLMAR_RECORD_EQUALITY(Type)

// The same for a record that has a member of its own named `fields`: the list is `recordFields()`.
#define QUILLMAR_RECORD_FIELDS_AS_RECORD_FIELDS(Type, ...)                                            \
    template <typename QuillmarSelf = Type>                                                         \
    [[nodiscard]] auto recordFields() const                                                         \
    {                                                                                               \
        return ::quillmar::hashing::tieFields<QuillmarSelf>(__VA_ARGS__);                           \
    }                                                                                               \
    QUILLMAR_RECORD_EQUALITY_BY(Type, recordFields)
