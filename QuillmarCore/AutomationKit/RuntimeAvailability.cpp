/*
 * Folds the facts about this computer and one automation into a RuntimeAvailability. The engine
 * flags are reduced to one answer each, native runtimes and cloud servers are copied, and workers
 * and hosts are filtered.
 */
#include "QuillmarCore/AutomationKit/RuntimeAvailability.h"

#include "models/AutomationRules/Automation.h"

namespace quillmar::automationkit {

bool HostRuntimeFacts::containerReady() const
{
    // Differs from dockerReady only in the engine flag, so the two can disagree only about the
    // engine.
    return containerEngineAvailable && sandboxedRuntimesEnabled && ingestHostConfigured && ingestTokenConfigured;
}

bool HostRuntimeFacts::dockerReady() const
{
    return dockerEngineAvailable && sandboxedRuntimesEnabled && ingestHostConfigured && ingestTokenConfigured;
}

RuntimeAvailability RuntimeAvailabilityRule::availability(const Automation& automation, const HostRuntimeFacts& facts)
{
    RuntimeAvailability availability;
    const QString& solution = automation.action.solutionID;
    for (const HostRuntimeFacts::WorkerFact& worker : facts.workers) {
        // The presence test must come before the dereference. Idle workers of another solution are
        // left out, and the order of the facts is kept because the selector takes the first one.
        if (worker.solutionID && *worker.solutionID == solution && worker.isIdle && worker.hasLiveAdapter)
            availability.idleSolutionWorkers.append(worker.id);
    }
    availability.containerAvailable = facts.containerReady();
    availability.dockerAvailable = facts.dockerReady();
    availability.nativeRuntimes = facts.nativeRuntimes;
    availability.cloudServerIDs = facts.cloudServerIDs;
    for (const RuntimeHostManifest& host : facts.verifiedRuntimeHosts) {
        if (host.isWorkerReady())
            availability.runtimeHostIDs.append(host.host);
    }
    return availability;
}

} // namespace quillmar::automationkit
