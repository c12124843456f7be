/*
 * Answers skill look-ups from a list the test fills, noting each request before filtering it.
 */
#include "RecordingSkillCatalog.h"

namespace quillmar::runtime::tests {

RecordingSkillCatalog::RecordingSkillCatalog() = default;
RecordingSkillCatalog::~RecordingSkillCatalog() = default;

QCoro::Task<QList<Skill>> RecordingSkillCatalog::catalogSkills(QStringList ids)
{
    asked.append(ids);
    QList<Skill> found;
    // An id asked for twice is answered twice; one not in `known` is dropped silently.
    for (const QString& id : ids) {
        if (known.contains(id)) {
            Skill skill;
            skill.id = id;
            found.append(skill);
        }
    }
    co_return found;
}

const IBuiltInSkills& RecordingSkillCatalog::builtInSkills() const
{
    return builtIns;
}

} // namespace quillmar::runtime::tests
