#pragma once
// The application's front for skill packs, marketplace plugins and the health of the runtime
// packs automations use. It holds the skill-pack service, the skill-pin ledger and the plugin
// installer through their ports and puts the policy around them: where packs live and with
// which limits, which skill ids an import may not take, how pack skills merge with catalogue
// skills, how pinned versions apply when skills are staged, and when an automation may not
// run because its runtime pack is unhealthy.
//
// Until `configure` runs, and whenever the composition gives no service, every operation
// answers as on a computer without skill packs: imports and plugin installs fail with
// "skill packs are unavailable on this computer", update checks answer false, merging and
// staging give the catalogue skills unchanged. The installed packs are still listed from the
// "SkillPacks" folder and their staging flag can be switched there.
//
// The health gate refuses only an unhealthy pack's runs; a pack with no remembered verdict
// runs while one background check, holding the centre weakly, finds one.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Capture/PackHealthService.h"
#include "QuillmarCompanion/Runtime/Capture/SkillPackPorts.h"
#include "QuillmarCompanion/Runtime/Capture/SkillPackStore.h"
#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IAutomationPackGate.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class SkillPackCenter final : public ISkillPackCenter,
                              public IAutomationPackGate,
                              public std::enable_shared_from_this<SkillPackCenter> {
public:
    struct Deps {
        std::shared_ptr<PackHealthService> packHealth;
        // The shipped skills, whose ids no import may take; none: only the installed packs'
        // ids are reserved.
        std::function<QList<Skill>()> builtInSkills = nullptr;
        SkillPackFactories factories = {};
        // The user-facing status lines (pin notes, degraded packs); none: not shown.
        std::function<void(const QString&)> onStatus = nullptr;
    };

    static constexpr QStringView kPacksFolder = u"SkillPacks";
    static constexpr QStringView kPinsFile = u"skill-pins.json";
    static constexpr QStringView kGitPath = u"/usr/bin/git";
    static constexpr qint64 kMaxFiles = 5'000;
    static constexpr qint64 kMaxTotalBytes = 33'554'432;
    static constexpr double kGitTimeout = 60;
    static constexpr PluginReaderCaps kPluginCaps{.maxFileBytes = 49'152, .maxSkillBytes = 98'304, .maxSkills = 200};
    // The pack exempt from the health gate.
    static constexpr QStringView kAgentImage = u"quillmar/agent:claude";
    static constexpr QStringView kShadowedLine = u"[SkillPacks] catalog skill wins; shadowed pack skill id(s): ";

    explicit SkillPackCenter(Deps deps);
    ~SkillPackCenter() override;

    // A centre never configured, with no engine and its health kept in memory: it lists no
    // pack and installs none. Shared by views that have no runtime.
    [[nodiscard]] static std::shared_ptr<SkillPackCenter> unconfigured();

    // Makes "<base>/SkillPacks" and the service and pin ledger over it.
    void configure(const QString& baseFolder);
    void setBuiltInSkills(std::function<QList<Skill>()> builtInSkills) { m_deps.builtInSkills = std::move(builtInSkills); }
    // The container tool the health checks run; none: no check runs.
    void setPackHealthEngine(std::optional<QString> executablePath);

    QCoro::Task<SkillPackManifest> importPack(QString url, QString ref, SkillPack::SyncMode syncMode) override;
    QCoro::Task<bool> checkForUpdate(SkillPackManifest manifest) override;
    void removePack(const QString& id) override;
    QList<SkillPackManifest> installedManifests() const override;
    SkillPackManifest setEnabled(bool enabled, const QString& id) override;
    // Installs the marketplace plugin through the installer.
    QCoro::Task<PluginInspection> inspectPlugin(PluginInstallRequest request) override;
    QList<Skill> mergingPackSkills(const QList<Skill>& skills) const override;
    QList<Skill> skillsForStaging(const QList<Skill>& skills,
                                  const std::optional<QString>& stagingKey) const override;
    QCoro::Task<void> requireHealthyPack(Automation automation) override;

    // True when `a` was imported later than `b` (never imported: the distant past).
    [[nodiscard]] static bool newestImportFirst(const SkillPack& a, const SkillPack& b);
    // The built-in skills' ids and those of every installed pack other than `packID`.
    [[nodiscard]] QSet<QString> reservedSkillIDs(const QString& packID) const;
    // Throws `AutomationEngineError::invalid` when the automation's runtime pack is unhealthy.
    [[nodiscard]] QCoro::Task<void> packHealthGate(Automation automation);
    // A background check of the pack while this centre lives; at most one per image runs at a
    // time, so runs asked for while one is under way share its answer.
    void refreshPackHealth(const RuntimePack& pack);
    // The images whose background check is under way.
    [[nodiscard]] const QSet<QString>& packHealthInFlight() const { return m_healthInFlight; }

    [[nodiscard]] const QMap<QString, SkillStagingPlan>& lastStagingPlans() const { return m_lastStagingPlans; }
    [[nodiscard]] const std::shared_ptr<PackHealthService>& packHealth() const { return m_deps.packHealth; }
    [[nodiscard]] bool hasService() const { return m_service != nullptr; }
    [[nodiscard]] const std::optional<SkillPackStore>& store() const { return m_store; }

    // The refusal of an unhealthy pack's run.
    [[nodiscard]] static QString unhealthySentence(const QString& packID, const QList<QString>& notes);

private:
    Deps m_deps;
    std::optional<SkillPackStore> m_store;
    std::shared_ptr<ISkillPackService> m_service;
    std::shared_ptr<ISkillPinLedger> m_pins;
    mutable QMap<QString, SkillStagingPlan> m_lastStagingPlans;
    QSet<QString> m_healthInFlight;
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtime
