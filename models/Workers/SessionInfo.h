#pragma once
// The agent's own session and plan window: its id, when the window resets, minutes left
// and the share used. Every member is optional; an empty report is valid.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

namespace quillmar {

struct SessionInfo {
    std::optional<QString> sessionID;
    std::optional<Date> resetAt;
    std::optional<qint64> remainingMinutes;
    // A fraction of 1 (0.75 is three quarters used), despite the name.
    std::optional<double> usedPercent;

    void encode(JsonObjectWriter& out) const;
    static SessionInfo decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SessionInfo, sessionID, resetAt, remainingMinutes, usedPercent)
};

} // namespace quillmar
