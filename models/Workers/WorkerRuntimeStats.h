#pragma once
// The latest usage, plan window and context fill of one worker, kept by the worker registry
// and carried to the phone in the registry snapshot. Identified by `workerID`.

#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/SessionInfo.h"
#include "models/Workers/WorkerUsage.h"

namespace quillmar {

struct WorkerRuntimeStats {
    WorkerID workerID;
    WorkerUsage sessionUsage;
    std::optional<double> usageTodayCostUSD;
    std::optional<SessionInfo> session;
    std::optional<qint64> contextUsedTokens;
    std::optional<qint64> contextMaxTokens;
    Date updatedAt;

    // Used over max when both are known and max is at least 1; not clamped.
    [[nodiscard]] std::optional<double> contextFraction() const;

    void encode(JsonObjectWriter& out) const;
    static WorkerRuntimeStats decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(WorkerRuntimeStats, workerID, sessionUsage, usageTodayCostUSD, session, contextUsedTokens,
                           contextMaxTokens, updatedAt)
};

} // namespace quillmar
