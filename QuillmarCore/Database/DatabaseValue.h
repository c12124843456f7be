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

    // Out of line (DatabaseValue.cpp): building, copying, moving or destroying the variant
    // builds a chain per case, which every includer of a store would otherwise build.
    DatabaseValue();
    DatabaseValue(std::nullptr_t); // NOLINT: null binds as NULL
    DatabaseValue(bool value); // NOLINT: every value below binds as itself
    DatabaseValue(int value); // NOLINT
    DatabaseValue(long value); // NOLINT
    DatabaseValue(long long value); // NOLINT
    DatabaseValue(double value); // NOLINT
    DatabaseValue(QString value); // NOLINT
    DatabaseValue(const char16_t* value); // NOLINT
    // A narrow literal would otherwise turn into a boolean.
    DatabaseValue(const char*) = delete;
    // Bytes bind as a BLOB; use `utf8` for text held as bytes.
    DatabaseValue(QByteArray value); // NOLINT
    DatabaseValue(const DatabaseValue& other);
    DatabaseValue(DatabaseValue&& other) noexcept;
    DatabaseValue& operator=(const DatabaseValue& other);
    DatabaseValue& operator=(DatabaseValue&& other) noexcept;
    ~DatabaseValue();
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

    [[nodiscard]] static DatabaseValue utf8(QByteArray bytes);

    [[nodiscard]] const Storage& storage() const { return m_storage; }
    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(m_storage); }

private:
    Storage m_storage;
};

// The stored text of a date, as bound by `DatabaseValue(Date)`; none when it has none.
[[nodiscard]] std::optional<QString> databaseDateText(Date date);

} // namespace quillmar::database
