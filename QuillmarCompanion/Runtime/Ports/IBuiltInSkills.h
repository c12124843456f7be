#pragma once
// The skills this application ships, by id.

#include "models/Skills/Skill.h"

#include <QString>

#include <optional>

namespace quillmar::runtime {

class IBuiltInSkills {
public:
    virtual ~IBuiltInSkills() = default;
    [[nodiscard]] virtual std::optional<Skill> builtInSkill(const QString& id) const = 0;
};

} // namespace quillmar::runtime
