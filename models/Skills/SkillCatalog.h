#pragma once
// The skills that ship with the companion: the structured-result block every worker ends its
// run with, the document pipeline, capture ingestion and six working habits. Process-wide
// constants, built once on first use.

#include "models/Skills/Skill.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::SkillCatalog {

// Id of the skill that fixes the result block's form.
inline constexpr QStringView kResultSkillID = u"quillmar-result";

// The nine built-in skills, in catalog order.
[[nodiscard]] const QList<Skill>& builtInSkills();
// The built-in skill with exactly this id (case-sensitive), or none.
[[nodiscard]] std::optional<Skill> builtInSkill(QStringView id);

} // namespace quillmar::SkillCatalog
