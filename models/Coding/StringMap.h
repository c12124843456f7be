#pragma once
// Facts kept in string maps (worker metadata, case metadata) use one text form each:
// flags "true" (or "1" where a caller says so), integers as decimal text, times as ISO 8601
// UTC whole seconds, UUIDs upper-case, small maps as compact JSON with sorted keys.
// Writing none, or a default, removes the key. Readers never fail: unreadable text reads as
// none.
//
// Writers take the map as optional: storing into an absent map creates one holding only
// that key; removing from an absent map leaves it absent.

#include "models/Foundation/Date.h"

#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

using StringMap = QMap<QString, QString>;

namespace stringmap {

// Decimal integer text: an optional single "+" or "-", then one or more ASCII digits, within
// the signed 64-bit range; nothing else (no spaces).
[[nodiscard]] std::optional<qint64> parseDecimal(QStringView text);

[[nodiscard]] std::optional<QString> text(const std::optional<StringMap>& map, const QString& key);
// True exactly when the value equals `trueText`.
[[nodiscard]] bool flag(const std::optional<StringMap>& map, const QString& key, QStringView trueText = u"true");
[[nodiscard]] std::optional<qint64> integer(const std::optional<StringMap>& map, const QString& key);
// ISO 8601 date-time, with a fraction of a second or without.
[[nodiscard]] std::optional<Date> date(const std::optional<StringMap>& map, const QString& key);
[[nodiscard]] std::optional<QUuid> uuid(const std::optional<StringMap>& map, const QString& key);
// A JSON object whose values are all strings; an empty map for anything else.
[[nodiscard]] StringMap smallMap(const std::optional<StringMap>& map, const QString& key);

// Sets `key` to `value`, or removes it when `value` is none.
void setText(std::optional<StringMap>& map, const QString& key, const std::optional<QString>& value);
// true stores `trueText`; false removes the key.
void setFlag(std::optional<StringMap>& map, const QString& key, bool value, const QString& trueText = QStringLiteral("true"));
void setInteger(std::optional<StringMap>& map, const QString& key, std::optional<qint64> value);
// Stored as ISO 8601 UTC with whole seconds.
void setDate(std::optional<StringMap>& map, const QString& key, std::optional<Date> value);
void setUuid(std::optional<StringMap>& map, const QString& key, const std::optional<QUuid>& value);
// A non-empty map is stored as compact sorted JSON; an empty one removes the key.
void setSmallMap(std::optional<StringMap>& map, const QString& key, const StringMap& value);

} // namespace stringmap
} // namespace quillmar
