#include "QuillmarCompanion/Runtime/Launch/LocalWorkerRequest.h"

#include "QuillmarCompanion/Runtime/Support/AgentDiscovery.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Support/McpConfig.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerTerminals.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Policy/GitRemoteRules.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Coding/Text.h"
#include "models/Foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace quillmar::runtime {

namespace {

namespace git = policy::GitRemoteRules;

// The most characters of a repository name on the status line.
constexpr qsizetype kShownNameCharacters = 80;
const QString kGitHubTokenKey = QStringLiteral("GITHUB_TOKEN");
const QString kFolderFailure = QStringLiteral("Couldn't create the worker folder: ");
const QString kListingFailure = QStringLiteral("Couldn't read the worker folder: ");
const QString kCloneFailure = QStringLiteral("Couldn't clone the repository. Check the token has access.");

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The last non-empty "/"-separated piece of the address without a trailing ".git", as given.
QString rawRepositoryName(const QString& url)
{
    const QStringList pieces = url.split(u'/', Qt::SkipEmptyParts);
    QString last = pieces.isEmpty() ? QString() : pieces.last();
    if (last.endsWith(u".git"))
        last.chop(4);
    return last;
}

bool isPresent(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The clean absolute path with the links of its existing part resolved; none when that part
// cannot be resolved (a dangling link).
std::optional<QString> resolvedPath(const QString& path)
{
    QString existing = QDir::cleanPath(path);
    QStringList rest;
    while (!isPresent(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        rest.prepend(QFileInfo(existing).fileName());
        existing = parent;
    }
    QString resolved = QFileInfo(existing).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;
    for (const QString& piece : std::as_const(rest))
        resolved += (resolved.endsWith(u'/') ? QString() : QStringLiteral("/")) + piece;
    return resolved;
}

bool isStrictlyInside(const QString& path, const QString& root)
{
    if (root == u"/")
        return path != root;
    return path.startsWith(root + u'/');
}

QCoro::Task<void> startInFolder(QPointer<NativeStarts> starts, QString name, QString role, AgentProvider provider,
                                QString folder, std::optional<QString> backend, AgentEnvironment credentials,
                                QList<MCPServerLaunch> admitted)
{
    if (!starts)
        co_return;
    std::optional<QString> noAgent;
    std::optional<QString> noPrompt;
    co_await starts->startWorkerInFolder(std::move(name), std::move(role), provider, std::move(folder),
                                         std::move(backend), std::move(credentials), std::move(noAgent),
                                         std::move(noPrompt), std::move(admitted));
}

} // namespace

bool isOwnFolderName(const QString& name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(QChar(0));
}

AgentEnvironment admittedCredentials(const StringMap& credentials)
{
    AgentEnvironment admitted;
    for (auto entry = credentials.cbegin(); entry != credentials.cend(); ++entry) {
        if (entry.value().isEmpty())
            continue;
        if (!admitsExtraEntry(entry.key())) {
            qCWarning(lcRuntime).noquote() << u"spawn: credential entry refused: " + loggable(entry.key());
            continue;
        }
        admitted.insert(entry.key(), entry.value());
    }
    return admitted;
}


LocalWorkerPlan planLocalWorker(const LocalSpawn& spawn, const QString& base, const QString& home)
{
    LocalWorkerPlan plan;
    const QString name = spawn.name ? text::trimmed(*spawn.name) : QString();
    plan.workerName = name.isEmpty() ? spawn.runtime : name;
    plan.folderName = QString(plan.workerName).replace(u'/', u'_');
    const std::optional<AgentOption> option = AgentCatalog::option(spawn.runtime, spawn.backend);
    plan.provider = option ? option->provider : providerForRuntime(spawn.runtime);
    if (spawn.gitURL)
        plan.repositoryName = git::repoName(*spawn.gitURL);

    if (!isOwnFolderName(plan.folderName)) {
        plan.refusal = QStringLiteral("the worker's name gives no folder name of its own.");
        return plan;
    }
    if (spawn.gitURL && !plan.repositoryName) {
        const QString raw = rawRepositoryName(*spawn.gitURL);
        if (raw == u"." || raw == u"..") {
            plan.refusal = QStringLiteral("the repository's name gives no folder name of its own.");
            return plan;
        }
    }

    // A folder named relative to the base stays inside it; one the phone names outright
    // may also lie elsewhere inside the home folder.
    bool underBase = true;
    QString chosen;
    const QString path = spawn.path ? text::trimmedSpacesAndTabs(*spawn.path) : QString();
    if (plan.repositoryName) {
        chosen = base + u'/' + *plan.repositoryName;
    } else if (path.startsWith(u'/') || path.startsWith(u'~')) {
        chosen = path.startsWith(u'~') ? home + path.mid(1) : path;
        underBase = false;
    } else if (!path.isEmpty()) {
        chosen = base + u'/' + path;
    } else {
        chosen = base + u'/' + plan.folderName;
    }
    if (chosen.contains(QChar(0))) {
        plan.refusal = QStringLiteral("the folder's path holds a NUL character.");
        return plan;
    }
    const std::optional<QString> folder = resolvedPath(chosen);
    const std::optional<QString> homeFolder = resolvedPath(home);
    const std::optional<QString> baseFolder = resolvedPath(base);
    if (!folder || !homeFolder || !baseFolder) {
        plan.refusal = QStringLiteral("the folder's path can't be resolved.");
        return plan;
    }
    const bool insideBase = isStrictlyInside(*folder, *baseFolder);
    const bool insideHome = isStrictlyInside(*folder, *homeFolder) && *folder != *baseFolder;
    if (underBase && !insideBase) {
        plan.refusal = QStringLiteral("a relative folder must stay inside the worker base folder.");
        return plan;
    }
    if (!insideBase && !insideHome) {
        plan.refusal = QStringLiteral("the folder must lie inside the home folder or the worker base folder.");
        return plan;
    }
    plan.folder = *folder;
    return plan;
}

CreatedFolder createWorkerFolder(const QString& folder)
{
    CreatedFolder created;
    QStringList missing;
    QString existing = folder;
    while (!isPresent(existing)) {
        missing.prepend(existing);
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    for (const QString& step : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(step).constData(), 0777) == 0) {
            if (!created.topmostCreated)
                created.topmostCreated = step;
            continue;
        }
        if (errno == EEXIST)
            continue;
        created.error = systemReason(errno);
        break;
    }
    if (created.error.isEmpty() && !QFileInfo(folder).isDir())
        created.error = systemReason(ENOTDIR);
    if (!created.error.isEmpty() && created.topmostCreated) {
        QDir(*created.topmostCreated).removeRecursively();
        created.topmostCreated.reset();
    }
    return created;
}

FolderListing listWorkerFolder(const QString& folder)
{
    FolderListing listing;
    DIR* directory = ::opendir(QFile::encodeName(folder).constData());
    if (!directory) {
        listing.error = systemReason(errno);
        return listing;
    }
    errno = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            listing.hasEntries = true;
            break;
        }
    }
    if (!listing.hasEntries && errno != 0)
        listing.error = systemReason(errno);
    ::closedir(directory);
    return listing;
}

