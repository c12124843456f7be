#pragma once
// The skill-pack centre's plugin installer: the core plugin installer on the centre's bound
// skill-pack service, reading with the centre's caps, its contents handed back as the
// centre's inspection. A service the skill-pack binding did not make gives no installer.

#include "QuillmarCompanion/Runtime/Capture/SkillPackPorts.h"

#include <functional>
#include <memory>

namespace quillmar::runtime {

using PluginInstallerFactory =
    std::function<std::shared_ptr<IPluginInstaller>(std::shared_ptr<ISkillPackService>, PluginReaderCaps)>;

[[nodiscard]] PluginInstallerFactory pluginInstallerFactory();

} // namespace quillmar::runtime
