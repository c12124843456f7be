/*
 * Maps the book to and from JSON; fileBytes and fromFileBytes must name the same date form, or a
 * written file could not be read back.
 */
#include "QuillmarCore/Usage/UsageBook.h"

namespace quillmar {

void UsageBook::encode(JsonObjectWriter& out) const
{
    out.write(u"runs", runs);
}

UsageBook UsageBook::decode(const JsonObjectReader& in)
{
    return UsageBook{in.defaulted<UsageRunMap>(u"runs", {})};
}

QByteArray UsageBook::fileBytes() const
{
    return encodeJson(*this, DateForm::iso8601Seconds);
}

UsageBook UsageBook::fromFileBytes(QByteArrayView bytes)
{
    return decodeJson<UsageBook>(bytes, DateForm::iso8601Seconds);
}

} // namespace quillmar
