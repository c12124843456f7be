/*
 * Finds no built-in skill, whatever id is asked for, and logs nothing.
 */
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLaunchOwners.h"

namespace quillmar::runtime {

std::optional<Skill> AbsentBuiltInSkills::builtInSkill(const QString& id) const
{
    Q_UNUSED(id);
    return std::nullopt;
}

} // namespace quillmar::runtime
