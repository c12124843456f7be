#pragma once
// The installed skill packs on disk, as the skill-pack centre reads and writes them: the one
// store of the skill-pack service (`skillpackgit::SkillPackStore`).

#include "QuillmarCore/SkillPackGit/SkillPackStore.h"

namespace quillmar::runtime {

using SkillPackStore = skillpackgit::SkillPackStore;

} // namespace quillmar::runtime
