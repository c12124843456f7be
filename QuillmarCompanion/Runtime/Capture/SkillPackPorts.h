#pragma once
// What the skill-pack centre holds of the skill packs' own machinery: the service that fetches
// a pack's repository with git and imports its skills, the ledger of pinned skill versions
// with the staging plan it makes, and the installer of marketplace plugins; with the settings
// the centre makes each one with and the factories the composition gives. A factory left
// empty makes none: the centre then answers as a computer without skill packs.

#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"

#include "models/Skills/Skill.h"
#include "models/Skills/SkillPack.h"
#include "models/Skills/SkillPinRules.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace quillmar::runtime {

// The fetcher of pack repositories; its errors are `SkillPackError`s.
class ISkillPackService {
public:
    virtual ~ISkillPackService() = default;
    // Fetches the pack's repository at its ref and stores its skills, none of them taking an
    // id of `reserved`; the new manifest.
    [[nodiscard]] virtual QCoro::Task<SkillPackManifest> importPack(SkillPack pack, QSet<QString> reserved) = 0;
    // The commit the pack's ref names upstream; throws when it cannot be read.
    [[nodiscard]] virtual QCoro::Task<QString> remoteHead(SkillPack pack) = 0;
    // Deletes the pack's folder; throws when that fails.
    virtual void remove(const QString& id) = 0;
};

class ISkillPinLedger {
public:
    virtual ~ISkillPinLedger() = default;
    // The skills to stage under the scope with its pins applied, and what the pins did.
    [[nodiscard]] virtual SkillStagingPlan plan(const QList<Skill>& skills, const QString& scope) = 0;
};

// Installs what a marketplace plugin holds; throws when that fails.
class IPluginInstaller {
public:
    virtual ~IPluginInstaller() = default;
    [[nodiscard]] virtual QCoro::Task<PluginInspection> install(PluginInstallRequest request) = 0;
};

// The limits the centre gives the service.
struct SkillPackServiceSettings {
    QString storeRoot;
    QString gitPath;
    qint64 maxFiles = 0;
    qint64 maxTotalBytes = 0;
    double timeout = 0;

    friend bool operator==(const SkillPackServiceSettings&, const SkillPackServiceSettings&) = default;
};

// The caps of the plugin reader the installer reads with.
struct PluginReaderCaps {
    qint64 maxFileBytes = 0;
    qint64 maxSkillBytes = 0;
    qint64 maxSkills = 0;

    friend bool operator==(const PluginReaderCaps&, const PluginReaderCaps&) = default;
};

struct SkillPackFactories {
    std::function<std::shared_ptr<ISkillPackService>(SkillPackServiceSettings)> service;
    // Given the ledger's file.
    std::function<std::shared_ptr<ISkillPinLedger>(QString)> pins;
    std::function<std::shared_ptr<IPluginInstaller>(std::shared_ptr<ISkillPackService>, PluginReaderCaps)> installer;
};

} // namespace quillmar::runtime
