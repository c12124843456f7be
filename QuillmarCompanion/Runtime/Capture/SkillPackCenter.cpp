/*
 * Keeps a folder of imported skill packs, merges their skills into the list a worker is staged
 * with, and holds back automations whose runtime pack is known to be broken. Pack calls need
 * configure first: it creates the store that reads installed manifests and, when the factories are
 * given, the service that imports and the pins that choose skill versions. Until then reads give
 * empty or unchanged lists, while importing, enabling and plugin inspection throw. Pack health
 * runs on its own path: the gate reads remembered results and starts a background check when there
 * is none, so a later run meets the answer.
 */
#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/ShownPlain.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Plugins/PluginInstallFailure.h"

#include <QDir>

#include <cstdio>
#include <exception>

namespace quillmar::runtime {

namespace {

// The shared refusal for calls that cannot go on without the service, the store or a plugin
// installer.
SkillPackError noSkillPacks()
{
    return SkillPackError::gitFailed(PluginInstallFailure::kNoSkillPacks.toString());
}

} // namespace

SkillPackCenter::SkillPackCenter(Deps deps) : m_deps(std::move(deps)) {}

// Gives one process-wide instance, built on first use and shared by all callers. It has no
// factories, so it gets no service or pins, and importing through it throws.
std::shared_ptr<SkillPackCenter> SkillPackCenter::unconfigured()
{
    static const std::shared_ptr<SkillPackCenter> centre =
        std::make_shared<SkillPackCenter>(Deps{.packHealth = std::make_shared<PackHealthService>(PackHealthService::Deps{
                                                   .runner = process::CommandRunner::live(),
                                                   .clock = SystemClock::shared(),
                                                   .storeURL = QString(),
                                               })});
    return centre;
}

SkillPackCenter::~SkillPackCenter()
{
    // A doctor run still going stops with its check.
    m_tasks.cancelAll();
}

void SkillPackCenter::configure(const QString& baseFolder)
{
    const QString root = baseFolder + u'/' + kPacksFolder;
    // A folder that cannot be made is logged and not thrown; the store is still created on that
    // path.
    if (!QDir().mkpath(root))
        qCInfo(lcRuntime).noquote() << u"skill packs: the folder " + root + u" could not be made";
    m_store.emplace(root);
    if (m_deps.factories.service)
        m_service = m_deps.factories.service(SkillPackServiceSettings{.storeRoot = root,
                                                                      .gitPath = kGitPath.toString(),
                                                                      .maxFiles = kMaxFiles,
                                                                      .maxTotalBytes = kMaxTotalBytes,
                                                                      .timeout = kGitTimeout});
    if (m_deps.factories.pins)
        m_pins = m_deps.factories.pins(root + u'/' + kPinsFile);
}

void SkillPackCenter::setPackHealthEngine(std::optional<QString> executablePath)
{
    // Logged before the path is moved into the health service below, as it must not be read after
    // that.
    if (executablePath)
        qCInfo(lcRuntime).noquote() << u"pack health: checks run with " + *executablePath;
    else
        qCInfo(lcRuntime).noquote() << u"pack health: no container engine, no pack is checked";
    m_deps.packHealth->setExecutablePath(std::move(executablePath));
}

// --- Packs

QSet<QString> SkillPackCenter::reservedSkillIDs(const QString& packID) const
{
    // Collects the ids an import must not take: the built-in skills and those of the other
    // installed packs.
    QSet<QString> reserved;
    if (m_deps.builtInSkills) {
        for (const Skill& skill : m_deps.builtInSkills())
            reserved.insert(skill.id);
    }
    for (const SkillPackManifest& installed : installedManifests()) {
        // The pack's own skills stay out, or importing it a second time would collide with its
        // first import.
        if (installed.pack.id == packID)
            continue;
        for (const Skill& skill : installed.skills)
            reserved.insert(skill.id);
    }
    return reserved;
}

// Imports a pack, or imports it again over an installed one, and returns the new manifest.
// Everything needed from this object is read before the await; the local service pointer keeps the
// service alive while the import is suspended.
QCoro::Task<SkillPackManifest> SkillPackCenter::importPack(QString url, QString ref, SkillPack::SyncMode syncMode)
{
    if (!m_service)
        throw noSkillPacks();
    const std::shared_ptr<ISkillPackService> service = m_service;
    SkillPack pack;
    pack.id = SkillPack::slug(url);
    std::optional<SkillPackManifest> existing;
    if (m_store) {
        // A manifest that cannot be read counts as not installed, so the import goes on as if the
        // pack were new.
        try {
            existing = m_store->manifest(pack.id);
        } catch (const std::exception&) {
        }
    }
    pack.url = text::trimmed(url);
    pack.ref = text::trimmed(ref);
    pack.syncMode = syncMode;
    // A pack the user turned off stays off when it is imported again; a new one starts enabled.
    pack.enabled = existing ? existing->pack.enabled : true;
    pack.skillCount = 0;
    QSet<QString> reserved = reservedSkillIDs(pack.id);
    // Copied because the pack is moved into the import, and the log line after it still needs the
    // id.
    const QString id = pack.id;
    SkillPackManifest manifest = co_await service->importPack(std::move(pack), std::move(reserved));
    qCInfo(lcRuntime).noquote() << u"skill pack " + loggable(id) + u": imported " + QString::number(manifest.skills.size())
                                       + u" skills";
    co_return manifest;
}

void SkillPackCenter::removePack(const QString& id)
{
    if (m_service) {
        try {
            m_service->remove(id);
        } catch (const std::exception&) {
        }
    }
    qCInfo(lcRuntime).noquote() << u"skill pack " + loggable(id) + u": removed";
}

// Tells whether the remote has moved past the imported commit. A failed lookup answers false, so
// being offline never shows as an update.
QCoro::Task<bool> SkillPackCenter::checkForUpdate(SkillPackManifest manifest)
{
    if (!m_service)
        co_return false;
    const std::shared_ptr<ISkillPackService> service = m_service;
    const SkillPack pack = manifest.pack;
    QString head;
    try {
        head = co_await service->remoteHead(pack);
    } catch (const std::exception&) {
        qCInfo(lcRuntime).noquote() << u"skill pack " + loggable(pack.id) + u": update check failed";
        co_return false;
    }
    // With no recorded commit there is nothing to compare, so a reachable remote counts as an
    // update.
    if (!pack.lastImportedCommit)
        co_return true;
    const QString& imported = *pack.lastImportedCommit;
    // Either hash may be abbreviated, so a prefix match in either direction means the same commit:
    // imported "a1b2c3d" against head "a1b2c3d4e5" gives false, no update.
    co_return !(head.startsWith(imported) || imported.startsWith(head));
}

// Sort order for packs. One without an import date counts as infinitely old and goes last; two
// such packs compare equal, which keeps the ordering valid for sorting.
bool SkillPackCenter::newestImportFirst(const SkillPack& a, const SkillPack& b)
{
    return a.lastImportedAt.value_or(Date::distantPast()) > b.lastImportedAt.value_or(Date::distantPast());
}

QList<SkillPackManifest> SkillPackCenter::installedManifests() const
{
    return m_store ? m_store->installedManifests() : QList<SkillPackManifest>{};
}

SkillPackManifest SkillPackCenter::setEnabled(bool enabled, const QString& id)
{
    if (!m_store)
        throw noSkillPacks();
    return m_store->setEnabled(enabled, id);
}

// --- Staging

QList<Skill> SkillPackCenter::mergingPackSkills(const QList<Skill>& skills) const
{
    // Without a service or a store the skills go back unchanged, so staging works with no packs
    // set up.
    if (!m_service || !m_store)
        return skills;
    const QList<Skill> packSkills = m_store->installedSkills();
    if (packSkills.isEmpty())
        return skills;
    auto [merged, shadowed] = SkillPackStore::merging(skills, packSkills);
    if (!shadowed.isEmpty()) {
        QStringList shown;
        for (const QString& id : shadowed)
            shown.append(loggable(id));
        const QByteArray line = (kShadowedLine + shown.join(u", ") + u'\n').toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        // Flushed at once, since stdout is buffered when it goes to a pipe and the line could
        // otherwise appear much later.
        std::fflush(stdout);
    }
    return merged;
}

// Merges the pack skills in, then lets the pins decide which version of each is staged for this
// key. Without pins, or with a missing or blank key, the merged list is returned as it is.
QList<Skill> SkillPackCenter::skillsForStaging(const QList<Skill>& skills,
                                               const std::optional<QString>& stagingKey) const
{
    QList<Skill> merged = mergingPackSkills(skills);
    if (!m_pins || !stagingKey)
        return merged;
    // Trimmed so that " a " and "a" share the same pins and the same remembered plan.
    const QString scope = text::trimmed(*stagingKey);
    if (scope.isEmpty())
        return merged;
    SkillStagingPlan plan = m_pins->plan(merged, scope);
    for (const QString& id : plan.upgradedSkillIDs()) {
        const SkillPinOutcome upgrade = plan.outcomes.value(id);
        qCInfo(lcRuntime).noquote() << u"skill pin: " + loggable(scope) + u" upgraded skill " + loggable(id) + u' '
                                           + SkillPinRules::shortHash(upgrade.older()) + u" \u2192 "
                                           + SkillPinRules::shortHash(upgrade.newer()) + u" (approved on the phone)";
    }
    // The skill ids and the key are outside text: escaped in the log, made plain on the status line.
    const QStringList logged = SkillPinRules::messages(plan, scope, loggable);
    // Built from the same plan and scope as the logged list, so one index addresses the same
    // message in both.
    const QStringList shown = SkillPinRules::messages(plan, scope, shownPlain);
    for (qsizetype index = 0; index < logged.size(); ++index) {
        qCInfo(lcRuntime).noquote() << u"skill pin: " + logged[index];
        if (m_deps.onStatus)
            m_deps.onStatus(shown.value(index));
    }
    // Taken out before the plan is moved into the map, where it replaces the previous plan for
    // this scope.
    QList<Skill> staged = plan.skills;
    m_lastStagingPlans.insert(scope, std::move(plan));
    return staged;
}

// --- Plugins

QCoro::Task<PluginInspection> SkillPackCenter::inspectPlugin(PluginInstallRequest request)
{
    if (!m_service || !m_deps.factories.installer)
        throw noSkillPacks();
    const std::shared_ptr<IPluginInstaller> installer = m_deps.factories.installer(m_service, kPluginCaps);
    if (!installer)
        throw noSkillPacks();
    // The name and hash are copied because the request is moved into the installer before the log
    // line uses them.
    const QString name = request.name;
    const QString sha = request.sha;
    PluginInspection result = co_await installer->install(std::move(request));
    qCInfo(lcRuntime).noquote() << u"marketplace plugin " + loggable(name) + u" @ " + loggable(sha.left(8)) + u": "
                                       + QString::number(result.skills.size()) + u" skills, "
                                       + QString::number(result.mcpServers.size()) + u" servers, "
                                       + QString::number(result.bots.size()) + u" bots, "
                                       + QString::number(result.skipped.size()) + u" skipped";
    co_return result;
}

// --- Runtime-pack health

QString SkillPackCenter::unhealthySentence(const QString& packID, const QList<QString>& notes)
{
    // Quotes just the first note. For pack "pdf" with the note "Disk full." the middle of the
    // message reads "can't process documents. Disk full. Open the Solution's Settings".
    QString sentence = u"The " + packID + u" runtime pack is unhealthy and can't process documents.";
    if (!notes.isEmpty())
        sentence += u' ' + notes.first();
    return sentence + u" Open the Solution's Settings to check the pack.";
}

QCoro::Task<void> SkillPackCenter::requireHealthyPack(Automation automation)
{
    return packHealthGate(std::move(automation));
}

// Lets an automation run unless its pack is remembered as unhealthy, in which case awaiting the
// task throws. Recipes without a pack, unknown packs and packs on the agent's own image pass
// unchecked.
QCoro::Task<void> SkillPackCenter::packHealthGate(Automation automation)
{
    const std::optional<QString>& packID = automation.action.recipe.packID;
    if (!packID)
        co_return;
    const std::optional<RuntimePack> pack = RuntimePackCatalog::builtIn(*packID);
    if (!pack || pack->image == kAgentImage)
        co_return;
    const auto remembered = m_deps.packHealth->memo().constFind(pack->image);
    // No result yet: the check starts in the background and this run passes without waiting for
    // it.
    if (remembered == m_deps.packHealth->memo().cend()) {
        refreshPackHealth(*pack);
        co_return;
    }
    const PackHealth& health = remembered->health;
    switch (health.status) {
    case PackHealth::Status::degraded:
        if (!health.notes.isEmpty() && m_deps.onStatus)
            m_deps.onStatus(pack->id + u" pack degraded: " + health.notes.first());
        co_return;
    case PackHealth::Status::unhealthy:
        throw AutomationEngineError::invalid(unhealthySentence(pack->id, health.notes));
    case PackHealth::Status::healthy:
    // Unknown passes like healthy, so a check that could not decide blocks nothing.
    case PackHealth::Status::unknown:
        co_return;
    }
}

void SkillPackCenter::refreshPackHealth(const RuntimePack& pack)
{
    // Keyed by image, not by pack, so packs sharing an image share one running check.
    if (m_healthInFlight.contains(pack.image))
        return;
    m_healthInFlight.insert(pack.image);
    // A weak pointer, so a running check does not keep the centre alive and its destructor can
    // still cancel the check.
    const std::weak_ptr<SkillPackCenter> weak = weak_from_this();
    const async::CancellationToken stop = m_tasks.token();
    // The lambda captures nothing and takes its state as parameters, which are copied into the
    // coroutine's frame. Captures would die with the temporary lambda while the check is still
    // suspended.
    m_tasks.launch(QStringLiteral("pack health check"), [](std::weak_ptr<SkillPackCenter> weak, RuntimePack pack,
                                                           async::CancellationToken stop) -> QCoro::Task<void> {
        // However the check ends, the image is free to be checked again.
        struct InFlight {
            std::weak_ptr<SkillPackCenter> centre;
            QString image;
            ~InFlight()
            {
                if (const std::shared_ptr<SkillPackCenter> held = centre.lock())
                    held->m_healthInFlight.remove(image);
            }
        } const inFlight{weak, pack.image};
        std::shared_ptr<PackHealthService> service;
        // The centre is held just long enough to copy the service pointer; the service then
        // outlives the await on its own.
        if (const std::shared_ptr<SkillPackCenter> centre = weak.lock())
            service = centre->packHealth();
        if (!service)
            co_return;
        (void)co_await service->check(std::move(pack), false, stop);
    }(weak, pack, stop));
}

} // namespace quillmar::runtime
