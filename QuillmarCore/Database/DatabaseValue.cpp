#include "QuillmarCore/Database/DatabaseValue.h"

#include "models/Coding/Coding.h"
#include "models/Coding/Uuid.h"

namespace quillmar::database {

DatabaseValue::DatabaseValue(const QUuid& value) : m_storage(uuidText(value)) {}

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
