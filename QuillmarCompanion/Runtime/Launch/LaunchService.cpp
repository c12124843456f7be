/*
 * Gathers what a worker needs before it starts (environment, adapter, skills, attachments and
 * hints kept by name) and passes remote, cloud and install-eval starts on to a dedicated port or,
 * without one, to a fallback. Attachments come in as begin, chunks and end; a complete one is
 * filed under the worker's name slug, or turned into hints when it is the control file. Open
 * transfers and filed attachments share one byte limit and expire by timer. Coroutines copy the
 * shared pointers they await on, so those objects last through the suspension.
 */
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"

#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentLaunchOwners.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentRequestOwners.h"
#include "QuillmarCompanion/Runtime/Ports/ICloudServers.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "adapters/ACP/ACPAdapter.h"
#include "adapters/ACP/GrokBuildAdapter.h"
#include "adapters/ClaudeCode/ClaudeCodeAdapter.h"
#include "adapters/Codex/CodexCLIAdapter.h"
#include "adapters/Framework/HostEnvironment.h"
#include "adapters/Gemini/GeminiCLIAdapter.h"
#include "adapters/OpenCode/OpenCodeAdapter.h"
#include "adapters/Pi/PiCLIAdapter.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Catalog/CatalogMerge.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Workers/Worker.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace quillmar::runtime {

namespace {

// Wraps the process-wide instance in a shared pointer that owns nothing: the aliasing constructor
// with an empty owner counts no references and never deletes it.
std::shared_ptr<adapters::HostEnvironment> sharedHost()
{
    return std::shared_ptr<adapters::HostEnvironment>(std::shared_ptr<adapters::HostEnvironment>{},
                                                      &adapters::HostEnvironment::shared());
}

// A free coroutine taking its owners by value: host and vault live in its frame, so it can finish
// after the service that started it is gone.
QCoro::Task<AgentEnvironment> composeWith(std::shared_ptr<adapters::HostEnvironment> host,
                                          std::shared_ptr<ICredentialVault> vault, AgentEnvironment extra)
{
    const AgentEnvironment current = co_await host->current();
    // The voice-room secret and its pair are the vault's other callers' alone.
    const AgentEnvironment stored = CredentialVault::forWorkers(co_await vault->byokEnvironment());
    co_return composeLaunchEnvironment(current, stored, extra);
}

} // namespace

// The later members read m_deps rather than the moved-from parameter, so m_deps has to stay
// declared before them in the class. A missing host, git or fallback is filled in here, which lets
// the other methods use these without a null test.
LaunchService::LaunchService(Deps deps, QObject* parent)
    : QObject(parent), m_deps(std::move(deps)), m_host(m_deps.host ? m_deps.host : sharedHost()),
      m_git(m_deps.git ? m_deps.git : std::make_shared<GitOps>(GitSettings::load(m_deps.basics.defaults))),
      m_otherPaths(m_deps.otherPaths ? m_deps.otherPaths : std::make_shared<AbsentSpawnLaunch>())
{
    const double cap = m_deps.basics.defaults.doubleValue(kMaxBufferedAttachmentBytesKey.toString(),
                                                          double(kDefaultMaxBufferedAttachmentBytes));
    // NaN fails both comparisons, and 9.0e18 lies below the largest qint64 (about 9.22e18), so the
    // cast is defined. A value outside the range leaves the member's default. Zero is accepted and
    // then refuses every attachment that is not empty.
    if (cap >= 0 && cap < 9.0e18)
        m_maxBufferedBytes = qint64(cap);
}

LaunchService::~LaunchService() = default;

QStringList LaunchService::unboundPorts() const
{
    // Ports with a fallback, such as remoteSpawn, cloudServers, installEvals and builtInSkills,
    // are left out because the service works without them.
    return unboundNames(m_deps.vault, m_deps.agents, m_deps.stores, m_deps.identity, m_deps.messaging,
                        m_deps.taskRelease, m_deps.tasks, m_deps.nativeStarts, m_deps.status, m_deps.gateways,
                        m_deps.terminals, m_deps.skillPacks);
}

QCoro::Task<AgentEnvironment> LaunchService::workerLaunchEnvironment(AgentEnvironment extra)
{
    // Not a coroutine itself: the returned task owns copies of all it needs and does not come back
    // to this object.
    return composeWith(m_host, m_deps.vault.shared(), std::move(extra));
}

