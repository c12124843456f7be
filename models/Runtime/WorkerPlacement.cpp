/*
 * Decides where a worker can run and whether a launch verb may go ahead, from the facts passed in
 * alone. The engine check is the base: the offers, the default and the resolved placement are
 * built on it, and the full start check adds the name and folder. Launch refusals pick the full
 * check or the engine check by verb, and wrap a blocker they find as a place refusal.
 */
#include "models/Runtime/WorkerPlacement.h"

namespace quillmar {

namespace WorkerPlacementRule {

// The order decides which reason the user sees: with Docker not installed and sandboxed runtimes
// off, the answer is engineNotInstalled.
std::optional<PlacementBlocker> engineBlocker(WorkerPlacement placement, const PlacementFacts& facts)
{
    if (placement == WorkerPlacement::mac)
        return std::nullopt;
    const bool apple = placement == WorkerPlacement::appleContainer;
    const bool installed = apple ? facts.appleContainerInstalled : facts.dockerInstalled;
    const std::optional<bool> running = apple ? facts.appleContainerRunning : facts.dockerRunning;
    if (!installed)
        return PlacementBlocker::engineNotInstalled;
    // Comparing the optional with false matches only a known stop. An empty reading passes on to
    // the next checks, whereas testing !running would block it.
    if (running == false)
        return PlacementBlocker::engineStopped;
    if (!facts.sandboxedRuntimesEnabled)
        return PlacementBlocker::sandboxedRuntimesOff;
    if (!facts.ingestReady)
        return PlacementBlocker::gatewayNotReady;
    return std::nullopt;
}

std::optional<PlacementBlocker> blocker(WorkerPlacement placement, const PlacementFacts& facts, bool hasName,
                                        bool hasFolder)
{
    if (const auto engine = engineBlocker(placement, facts))
        return engine;
    if (!hasName)
        return PlacementBlocker::needsName;
    // A container placement is not held up by a missing folder.
    if (placement == WorkerPlacement::mac && !hasFolder)
        return PlacementBlocker::needsFolder;
    return std::nullopt;
}

QList<PlacementOffer> offers(const PlacementFacts& facts)
{
    QList<PlacementOffer> out;
    for (const WorkerPlacement placement : allCases<WorkerPlacement>())
        out.append({placement, engineBlocker(placement, facts)});
    return out;
}

WorkerPlacement defaultPlacement(const PlacementFacts& facts)
{
    for (const PlacementOffer& offer : offers(facts)) {
        if (!offer.blocker)
            return offer.placement;
    }
    // A fallback the loop does not reach while mac is among the offers, since mac has no engine
    // blocker.
    return WorkerPlacement::mac;
}

WorkerPlacement resolvedPlacement(std::optional<WorkerPlacement> preferred, const PlacementFacts& facts)
{
    // A preference for docker with dockerRunning false therefore becomes mac. A missing name or
    // folder does not change the choice here.
    if (!preferred || engineBlocker(*preferred, facts))
        return defaultPlacement(facts);
    return *preferred;
}

} // namespace WorkerPlacementRule

namespace WorkerLaunchRule {

std::optional<LaunchRefusal> refusal(WorkerLaunchVerb verb, const LaunchFacts& facts)
{
    using Kind = LaunchRefusal::Kind;
    const WorkerPlacement placement = facts.placement;
    switch (verb) {
    case WorkerLaunchVerb::startWorker:
        if (const auto blocker =
                WorkerPlacementRule::blocker(placement, facts.placementFacts, facts.hasName, facts.hasFolder))
            return LaunchRefusal::place(*blocker);
        // Checked after the blockers, so an engine or name problem is reported before an agent
        // that cannot run in the box.
        if (placement != WorkerPlacement::mac && !facts.runtimeRunsInBox)
            return LaunchRefusal::of(Kind::runtimeNotInBox);
        return std::nullopt;
    case WorkerLaunchVerb::liveTerminal:
        if (placement == WorkerPlacement::mac) {
            if (!facts.hasFolder)
                return LaunchRefusal::place(PlacementBlocker::needsFolder);
            return std::nullopt;
        }
        // The engine check alone is used, so a live terminal needs no name.
        if (const auto engine = WorkerPlacementRule::engineBlocker(placement, facts.placementFacts))
            return LaunchRefusal::place(*engine);
        if (!facts.containerTerminalAvailable)
            return LaunchRefusal::of(Kind::containerTerminalUnavailable);
        return std::nullopt;
    case WorkerLaunchVerb::openInTerminal:
        // The gate comes before the placement: a docker worker without a gate gets
        // terminalGateMissing, not terminalIsMacOnly.
        if (!facts.runtimeHasTerminalGate)
            return LaunchRefusal::of(Kind::terminalGateMissing);
        if (placement != WorkerPlacement::mac)
            return LaunchRefusal::of(Kind::terminalIsMacOnly);
        if (!facts.hasFolder)
            return LaunchRefusal::place(PlacementBlocker::needsFolder);
        return std::nullopt;
    }
    // Each verb returns inside the switch; this covers only a value outside the enumerators.
    return std::nullopt;
}

bool allows(WorkerLaunchVerb verb, const LaunchFacts& facts)
{
    return !refusal(verb, facts);
}

} // namespace WorkerLaunchRule

} // namespace quillmar
