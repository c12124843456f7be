#pragma once
// The user's yes or no, from the watch, to one start offer.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar {

struct WatchStartDecision {
    // The `id` of the offer answered.
    QUuid offerID;
    bool accept = false;
    Date decidedAt;

    void encode(JsonObjectWriter& out) const;
    static WatchStartDecision decode(const JsonObjectReader& in);

    friend bool operator==(const WatchStartDecision&, const WatchStartDecision&) = default;
    friend size_t qHash(const WatchStartDecision& d, size_t seed = 0)
    {
        return hashing::recordHash(seed, d.offerID, d.accept, d.decidedAt);
    }
};

} // namespace quillmar
