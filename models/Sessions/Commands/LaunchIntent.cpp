/*
 * Carries a launch request through three uses: metadata for the worker that is started, adjusted
 * copies, and JSON. The copies let a caller fill in the session or worker once it is known without
 * changing the intent it holds.
 */
#include "models/Sessions/Commands/LaunchIntent.h"

namespace quillmar {

StringMap LaunchIntent::registrationMetadata() const
{
    // Starts from an empty map, so spawnMetadata is not included. An intent with no contract and
    // an unknown surface gives an empty result.
    StringMap out;
    if (contractID && !contractID->isEmpty())
        out.insert(QStringLiteral("contractID"), *contractID);
    if (sourceSurface != LaunchSurface::unknown)
        out.insert(QStringLiteral("launchSurface"), rawValue(sourceSurface));
    return out;
}

// Replaces the id even when none is passed, which clears it in the copy; the other fields carry
// over.
LaunchIntent LaunchIntent::withSession(std::optional<WorkSessionID> session) const
{
    LaunchIntent copy = *this;
    copy.sessionID = session;
    return copy;
}

LaunchIntent LaunchIntent::withWorker(std::optional<WorkerID> worker) const
{
    LaunchIntent copy = *this;
    copy.workerID = worker;
    return copy;
}

void LaunchIntent::encode(JsonObjectWriter& out) const
{
    out.write(u"sessionID", sessionID);
    out.write(u"workerID", workerID);
    out.write(u"solutionID", solutionID);
    out.write(u"solutionDisplayName", solutionDisplayName);
    out.write(u"contractID", contractID);
    out.write(u"runtimePreference", runtimePreference);
    out.write(u"spawnMetadata", spawnMetadata);
    out.write(u"sourceSurface", sourceSurface);
}

// The ids, names and contract may be absent, but the runtime preference, spawn metadata and
// surface are required, so an unknown surface has to be present in the JSON too.
LaunchIntent LaunchIntent::decode(const JsonObjectReader& in)
{
    LaunchIntent intent;
    intent.sessionID = in.optional<WorkSessionID>(u"sessionID");
    intent.workerID = in.optional<WorkerID>(u"workerID");
    intent.solutionID = in.optional<QString>(u"solutionID");
    intent.solutionDisplayName = in.optional<QString>(u"solutionDisplayName");
    intent.contractID = in.optional<QString>(u"contractID");
    intent.runtimePreference = in.required<RuntimePreference>(u"runtimePreference");
    intent.spawnMetadata = in.required<StringMap>(u"spawnMetadata");
    intent.sourceSurface = in.required<LaunchSurface>(u"sourceSurface");
    return intent;
}

} // namespace quillmar
