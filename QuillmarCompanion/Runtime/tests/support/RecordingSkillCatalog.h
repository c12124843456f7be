#pragma once
// A skill catalog that knows the skills a test names (each one bare, its id alone) and the
// built-in ones it is given, none unless told; every look-up it is asked for noted in order.

#include "RecordingBuiltInSkills.h"

#include "QuillmarCompanion/Runtime/Ports/ISkillCatalog.h"

#include <QList>
#include <QStringList>

namespace quillmar::runtime::tests {

class RecordingSkillCatalog final : public ISkillCatalog {
public:
    RecordingSkillCatalog();
    ~RecordingSkillCatalog() override;

    // The ids among `known`, in the order asked.
    QCoro::Task<QList<Skill>> catalogSkills(QStringList ids) override;
    const IBuiltInSkills& builtInSkills() const override;

    QStringList known;
    RecordingBuiltInSkills builtIns;
    QList<QStringList> asked;
};

} // namespace quillmar::runtime::tests
