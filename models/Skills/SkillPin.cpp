/*
 * Makes pins from skills and stores them as JSON.
 */
#include "models/Skills/SkillPin.h"

#include "models/Skills/SkillContentHash.h"

namespace quillmar {

SkillPin::SkillPin(QString skillID, QString hash, Date pinnedAt, std::optional<Skill> skill)
    : skillID(std::move(skillID)), hash(std::move(hash)), pinnedAt(pinnedAt), skill(std::move(skill))
{
}

// Uses the same hash function that `SkillPinRules::plan` applies to candidates; a different one
// here would make unchanged skills look changed.
SkillPin::SkillPin(const Skill& skill, Date pinnedAt)
    : skillID(skill.id), hash(SkillContentHash::of(skill)), pinnedAt(pinnedAt), skill(skill.unpinned())
{
}

void SkillPin::encode(JsonObjectWriter& out) const
{
    out.write(u"skillID", skillID);
    out.write(u"hash", hash);
    out.write(u"pinnedAt", pinnedAt);
    out.write(u"skill", skill);
}

SkillPin SkillPin::decode(const JsonObjectReader& in)
{
    SkillPin pin;
    pin.skillID = in.required<QString>(u"skillID");
    pin.hash = in.required<QString>(u"hash");
    pin.pinnedAt = in.defaulted<Date>(u"pinnedAt", Date::fromUnixSeconds(0));
    // A pin without a copy still detects a change, but the plan can then only refuse the skill,
    // not restore it.
    pin.skill = in.optional<Skill>(u"skill");
    return pin;
}

} // namespace quillmar
