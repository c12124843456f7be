/*
 * Decides which candidate skills are staged by comparing them with the pins of one scope, and
 * words the result for the user. `plan` records an outcome per skill id and collects the skills to
 * stage; the id lists and messages are then derived from those outcomes alone. It only reads the
 * book, so pinning new skills is a separate step for the caller.
 */
#include "models/Skills/SkillPinRules.h"

#include "models/Coding/Text.h"
#include "models/Skills/SkillContentHash.h"

#include <algorithm>

namespace quillmar {

namespace {

QStringList idsWhere(const QMap<QString, SkillPinOutcome>& outcomes, auto&& wanted)
{
    QStringList ids;
    for (auto it = outcomes.cbegin(); it != outcomes.cend(); ++it) {
        if (wanted(it.value().kind()))
            ids.append(it.key());
    }
    // The map already yields its keys in QString order, which compares UTF-16 code units; this
    // sort puts them in the order of `compareScalars` instead.
    std::sort(ids.begin(), ids.end(), [](const QString& a, const QString& b) { return text::compareScalars(a, b) < 0; });
    return ids;
}

using Kind = SkillPinOutcome::Kind;

} // namespace

QStringList SkillStagingPlan::changedSkillIDs() const
{
    // A refused skill is listed here and among the withheld ones, as it both changed and was not
    // staged. Upgraded skills are not counted as changed.
    return idsWhere(outcomes, [](Kind kind) { return kind == Kind::restored || kind == Kind::refused; });
}

QStringList SkillStagingPlan::withheldSkillIDs() const
{
    return idsWhere(outcomes, [](Kind kind) { return kind == Kind::refused || kind == Kind::integrityFailed; });
}

QStringList SkillStagingPlan::upgradedSkillIDs() const
{
    return idsWhere(outcomes, [](Kind kind) { return kind == Kind::upgraded; });
}

SkillStagingPlan SkillPinRules::plan(const QList<Skill>& candidates, const QString& scope, const SkillPinBook& book)
{
    const QMap<QString, SkillPin> pins = book.pins(scope);
    SkillStagingPlan plan;
    for (const Skill& skill : candidates) {
        const SkillIntegrity integrity = SkillIntegrity::of(skill);
        // Checked before any pin is consulted, so a skill with broken integrity is not staged even
        // if its hash would match the pin.
        if (integrity.isBroken()) {
            plan.outcomes.insert(skill.id, SkillPinOutcome::integrityFailed(integrity.declared(), integrity.actual()));
            continue;
        }
        const auto pin = pins.constFind(skill.id);
        if (pin == pins.cend()) {
            plan.outcomes.insert(skill.id, SkillPinOutcome::unpinned());
            plan.skills.append(skill);
            continue;
        }
        // Say the pin holds hash A and the skill now hashes to B. If the skill's own `pinnedHash`
        // is B, it is upgraded and staged; otherwise the pinned copy is staged in its place, or
        // nothing when the pin has no copy.
        const QString current = SkillContentHash::of(skill);
        if (current == pin->hash) {
            plan.outcomes.insert(skill.id, SkillPinOutcome::matched(current));
            plan.skills.append(skill);
        } else if (skill.pinnedHash && *skill.pinnedHash == current) {
            // This branch has to precede the restore and refuse cases, or a declared new version
            // would be replaced by the old copy or withheld.
            plan.outcomes.insert(skill.id, SkillPinOutcome::upgraded(pin->hash, current));
            plan.skills.append(skill);
        } else if (!pin->skill) {
            plan.outcomes.insert(skill.id, SkillPinOutcome::refused(pin->hash, current));
        } else {
            plan.outcomes.insert(skill.id, SkillPinOutcome::restored(pin->hash, current));
            // Appends the copy from the pin, not the candidate, at the place the candidate would
            // have taken.
            plan.skills.append(*pin->skill);
        }
    }
    return plan;
}

QString SkillPinRules::shortHash(const QString& hash)
{
    // Skips the algorithm prefix, so "sha256:0123456789ab" gives "01234567"; text no longer than
    // the prefix gives an empty string.
    return hash.mid(SkillContentHash::prefix.size(), 8);
}

std::optional<QString> SkillPinRules::message(const QString& skillID, const QMap<QString, SkillPinOutcome>& outcomes,
                                              const QString& scope, const std::function<QString(const QString&)>& shown)
{
    const auto outcome = outcomes.constFind(skillID);
    if (outcome == outcomes.cend())
        return std::nullopt;
    // `shown` may be empty, and calling an empty std::function throws, hence the test. It changes
    // only the displayed names; the lookup above uses the raw id.
    const QString id = shown ? shown(skillID) : skillID;
    const QString key = shown ? shown(scope) : scope;
    const QString skill = u"Skill \u201c" + id + u"\u201d";
    switch (outcome->kind()) {
    case Kind::restored:
        return skill + u" changed since " + key + u" was installed \u2014 staged the pinned version.";
    case Kind::refused:
        return skill + u" changed since " + key + u" was installed and no pinned copy exists \u2014 not staged.";
    case Kind::integrityFailed:
        return skill + u" failed its catalog integrity check \u2014 not staged.";
    case Kind::upgraded:
        return skill + u" was updated on your phone \u2014 " + key + u" now uses the new version ("
               + shortHash(outcome->older()) + u" \u2192 " + shortHash(outcome->newer()) + u").";
    // Both cases stage the candidate as it is, so there is nothing to report.
    case Kind::matched:
    case Kind::unpinned:
        return std::nullopt;
    }
    return std::nullopt;
}

QStringList SkillPinRules::messages(const SkillStagingPlan& plan, const QString& scope,
                                    const std::function<QString(const QString&)>& shown)
{
    QStringList lines;
    // The filter accepts every kind, to get all ids in sorted order; `message` then drops those
    // without a sentence.
    for (const QString& id : idsWhere(plan.outcomes, [](Kind) { return true; })) {
        if (std::optional<QString> line = message(id, plan.outcomes, scope, shown))
            lines.append(std::move(*line));
    }
    return lines;
}

} // namespace quillmar
