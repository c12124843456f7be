/*
 * Converts an event and its attachments to and from JSON objects, and picks the transfer UUID out
 * of an attachment's spool location. Each encode writes the same keys that its decode reads, so a
 * key renamed on one side alone breaks the round trip. The event hands its attachments over as a
 * list, whose elements have their own encode and decode here.
 */
#include "models/Automation/AutomationEvent.h"

#include "models/Coding/Uuid.h"

namespace quillmar {

// The scheme match is case-sensitive. Its 19 characters are cut off and the rest must be the UUID,
// so a usable location is 55 characters long; "/tmp/a.pdf" fails at the prefix and yields none.
std::optional<QUuid> EventAttachment::captureTransferID() const
{
    if (!spoolPath.startsWith(kCaptureTransferScheme))
        return std::nullopt;
    // parseUuid takes exactly the 36-character form, so anything after the UUID (a path, "/..")
    // gives none.
    return parseUuid(QStringView(spoolPath).mid(kCaptureTransferScheme.size()));
}

void EventAttachment::encode(JsonObjectWriter& out) const
{
    out.write(u"name", name);
    out.write(u"spoolPath", spoolPath);
    out.write(u"bytes", bytes);
    out.write(u"contentType", contentType);
}

EventAttachment EventAttachment::decode(const JsonObjectReader& in)
{
    EventAttachment a;
    a.name = in.required<QString>(u"name");
    a.spoolPath = in.required<QString>(u"spoolPath");
    a.bytes = in.required<qint64>(u"bytes");
    a.contentType = in.optional<QString>(u"contentType");
    return a;
}

void AutomationEvent::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"source", source);
    out.write(u"type", type);
    out.write(u"time", time);
    out.write(u"subject", subject);
    out.write(u"data", data);
    out.write(u"attachments", attachments);
    out.write(u"metadata", metadata);
}

AutomationEvent AutomationEvent::decode(const JsonObjectReader& in)
{
    AutomationEvent e;
    e.id = in.required<QString>(u"id");
    e.source = in.required<QString>(u"source");
    e.type = in.required<QString>(u"type");
    e.time = in.required<Date>(u"time");
    e.subject = in.optional<QString>(u"subject");
    // Present but null is the null value; only a missing key fails.
    const CodingPathNode dataNode{in.path(), u"data"};
    e.data = in.value(u"data", dataNode).decode<JSONValue>();
    e.attachments = in.required<QList<EventAttachment>>(u"attachments");
    e.metadata = in.required<StringMap>(u"metadata");
    return e;
}

} // namespace quillmar
