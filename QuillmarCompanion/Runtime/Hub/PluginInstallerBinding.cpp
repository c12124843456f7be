/*
 * Adapts the core plugin installer to the skill-pack centre's installer port. The factory finds
 * the core service behind the centre's service, builds a reader with the centre's caps and wraps
 * both in one object. An install then fetches through the core and repacks what came back as the
 * centre's inspection.
 */
#include "QuillmarCompanion/Runtime/Hub/PluginInstallerBinding.h"

#include "QuillmarCompanion/Runtime/Hub/SkillPackServiceBinding.h"

#include "QuillmarCore/SkillPackGit/PluginInstaller.h"

namespace quillmar::runtime {

namespace {

class BoundPluginInstaller final : public IPluginInstaller {
public:
    BoundPluginInstaller(std::shared_ptr<ISkillPackService> owner, skillpackgit::PluginInstaller installer)
        : m_owner(std::move(owner)), m_installer(std::move(installer))
    {
    }

    QCoro::Task<PluginInspection> install(PluginInstallRequest request) override
    {
        // The fetch runs on a member, so this object must stay alive until the awaited fetch is
        // done.
        skillpackgit::PluginFetch fetched = co_await m_installer.fetch(std::move(request));
        co_return PluginInspection{.skills = std::move(fetched.contents.skills),
                                   .mcpServers = std::move(fetched.contents.mcpServers),
                                   .bots = std::move(fetched.contents.bots),
                                   .skipped = std::move(fetched.contents.skipped),
                                   .sha = std::move(fetched.commit)};
    }

private:
    // The centre's service, kept while the installer lives.
    std::shared_ptr<ISkillPackService> m_owner;
    // Declared after the owner because members are destroyed in reverse order: the installer goes
    // first, then the hold on the service it was built over.
    skillpackgit::PluginInstaller m_installer;
};

} // namespace

PluginInstallerFactory pluginInstallerFactory()
{
    return [](std::shared_ptr<ISkillPackService> service, PluginReaderCaps caps) -> std::shared_ptr<IPluginInstaller> {
        const skillpackgit::SkillPackService* core = service ? boundCoreService(*service) : nullptr;
        if (!core)
            return nullptr;
        skillpackgit::PluginInstaller installer(*core, skillpackgit::PluginReader({.maxFileBytes = caps.maxFileBytes,
                                                                                   .maxSkillBytes = caps.maxSkillBytes,
                                                                                   .maxSkills = caps.maxSkills}));
        // The service is moved only here, after the core pointer was taken from it; the new
        // object's share keeps it alive from then on.
        return std::make_shared<BoundPluginInstaller>(std::move(service), std::move(installer));
    };
}

} // namespace quillmar::runtime
