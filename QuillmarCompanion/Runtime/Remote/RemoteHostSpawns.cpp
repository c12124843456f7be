// Workers on the runtime hosts the user registered: the host a requested place means, the
// phone's recipe started on one with the outcome in its health, and the live-vision watcher
// with its fallback to a container on this computer.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/RegularFile.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Runtime/SSHKeyPath.h"

#include <QFileInfo>

namespace quillmar::runtime {

namespace {

constexpr QStringView kHostSpawnNoClause = u"it couldn't start a worker";

QString hostSpawnKeySentence(const QString& path) { return u"Couldn't read the SSH key at " + path + u'.'; }

QString hostSpawnFallbackSentence(const QString& hostName)
{
    return hostName + u" didn't answer \u2014 the watcher started on this computer instead.";
}

void hostSpawnSetStatus(const std::shared_ptr<IStatusLine>& status, const QString& line)
{
    if (status)
        status->setStatusMessage(line);
}

// The host's health after a start there: `launched`, or `failed` with the clause.
void hostSpawnRecord(const std::shared_ptr<IRuntimeHosts>& hosts, const QString& hostID, bool started,
                     const std::optional<QString>& clause, const Date& now)
{
    if (!hosts)
        return;
    if (started)
        hosts->record(hostID, RuntimeHostSignal::launched(), now);
    else
        hosts->record(hostID, RuntimeHostSignal::failed(clause.value_or(kHostSpawnNoClause.toString())), now);
}

} // namespace

std::optional<VerifiedRuntimeHost> RemoteCloudService::remoteHostForTarget(const RuntimePreference& target) const
{
    const std::shared_ptr<IRuntimeHosts>& hosts = m_deps.hostSpawns.hosts;
    if (!hosts || target.kind() != RuntimePreference::Kind::cloud)
        return std::nullopt;
    const std::optional<QString>& serverID = target.serverID();
    if (!serverID || serverID->isEmpty()) {
        const QList<VerifiedRuntimeHost> ready = hosts->workerReadyHosts();
        if (ready.isEmpty())
            return std::nullopt;
        return ready.first();
    }
    return hosts->launchTarget(*serverID);
}

std::optional<QString> RemoteCloudService::readHostKey(const QString& expandedPath)
{
    // The size is checked before the read and again after it, so a file that grows in
    // between is refused as well.
    if (QFileInfo(expandedPath).size() > kMaxIdentityFileBytes)
        return std::nullopt;
    const std::optional<QByteArray> bytes = paths::readRegularFile(expandedPath);
    if (!bytes || bytes->isEmpty() || bytes->size() > kMaxIdentityFileBytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes);
}

QCoro::Task<bool> RemoteCloudService::spawnOnRuntimeHost(HostRecipeSpawn spawn)
{
    const QPointer<RemoteCloudService> self(this);
    const HostSpawnPorts ports = m_deps.hostSpawns;
    const QString path = SSHKeyPath::expand(spawn.host.identityFile);
    std::optional<QString> key = readHostKey(path);
    if (!key) {
        hostSpawnSetStatus(ports.status, hostSpawnKeySentence(path));
        co_return false;
    }
    if (!ports.remote)
        co_return false;
    const QString hostID = spawn.host.name();
    const bool started = co_await ports.remote->spawnOnServer(hostRecipeStart(std::move(spawn), std::move(*key)));
    if (!self)
        co_return started;
    const std::optional<QString> clause =
        started ? std::nullopt : ports.remote->takeLastRemoteFailureClause();
    hostSpawnRecord(ports.hosts, hostID, started, clause, m_deps.basics.clock.now());
    // Left for the caller, whose fallback says why the host did not take the worker.
    m_lastRemoteFailureClause = clause;
    co_return started;
}

QCoro::Task<void> RemoteCloudService::startLiveVisionWatcher(WorkSessionID session, RuntimePreference target,
                                                             StringMap credentials)
{
    const QPointer<RemoteCloudService> self(this);
    const std::optional<WorkerRecipe> recipe = RecipeCatalog::recipe(kLiveVisionRecipeID);
    if (!recipe)
        co_return;
    const HostSpawnPorts ports = m_deps.hostSpawns;
    StringMap metadata{{QStringLiteral("sessionID"), session.description()}};

    if (const std::optional<VerifiedRuntimeHost> host = remoteHostForTarget(target)) {
        const QString path = SSHKeyPath::expand(host->identityFile);
        bool started = false;
        std::optional<QString> key = readHostKey(path);
        if (!key) {
            hostSpawnSetStatus(ports.status, hostSpawnKeySentence(path));
        } else if (ports.remote) {
            HostRecipeSpawn onHost{
                .host = *host,
                .recipe = *recipe,
                .name = kLiveVisionRecipeID.toString(),
                .credentials = credentials,
                .mcpServers = {},
                .skills = {},
                .prompt = std::nullopt,
                .intent = {},
                .environment = {},
            };
            started = co_await ports.remote->spawnOnServer(hostRecipeStart(std::move(onHost), std::move(*key)));
            if (!self)
                co_return;
            const std::optional<QString> clause =
                started ? std::nullopt : ports.remote->takeLastRemoteFailureClause();
            hostSpawnRecord(ports.hosts, host->name(), started, clause, m_deps.basics.clock.now());
        }
        if (started)
            co_return;
        hostSpawnSetStatus(ports.status, hostSpawnFallbackSentence(host->name()));
    }

    if (!ports.sandbox) {
        qCWarning(lcRuntime).noquote() << QStringLiteral("live vision: no sandboxed start here, the watcher is not started");
        co_return;
    }
    SandboxedSpawn here = SandboxedSpawn::fromRecipe(recipe->shortRole(), *recipe);
    if (!metadata.contains(QStringLiteral("recipeID")))
        metadata.insert(QStringLiteral("recipeID"), recipe->id);
    here.metadata = std::move(metadata);
    here.displayName = kLiveVisionDisplayName.toString();
    here.credentials = std::move(credentials);
    here.launchIntent = std::nullopt;
    here.engine = target.kind() == RuntimePreference::Kind::dockerContainer ? sandbox::ContainerEngine::docker
                                                                             : sandbox::ContainerEngine::appleContainer;
    (void)co_await ports.sandbox->spawnSandboxedWorker(std::move(here));
}

} // namespace quillmar::runtime
