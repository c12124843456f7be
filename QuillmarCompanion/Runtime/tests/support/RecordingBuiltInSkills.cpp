/*
 * Serves lookups and listings from one list of skills, noting the looked-up ids even when nothing
 * matches.
 */
#include "RecordingBuiltInSkills.h"

namespace quillmar::runtime::tests {

RecordingBuiltInSkills::RecordingBuiltInSkills() = default;
RecordingBuiltInSkills::RecordingBuiltInSkills(QList<Skill> shipped) : shipped(std::move(shipped)) {}
RecordingBuiltInSkills::~RecordingBuiltInSkills() = default;

std::optional<Skill> RecordingBuiltInSkills::builtInSkill(const QString& id) const
{
    asked.append(id);
    // With duplicate ids the first in the list wins; `listsShipped` has no effect here.
    for (const Skill& skill : shipped) {
        if (skill.id == id)
            return skill;
    }
    return std::nullopt;
}

QList<Skill> RecordingBuiltInSkills::builtInSkills() const
{
    return listsShipped ? shipped : QList<Skill>{};
}

} // namespace quillmar::runtime::tests
