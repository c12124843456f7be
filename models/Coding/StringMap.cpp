/*
 * Reads and writes typed values held as text in an optional string map. Readers fetch through
 * `text` and pass what they find to one parser, so an absent map, an absent key and a rejected
 * value all end as the same none, false or empty map. Writers turn their value into an optional
 * text and leave storing or removing to `setText`, the one place that changes the map.
 */
#include "models/Coding/StringMap.h"

#include "models/Coding/Coding.h"

namespace quillmar::stringmap {

std::optional<qint64> parseDecimal(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Reached for empty text and for a lone sign, so neither reads as 0.
    if (i == text.size())
        return std::nullopt;
    // Accumulate as a negative number so that the minimum value fits.
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Tested before multiplying, because signed overflow is undefined. With
        // -922337203685477580 so far, digit 8 passes and gives exactly the minimum; for digit 9
        // the bound truncates to -922337203685477579 and the text is refused.
        if (value < (std::numeric_limits<qint64>::min() + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart: 9223372036854775808 without a minus sign is out
        // of range, and negating the value would overflow.
        if (value == std::numeric_limits<qint64>::min())
            return std::nullopt;
        return -value;
    }
    return value;
}

std::optional<QString> text(const std::optional<StringMap>& map, const QString& key)
{
    if (!map)
        return std::nullopt;
    const auto it = map->constFind(key);
    if (it == map->constEnd())
        return std::nullopt;
    return *it;
}

bool flag(const std::optional<StringMap>& map, const QString& key, QStringView trueText)
{
    const auto value = text(map, key);
    return value && *value == trueText;
}

std::optional<qint64> integer(const std::optional<StringMap>& map, const QString& key)
{
    const auto value = text(map, key);
    return value ? parseDecimal(*value) : std::nullopt;
}

std::optional<Date> date(const std::optional<StringMap>& map, const QString& key)
{
    const auto value = text(map, key);
    return value ? dates::parseIso8601(*value) : std::nullopt;
}

std::optional<QUuid> uuid(const std::optional<StringMap>& map, const QString& key)
{
    const auto value = text(map, key);
    return value ? parseUuid(*value) : std::nullopt;
}

StringMap smallMap(const std::optional<StringMap>& map, const QString& key)
{
    const auto value = text(map, key);
    if (!value)
        return {};
    // Only a decoding failure reads as an empty map; an exception of another type passes through
    // to the caller.
    try {
        return decodeJson<StringMap>(value->toUtf8());
    } catch (const DecodingError&) {
        return {};
    }
}

void setText(std::optional<StringMap>& map, const QString& key, const std::optional<QString>& value)
{
    if (value) {
        if (!map)
            map.emplace();
        map->insert(key, *value);
    } else if (map) {
        // Removing the last key leaves an empty map, not an absent one.
        map->remove(key);
    }
}

void setFlag(std::optional<StringMap>& map, const QString& key, bool value, const QString& trueText)
{
    setText(map, key, value ? std::optional<QString>(trueText) : std::nullopt);
}

void setInteger(std::optional<StringMap>& map, const QString& key, std::optional<qint64> value)
{
    setText(map, key, value ? std::optional<QString>(QString::number(*value)) : std::nullopt);
}

void setDate(std::optional<StringMap>& map, const QString& key, std::optional<Date> value)
{
    setText(map, key, value ? dates::iso8601SecondsString(*value) : std::nullopt);
}

void setUuid(std::optional<StringMap>& map, const QString& key, const std::optional<QUuid>& value)
{
    setText(map, key, value ? std::optional<QString>(uuidText(*value)) : std::nullopt);
}

void setSmallMap(std::optional<StringMap>& map, const QString& key, const StringMap& value)
{
    setText(map, key, value.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(encodeJson(value))));
}

} // namespace quillmar::stringmap
