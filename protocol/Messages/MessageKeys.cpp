/*
 * Matches the member names of arriving objects to known keys. recognised rebuilds an object under
 * its normalised names, while oneCase and firstCase leave the object alone and report the member's
 * name as it arrived, because readCase fetches the value by that name. Plain ASCII names skip
 * normalisation throughout.
 */
#include "protocol/Messages/MessageKeys.h"

#include "models/Coding/Text.h"

namespace quillmar::message_keys {

namespace {

bool isAscii(const QString& text)
{
    // Tests UTF-16 units; both halves of a surrogate pair lie above the limit, so such characters
    // count as non-ASCII.
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

bool allNamesAscii(const QJsonObject& object)
{
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!isAscii(it.key()))
            return false;
    }
    return true;
}

} // namespace

const QString& oneKeyFailure()
{
    static const QString text = QStringLiteral("Invalid number of keys found, expected one.");
    return text;
}

QString recognisedName(const QString& memberName)
{
    return isAscii(memberName) ? memberName : text::canonicalKey(memberName);
}

JsonObjectReader recognised(const JsonObjectReader& in)
{
    const QJsonObject& object = in.json();
    if (allNamesAscii(object))
        return in;
    QJsonObject normalised;
    // ASCII members go in first so that they win whatever the iteration order. With both "K" and
    // U+212A present, the second pass finds "K" taken and drops the other.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = it.key();
        if (isAscii(name))
            normalised.insert(name, it.value());
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString name = it.key();
        if (isAscii(name))
            continue;
        const QString key = text::canonicalKey(name);
        // insert would overwrite, so this test also keeps the first of two non-ASCII names that
        // normalise alike.
        if (!normalised.contains(key))
            normalised.insert(key, it.value());
    }
    // Context and path are passed on, so failures still point at the original place.
    return JsonObjectReader(std::move(normalised), in.context(), in.path());
}

FoundCase oneCase(const JsonReader& reader, const QJsonObject& object, std::span<const std::u16string_view> names)
{
    FoundCase found;
    int matches = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString member = it.key();
        const QString name = recognisedName(member);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (textView(names[i]) == name) {
                // Counting goes on after a match so that a second case name is noticed.
                // Unrecognised members do not count: one case name beside an unknown member
                // passes, an empty object fails.
                ++matches;
                found = FoundCase{i, member};
                break;
            }
        }
    }
    if (matches != 1)
        reader.fail(DecodingErrorKind::typeMismatch, oneKeyFailure());
    return found;
}

FoundCase oneCase(const JsonReader& reader, const QJsonObject& object, const QHash<QString, int>& index)
{
    FoundCase found;
    int matches = 0;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString member = it.key();
        // The table's keys must be in canonical form, since the lookup uses the normalised name,
        // and its values must not be negative.
        const auto hit = index.constFind(recognisedName(member));
        if (hit != index.constEnd()) {
            ++matches;
            found = FoundCase{static_cast<std::size_t>(*hit), member};
        }
    }
    if (matches != 1)
        reader.fail(DecodingErrorKind::typeMismatch, oneKeyFailure());
    return found;
}

std::optional<FoundCase> firstCase(const QJsonObject& object, std::span<const std::u16string_view> names)
{
    // QJsonObject keeps its members sorted by key, so "first" follows that order, not the order of
    // `names` or of the message text.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString member = it.key();
        const QString name = recognisedName(member);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (textView(names[i]) == name)
                return FoundCase{i, member};
        }
    }
    return std::nullopt;
}

} // namespace quillmar::message_keys