// --- The request, as the launch service runs it

void LaunchService::bindLocalWorkerPorts(NativeStarts& starts, IStatusLine& status,
                                         std::shared_ptr<IGateways> gateways,
                                         std::shared_ptr<IWorkerTerminals> terminals,
                                         std::shared_ptr<ISkillPackCenter> skillPacks)
{
    m_deps.nativeStarts.bind(starts);
    m_deps.status.bind(status);
    m_deps.gateways.bind(std::move(gateways));
    m_deps.terminals.bind(std::move(terminals));
    m_deps.skillPacks.bind(std::move(skillPacks));
}

QString LaunchService::nativeWorkspaceBase() const
{
    return runtime::nativeWorkspaceBase(m_deps.basics.defaults.string(kNativeWorkspaceBaseKey.toString()),
                                        QDir::homePath());
}

void LaunchService::setLocalStatus(const QString& line)
{
    m_deps.status->setStatusMessage(line);
}

QCoro::Task<void> LaunchService::spawnLocalWorker(LocalSpawn spawn)
{
    QPointer<LaunchService> self(this);
    const LocalWorkerPlan plan = planLocalWorker(spawn, nativeWorkspaceBase(), QDir::homePath());
    if (plan.refusal) {
        qCWarning(lcRuntime).noquote() << u"spawn: local worker folder refused: " + *plan.refusal;
        setLocalStatus(kFolderFailure + *plan.refusal);
        co_return;
    }
    const CreatedFolder created = createWorkerFolder(plan.folder);
    if (!created.error.isEmpty()) {
        qCWarning(lcRuntime).noquote() << u"spawn: the local worker folder could not be made: " + created.error;
        setLocalStatus(kFolderFailure + created.error);
        co_return;
    }
    const AgentEnvironment credentials = admittedCredentials(spawn.credentials);

    if (spawn.gitURL) {
        const FolderListing listing = listWorkerFolder(plan.folder);
        if (listing.error) {
            qCWarning(lcRuntime).noquote() << u"spawn: the local worker folder could not be listed: " + *listing.error;
            setLocalStatus(kListingFailure + *listing.error);
            co_return;
        }
        // A folder that holds anything is used as it is.
        if (!listing.hasEntries) {
            const QString shown = text::prefixCharacters(
                WorkerAttach::statusLine(plan.repositoryName.value_or(QStringLiteral("repo"))), kShownNameCharacters);
            setLocalStatus(u"Cloning " + shown + u"\u2026");
            std::optional<QString> token;
            if (const auto found = spawn.credentials.constFind(kGitHubTokenKey); found != spawn.credentials.cend())
                token = *found;
            const std::shared_ptr<GitOps> gitRuns = m_git;
            QString url = *spawn.gitURL;
            QString destination = plan.folder;
            const bool cloned = co_await gitRuns->cloneRepository(std::move(url), std::move(token),
                                                                  std::move(destination));
            if (!self)
                co_return;
            if (!cloned) {
                setLocalStatus(kCloneFailure);
                // Only what this request made goes; a folder of the user's stays.
                if (created.topmostCreated && !QDir(*created.topmostCreated).removeRecursively())
                    qCWarning(lcRuntime).noquote() << u"spawn: the worker folder of a failed clone could not be removed";
                co_return;
            }
        }
    }

    QList<MCPServerLaunch> admitted;
    const QList<Skill> skills = m_deps.skillPacks->mergingPackSkills(spawn.skills);
    if (!spawn.mcpServers.isEmpty() || !skills.isEmpty()) {
        AgentEnvironment extra = credentials;
        const AgentEnvironment environment = co_await workerLaunchEnvironment(std::move(extra));
        if (!self)
            co_return;
        const std::optional<bridgewrap::BridgeWrap::Endpoint> endpoint =
            m_deps.gateways->bridgeWrapEndpoint(plan.workerName);
        AgentConfigFiles files =
            agentConfigFiles(spawn.runtime, spawn.mcpServers, skills, environment, true, endpoint, plan.folder);
        writeAgentConfigFiles(files.files, plan.folder);
        admitted = std::move(files.servers);
    }

    if (spawn.terminal) {
        const std::shared_ptr<IWorkerTerminals> terminals = m_deps.terminals.shared();
        QString command = terminalAgentName(spawn.runtime);
        QString name = plan.workerName;
        TerminalHost host{plan.folder};
        std::optional<QString> agentID = spawn.runtime;
        std::optional<QString> modelProvider = spawn.backend;
        AgentEnvironment environment = credentials;
        const std::optional<WorkerID> opened =
            co_await terminals->openTerminalWorker(plan.provider, std::move(command), std::move(name), std::move(host),
                                                   std::move(agentID), std::move(modelProvider), std::move(environment));
        Q_UNUSED(opened);
        co_return;
    }
    const QString role = spawn.role.value_or(NativeStarts::kDefaultRole.toString());
    m_deps.tasks->launch(QStringLiteral("local worker start"),
                         startInFolder(QPointer<NativeStarts>(&*m_deps.nativeStarts), plan.workerName, role,
                                       plan.provider, plan.folder, spawn.backend, credentials, std::move(admitted)));
}

} // namespace quillmar::runtime
