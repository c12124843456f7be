/*
 * Wraps the core skill-pack service in an adapter that forwards each port call to it. A factory
 * keeps the git-runner maker, the resolver and the clock, and each call with settings builds a new
 * core service from them. Nothing is cached, so two calls give two separate services, even for the
 * same store folder. `boundCoreService` goes the other way, from the port back to the wrapped
 * core.
 */
#include "QuillmarCompanion/Runtime/Hub/SkillPackServiceBinding.h"

#include "QuillmarCore/SkillPackGit/SkillPackService.h"
#include "models/Foundation/Clock.h"

namespace quillmar::runtime {

namespace {

class BoundSkillPackService final : public ISkillPackService {
public:
    explicit BoundSkillPackService(skillpackgit::SkillPackService service) : m_service(std::move(service)) {}

    QCoro::Task<SkillPackManifest> importPack(SkillPack pack, QSet<QString> reserved) override
    {
        co_return co_await m_service.install(std::move(pack), std::move(reserved));
    }

    QCoro::Task<QString> remoteHead(SkillPack pack) override
    {
        co_return co_await m_service.remoteHead(std::move(pack));
    }

    void remove(const QString& id) override { m_service.remove(id); }

    [[nodiscard]] const skillpackgit::SkillPackService& core() const { return m_service; }

private:
    skillpackgit::SkillPackService m_service;
};

} // namespace

SkillPackServiceFactory skillPackServiceFactory(std::function<skillpackgit::GitRunner(QString gitPath)> git,
                                                skillpackgit::HostResolver resolver, const Clock& clock)
{
    return [git = std::move(git), resolver = std::move(resolver),
            &clock](SkillPackServiceSettings settings) -> std::shared_ptr<ISkillPackService> {
        // `resolver` is passed on without a move because the factory may be called again and needs
        // it for the next service. The clock goes in by reference, so neither factory nor service
        // keeps it alive.
        return std::make_shared<BoundSkillPackService>(skillpackgit::SkillPackService(
            settings.storeRoot, git(settings.gitPath), resolver, [&clock] { return clock.now(); }, settings.maxFiles,
            settings.maxTotalBytes, settings.timeout));
    };
}

const skillpackgit::SkillPackService* boundCoreService(const ISkillPackService& service)
{
    // The cast gives null for another implementation of the port. A pointer that is returned is
    // borrowed and valid only while `service` lives.
    const auto* bound = dynamic_cast<const BoundSkillPackService*>(&service);
    return bound ? &bound->core() : nullptr;
}

SkillPackServiceFactory liveSkillPackServiceFactory(const Clock& clock)
{
    return skillPackServiceFactory([](QString gitPath) { return skillpackgit::GitRunner::live(std::move(gitPath)); },
                                   skillpackgit::HostResolver::live(), clock);
}

} // namespace quillmar::runtime
