/*
 * Converts a search hit to and from a JSON object, with the whole chat message nested under its
 * own key.
 */
#include "protocol/Messages/SessionSearchHit.h"

#include "protocol/Messages/MessageKeys.h"

namespace quillmar {

void SessionSearchHit::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    out.write(u"sessionName", sessionName);
    out.write(u"workerID", workerID);
    out.write(u"message", message);
}

SessionSearchHit SessionSearchHit::decode(const JsonObjectReader& raw)
{
    // Fields are read from the result of this call, not from the raw object.
    const JsonObjectReader in = message_keys::recognised(raw);
    return SessionSearchHit{in.required<WorkSessionID>(u"sessionID"), in.required<QString>(u"sessionName"),
                            in.required<WorkerID>(u"workerID"), in.required<ChatMessage>(u"message")};
}

} // namespace quillmar
