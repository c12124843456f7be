#pragma once
// The shipped skills as the test sets them: each one answered by its id, every id asked for
// noted in order; listed whole unless `listsShipped` is off (a set that only answers by id).

#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"

#include <QList>
#include <QStringList>

namespace quillmar::runtime::tests {

class RecordingBuiltInSkills final : public IBuiltInSkills {
public:
    RecordingBuiltInSkills();
    explicit RecordingBuiltInSkills(QList<Skill> shipped);
    ~RecordingBuiltInSkills() override;

    std::optional<Skill> builtInSkill(const QString& id) const override;
    QList<Skill> builtInSkills() const override;

    QList<Skill> shipped;
    bool listsShipped = true;
    mutable QStringList asked;
};

} // namespace quillmar::runtime::tests
