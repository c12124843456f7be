// The start of one worker container on a server reached over SSH: the workspace's knowledge,
// the ingest check, the staged key, the environment, the relay or tunnel decision, Docker and
// the worker image on the host, the container start and the boot progress the phones see.
//
// Where it is stricter than the plain recipe:
// - the trimmed host and user (and the port) are checked before anything is gathered,
//   written or run, so that ssh never reads either as an option;
// - the staged key is removed on every way out, a cancelled spawn included (a guard in the
//   coroutine's frame removes it);
// - host text shown on the status line and in boot progress has its control characters
//   removed and is cut to 80 characters.

#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"

#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Ports/ISupervisors.h"
#include "QuillmarCompanion/Runtime/Remote/DockerInstallSetting.h"
#include "QuillmarCompanion/Runtime/Remote/SpawnKeys.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"

#include "adapters/Remote/KnownHosts.h"
#include "adapters/Remote/VPSRuntimeProvider.h"
#include "adapters/Sandbox/ContainerWorkerSpec.h"
#include "adapters/Sandbox/IngestEndpoint.h"

#include "QuillmarCore/Egress/EgressPolicy.h"

#include "models/Coding/Text.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Runtime/SSHKeyPath.h"

#include <QPointer>
#include <QUrl>
#include <QUuid>

namespace quillmar::runtime {

namespace {

constexpr QStringView kRemoteSpawnRelayWorkersKey = u"companion.relayWorkers";
constexpr QStringView kRemoteSpawnSuperviseNextKey = u"companion.superviseNextWorker";
constexpr QStringView kRemoteSpawnIngestNotReady = u"The ingest gateway isn't ready yet — try again in a moment.";
constexpr qsizetype kRemoteSpawnHostTextLength = 80;

// Host text as the status line and the phones may show it.
QString remoteSpawnHostText(const QString& host)
{
    QString cleaned;
    qsizetype characters = 0;
    for (qsizetype i = 0; i < host.size() && characters < kRemoteSpawnHostTextLength; ++i) {
        const QChar c = host.at(i);
        if (text::isControl(c))
            continue;
        cleaned.append(c);
        if (c.isHighSurrogate() && i + 1 < host.size() && host.at(i + 1).isLowSurrogate())
            cleaned.append(host.at(++i));
        ++characters;
    }
    return cleaned;
}

const QStringList kRemoteSpawnProxyVariables{QStringLiteral("HTTP_PROXY"), QStringLiteral("HTTPS_PROXY"),
                                              QStringLiteral("http_proxy"), QStringLiteral("https_proxy")};

// The proxy variables as a box on a host uses them: the proxy's address becomes the tunnel's
// end on the host's loopback. The port of this computer's proxy they named, none when one of
// them names no address with a port.
std::optional<int> remoteSpawnProxyThroughTunnel(QMap<QString, QString>& proxy, int hostPort)
{
    std::optional<int> localPort;
    for (const QString& variable : kRemoteSpawnProxyVariables) {
        const auto found = proxy.find(variable);
        if (found == proxy.end())
            return std::nullopt;
        QUrl url(*found, QUrl::StrictMode);
        if (!url.isValid() || url.port() <= 0 || (localPort && *localPort != url.port()))
            return std::nullopt;
        localPort = url.port();
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(hostPort);
        *found = url.toString();
    }
    return localPort;
}

// Removes the spawn's staged key when the spawn ends, however it ends.
class RemoteSpawnKeyGuard {
public:
    explicit RemoteSpawnKeyGuard(QString name) : m_name(std::move(name)) {}
    RemoteSpawnKeyGuard(const RemoteSpawnKeyGuard&) = delete;
    RemoteSpawnKeyGuard& operator=(const RemoteSpawnKeyGuard&) = delete;
    ~RemoteSpawnKeyGuard() { release(); }

