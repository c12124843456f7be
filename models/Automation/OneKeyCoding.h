#pragma once
// Coding of a case enumeration held as a kind plus payload (rather than a std::variant): the
// JSON form is an object with exactly one member named after the case, whose value is an
// object holding the payload. Other members of the outer object are ignored.

#include "models/Coding/Coding.h"

#include <array>
#include <string_view>

namespace quillmar::one_key {

// Finds the one member of the object that names a case, and calls `read(index, payload)` with
// the case's index and its payload object. None or several case members fail with "Invalid
// number of keys found, expected one."; a case member that is not an object fails as a type
// mismatch.
template <std::size_t N, typename Read>
auto decode(const JsonReader& reader, const std::array<std::u16string_view, N>& names, Read&& read)
{
    const JsonObjectReader object = reader.object();
    std::size_t found = N;
    int matches = 0;
    for (std::size_t i = 0; i < N; ++i) {
        if (object.contains(QStringView(names[i].data(), static_cast<qsizetype>(names[i].size())))) {
            ++matches;
            found = i;
        }
    }
    if (matches != 1)
        coding_detail::failOneKey(reader);
    const QStringView name(names[found].data(), static_cast<qsizetype>(names[found].size()));
    const CodingPathNode node{reader.path(), name};
    const JsonObjectReader payload = object.nestedObject(name, node);
    return read(found, payload);
}

// {"<name>": payload}
inline QJsonValue encode(std::u16string_view name, QJsonObject payload)
{
    QJsonObject object;
    object.insert(QStringView(name.data(), static_cast<qsizetype>(name.size())), payload);
    return object;
}

} // namespace quillmar::one_key
