#pragma once
// The built-in skills of a start given no skill catalog (the program's launch and case starts
// are given the skills it ships, so the program never binds it; a test's start may).

#include "QuillmarCompanion/Runtime/Ports/IBuiltInSkills.h"

namespace quillmar::runtime {

// No skill catalog: no built-in skill is found.
class AbsentBuiltInSkills final : public IBuiltInSkills {
public:
    std::optional<Skill> builtInSkill(const QString& id) const override;
};

} // namespace quillmar::runtime
