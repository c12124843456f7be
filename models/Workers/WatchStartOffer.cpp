/*
 * Builds start offers and codes them to and from JSON. The constructor settles the expiry once, so
 * expiresAt is a plain date from then on and is written like the other members.
 */
#include "models/Workers/WatchStartOffer.h"

namespace quillmar {

// The lifetime is in seconds and the date arithmetic in milliseconds, hence the factor: 600
// becomes 600000, ten minutes after createdAt. The cast comes before the multiplication, so a
// lifetime of 1.5 would count as 1 second.
WatchStartOffer::WatchStartOffer(QUuid id, Kind kind, QString title, QString detail, std::optional<QString> colorID,
                                 Date createdAt, std::optional<Date> expiresAt)
    : id(id),
      kind(kind),
      title(std::move(title)),
      detail(std::move(detail)),
      colorID(std::move(colorID)),
      createdAt(createdAt),
      expiresAt(expiresAt.value_or(createdAt.addingMilliseconds(static_cast<std::int64_t>(lifetime) * 1000)))
{
}

void WatchStartOffer::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"kind", kind);
    out.write(u"title", title);
    out.write(u"detail", detail);
    out.write(u"colorID", colorID);
    out.write(u"createdAt", createdAt);
    out.write(u"expiresAt", expiresAt);
}

WatchStartOffer WatchStartOffer::decode(const JsonObjectReader& in)
{
    // The default lifetime belongs to construction; a stored offer must carry its expiry.
    WatchStartOffer o;
    o.id = in.required<QUuid>(u"id");
    o.kind = in.required<Kind>(u"kind");
    o.title = in.required<QString>(u"title");
    o.detail = in.required<QString>(u"detail");
    o.colorID = in.optional<QString>(u"colorID");
    o.createdAt = in.required<Date>(u"createdAt");
    o.expiresAt = in.required<Date>(u"expiresAt");
    return o;
}

} // namespace quillmar
