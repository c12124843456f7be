/*
 * Merges attributions field by field and carries them to and from JSON, with the same seven fields
 * listed in each function, so a field added to one has to be added to all of them and to the
 * record's field list.
 */
#include "models/Usage/UsageAttribution.h"

namespace quillmar {

UsageAttribution UsageAttribution::merging(const UsageAttribution& other) const
{
    // A field absent from `other` does not clear one already set: job "a" merged with none stays
    // "a", merged with "b" it becomes "b".
    const auto either = [](const auto& theirs, const auto& mine) { return theirs ? theirs : mine; };
    return UsageAttribution{
        .sessionID = either(other.sessionID, sessionID),
        .taskID = either(other.taskID, taskID),
        .jobID = either(other.jobID, jobID),
        .solutionID = either(other.solutionID, solutionID),
        .provider = either(other.provider, provider),
        .runtime = either(other.runtime, runtime),
        .modelID = either(other.modelID, modelID),
    };
}

void UsageAttribution::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    out.write(u"taskID", taskID);
    out.write(u"jobID", jobID);
    out.write(u"solutionID", solutionID);
    out.write(u"provider", provider);
    out.write(u"runtime", runtime);
    out.write(u"modelID", modelID);
}

UsageAttribution UsageAttribution::decode(const JsonObjectReader& in)
{
    return UsageAttribution{
        .sessionID = in.optional<WorkSessionID>(u"sessionID"),
        .taskID = in.optional<WorkTaskID>(u"taskID"),
        .jobID = in.optional<QString>(u"jobID"),
        .solutionID = in.optional<QString>(u"solutionID"),
        .provider = in.optional<AgentProvider>(u"provider"),
        .runtime = in.optional<QString>(u"runtime"),
        .modelID = in.optional<QString>(u"modelID"),
    };
}

} // namespace quillmar
