#pragma once
// A pin fixes which content of a skill a scope (a solution) was given first: the skill's id,
// its content hash at that moment, when the pin was taken and, usually, a copy of that
// content. The pin book keeps these and compares skills with them.
//
// JSON: "skillID" and "hash" are required; a missing "pinnedAt" reads as 1970-01-01T00:00:00Z
// and a missing "skill" as no copy. Dates take the coder's date form.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Foundation/Date.h"
#include "models/Skills/Skill.h"

#include <QString>

#include <optional>

namespace quillmar {

struct SkillPin {
    QString skillID;
    // "sha256:<64 lower-case hex>" of the pinned content.
    QString hash;
    Date pinnedAt;
    // The pinned skill as it was, without its own `pinnedHash`.
    std::optional<Skill> skill;

    SkillPin() = default;
    SkillPin(QString skillID, QString hash, Date pinnedAt, std::optional<Skill> skill);
    // How every pin is made: the skill's id and content hash, and a copy of it with its
    // `pinnedHash` removed.
    SkillPin(const Skill& skill, Date pinnedAt);

    void encode(JsonObjectWriter& out) const;
    static SkillPin decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SkillPin, skillID, hash, pinnedAt, skill)
};

} // namespace quillmar
