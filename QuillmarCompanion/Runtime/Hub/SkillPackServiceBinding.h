#pragma once
// The skill-pack centre's service: the core skill-pack service made with the centre's settings
// (its store folder, git program, limits and time limit), behind the centre's port. Imports
// install the pack, update checks read the remote's head, removal deletes the pack's folder.
//
// The composition gives `liveSkillPackServiceFactory`; tests give the git runner and resolver
// of their own.

#include "QuillmarCompanion/Runtime/Capture/SkillPackPorts.h"

#include "QuillmarCore/SkillPackGit/GitRunner.h"
#include "QuillmarCore/SkillPackGit/HostResolver.h"

#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::skillpackgit {
class SkillPackService;
}

namespace quillmar::runtime {

using SkillPackServiceFactory = std::function<std::shared_ptr<ISkillPackService>(SkillPackServiceSettings)>;

// `git` makes the runner for the settings' git program; `clock` stamps the imports and must
// outlive every service made.
[[nodiscard]] SkillPackServiceFactory skillPackServiceFactory(std::function<skillpackgit::GitRunner(QString gitPath)> git,
                                                              skillpackgit::HostResolver resolver, const Clock& clock);
// Git run as a child of its own, the system resolver.
[[nodiscard]] SkillPackServiceFactory liveSkillPackServiceFactory(const Clock& clock);

// The core service behind a service these factories made, for other readers of its
// repositories; none for any other service.
[[nodiscard]] const skillpackgit::SkillPackService* boundCoreService(const ISkillPackService& service);

} // namespace quillmar::runtime
