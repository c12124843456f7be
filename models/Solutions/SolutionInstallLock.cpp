/*
 * Records what installing a solution resolved to: the pack, the runtime and a content hash for
 * each of its skills that was found. A lock is made from a fresh resolution or decoded from JSON,
 * and its pins are later compared with the current skills to find those whose content has changed.
 * Making, repinning and drift checks share one id index and one hash function, so their results
 * are comparable.
 */
#include "models/Solutions/SolutionInstallLock.h"

#include "models/Foundation/Clock.h"
#include "models/Skills/SkillContentHash.h"

#include <QHash>

#include <algorithm>

namespace quillmar {

namespace {

// Skills by id; the first of several with one id wins.
QHash<QString, const Skill*> indexByID(const QList<Skill>& skills)
{
    // The index holds pointers into the caller's list, so it must not outlive that list or be used
    // after the list changes.
    QHash<QString, const Skill*> index;
    for (const Skill& skill : skills) {
        // QHash::insert would replace an earlier entry, so this check is what keeps the first.
        if (!index.contains(skill.id))
            index.insert(skill.id, &skill);
    }
    return index;
}

} // namespace

SolutionInstallLock::SolutionInstallLock(QString solutionID, QString resolvedPackID, QString resolvedPackVersion,
                                         QString resolvedRuntime, bool automatic, Date resolvedAt,
                                         QMap<QString, QString> skillPins)
    : solutionID(std::move(solutionID)), resolvedPackID(std::move(resolvedPackID)),
      resolvedPackVersion(std::move(resolvedPackVersion)), resolvedRuntime(std::move(resolvedRuntime)),
      automatic(automatic), resolvedAt(resolvedAt), skillPins(std::move(skillPins))
{
}

SolutionInstallLock SolutionInstallLock::make(const Solution& solution, const QList<RuntimePack>& packs,
                                              const QList<AgentCapabilityProfile>& profiles,
                                              const RuntimeSelection& selection, const QList<Skill>& skills,
                                              Date resolvedAt)
{
    // A chosen runtime is dereferenced unchecked, so a selection that is not automatic must hold
    // one.
    const QString runtime = selection.isAutomatic() ? SolutionResolver::autoRuntime(solution, packs, profiles)
                                                    : *selection.chosenRuntime();
    const auto found = std::find_if(profiles.begin(), profiles.end(),
                                    [&](const AgentCapabilityProfile& profile) { return profile.runtime == runtime; });
    // A runtime with no profile in the list still resolves, against the fallback profile for its
    // name.
    const AgentCapabilityProfile profile = found != profiles.end() ? *found : AgentCapabilityProfile::fallback(runtime);
    const SolutionResolution resolution = SolutionResolver::resolve(solution, packs, profile);

    // When no pack resolves, the lock is still made, with empty pack id and version.
    return SolutionInstallLock(solution.id, resolution.pack ? resolution.pack->id : QString(),
                               resolution.pack ? resolution.pack->version : QString(), runtime,
                               selection.isAutomatic(), resolvedAt, computeSkillPins(solution, skills));
}

QMap<QString, QString> SolutionInstallLock::computeSkillPins(const Solution& solution, const QList<Skill>& skills)
{
    const QHash<QString, const Skill*> index = indexByID(skills);
    QMap<QString, QString> pins;
    for (const QString& id : solution.skillIDs) {
        // An id with no matching skill yields a null pointer and gets no pin.
        if (const Skill* skill = index.value(id))
            pins.insert(id, SkillContentHash::of(*skill));
    }
    return pins;
}

// Only the pins are replaced; pack, runtime, automatic flag and resolution time stay as first
// resolved.
SolutionInstallLock SolutionInstallLock::repinned(const Solution& solution, const QList<Skill>& skills) const
{
    SolutionInstallLock copy = *this;
    copy.skillPins = computeSkillPins(solution, skills);
    return copy;
}

// With pins a=h1, b=h2, c=h3 and current skills a=h1, b=h9, the result is just b, holding h2 and
// h9; c is absent from the list, which does not count as drift.
QMap<QString, SolutionInstallLock::Drift> SolutionInstallLock::driftedSkills(const QList<Skill>& skills) const
{
    const QHash<QString, const Skill*> index = indexByID(skills);
    QMap<QString, Drift> drifted;
    for (auto it = skillPins.begin(); it != skillPins.end(); ++it) {
        const Skill* skill = index.value(it.key());
        if (!skill)
            continue;
        QString current = SkillContentHash::of(*skill);
        if (current != it.value())
            drifted.insert(it.key(), Drift{it.value(), std::move(current)});
    }
    return drifted;
}

// The keys must match those in decode; the automatic flag is stored as "auto".
void SolutionInstallLock::encode(JsonObjectWriter& out) const
{
    out.write(u"solutionID", solutionID);
    out.write(u"resolvedPackID", resolvedPackID);
    out.write(u"resolvedPackVersion", resolvedPackVersion);
    out.write(u"resolvedRuntime", resolvedRuntime);
    out.write(u"auto", automatic);
    out.write(u"resolvedAt", resolvedAt);
    out.write(u"skillPins", skillPins);
}

SolutionInstallLock SolutionInstallLock::decode(const JsonObjectReader& in)
{
    SolutionInstallLock lock;
    lock.solutionID = in.required<QString>(u"solutionID");
    lock.resolvedPackID = in.defaulted<QString>(u"resolvedPackID", QString());
    lock.resolvedPackVersion = in.defaulted<QString>(u"resolvedPackVersion", QString());
    lock.resolvedRuntime = in.defaulted<QString>(u"resolvedRuntime", AgentCapabilityCatalog::defaultRuntime.toString());
    lock.automatic = in.defaulted<bool>(u"auto", true);
    const Clock* clock = in.context().clock;
    // Without a clock in the context there is no time to fall back on, so resolvedAt becomes
    // required, like solutionID.
    lock.resolvedAt = clock ? in.defaulted<Date>(u"resolvedAt", clock->now()) : in.required<Date>(u"resolvedAt");
    lock.skillPins = in.defaulted<QMap<QString, QString>>(u"skillPins", {});
    return lock;
}

} // namespace quillmar
