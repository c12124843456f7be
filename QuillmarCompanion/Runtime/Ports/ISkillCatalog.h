#pragma once
// The skills a worker can be given (`LaunchService` owns them): the built-in ones overlaid by
// the catalog mirror's fresh ones, by id. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"

#include "models/Skills/Skill.h"

#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ISkillCatalog {
public:
    virtual ~ISkillCatalog() = default;
    // Looked up in the order asked: an unknown id is skipped, a repeated id gives its skill again.
    [[nodiscard]] virtual QCoro::Task<QList<Skill>> catalogSkills(QStringList ids) = 0;
    [[nodiscard]] virtual const IBuiltInSkills& builtInSkills() const = 0;
};

} // namespace quillmar::runtime
