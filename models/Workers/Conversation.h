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

    friend bool operator==(const Conversation&, const Conversation&) = default;
    friend size_t qHash(const Conversation& c, size_t seed = 0)
    {
        return hashing::recordHash(seed, c.id, c.workerID, c.lastMessageAt);
    }
};

} // namespace quillmar
