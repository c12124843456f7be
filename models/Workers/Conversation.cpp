/*
 * Converts a chat summary to JSON and back; the id and worker are required, while the time of the
 * last message may be absent.
 */
#include "models/Workers/Conversation.h"

namespace quillmar {

void Conversation::encode(JsonObjectWriter& out) const
{
    out.write(u"id", id);
    out.write(u"workerID", workerID);
    out.write(u"lastMessageAt", lastMessageAt);
}

Conversation Conversation::decode(const JsonObjectReader& in)
{
    Conversation c;
    c.id = in.required<QUuid>(u"id");
    c.workerID = in.required<WorkerID>(u"workerID");
    c.lastMessageAt = in.optional<Date>(u"lastMessageAt");
    return c;
}

} // namespace quillmar
