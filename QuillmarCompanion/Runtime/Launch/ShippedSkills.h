#pragma once
// The skills this application ships, read from the built-in catalog: what the launch service,
// the case task starts and the starts of workers on this computer add to a worker's skills.

#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"

namespace quillmar::runtime {

class ShippedSkills final : public IBuiltInSkills {
public:
    std::optional<Skill> builtInSkill(const QString& id) const override;
    // The nine built-in skills, in catalog order.
    QList<Skill> builtInSkills() const override;
};

} // namespace quillmar::runtime
