#pragma once
// How the message set maps the member names of an arriving object to its keys, and how its
// values compare.
//
// Names match case-sensitively and without trimming, but as canonically equivalent Unicode: a
// member name that holds a non-ASCII character is brought to its canonical form first, so
// U+212A KELVIN SIGN stands for "K". Plain ASCII names are taken as they are. Two members
// whose names normalise to one key still count as two, so the one-key rule of an enumeration
// with payloads fails on them.
//
// Texts of the message set compare as canonical equivalents and hash by their canonical form
// (`hashing::CanonicalText`); lists of texts likewise, element by element.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <span>
#include <string_view>

namespace quillmar::message_keys {

// The text "Invalid number of keys found, expected one.".
[[nodiscard]] const QString& oneKeyFailure();

// The key name a member name stands for.
[[nodiscard]] QString recognisedName(const QString& memberName);

// The object with each non-ASCII member name replaced by the name it stands for (an exact
// ASCII member of that name wins); `in` itself when every name is plain ASCII.
[[nodiscard]] JsonObjectReader recognised(const JsonObjectReader& in);

// The one member of the object that names a case: its index in `names` and its name as it
// arrived. Fails with the one-key type mismatch at the reader's path unless exactly one member
// is recognised as a case name.
struct FoundCase {
    std::size_t index = 0;
    QString memberName;
};
[[nodiscard]] FoundCase oneCase(const JsonReader& reader, const QJsonObject& object,
                                std::span<const std::u16string_view> names);

// The same with a prepared name → index table, for large enumerations.
[[nodiscard]] FoundCase oneCase(const JsonReader& reader, const QJsonObject& object,
                                const QHash<QString, int>& index);

// The first member of the object recognised as one of `names`, in the order the object holds
// its members; none when there is none.
[[nodiscard]] std::optional<FoundCase> firstCase(const QJsonObject& object, std::span<const std::u16string_view> names);

// Reads the case object under `found` with its names recognised, and hands it to `read`.
template <typename Read>
auto readCase(const JsonReader& reader, const QJsonObject& object, const FoundCase& found, Read&& read)
{
    const CodingPathNode node{reader.path(), found.memberName};
    const JsonReader member(object.value(found.memberName), reader.context(), &node);
    return read(recognised(member.object()));
}

} // namespace quillmar::message_keys

namespace quillmar::hashing {

// A list of texts compared element by element under canonical equivalence.
struct CanonicalTextList {
    const QStringList& texts;
    friend bool operator==(CanonicalTextList a, CanonicalTextList b)
    {
        if (a.texts.size() != b.texts.size())
            return false;
        for (qsizetype i = 0; i < a.texts.size(); ++i) {
            if (!text::canonicallyEqual(a.texts.at(i), b.texts.at(i)))
                return false;
        }
        return true;
    }
};

template <>
struct Hasher<CanonicalTextList> {
    static size_t hash(CanonicalTextList value, size_t seed)
    {
        seed = ::qHash(value.texts.size(), seed);
        for (const QString& text : value.texts)
            seed = combine(seed, Hasher<QString>::hash(text::canonicalKey(text), 0));
        return seed;
    }
};

} // namespace quillmar::hashing
