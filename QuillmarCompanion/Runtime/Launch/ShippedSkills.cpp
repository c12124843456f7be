/*
 * Answers the built-in skills port by passing both lookups straight to the catalog, holding no
 * state itself.
 */
#include "QuillmarCompanion/Runtime/Launch/ShippedSkills.h"

#include "models/Skills/SkillCatalog.h"

namespace quillmar::runtime {

std::optional<Skill> ShippedSkills::builtInSkill(const QString& id) const
{
    return SkillCatalog::builtInSkill(id);
}

QList<Skill> ShippedSkills::builtInSkills() const
{
    return SkillCatalog::builtInSkills();
}

} // namespace quillmar::runtime
