/*
 * Matches capability strings in two stages: a solution's requirements against what the packs
 * offer, then the chosen pack's agentRequires against what a profile has or shims. resolve gets
 * its pack from pickPack and turns to closestPack only when that returns none, to say what is
 * missing. autoRuntime runs resolve for one profile at a time and looks only at agentCompatible.
 * Nothing is kept between calls, so their order does not matter.
 */
#include "models/Solutions/SolutionResolver.h"

#include "models/Coding/Text.h"
#include "models/Solutions/AgentCapabilityCatalog.h"

#include <QSet>

#include <algorithm>

namespace quillmar {

namespace {

QSet<QString> setOf(const QList<QString>& list)
{
    return QSet<QString>(list.begin(), list.end());
}

bool sortsBefore(const QString& id, const QString& other)
{
    return text::compareScalars(id, other) < 0;
}

// Both sides are sets, so a capability the pack lists twice counts once: entries a, a, b against
// requirements a, c give 1.
qsizetype distinctCovered(const QSet<QString>& requirements, const RuntimePack& pack)
{
    return setOf(pack.capabilities).intersect(requirements).size();
}

// The pack that comes nearest to covering the requirements; none without packs.
std::optional<RuntimePack> closestPack(const QStringList& requirements, const QList<RuntimePack>& packs)
{
    if (packs.isEmpty())
        return std::nullopt;
    const QSet<QString> wanted = setOf(requirements);
    const RuntimePack* best = &packs.constFirst();
    qsizetype bestCovered = distinctCovered(wanted, *best);
    for (const RuntimePack& pack : packs) {
        const qsizetype covered = distinctCovered(wanted, pack);
        bool better = covered > bestCovered;
        // On equal coverage the smaller pack wins, then the lower id. The first pack meets itself
        // here and ties on everything, so it stays best.
        if (covered == bestCovered) {
            better = pack.capabilities.size() < best->capabilities.size()
                     || (pack.capabilities.size() == best->capabilities.size() && sortsBefore(pack.id, best->id));
        }
        if (better) {
            best = &pack;
            bestCovered = covered;
        }
    }
    return *best;
}

} // namespace

std::optional<RuntimePack> SolutionResolver::pickPack(const Solution& solution, const QList<RuntimePack>& packs)
{
    const QStringList requirements = solution.runtimeRequirements();
    if (requirements.isEmpty()) {
        for (const RuntimePack& pack : packs) {
            if (pack.id == kGeneralPackID)
                return pack;
        }
        return std::nullopt;
    }

    const RuntimePack* best = nullptr;
    for (const RuntimePack& pack : packs) {
        const QSet<QString> offered = setOf(pack.capabilities);
        const bool covers = std::all_of(requirements.begin(), requirements.end(),
                                        [&](const QString& requirement) { return offered.contains(requirement); });
        if (!covers)
            continue;
        // Only a strictly better pack replaces best, so list order decides between two with equal
        // size and id.
        if (!best || pack.capabilities.size() < best->capabilities.size()
            || (pack.capabilities.size() == best->capabilities.size() && sortsBefore(pack.id, best->id)))
            best = &pack;
    }
    return best ? std::optional<RuntimePack>(*best) : std::nullopt;
}

SolutionResolution SolutionResolver::resolve(const Solution& solution, const QList<RuntimePack>& packs,
                                             const AgentCapabilityProfile& profile)
{
    SolutionResolution resolution;
    resolution.pack = pickPack(solution, packs);
    resolution.runtime = profile.runtime;
    resolution.shimmedCapabilities = profile.shimmed;

    QStringList agentRequirements;
    if (resolution.pack) {
        agentRequirements = resolution.pack->agentRequires;
    } else {
        // A solution without requirements also lands here when the general pack is absent. Nothing
        // is then reported missing and agentCompatible stays true, so only the absent pack keeps
        // isReady false.
        const QStringList requirements = solution.runtimeRequirements();
        const auto closest = closestPack(requirements, packs);
        const QSet<QString> offered = closest ? setOf(closest->capabilities) : QSet<QString>{};
        for (const QString& requirement : requirements) {
            if (!offered.contains(requirement))
                resolution.missingPackCapabilities.append(requirement);
        }
    }

    const QSet<QString> agentHas = setOf(profile.capabilities) + setOf(profile.shimmed);
    for (const QString& requirement : agentRequirements) {
        if (!agentHas.contains(requirement))
            resolution.missingAgentCapabilities.append(requirement);
    }
    resolution.agentCompatible = resolution.missingAgentCapabilities.isEmpty();
    return resolution;
}

QString SolutionResolver::autoRuntime(const Solution& solution, const QList<RuntimePack>& packs,
                                      const QList<AgentCapabilityProfile>& profiles)
{
    const QString preferred = AgentCapabilityCatalog::defaultRuntime.toString();
    for (const AgentCapabilityProfile& profile : profiles) {
        if (profile.runtime == preferred) {
            if (resolve(solution, packs, profile).agentCompatible)
                return preferred;
            // Only the first profile of the default runtime gets this early chance; a later one
            // with the same key is tried in the loop below, at its place in the list.
            break;
        }
    }
    // When no pack fits, resolve finds every profile compatible. The default runtime then wins if
    // it is listed, and otherwise the first profile does, so an answer here does not mean the
    // solution can run.
    for (const AgentCapabilityProfile& profile : profiles) {
        if (resolve(solution, packs, profile).agentCompatible)
            return profile.runtime;
    }
    return preferred;
}

} // namespace quillmar
