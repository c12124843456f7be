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

    QUILLMAR_RECORD_FIELDS(WatchStartDecision, offerID, accept, decidedAt)
};

} // namespace quillmar