std::optional<QString> LaunchService::keyringTrouble() const
{
    // An unbound vault reports no trouble rather than being asked.
    return m_deps.vault.isBound() ? m_deps.vault.shared()->keyringTrouble() : std::nullopt;
}

QCoro::Task<QByteArray> LaunchService::storedKeysPrint()
{
    // No list means that all stored worker keys count.
    return keysPrint(m_deps.vault.shared(), std::nullopt);
}

QCoro::Task<QByteArray> LaunchService::storedKeysPrintOf(QStringList variables)
{
    // An empty list differs from no list: it lets no key through, which gives the same print as a
    // vault without keys.
    return keysPrint(m_deps.vault.shared(), std::move(variables));
}

// A keyed digest of the stored keys, for noticing a change without handling the values. Equal
// prints mean equal names and values within one process; prints from two runs cannot be compared,
// as each run draws its own digest key.
QCoro::Task<QByteArray> LaunchService::keysPrint(std::shared_ptr<ICredentialVault> vault,
                                                 std::optional<QStringList> variables)
{
    // Drawn once per process; never written anywhere.
    static const QByteArray digestKey = [] {
        QByteArray bytes(32, Qt::Uninitialized);
        // The generator fills 32-bit words: 32 bytes are 8 of them.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
        return bytes;
    }();
    // A QMap is walked in key order, so the same keys give the same digest however they were
    // stored.
    const QMap<QString, QString> stored = CredentialVault::forWorkers(co_await vault->byokEnvironment());
    QMessageAuthenticationCode digest(QCryptographicHash::Sha256, digestKey);
    for (auto entry = stored.cbegin(); entry != stored.cend(); ++entry) {
        // An empty value counts as absent, so clearing a key and removing it give the same print.
        if (entry.value().isEmpty() || (variables && !variables->contains(entry.key())))
            continue;
        // Sizes are counted on the UTF-8 bytes that are digested. AB=c feeds "2:AB1:c" while A=Bc
        // feeds "1:A2:Bc".
        const QByteArray name = entry.key().toUtf8();
        const QByteArray value = entry.value().toUtf8();
        // Lengths first, so no two maps run together into the same bytes.
        digest.addData(QByteArray::number(name.size()) + ':' + name + QByteArray::number(value.size()) + ':');
        digest.addData(value);
    }
    co_return digest.result();
}

QCoro::Task<AgentEnvironment> LaunchService::agentSpawnEnvironment(QString kind)
{
    // A local hold on the object, since this coroutine may be suspended while git is still being
    // asked for the identity.
    const std::shared_ptr<GitOps> git = m_git;
    const std::optional<GitIdentity> identity = co_await git->hostGitIdentity();
    // The qualifier is needed: inside this class the bare name would find this method instead of
    // the free function.
    co_return runtime::agentSpawnEnvironment(kind, identity);
}

QCoro::Task<AgentEnvironment> LaunchService::withLoginShellPath(AgentEnvironment environment)
{
    const std::shared_ptr<adapters::HostEnvironment> host = m_host;
    co_return co_await host->withLoginShellPath(std::move(environment));
}

std::shared_ptr<adapters::AgentAdapter> LaunchService::createAdapter(const AdapterRecipe& recipe) const
{
    const Clock& clock = m_deps.basics.clock;
    // The adapters differ in what they take from the recipe. Claude Code, ACP and Codex get both
    // the environment and the admitted MCP servers, Gemini and Pi the environment only, Grok and
    // OpenCode neither. A provider without a case yields null, which the caller has to handle.
    switch (recipe.provider) {
    case AgentProvider::claudeCode: {
        auto adapter = claude::ClaudeCodeAdapter::create(std::nullopt, clock);
        adapter->setExtraEnvironment(recipe.environment);
        adapter->setAdmittedMCPServers(recipe.admittedMCPServers);
        return adapter;
    }
    case AgentProvider::acp: {
        auto adapter = acp::ACPAdapter::create(recipe.profile, std::nullopt, {}, clock);
        adapter->setExtraEnvironment(recipe.environment);
        adapter->setAdmittedMCPServers(recipe.admittedMCPServers);
        return adapter;
    }
    case AgentProvider::codexCLI: {
        auto adapter = codex::CodexCLIAdapter::create(clock);
        adapter->setExtraEnvironment(recipe.environment);
        adapter->setAdmittedMCPServers(recipe.admittedMCPServers);
        return adapter;
    }
    case AgentProvider::geminiCLI: {
        auto adapter = gemini::GeminiCLIAdapter::create(clock);
        adapter->setExtraEnvironment(recipe.environment);
        return adapter;
    }
    case AgentProvider::grok:
        return acp::GrokBuildAdapter::create(clock);
    case AgentProvider::openCode:
        return opencode::OpenCodeAdapter::create(std::nullopt, {}, clock);
    case AgentProvider::pi: {
        auto adapter = pi::PiCLIAdapter::create(std::nullopt, clock);
        adapter->setExtraEnvironment(recipe.environment);
        return adapter;
    }
    default:
        return nullptr;
    }
}

