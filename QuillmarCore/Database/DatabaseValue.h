#pragma once
// A value bound to a statement parameter. Statements only ever receive outside data this
// way, never spliced into their text.
//
// The storage conventions every store shares live here: identifiers bind as canonical
// upper-case UUID text, dates as UTC text "yyyy-MM-dd HH:mm:ss.SSS" (fixed width, so text
// order is time order), booleans as 0 or 1.

#include "models/Foundation/Date.h"

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <variant>

namespace quillmar {
template <typename Marker>
class TypedID;
} // namespace quillmar

namespace quillmar::database {

class DatabaseValue {
public:
    // Text already in UTF-8, bound without a round trip through UTF-16.
    struct Utf8Text {
        QByteArray bytes;
    };
    using Storage = std::variant<std::monostate, std::int64_t, double, QString, QByteArray, Utf8Text>;

    DatabaseValue() = default;
    DatabaseValue(std::nullptr_t) {}
    DatabaseValue(bool value) : m_storage(std::int64_t(value ? 1 : 0)) {}
    DatabaseValue(int value) : m_storage(std::int64_t(value)) {}
    DatabaseValue(long value) : m_storage(std::int64_t(value)) {}
    DatabaseValue(long long value) : m_storage(std::int64_t(value)) {}
    DatabaseValue(double value) : m_storage(value) {}
    DatabaseValue(QString value) : m_storage(std::move(value)) {}
    DatabaseValue(const char16_t* value) : m_storage(QString::fromUtf16(value)) {}
    // A narrow literal would otherwise turn into a boolean.
    DatabaseValue(const char*) = delete;
    // Bytes bind as a BLOB; use `utf8` for text held as bytes.
    DatabaseValue(QByteArray value) : m_storage(std::move(value)) {}
    DatabaseValue(const QUuid& value);
    // Throws `EncodingError` when the date has no text form (not finite, or outside the
    // years 0000-9999).
    DatabaseValue(Date value);
    template <typename Marker>
    DatabaseValue(const TypedID<Marker>& id) : DatabaseValue(id.rawValue())
    {
    }
    template <typename T>
    DatabaseValue(const std::optional<T>& value)
    {
        if (value)
            *this = DatabaseValue(*value);
    }

    [[nodiscard]] static DatabaseValue utf8(QByteArray bytes) { return fromStorage(Utf8Text{std::move(bytes)}); }

    [[nodiscard]] const Storage& storage() const { return m_storage; }
    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(m_storage); }

private:
    static DatabaseValue fromStorage(Storage storage)
    {
        DatabaseValue value;
        value.m_storage = std::move(storage);
        return value;
    }

    Storage m_storage;
};

// The stored text of a date, as bound by `DatabaseValue(Date)`; none when it has none.
[[nodiscard]] std::optional<QString> databaseDateText(Date date);

} // namespace quillmar::database
