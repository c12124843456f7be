#pragma once
// A summary of one worker's chat: which worker, and when its latest message was sent.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

namespace quillmar {

struct Conversation {
    QUuid id;
    WorkerID workerID;
    std::optional<Date> lastMessageAt;

    void encode(JsonObjectWriter& out) const;
    static Conversation decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(Conversation, id, workerID, lastMessageAt)
};

} // namespace quillmar