QCoro::Task<bool> LaunchService::discoverAgent(AgentProvider provider)
{
    // The helper gets a plain reference, so this local has to keep the port alive until the await
    // ends.
    const std::shared_ptr<IAgentDiscovery> dispatch = m_deps.agents.shared();
    co_return co_await runtime::discoverAgent(*dispatch, provider);
}

QCoro::Task<std::optional<QString>> LaunchService::agentProgramPath(AgentProvider provider)
{
    std::optional<adapters::DiscoveredAgent> found;
    // Claude Code is looked up by its own adapter, the others through the discovery port. A
    // provider with no startup agent is never searched for and ends as not found.
    if (provider == AgentProvider::claudeCode) {
        found = co_await claude::ClaudeCodeAdapter::discover();
    } else if (const std::optional<StartupAgent> agent = startupAgentFor(provider)) {
        const std::shared_ptr<IAgentDiscovery> dispatch = m_deps.agents.shared();
        found = co_await dispatch->discover(*agent);
    }
    // A find without a path is of no use to a caller who wants to run the program, so it counts as
    // none.
    if (!found || found->executablePath.isEmpty())
        co_return std::nullopt;
    co_return found->executablePath;
}

QCoro::Task<bool> LaunchService::agentInstalled(AgentOption option)
{
    const std::shared_ptr<IAgentDiscovery> dispatch = m_deps.agents.shared();
    co_return co_await runtime::agentInstalled(*dispatch, std::move(option));
}

QCoro::Task<BackendReadiness> LaunchService::backendReadiness()
{
    // Composed with no extras, so readiness is judged on the host's and the vault's variables
    // alone, not on what a single launch might add.
    const AgentEnvironment credentials = co_await composeWith(m_host, m_deps.vault.shared(), {});
    co_return runtime::backendReadiness(credentials);
}

QCoro::Task<QMap<QString, QString>> LaunchService::handoffMetadata()
{
    // Composed anew on each call: this service keeps no readiness result that could grow stale.
    const AgentEnvironment credentials = co_await composeWith(m_host, m_deps.vault.shared(), {});
    co_return runtime::handoffMetadata(runtime::backendReadiness(credentials));
}

void LaunchService::notePendingSessionHint(const QString& nameKey, PendingSessionHint hint)
{
    // The key is used as given, unlike in the folder setters below, so the caller has to pass a
    // name slug already: acceptSpawnAttachment files its session hints under slugs in this same
    // map. A later hint replaces the earlier one.
    m_sessionHints.edit([&](SessionHintsByName& byName) { byName.insert(nameKey, std::move(hint)); });
}

std::optional<LaunchIntent> LaunchService::takeLaunchHint(const QString& name)
{
    // acceptSpawnAttachment stores launch hints under the slug, so the name is turned into one
    // before the lookup.
    return takeNote(m_launchHints, Worker::nameSlug(name));
}

namespace {

// Hands a folder out once: taking it removes the entry, and a second call for the same name gives
// none.
std::optional<QString> takeFolder(Tracked<LaunchService::FoldersByName>& folders, const QString& name)
{
    const QString key = Worker::nameSlug(name);
    // Looked up first, so that an unknown name does not count as an edit of the tracked map.
    if (!folders->contains(key))
        return std::nullopt;
    std::optional<QString> folder;
    folders.edit([&](LaunchService::FoldersByName& map) { folder = map.take(key); });
    return folder;
}

} // namespace

void LaunchService::setPendingInbox(const QString& name, QString folder)
{
    // Names with the same slug share one entry, and the folder set last wins. The same holds for
    // the outbox.
    m_pendingInboxes.edit([&](FoldersByName& map) { map.insert(Worker::nameSlug(name), std::move(folder)); });
}

void LaunchService::setPendingOutbox(const QString& name, QString folder)
{
    m_pendingOutboxes.edit([&](FoldersByName& map) { map.insert(Worker::nameSlug(name), std::move(folder)); });
}

