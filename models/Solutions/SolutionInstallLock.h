#pragma once
// What installing a solution resolved to: the runtime pack and agent runtime, when, whether
// the runtime was chosen automatically, and the content hash ("pin") of every skill the
// solution brings, so that later changes to those skills can be told. Storing the lock is
// the caller's business.
//
// JSON: every key is written; only "solutionID" is required. A missing "resolvedAt" takes the
// decoding context's clock, and is required when the context carries none: decoding never
// reads the wall clock on its own. Dates take the coder's date form.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Skills/Skill.h"
#include "models/Solutions/AgentCapabilityCatalog.h"
#include "models/Solutions/SolutionResolver.h"

#include <QList>
#include <QMap>
#include <QString>

namespace quillmar {

struct SolutionInstallLock {
    // A pinned skill whose content has changed since.
    struct Drift {
        QString pinned;
        QString current;

        QUILLMAR_RECORD_FIELDS(Drift, pinned, current)
    };

    QString solutionID;
    // Both empty when no pack was chosen.
    QString resolvedPackID;
    QString resolvedPackVersion;
    QString resolvedRuntime = AgentCapabilityCatalog::defaultRuntime.toString();
    // The runtime was chosen by the system. JSON key "auto".
    bool automatic = true;
    Date resolvedAt;
    // Skill id to the skill's content hash ("sha256:…") when the lock was made.
    QMap<QString, QString> skillPins;

    SolutionInstallLock() = default;
    SolutionInstallLock(QString solutionID, QString resolvedPackID, QString resolvedPackVersion,
                        QString resolvedRuntime, bool automatic, Date resolvedAt, QMap<QString, QString> skillPins);

    // Resolves the solution with the selected runtime (for `automatic`, the one
    // `SolutionResolver::autoRuntime` picks) and its first profile in the list, or the fallback
    // profile when the list has none; a lock is made whatever the resolution says.
    [[nodiscard]] static SolutionInstallLock make(const Solution& solution, const QList<RuntimePack>& packs,
                                                  const QList<AgentCapabilityProfile>& profiles,
                                                  const RuntimeSelection& selection, const QList<Skill>& skills,
                                                  Date resolvedAt);
    // The content hash of each of the solution's skills found among `skills` (the first of
    // several with one id), keyed by id; ids without a skill get no entry.
    [[nodiscard]] static QMap<QString, QString> computeSkillPins(const Solution& solution, const QList<Skill>& skills);

    // A copy with its pins computed afresh; every other field, `resolvedAt` too, stays.
    [[nodiscard]] SolutionInstallLock repinned(const Solution& solution, const QList<Skill>& skills) const;
    // The pinned skills, among `skills`, whose content hash now differs from the pin. Pinned
    // skills missing from the list and skills without a pin are not reported.
    [[nodiscard]] QMap<QString, Drift> driftedSkills(const QList<Skill>& skills) const;

    void encode(JsonObjectWriter& out) const;
    static SolutionInstallLock decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SolutionInstallLock, solutionID, resolvedPackID, resolvedPackVersion, resolvedRuntime,
                           automatic, resolvedAt, skillPins)
};

} // namespace quillmar