    void release()
    {
        if (m_released)
            return;
        m_released = true;
        try {
            SpawnKeys::removeStagedSpawnKey(m_name);
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"spawn remote: the staged key of " + loggable(m_name)
                                                  + u" could not be removed: " + messageOf(error);
        }
    }

private:
    QString m_name;
    bool m_released = false;
};

} // namespace

// What one spawn carries between its steps.
struct RemoteCloudService::RemoteSpawnRun {
    QString name;
    RemoteHost host;
    // The server's host as given, cleaned for display.
    QString hostLabel;
    bool mounted = false;
    std::optional<QString> supervisorContainer;
};

void RemoteCloudService::setRemoteSpawnStatus(const QString& sentence)
{
    if (m_deps.status.isBound())
        m_deps.status->setStatusMessage(sentence);
}

std::optional<QString> RemoteCloudService::takeLastRemoteFailureClause()
{
    return std::exchange(m_lastRemoteFailureClause, std::nullopt);
}

QCoro::Task<void> RemoteCloudService::reportRemoteBoot(const RemoteSpawnRun& run, RemoteBootStage stage)
{
    const std::shared_ptr<IRemoteSpawnSteps> steps = m_deps.spawnSteps.shared();
    const std::optional<RemoteBootProgress> current = steps->remoteBoot(run.name);
    RemoteBootProgress progress;
    progress.workerName = run.name;
    progress.hostLabel = run.hostLabel;
    progress.stage = stage;
    progress.isFirstBoot = current && current->isFirstBoot;
    progress.workspaceSource = run.mounted ? WorkspaceSource::remoteMounted : WorkspaceSource::containerLayer;
    if (isSetupStage(stage) && current)
        progress.detail = current->detail;
    progress.updatedAt = m_deps.basics.clock.now();
    setRemoteBoot(progress);
    co_await steps->recordRemoteBoot(run.name, std::move(progress));
}

QCoro::Task<void> RemoteCloudService::clearRemoteBoot(QString workerName)
{
    removeRemoteBoot(workerName);
    const std::shared_ptr<IRemoteSpawnSteps> steps = m_deps.spawnSteps.shared();
    co_await steps->recordRemoteBoot(workerName, std::nullopt);
}

QCoro::Task<void> RemoteCloudService::undoRemoteSpawn(const RemoteSpawnRun& run)
{
    const QPointer<RemoteCloudService> self(this);
    removePendingRemoteName(run.name);
    releaseIngestToken(run.name);
    removeRemoteTunnelPort(run.name);
    m_deps.gateways->releaseEgressToken(run.name);
    removePendingPrompt(run.name);
    forgetPendingRemoteLaunch(run.name);
    co_await clearRemoteBoot(run.name);
    if (!self)
        co_return;
    co_await removeSupervisorIfNeverStarted(run.supervisorContainer, run.name, run.host);
}

RemoteWorkerStart RemoteCloudService::hostRecipeStart(HostRecipeSpawn spawn, QString key)
{
    RemoteWorkerStart start;
    start.server = RemoteServerConfig{spawn.host.address, spawn.host.port, spawn.host.user, std::move(key)};
    start.recipe = std::move(spawn.recipe);
    start.name = spawn.name.isEmpty() ? std::nullopt : std::optional<QString>(spawn.name);
    start.credentials = std::move(spawn.credentials);
    start.mcpServers = std::move(spawn.mcpServers);
    start.skills = std::move(spawn.skills);
    start.prompt = std::move(spawn.prompt);
    start.intent = std::move(spawn.intent);
    start.runtimeHostID = spawn.host.name();
    start.workspaceFiles = std::move(spawn.environment);
    return start;
}

QCoro::Task<std::optional<QString>> RemoteCloudService::modelServerForwardingProblem(WorkerRecipe recipe,
                                                                                    QString hostLabel)
{
    const QPointer<RemoteCloudService> self(this);
    if (!m_deps.spawnSteps.isBound())
        co_return std::nullopt;
    const std::shared_ptr<IRemoteSpawnSteps> steps = m_deps.spawnSteps.shared();
    // The environment the worker's start there builds, its model servers as it names them.
    static const QString probe = QStringLiteral("quillmar-move-check");
    RemoteEnvironmentRequest request;
    request.workerName = probe;
    request.recipe = std::move(recipe);
    const StringMap environment = co_await steps->remoteWorkerEnvironment(std::move(request));
    if (!self)
        co_return std::nullopt;
    const QList<RemoteModelServer> servers = steps->proxiedModelServers(environment);
    if (servers.isEmpty())
        co_return std::nullopt;
    // Whether an egress proxy runs here: a token of the probe's own, let go at once.
    bool proxied = false;
    if (m_deps.gateways.isBound()) {
        proxied = !m_deps.gateways->egressProxyEnvironment(probe, std::nullopt, {}).isEmpty();
        m_deps.gateways->releaseEgressToken(probe);
    }
    if (proxied)
        co_return std::nullopt;
    co_return u"Its worker would reach its model server at " + servers.first().original
        + u" on this computer through the egress proxy, which isn\u2019t running here, so it couldn't start on "
        + text::trimmed(hostLabel) + u". Start the egress proxy (turn on sandboxed runtimes in Settings), then move it.";
}

QCoro::Task<bool> RemoteCloudService::spawnRecipeOnHost(HostRecipeSpawn spawn)
{
    const QString keyPath = SSHKeyPath::expand(spawn.host.identityFile);
    std::optional<QString> key = readHostKey(keyPath);
    if (!key) {
        setRemoteSpawnStatus(u"Couldn't read the SSH key at " + keyPath + u'.');
        co_return false;
    }
    co_return co_await spawnOnServer(hostRecipeStart(std::move(spawn), std::move(*key)));
}

QCoro::Task<bool> RemoteCloudService::spawnRemoteWorker(HostTaskSpawn spawn)
{
    RemoteWorkerStart start;
    start.server = RemoteServerConfig{spawn.target.host, spawn.target.port, spawn.target.user, spawn.target.identity};
    start.recipe = std::move(spawn.recipe);
    start.name = spawn.name.isEmpty() ? std::nullopt : std::optional<QString>(spawn.name);
    start.skills = std::move(spawn.skills);
    LaunchIntent intent = std::move(spawn.intent);
    if (!spawn.spawnMetadata.isEmpty()) {
        for (auto entry = spawn.spawnMetadata.cbegin(); entry != spawn.spawnMetadata.cend(); ++entry)
            intent.spawnMetadata.insert(entry.key(), entry.value());
    }
    start.intent = std::move(intent);
    if (!spawn.hostName.isEmpty())
        start.runtimeHostID = spawn.hostName;
    start.workspaceFiles = std::move(spawn.inboxFiles);
    co_return co_await spawnOnServer(std::move(start));
}

QCoro::Task<bool> RemoteCloudService::spawnOnCloudBox(CloudBoxSpawn spawn)
{
    // A box rented for this worker alone: its supervisor runs on the box, shown under the
    // server's name and region; no mounts, prompt, launch intent or registered host.
    RemoteWorkerStart start;
    start.server = RemoteServerConfig{spawn.target.host, spawn.target.port, spawn.target.user, spawn.target.identity};
    start.recipe = std::move(spawn.recipe);
    start.name = spawn.name.isEmpty() ? std::nullopt : std::optional<QString>(spawn.name);
    start.credentials = std::move(spawn.credentials);
    start.mcpServers = std::move(spawn.mcpServers);
    start.skills = std::move(spawn.skills);
    start.cloudBox = true;
    if (!spawn.hostLabel.isEmpty())
        start.hostLabel = std::move(spawn.hostLabel);
    co_return co_await spawnOnServer(std::move(start));
}

QCoro::Task<void> RemoteCloudService::keepFolderOnHost(const remote::VPSRuntimeProvider& provider,
                                                        VerifiedRuntimeHost host, RemoteWorkerStart& start)
{
    const QString name = start.name.value_or(start.recipe.shortRole());
    // A folder of the worker's own, named afresh: nothing of the worker's name reaches a path.
    const QString base = host.workDir.isEmpty() ? QStringLiteral("quillmar/work") : host.workDir;
    const QString folder =
        co_await provider.makeFolder(base + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + u"/work");
    const QList<MountSpec> mounts{MountSpec{folder, HostResources::kContainerWorkFolder.toString(), false}};
    if (!mounts.first().isValid()) {
        // A work folder whose path a mount cannot carry (a ":" or ","): the worker starts in its
        // box's own layer, as it would on a server not registered.
        qCWarning(lcRuntime).noquote() << u"spawn remote: " + loggable(name) + u" on " + loggable(host.manifest.host)
                                              + u" keeps no folder there: its path cannot be mounted";
        co_return;
    }
    start.mounts = mounts;
    const StringMap record{
        {kWorkerRuntimeHostKey, host.manifest.host},
        {kWorkerHostMountsKey, QString::fromUtf8(encodeJson(mounts))},
        {kWorkerHostRecipeKey, QString::fromUtf8(encodeJson(start.recipe))},
    };
    if (m_deps.launchNotes.isBound())
        m_deps.launchNotes->notePendingHostRecord(name, record);
}

QCoro::Task<bool> RemoteCloudService::spawnOnServer(RemoteWorkerStart start)
{
    const QPointer<RemoteCloudService> self(this);
    UserDefaults& defaults = m_deps.basics.defaults;

    // 1.
    m_lastRemoteFailureClause = std::nullopt;
    if (!m_deps.spawnSteps.isBound() || !m_deps.gateways.isBound()) {
        setRemoteSpawnStatus(QStringLiteral("Remote start failed: the remote spawn isn't set up in this run."));
        co_return false;
    }
    const std::shared_ptr<IRemoteSpawnSteps> steps = m_deps.spawnSteps.shared();
    const QString host = start.server.trimmedHost();
    const QString user = start.server.trimmedUser();
    const QString name = start.name.value_or(start.recipe.shortRole());
    const QString hostLabel = remoteSpawnHostText(start.server.host);

    // The host and user (and port) before anything else: ssh must never read one as an option.
    {
        const qint64 port = start.server.port;
        RemoteHost checked{host, port >= 1 && port <= 65535 ? int(port) : 0, user, QString()};
        try {
            checked.identityFile = SpawnKeys::spawnKeyPath(name);
            checked.validate();
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"spawn remote: refused " + loggable(name) + u" on " + loggable(host)
                                                  + u": " + messageOf(error);
            setRemoteSpawnStatus(u"Remote start failed: " + messageOf(error));
            co_return false;
        }
    }

    // The phone's own server when the user registered it as a runtime host: the worker is that
    // host's, and gets a folder of its own there, which its record keeps.
    std::optional<VerifiedRuntimeHost> keptOn;
    if (start.keepOnRegisteredHost && !start.cloudBox && start.mounts.isEmpty() && m_deps.hostSpawns.hosts)
        keptOn = m_deps.hostSpawns.hosts->hostAt(host, user, start.server.port);
    if (keptOn && !start.runtimeHostID)
        start.runtimeHostID = keptOn->manifest.host;

    // The Docker install pin, refused as it is read when it is not acceptable.
    const DockerInstallSetting::Reading dockerInstall = DockerInstallSetting::read(defaults);
    if (dockerInstall.refusal) {
        setRemoteSpawnStatus(u"Remote start failed: " + *dockerInstall.refusal);
        co_return false;
    }

    // 2. to 4.
    const std::optional<LaunchIntent>& intent = start.intent;
    // Arguments are named first: the compiler mishandles temporaries inside an await.
    std::optional<QString> solutionID = intent ? intent->solutionID : std::nullopt;
    std::optional<StringMap> spawnMetadata = intent ? std::optional<StringMap>(intent->spawnMetadata) : std::nullopt;
    const RemoteKnowledge knowledge =
        co_await steps->remoteKnowledgeFiles(std::move(solutionID), std::move(spawnMetadata));
    if (!self)
        co_return false;
    QMap<QString, QString> workspaceFiles = start.workspaceFiles;
    for (auto file = knowledge.files.cbegin(); file != knowledge.files.cend(); ++file) {
        if (!workspaceFiles.contains(file.key()))
            workspaceFiles.insert(file.key(), file.value());
    }
    QStringList knowledgePages;
    for (const QString& page : knowledge.pageOrder) {
        if (!start.workspaceFiles.contains(page))
            knowledgePages.append(page);
    }
    std::optional<QString> prompt;
    if (start.prompt && knowledge.memoryNote)
        prompt = *start.prompt + u"\n\n" + *knowledge.memoryNote;
    else if (start.prompt)
        prompt = start.prompt;
    else
        prompt = knowledge.memoryNote;

    // 5.
    const bool superviseNext = defaults.boolValue(kRemoteSpawnSuperviseNextKey.toString(), false);
    const QString supervision =
        start.cloudBox ? QStringLiteral("on-box") : (superviseNext ? QStringLiteral("this-mac") : QStringLiteral("no"));
    qCInfo(lcRuntime).noquote() << u"spawn remote: " + loggable(start.name.value_or(start.recipe.role)) + u" on "
                                       + loggable(host) + u" \u2014 supervised=" + supervision;

    // 6.
    const std::optional<QString> endpoint = m_deps.gateways->ingestEndpoint();
    const std::optional<QString> storedToken = co_await steps->storedIngestToken();
    if (!self)
        co_return false;
    const QUrl ingestURL = endpoint ? QUrl(*endpoint, QUrl::StrictMode) : QUrl();
    if (!endpoint || !storedToken || !ingestURL.isValid() || ingestURL.host().isEmpty() || ingestURL.port() == -1) {
        setRemoteSpawnStatus(kRemoteSpawnIngestNotReady.toString());
        co_return false;
    }

    // 8. and 9.
    const std::optional<QString> keyPath = SpawnKeys::stageSpawnKey(start.server.privateKey, name);
    if (!keyPath) {
        setRemoteSpawnStatus(QStringLiteral("Couldn't stage the SSH key."));
        co_return false;
    }
    RemoteSpawnKeyGuard key(name);
    RemoteSpawnRun run{
        .name = name,
        // A cloud box's host key lives in the project's known-hosts file, where its creation
        // recorded it.
        .host = RemoteHost{host, int(start.server.port), user, *keyPath,
                           start.cloudBox ? remote::KnownHosts::cloudBoxFile() : QString()},
        .hostLabel = hostLabel,
        .mounted = !start.mounts.isEmpty(),
        .supervisorContainer = std::nullopt,
    };

    // 10.
    RemoteEnvironmentRequest environmentRequest{
        .workerName = name,
        .recipe = start.recipe,
        .credentials = start.credentials,
        .mcpServers = start.mcpServers,
        .skills = start.skills,
        .workspaceFiles = workspaceFiles,
        .knowledgePages = knowledgePages,
    };
    StringMap environment = co_await steps->remoteWorkerEnvironment(std::move(environmentRequest));
    if (!self)
        co_return false;

    // 11. Relay or tunnel.
    bool relay = false;
    const std::shared_ptr<ISupervisors> supervisors = m_deps.supervisors;
    const bool relaySwitch = defaults.boolValue(kRemoteSpawnRelayWorkersKey.toString(), false);
    if (relaySwitch && !(supervisors && supervisors->hasWorkerAdoption())) {
        // Nothing here would adopt a relay worker: said once, not left to look like the relay.
        setRemoteSpawnStatus(u"Relay workers are on, but nothing on this computer adopts a relay worker yet, so the "
                             u"relay isn’t used for " + name + u" — it reaches this computer through its SSH "
                             u"tunnel.");
    } else if (relaySwitch) {
        std::optional<SpawnIdentity> identity;
        if (superviseNext) {
            SupervisedStart supervised;
            if (start.cloudBox) {
                QString boxLabel = start.hostLabel.value_or(host);
                supervised = co_await supervisors->startSupervisorOnBox(name, run.host, std::move(boxLabel),
                                                                        start.server.host);
            } else {
                supervised = co_await supervisors->startSupervisorOnThisMac(name);
            }
            if (!self)
                co_return false;
            if (const auto* failure = std::get_if<HandoverFailure>(&supervised)) {
                co_await clearRemoteBoot(name);
                if (!self)
                    co_return false;
                key.release();
                setRemoteSpawnStatus(failure->description + u' ' + name + u" was not started.");
                co_return false;
            }
            identity = std::get<SpawnIdentity>(supervised);
            // Only the next relay worker is supervised.
            m_deps.basics.defaults.setBool(kRemoteSpawnSuperviseNextKey.toString(), false);
            if (start.cloudBox)
                run.supervisorContainer = supervisors->supervisorContainerName(name);
        } else {
            const std::shared_ptr<IPairingCentre> pairing = m_deps.pairing;
            QString relayToken;
            if (pairing)
                relayToken = co_await pairing->relayToken();
            if (!self)
                co_return false;
            std::optional<SpawnIdentity> minted = co_await supervisors->mintSpawnIdentity(name, relayToken);
            if (!self)
                co_return false;
            identity = std::move(minted);
            if (!identity)
                setRemoteSpawnStatus(u"Relay workers are on, but no relay URL is configured \u2014 using the tunnel for "
                                     + name + u'.');
        }
        if (identity) {
            for (auto entry = identity->environment.cbegin(); entry != identity->environment.cend(); ++entry)
                environment.insert(entry.key(), entry.value());
            relay = true;
        }
    }

    // 12. and 13.
    const ResolvedRuntime resolved = RuntimePackCatalog::resolve(start.recipe, RuntimePackCatalog::all());
    sandbox::ContainerWorkerSpec spec;
    spec.name = name;
    spec.runtime = start.recipe.runtime;
    spec.backend = start.recipe.backend;
    spec.image = resolved.image;
    if (resolved.cpus > 0)
        spec.cpus = int(resolved.cpus);
    if (!resolved.memory.isEmpty())
        spec.memory = resolved.memory;
    spec.extraEnvironment = std::move(environment);
    remote::VPSRuntimeProvider provider{run.host, m_deps.runner};
    if (!dockerInstall.install.scriptURL.isEmpty())
        provider.dockerInstallScriptURL = dockerInstall.install.scriptURL;
    provider.dockerInstallScriptSHA256 = dockerInstall.install.scriptSHA256;
    if (!m_deps.sshPath.isEmpty())
        provider.sshPath = m_deps.sshPath;
    if (!m_deps.scpPath.isEmpty())
        provider.scpPath = m_deps.scpPath;
    provider.controlDirectory =
        m_deps.controlDirectory.isEmpty() ? remote::VPSRuntimeProvider::defaultControlDirectory() : m_deps.controlDirectory;

    // 14. to 19.
    // What an earlier box of the name was given its keys from is no longer this one's.
    m_hostBoxKeys.remove(name);
    addPendingRemoteName(name);
    if (prompt && !prompt->isEmpty())
        setPendingPrompt(name, *prompt);
    co_await recordPendingRemoteLaunch(intent, name, prompt);
    if (!self)
        co_return false;
    if (start.runtimeHostID && !start.runtimeHostID->isEmpty())
        notePendingRuntimeHost(name, *start.runtimeHostID);
    if (!start.recipe.runtime.isEmpty())
        notePendingRuntime(name, start.recipe.runtime);
    const std::optional<QString> ingestToken = mintIngestToken(name);
    std::optional<int> tunnelPort = 0;
    if (!relay)
        tunnelPort = allocateTunnelPort(name);
    if (!ingestToken || !tunnelPort) {
        co_await undoRemoteSpawn(run);
        if (!self)
            co_return false;
        setRemoteSpawnStatus(ingestToken ? QStringLiteral("Remote start failed: no tunnel port is free on this computer.")
                                         : kRemoteSpawnIngestNotReady.toString());
        co_return false;
    }
    // A model server of this computer's (its loopback, its local network) is reached from the
    // box as a local box reaches it: by the proxy's name for it, through this computer's egress
    // proxy, whose port rides on the worker's reverse tunnel.
    if (!relay) {
        const QList<RemoteModelServer> servers = steps->proxiedModelServers(spec.extraEnvironment);
        if (!servers.isEmpty()) {
            QList<egress::PinnedEndpoint> pinned;
            for (const RemoteModelServer& server : servers) {
                const egress::PinnedEndpoint endpoint{server.host, server.port, server.address};
                if (!pinned.contains(endpoint))
                    pinned.append(endpoint);
            }
            const std::optional<int> hostProxyPort = allocateTunnelPort(egressTunnelKey(name));
            QMap<QString, QString> proxy =
                hostProxyPort ? m_deps.gateways->egressProxyEnvironment(name, std::nullopt, pinned) : QMap<QString, QString>();
            const std::optional<int> localProxyPort =
                hostProxyPort ? remoteSpawnProxyThroughTunnel(proxy, *hostProxyPort) : std::nullopt;
            if (!localProxyPort) {
                co_await undoRemoteSpawn(run);
                if (!self)
                    co_return false;
                key.release();
                setRemoteSpawnStatus(u"Remote start failed: " + name + u" would reach its model server at "
                                     + servers.first().original + u" on this computer through the egress proxy, "
                                     + (hostProxyPort ? QStringLiteral("which isn’t running here") : QStringLiteral("but no tunnel port is free"))
                                     + u". Nothing was started on " + hostLabel + u'.');
                co_return false;
            }
            for (const RemoteModelServer& server : servers)
                spec.extraEnvironment.insert(server.variable, server.boxValue);
            for (auto entry = proxy.cbegin(); entry != proxy.cend(); ++entry)
                spec.extraEnvironment.insert(entry.key(), entry.value());
            provider.extraReverseForwards = {{*hostProxyPort, *localProxyPort}};
        }
    }
    watchRemoteBoot(name);

    // 20. to 25.
    std::exception_ptr failure;
    try {
        co_await provider.provision();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return false;
    if (!failure) {
        co_await reportRemoteBoot(run, RemoteBootStage::contacting);
        if (!self)
            co_return false;
        std::function<void(const QString&)> ignorePhase = [](const QString&) {};
        const std::optional<QString> imageFailure = co_await steps->ensureRemoteWorkerImage(
            resolved.image, run.host, start.server.host, name, std::move(ignorePhase));
        if (!self)
            co_return false;
        if (imageFailure) {
            co_await undoRemoteSpawn(run);
            if (!self)
                co_return false;
            key.release();
            setRemoteSpawnStatus(*imageFailure);
            co_return false;
        }
        co_await reportRemoteBoot(run, RemoteBootStage::starting);
        if (!self)
            co_return false;
        try {
            if (keptOn) {
                co_await keepFolderOnHost(provider, *keptOn, start);
                run.mounted = !start.mounts.isEmpty();
            }
            sandbox::IngestEndpoint ingest{*endpoint, *ingestToken};
            (void)co_await provider.start(spec, std::move(ingest), ingestURL.port(), *tunnelPort, start.mounts, !relay);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return false;
    }
    if (failure) {
        co_await undoRemoteSpawn(run);
        if (!self)
            co_return false;
        key.release();
        const QString sentence = co_await describeRemoteStartFailure(failure, run.host, name);
        if (!self)
            co_return false;
        setRemoteSpawnStatus(sentence);
        co_return false;
    }
    co_await reportRemoteBoot(run, RemoteBootStage::started);
    if (!self)
        co_return false;
    // What its agent's keys were read from, so a key saved later can reach its box through the
    // tunnel; a relay worker's box is not reached that way.
    if (!relay)
        noteHostBoxKeys(name, start.recipe, start.credentials, spec.extraEnvironment);

    // 26. to 28.
    if (relay && supervisors)
        co_await supervisors->openSpawnChannel(name);
    if (!self)
        co_return true;
    key.release();
    setRemoteSpawnStatus(u"Provisioning " + start.recipe.runtime + u" on " + hostLabel
                         + (relay ? QStringLiteral(" (relay rendezvous)…") : QStringLiteral("…")));
    co_return true;
}

} // namespace quillmar::runtime