std::optional<QString> LaunchService::takePendingInbox(const QString& name)
{
    return takeFolder(m_pendingInboxes, name);
}

std::optional<QString> LaunchService::takePendingOutbox(const QString& name)
{
    return takeFolder(m_pendingOutboxes, name);
}

} // namespace quillmar::runtime

namespace quillmar::runtime {

namespace {

const QString kCap = QString::number(ILaunchAttachments::kMaximumTransferBytes);

void logRefusal(const QString& line)
{
    qCWarning(lcRuntime).noquote() << u"attachments: " + line;
}

} // namespace

// Memory held or promised for attachments, over all workers. It is summed afresh on each call, so
// there is no running total to keep in step.
qint64 LaunchService::bufferedBytes() const
{
    qint64 total = 0;
    for (const QList<SpawnAttachment>& files : m_attachments.get()) {
        for (const SpawnAttachment& file : files)
            total += file.data.size();
    }
    // An open transfer counts with its declared size, not with what has arrived: one that declared
    // 10 MB and received 1 MB holds 10 MB. Otherwise several transfers begun together could each
    // pass the limit and exceed it later.
    for (const PartialAttachment& partial : m_partials.get())
        total += partial.totalBytes;
    return total;
}

QCoro::Task<void> LaunchService::beginAttachmentTransfer(QString workerName, QUuid transferID, QString name,
                                                         qint64 totalBytes)
{
    const QString what = loggable(name) + u" for " + loggable(workerName);
    // A negative size would pass both limits below and lower the total for everyone else.
    if (totalBytes < 0) {
        logRefusal(u"rejecting attachment transfer " + what + u": declared " + QString::number(totalBytes) +
                   u" B is no size");
        co_return;
    }
    if (totalBytes > kMaximumTransferBytes) {
        logRefusal(u"rejecting attachment transfer " + what + u": declared " + QString::number(totalBytes) +
                   u" B exceeds cap " + kCap + u" B");
        co_return;
    }
    // A transfer under the same id gives its reservation back first.
    const qint64 others = bufferedBytes() - m_partials->value(transferID).totalBytes;
    // With a limit of 100 and 90 buffered, 30 of them under this id, the others hold 60: a new
    // size of 40 gives exactly 100 and passes, 41 is refused.
    if (others + totalBytes > m_maxBufferedBytes) {
        logRefusal(u"rejecting attachment transfer " + what + u": buffered in all " +
                   QString::number(others + totalBytes) + u" B exceeds cap " + QString::number(m_maxBufferedBytes) +
                   u" B");
        co_return;
    }
    PartialAttachment partial{workerName, name, totalBytes, {}};
    // The whole declared size at once: chunks are appended without copying again.
    partial.data.reserve(totalBytes);
    // Replaces an earlier transfer under the same id together with its bytes. A refused restart
    // returns before this point and leaves the earlier one running.
    m_partials.edit([&](PartialsByTransfer& partials) { partials.insert(transferID, std::move(partial)); });
    // The period runs from here and chunks do not extend it, so a stalled sender cannot hold its
    // reservation for good.
    scheduleTransferExpiry(transferID);
}

QCoro::Task<void> LaunchService::appendAttachmentChunk(QUuid transferID, QByteArray data)
{
    // Chunks of a transfer that was refused, dropped or has expired are ignored without a log
    // line, as the sender may still be streaming them.
    if (!m_partials->contains(transferID))
        co_return;
    // Filled only when the transfer is dropped, which moves the clean-up and the log line out of
    // the edit.
    std::optional<PartialAttachment> overrun;
    m_partials.edit([&](PartialsByTransfer& partials) {
        PartialAttachment& partial = partials[transferID];
        // Reaching the declared size exactly is fine. One byte more drops the whole transfer, not
        // just this chunk.
        if (partial.data.size() + data.size() <= partial.totalBytes) {
            partial.data.append(data);
            return;
        }
        // Taking the entry leaves the reference above dangling, so from here on only the taken
        // copy is used.
        overrun = partials.take(transferID);
    });
    if (overrun) {
        // The timer goes with its transfer; left running, it could later remove a new transfer
        // begun under the same id.
        m_transferExpiries.erase(transferID);
        logRefusal(u"dropping attachment transfer " + loggable(overrun->name) + u": received " +
                   QString::number(overrun->data.size() + data.size()) + u" B past declared " +
                   QString::number(overrun->totalBytes) + u" B");
    }
}

QCoro::Task<void> LaunchService::endAttachmentTransfer(QUuid transferID, bool cancelled)
{
    if (!m_partials->contains(transferID))
        co_return;
    PartialAttachment partial;
    // Taken out before the file is accepted, which frees its reservation. Otherwise the bytes
    // would count twice: a file of 60 under a limit of 100 would come to 120 and be refused.
    m_partials.edit([&](PartialsByTransfer& partials) { partial = partials.take(transferID); });
    m_transferExpiries.erase(transferID);
    if (cancelled)
        co_return;
    // Only a shortfall can show up here, since appendAttachmentChunk has already dropped a
    // transfer that ran over.
    if (partial.data.size() != partial.totalBytes) {
        logRefusal(u"dropping attachment transfer " + loggable(partial.name) + u": received " +
                   QString::number(partial.data.size()) + u" B of declared " + QString::number(partial.totalBytes) +
                   u" B");
        co_return;
    }
    // The name is cleaned before the call, so the comparison with the control file's name sees the
    // cleaned form.
    co_await acceptSpawnAttachment(SpawnAttachment::cleanFileName(partial.name), std::move(partial.data),
                                   partial.workerName);
}

QCoro::Task<void> LaunchService::acceptSpawnAttachment(QString name, QByteArray data, QString workerName)
{
    const QString key = Worker::nameSlug(workerName);
    // The control file is read, not stored: it gives at most a session and a launch hint for this
    // worker, takes no room under either limit, and starts no expiry. A hint already waiting under
    // the same key is replaced.
    if (name == kControlFileName) {
        const ControlFileHints hints = readControlFile(data);
        if (hints.session)
            m_sessionHints.edit([&](SessionHintsByName& byName) { byName.insert(key, *hints.session); });
        if (hints.launch)
            m_launchHints.edit([&](LaunchHintsByName& byName) { byName.insert(key, *hints.launch); });
        co_return;
    }
    // The limit for a single transfer is applied here to one worker's files together, so many
    // small files cannot get round it.
    qint64 underKey = data.size();
    for (const SpawnAttachment& file : m_attachments->value(key))
        underKey += file.data.size();
    if (underKey > kMaximumTransferBytes) {
        logRefusal(u"dropping attachment " + loggable(name) + u" for " + key + u": buffered " +
                   QString::number(underKey) + u" B exceeds cap " + kCap + u" B");
        co_return;
    }
    // Also counts what other open transfers have reserved, so accepting this file cannot use up
    // room promised to them.
    const qint64 all = bufferedBytes() + data.size();
    if (all > m_maxBufferedBytes) {
        logRefusal(u"dropping attachment " + loggable(name) + u" for " + key + u": buffered in all " +
                   QString::number(all) + u" B exceeds cap " + QString::number(m_maxBufferedBytes) + u" B");
        co_return;
    }
    // Files are appended in order of arrival and not matched by name: two with the same name are
    // both kept.
    m_attachments.edit([&](AttachmentsByName& byName) { byName[key].append(SpawnAttachment{name, std::move(data)}); });
    scheduleAttachmentExpiry(key);
}

void LaunchService::scheduleAttachmentExpiry(QString name)
{
    // A key is its own key: callers may pass either.
    const QString key = Worker::nameSlug(name);
    // The first use of a key creates an empty slot, hence the null test below. Being a reference,
    // it lets the new timer go straight into the map.
    std::unique_ptr<async::ClockTimer>& timer = m_attachmentExpiries[key];
    // Each file's expiry would remove the whole list; the first one started fires first.
    if (timer && timer->isActive())
        return;
    timer = std::make_unique<async::ClockTimer>(m_deps.basics.clock);
    timer->start(kAttachmentExpiry, [this, key] {
        // The files may have gone by the time the timer fires, and the map is then left unedited.
        if (m_attachments->contains(key))
            m_attachments.edit([&](AttachmentsByName& byName) { byName.remove(key); });
    });
}

void LaunchService::scheduleTransferExpiry(const QUuid& transferID)
{
    auto timer = std::make_unique<async::ClockTimer>(m_deps.basics.clock);
    timer->start(kTransferExpiry, [this, transferID] {
        if (m_partials->contains(transferID))
            m_partials.edit([&](PartialsByTransfer& partials) { partials.remove(transferID); });
    });
    // Overwrites the timer of an earlier transfer under the same id, so a restarted transfer gets
    // the full period.
    m_transferExpiries[transferID] = std::move(timer);
}

QCoro::Task<void> LaunchService::startInstallEval(InstallEvalStart start)
{
    // A dedicated port goes first, with the fallback used only when none was given. The start is
    // moved into one of the two, never both.
    if (const std::shared_ptr<IInstallEvals> evals = m_deps.installEvals) {
        co_await evals->startInstallEval(std::move(start));
        co_return;
    }
    const std::shared_ptr<ISpawnLaunch> paths = m_otherPaths;
    co_await paths->startInstallEval(std::move(start));
}

QCoro::Task<bool> LaunchService::spawnRemoteWorker(RemoteSpawn spawn)
{
    const std::shared_ptr<IRemoteSpawn> remote = m_deps.remoteSpawn;
    // Tested before anything is moved out of the spawn, so the fallback receives it whole.
    if (!remote) {
        const std::shared_ptr<ISpawnLaunch> paths = m_otherPaths;
        co_return co_await paths->spawnRemoteWorker(std::move(spawn));
    }
    // Some fields change name on the way: superviseOnBox becomes cloudBox, host becomes hostLabel
    // and environment becomes workspaceFiles.
    RemoteWorkerStart start;
    start.server = std::move(spawn.server);
    start.recipe = std::move(spawn.recipe);
    start.name = std::move(spawn.name);
    start.credentials = std::move(spawn.credentials);
    start.mcpServers = std::move(spawn.mcpServers);
    start.skills = std::move(spawn.skills);
    start.intent = std::move(spawn.intent);
    start.cloudBox = spawn.superviseOnBox;
    start.hostLabel = spawn.host;
    start.workspaceFiles = std::move(spawn.environment);
    // Fixed for this path: the spawn request has no say in it.
    start.keepOnRegisteredHost = true;
    co_return co_await remote->spawnOnServer(std::move(start));
}

QCoro::Task<bool> LaunchService::createCloudServer(CloudServerSpawn spawn)
{
    // Same choice as for install evals: the cloud port if there is one, otherwise the fallback.
    if (const std::shared_ptr<ICloudServers> servers = m_deps.cloudServers)
        co_return co_await servers->createCloudServer(std::move(spawn));
    const std::shared_ptr<ISpawnLaunch> paths = m_otherPaths;
    co_return co_await paths->createCloudServer(std::move(spawn));
}

// --- Skills for a worker, by id.

const IBuiltInSkills& LaunchService::builtInSkills() const
{
    // Static, so the returned reference stays valid for the life of the process when no port
    // supplies skills.
    static const AbsentBuiltInSkills none{};
    if (m_deps.builtInSkills)
        return *m_deps.builtInSkills;
    return none;
}

QCoro::Task<QList<Skill>> LaunchService::catalogSkills(QStringList ids)
{
    // Returns before the catalog is opened or awaited, so a worker without skills does not wait
    // for it.
    if (ids.isEmpty())
        co_return QList<Skill>{};
    const QList<Skill> shipped = builtInSkills().builtInSkills();
    std::shared_ptr<ICatalogMirror> catalog;
    try {
        catalog = m_deps.stores->catalog();
    } catch (const std::exception& error) {
        // Without a folder for the catalog the shipped skills are all there is.
        qCWarning(lcRuntime).noquote() << u"skills: no catalog: " + messageOf(error);
    }
    // Stays empty without a catalog, and the merge below then has only the shipped skills to work
    // with.
    QList<Skill> fresh;
    if (catalog)
        fresh = co_await catalog->freshSkills();
    const QList<Skill> merged = mergeByID(shipped, fresh, [](const Skill& skill) -> const QString& { return skill.id; });
    QHash<QString, Skill> byID;
    for (const Skill& skill : merged) {
        // Should an id occur twice in the merged list, its first entry is kept.
        if (!byID.contains(skill.id))
            byID.insert(skill.id, skill);
    }
    QList<Skill> found;
    // The answer follows the order of the request, and unknown ids are left out silently. Asking
    // for "b", "x", "b" with only "b" known gives "b" twice, so the result can be shorter than the
    // list and can repeat.
    for (const QString& id : ids) {
        if (const auto skill = byID.constFind(id); skill != byID.constEnd())
            found.append(*skill);
    }
    co_return found;
}

} // namespace quillmar::runtime

#include "moc_LaunchService.cpp"
