#include "protocol/Messages/TossbinMessages.h"

#include "protocol/Messages/MessageKeys.h"

namespace quillmar {

void TossbinItem::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"name", name);
    out.write(u"size", size);
    out.write(u"addedAt", addedAt);
    out.write(u"onMac", onMac);
}

TossbinItem TossbinItem::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    return TossbinItem{in.required<QUuid>(u"id"), in.required<QString>(u"name"), in.required<qint64>(u"size"),
                       in.required<Date>(u"addedAt"), in.required<bool>(u"onMac")};
}

void TossbinFileBegin::encode(JsonObjectWriter& out) const
{
    out.write(u"transferID", transferID);
    out.write(u"itemID", itemID);
    out.write(u"filename", filename);
    out.write(u"totalBytes", totalBytes);
}

TossbinFileBegin TossbinFileBegin::decode(const JsonObjectReader& raw)
{
    const JsonObjectReader in = message_keys::recognised(raw);
    return TossbinFileBegin{in.required<QUuid>(u"transferID"), in.required<QUuid>(u"itemID"),
                            in.required<QString>(u"filename"), in.required<qint64>(u"totalBytes")};
}

} // namespace quillmar
