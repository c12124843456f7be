#pragma once
// The skills this application ships, by id.

#include "models/Skills/Skill.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime {

class IBuiltInSkills {
public:
    virtual ~IBuiltInSkills() = default;
    [[nodiscard]] virtual std::optional<Skill> builtInSkill(const QString& id) const = 0;
    // Every shipped skill, in catalog order; a set that only answers by id lists none.
    [[nodiscard]] virtual QList<Skill> builtInSkills() const { return {}; }
};

} // namespace quillmar::runtime
