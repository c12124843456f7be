#pragma once
// What a usage run is booked against: its case, task, job, solution, agent provider, runtime
// and model, each optional. Value record; any thread.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/AgentProvider.h"

#include <QString>

#include <optional>

namespace quillmar {

struct UsageAttribution {
    std::optional<WorkSessionID> sessionID = std::nullopt;
    std::optional<WorkTaskID> taskID = std::nullopt;
    std::optional<QString> jobID = std::nullopt;
    std::optional<QString> solutionID = std::nullopt;
    std::optional<AgentProvider> provider = std::nullopt;
    std::optional<QString> runtime = std::nullopt;
    std::optional<QString> modelID = std::nullopt;

    // Every field `other` has, over this one's.
    [[nodiscard]] UsageAttribution merging(const UsageAttribution& other) const;

    // Absent fields are left out; on reading every key is optional, a null is absent and a
    // provider that names no case fails.
    void encode(JsonObjectWriter& out) const;
    static UsageAttribution decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(UsageAttribution, sessionID, taskID, jobID, solutionID, provider, runtime, modelID)
};

} // namespace quillmar
