/*
 * Turns each C++ type a store binds into one of the few storage cases of the variant. Integers and
 * booleans share the 64-bit case, while identifiers and dates become text here, so their stored
 * form is decided before a statement sees them.
 */
#include "QuillmarCore/Database/DatabaseValue.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Uuid.h"

#include <cstddef>
#include <utility>

namespace quillmar::database {

DatabaseValue::DatabaseValue() = default;
// The variant starts in its first case, `std::monostate`, which is what `isNull` tests for.
DatabaseValue::DatabaseValue(std::nullptr_t) {}
DatabaseValue::DatabaseValue(bool value) : m_storage(std::int64_t(value ? 1 : 0)) {}
DatabaseValue::DatabaseValue(int value) : m_storage(std::int64_t(value)) {}
DatabaseValue::DatabaseValue(long value) : m_storage(std::int64_t(value)) {}
DatabaseValue::DatabaseValue(long long value) : m_storage(std::int64_t(value)) {}
DatabaseValue::DatabaseValue(double value) : m_storage(value) {}
DatabaseValue::DatabaseValue(QString value) : m_storage(std::move(value)) {}
DatabaseValue::DatabaseValue(const char16_t* value) : m_storage(QString::fromUtf16(value)) {}
DatabaseValue::DatabaseValue(QByteArray value) : m_storage(std::move(value)) {}
DatabaseValue::DatabaseValue(const QUuid& value) : m_storage(uuidText(value)) {}
DatabaseValue::DatabaseValue(const DatabaseValue& other) = default;
DatabaseValue::DatabaseValue(DatabaseValue&& other) noexcept = default;
DatabaseValue& DatabaseValue::operator=(const DatabaseValue& other) = default;
DatabaseValue& DatabaseValue::operator=(DatabaseValue&& other) noexcept = default;
DatabaseValue::~DatabaseValue() = default;

// The wrapper type keeps these bytes apart from a plain `QByteArray`, which would bind as a BLOB.
DatabaseValue DatabaseValue::utf8(QByteArray bytes)
{
    DatabaseValue value;
    value.m_storage = Utf8Text{std::move(bytes)};
    return value;
}

// A date without a text form throws instead of turning into NULL, so a caller cannot store a
// missing date by mistake.
DatabaseValue::DatabaseValue(Date value)
{
    auto text = databaseDateText(value);
    if (!text)
        throw EncodingError({}, QStringLiteral("The date cannot be stored: it is out of range."));
    m_storage = std::move(*text);
}

std::optional<QString> databaseDateText(Date date)
{
    return dates::storeString(date);
}

} // namespace quillmar::database
