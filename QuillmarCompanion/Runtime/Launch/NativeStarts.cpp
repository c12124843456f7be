/*
 * Starts agent processes on this computer and remembers what each start needs for its clean-up and
 * for a later restart. A start in a folder goes through startProvider to a provider's own branch,
 * which builds the environment, makes an adapter and ends in launch, where WorkerAttach attaches
 * it. The shared state is m_started: a worker's ingest token name, whether the directory has
 * listed it, and the arguments to start it again. workersChanged drops a record once its worker
 * leaves the directory. The coroutines hold a QPointer to this object and test it after a wait
 * before they touch members again.
 */
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/ITagLaunchedWorkers.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/AtomicFile.h"
#include "QuillmarCompanion/Runtime/Launch/ComputerUseStaging.h"
#include "QuillmarCompanion/Runtime/Support/McpConfig.h"
#include "QuillmarCompanion/Runtime/Support/TagFlags.h"
#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/ACP/ACPAdapter.h"
#include "adapters/Framework/AgentAdapter.h"
#include "adapters/OpenCode/OpenCodeAdapter.h"
#include "adapters/Sandbox/SandboxCredentials.h"

#include "models/Catalog/AgentCatalog.h"
#include "models/Coding/Text.h"
#include "models/Foundation/Error.h"
#include "models/Workers/RuntimeLifecycle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include <exception>

namespace quillmar::runtime {

namespace {

namespace creds = sandbox::SandboxCredentials;

// These ids are compared with preset ids and handed to the credential functions, so they are lower
// case and not the names shown to the user.
const QString kClaudeAgent = QStringLiteral("claude-code");
const QString kPiAgent = QStringLiteral("pi");
const QString kDefaultACPAgent = QStringLiteral("acp");
const QString kHermesAgent = QStringLiteral("hermes");
const QString kHermesSoulVariable = QStringLiteral("QUILLMAR_HERMES_SOUL");

// The folder with its symbolic links resolved; as given when it does not exist.
QString resolvedFolder(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? folder : canonical;
}

// Tells a missing entry from an empty one: a key stored with an empty string comes back as an
// empty string, and only a key that is not there gives nullopt.
std::optional<QString> presentValue(const AgentEnvironment& environment, const QString& key)
{
    const auto found = environment.constFind(key);
    if (found == environment.cend())
        return std::nullopt;
    return *found;
}

} // namespace

// The cut comes after WorkerAttach::statusLine has worked on the text, so the limit counts the
// characters that are really shown.
QString NativeStarts::shownRuntimeText(const QString& text)
{
    return text::prefixCharacters(WorkerAttach::statusLine(text), kRuntimeTextCharacters);
}

NativeStarts::NativeStarts(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

// The other methods dereference these ports without a null check, so they need this list to be
// empty before any of them runs.
QStringList NativeStarts::unboundPorts() const
{
    return unboundNames(m_deps.launch, m_deps.attach, m_deps.status, m_deps.fleet, m_deps.stores,
                        m_deps.gatewayState, m_deps.gateways, m_deps.remoteBoots, m_deps.hermes, m_deps.handoff,
                        m_deps.startup, m_deps.memory);
}

// Needs the fleet port bound, since the directory is read right away. Without this connection,
// directory changes do not reach workersChanged, and the records and tokens of departed workers
// stay.
void NativeStarts::watchWorkers()
{
    connect(&m_deps.fleet->directory(), &WorkerDirectory::workersChanged, this, &NativeStarts::workersChanged);
}

// Tells a worker that left from one that has not arrived yet. Example: startClaudeCode records X
// before its launch, and a change for worker Y fires this slot; X is missing but was never listed,
// so it stays. Once X has appeared, listed is true, and its next absence puts it in gone.
void NativeStarts::workersChanged()
{
    const WorkerDirectory& directory = m_deps.fleet->directory();
    // The ids are collected first and removed afterwards, because taking entries out of m_started
    // inside the loop would invalidate its iterator.
    QList<WorkerID> gone;
    for (auto entry = m_started.begin(); entry != m_started.end(); ++entry) {
        if (directory.contains(entry.key()))
            entry->listed = true;
        else if (entry->listed)
            gone.append(entry.key());
    }
    for (const WorkerID& id : std::as_const(gone)) {
        // take() removes the record before the calls below, so a nested run of this slot would not
        // find it and release the same token twice.
        const StartedWorker worker = m_started.take(id);
        // The name is set only when the launch environment carried an ingest token; other workers
        // have nothing to give back.
        if (worker.tokenName)
            releaseCapabilityToken(*worker.tokenName);
        // Undoes setTagLaunchedWorker from startClaudeCode. It is called for the workers of the
        // other providers too, which were not registered there.
        m_deps.gatewayState->forgetTagLaunchedWorker(id);
    }
}

void NativeStarts::setStatus(const QString& line)
{
    m_deps.status->setStatusMessage(line);
}

// --- Names


std::optional<QString> NativeStarts::defaultWorkerName(AgentProvider provider)
{
    // The result doubles as the test of what can be started: startWorkerInFolder refuses a
    // provider without a default name. The seven providers named here are the ones
    // startProviderOnce handles, so a new provider has to be added in both places.
    switch (provider) {
    case AgentProvider::claudeCode:
        return kDefaultWorkerName.toString();
    case AgentProvider::codexCLI:
        return QStringLiteral("Nova");
    case AgentProvider::acp:
        return QStringLiteral("Ada");
    case AgentProvider::openCode:
        return QStringLiteral("Sage");
    case AgentProvider::geminiCLI:
        return QStringLiteral("Iris");
    case AgentProvider::grok:
        return QStringLiteral("Rex");
    case AgentProvider::pi:
        return QStringLiteral("Pi");
    default:
        return std::nullopt;
    }
}

// --- Tag flags

QString NativeStarts::tagFlagURL(const QString& folderPath)
{
    return tagflags::path(folderPath);
}

void NativeStarts::removeTagFlag(const QString& folder)
{
    tagflags::remove(folder);
}

// Does not resolve links itself. startClaudeCode passes the result of resolvedFolder, so the flag
// and the gateway state's entry name the same folder.
void NativeStarts::writeTagFlag(const QString& resolvedFolder)
{
    tagflags::write(resolvedFolder);
}

// --- Computer use

std::optional<ComputerUseBlock> NativeStarts::stageComputerUseFiles(const QString& folder, const QString& workerName,
                                                                   const QString& agent)
{
    // An empty result of this method means the files are in place and the worker may start; a
    // block is the reason why it must not.
    const ComputerUseStaging staged = stageComputerUse(workerName, agent);
    // The dereference of staged.server further down relies on this return: a staging without a
    // block has to carry a server.
    if (staged.block)
        return staged.block;
    const std::optional<bridgewrap::BridgeWrap::Endpoint> endpoint = m_deps.gateways->bridgeWrapEndpoint(workerName);
    // The screen tool's server takes no credentials: no launch environment is filled in.
    const AgentConfigFiles files = agentConfigFiles(agent, {*staged.server}, {}, {}, true, endpoint, folder);
    // An agent for which no configuration file comes out has no place for the gated tool, so it is
    // blocked and not started without the gate.
    if (files.files.isEmpty())
        return ComputerUseBlock::noGate();
    writeAgentConfigFiles(files.files, folder);
    // Writing reports no result here, so each file is checked on disk for the content it should
    // carry. The first one that fails blocks the start and is named in the result.
    for (auto file = files.files.cbegin(); file != files.files.cend(); ++file) {
        if (!configurationCarries(folder, file.key(), file.value())) {
            qCWarning(lcRuntime).noquote() << u"computer use: " + file.key()
                                                  + u" does not carry the gated screen tool; the worker is not started";
            return ComputerUseBlock::notWritten(file.key());
        }
    }
    return std::nullopt;
}

// --- Capability environment and pending spawns

AgentEnvironment NativeStarts::hostCapabilityEnvironment(const QString& workerName)
{
    // An empty result means the worker starts without the capability route; none of the cases here
    // stops a start. The endpoint is checked before a token is minted, so an unusable endpoint
    // does not leave a token that no worker holds.
    IGateways& gateways = *m_deps.gateways;
    const std::optional<QString> endpoint = gateways.ingestEndpoint();
    if (!endpoint)
        return {};
    const QUrl url(*endpoint, QUrl::StrictMode);
    if (!url.isValid() || url.port() < 0)
        return {};
    const std::optional<QString> token = gateways.mintCapabilityToken(workerName);
    if (!token || token->isEmpty()) {
        // Composing an environment comes through here at every such start, so the flag keeps the
        // message to one per object.
        if (!m_noTokenLogged) {
            m_noTokenLogged = true;
            qCInfo(lcRuntime).noquote()
                << u"capability: the ingest gateway gives no worker token; workers start without the capability route";
        }
        return {};
    }
    // The route is always reached on loopback, whatever host the endpoint names.
    return {
        {kCapabilityURLVariable.toString(), u"http://127.0.0.1:" + QString::number(url.port()) + kCapabilityPath},
        {kIngestTokenVariable.toString(), *token},
    };
}

void NativeStarts::releaseCapabilityToken(const QString& workerName)
{
    // Tokens are held under the worker's name and not its id, which is why StartedWorker keeps the
    // name its token was minted for.
    m_deps.gateways->releaseIngestToken(workerName);
}

// Gives a pending spawn a set time to arrive. If its name has left the pending set by then,
// something else has settled it and nothing is touched; otherwise the name is removed and what was
// reserved for it is released. A sandboxed spawn gets one wait, a remote one may get several.
QCoro::Task<void> NativeStarts::expirePendingSpawn(QString workerName, Placement placement)
{
    QPointer<NativeStarts> self(this);
    const Clock& clock = m_deps.basics.clock;
    for (;;) {
        co_await async::sleepFor(clock, kPendingSpawnWait);
        // The object may be destroyed during the wait, and members, the ports included, must not
        // be read after that.
        if (!self)
            co_return;
        IRemoteBoots& boots = *m_deps.remoteBoots;
        if (placement == Placement::sandboxed) {
            // A name that is no longer pending ends the task before the releases at the end, so a
            // worker that did arrive keeps its tokens.
            if (!boots.pendingSandboxNames().contains(workerName))
                co_return;
            boots.removePendingSandboxName(workerName);
            // The case its spawn made may have failed with it: the fleet's cases are read again.
            (void)co_await m_deps.fleet->syncRegistry(true);
            if (!self)
                co_return;
            // Leaves the loop, not just the branch, and goes on to the token releases below.
            break;
        }
        if (!boots.pendingRemoteNames().contains(workerName))
            co_return;
        // Kept in a local so that the iterator taken from it stays valid through the checks below.
        const QHash<QString, RemoteBootProgress> bootsByName = boots.remoteBootsByName();
        const auto boot = bootsByName.constFind(workerName);
        // A boot that still reports progress gets another wait; one dated after now is no
        // progress seen, or a skewed date would keep the spawn pending for ever.
        const Date now = clock.now();
        // Example: a boot stamped 12:00:10 and read at 12:00:05 fails the middle test, so the
        // spawn is dropped. Stamped 12:00:04, it gets another wait if isActive also agrees.
        if (boot != bootsByName.cend() && boot->updatedAt <= now && boot->isActive(now, kRecentBootSeconds))
            continue;
        boots.removePendingRemoteName(workerName);
        break;
    }
    // Reached only when the name was still pending after its wait. The pending name is already
    // gone here, so another expiry for the same name would return early unless the name was added
    // again.
    IGateways& gateways = *m_deps.gateways;
    gateways.releaseIngestToken(workerName);
    gateways.releaseEgressToken(workerName);
    m_deps.remoteBoots->removeRemoteTunnelPort(workerName);
}

std::optional<QString> NativeStarts::currentAgent(const WorkSession& session) const
{
    return m_deps.handoff->currentAgent(session);
}

// --- Environments

QCoro::Task<AgentEnvironment> NativeStarts::composeEnvironment(QString agent, std::optional<QString> backend,
                                                               AgentEnvironment entries, bool spawnExtras,
                                                               QString workerName, AgentEnvironment* base)
{
    // Builds the environment in layers: the caller's entries become the launch environment,
    // creds::environment derives the agent's entries from it, then come the optional spawn extras
    // and last the capability route. If this object goes away during a wait the result is empty,
    // so callers have to test their own pointer before they use it.
    QPointer<NativeStarts> self(this);
    LaunchService& launch = *m_deps.launch;
    const AgentEnvironment launchEnvironment = co_await launch.workerLaunchEnvironment(std::move(entries));
    if (!self)
        co_return AgentEnvironment{};
    // Taken before the agent's entries are derived. startACPHarness passes a local of its own,
    // which outlives this coroutine because it awaits the result, and hands it on to
    // hermesProfile.
    if (base)
        *base = launchEnvironment;
    const creds::EndpointURLs urls = creds::EndpointURLs::load(m_deps.basics.defaults);
    AgentEnvironment environment = creds::environment(agent, backend, launchEnvironment, urls);
    // Claude Code and ACP starts ask for these extras; the start of Pi does not.
    if (spawnExtras) {
        const AgentEnvironment extras = co_await launch.agentSpawnEnvironment(agent);
        if (!self)
            co_return AgentEnvironment{};
        mergeEnvironment(environment, extras);
    }
    // May mint a token, so it comes after the last wait: from here on this function cannot give up
    // and lose the token it just took.
    mergeEnvironment(environment, hostCapabilityEnvironment(workerName));
    co_return environment;
}

QCoro::Task<AgentEnvironment> NativeStarts::hermesProfile(StringMap metadata, AgentEnvironment base,
                                                          AgentEnvironment extra)
{
    // Adds the profile's home folder to extra. No catalog or no profile is no failure: extra comes
    // back as it was and the worker still starts.
    QPointer<NativeStarts> self(this);
    const QString solutionID = metadata.value(kSolutionIDKey.toString());
    std::shared_ptr<ICatalogMirror> catalog;
    // catalog() may throw; that is logged and then treated like a null catalog, because a missing
    // profile should not stop the start.
    try {
        catalog = m_deps.stores->catalog();
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"hermes profile: no catalog: " + messageOf(error);
    }
    if (!catalog)
        co_return extra;
    const QList<Solution> solutions = co_await catalog->freshSnapshot();
    if (!self)
        co_return extra;
    // Both stay empty when the solution is not in the snapshot, and the profile is still prepared
    // with them.
    QString name;
    QString persona;
    for (const Solution& solution : solutions) {
        if (solution.id != solutionID)
            continue;
        name = solution.name;
        // The bot's helpsWith text wins when it is set; a solution without a bot, or whose bot has
        // no such text, uses its tagline.
        persona = solution.bot && solution.bot->helpsWith ? *solution.bot->helpsWith : solution.tagline;
        break;
    }
    IHermesHome& hermes = *m_deps.hermes;
    // The soul is made from the launch environment, while the local model's address and key below
    // come from the agent's derived entries. A missing entry is passed as nullopt and not as an
    // empty string.
    const QString soul = hermes.soul(name, persona, base);
    const std::optional<QString> profile =
        hermes.prepareProfile(solutionID, QDir::homePath(), soul, presentValue(extra, creds::localModelURLKey),
                              presentValue(extra, creds::localModelKey));
    if (profile)
        extra.insert(kHermesHomeVariable.toString(), *profile);
    else
        qCInfo(lcRuntime).noquote() << u"spawn: no Hermes profile was prepared; the worker starts without one";
    co_return extra;
}

// --- Launch

QCoro::Task<std::optional<WorkerID>> NativeStarts::launch(std::shared_ptr<adapters::AgentAdapter> adapter,
                                                          AttachRequest request, QString agent, QStringList variables)
{
    // The common last step of the starts here. It hands the adapter to WorkerAttach and then
    // settles the record in m_started: token name and listing on success, clean-up on failure.
    QPointer<NativeStarts> self(this);
    // The name and the planned id are copied now because request is moved into launchAdapter, and
    // both are needed after the wait.
    const QString tokenName = request.name;
    const std::optional<WorkerID> planned = request.reattachID;
    // Whether a token was minted is read from the variable names, so callers must pass the keys of
    // the finished environment.
    const bool minted = variables.contains(kIngestTokenVariable);
    // Only the names of the variables are logged, since their values can be keys and tokens.
    qCInfo(lcRuntime).noquote() << u"spawn: starting " + loggable(agent) + u" worker " + loggable(request.name)
                                       + u" with " + (variables.isEmpty() ? QStringLiteral("no extra variables") : variables.join(u", "));
    WorkerAttach& attach = *m_deps.attach;
    const std::optional<WorkerID> id = co_await attach.launchAdapter(std::move(adapter), std::move(request));
    if (!self)
        co_return id;
    if (!id) {
        // No worker will use the token after a failed launch, and workersChanged would not release
        // it, because its name was not recorded.
        if (minted)
            releaseCapabilityToken(tokenName);
        // Drops the record startClaudeCode made ahead of the launch. A worker the directory has
        // already listed keeps its record, and workersChanged removes it when the worker goes. For
        // an id without a record, value() gives a default one and remove() does nothing.
        if (planned && !m_started.value(*planned).listed)
            m_started.remove(*planned);
        co_return id;
    }
    // Makes the record if there is none: only startClaudeCode inserts one before the launch, the
    // other providers get theirs here.
    StartedWorker& started = m_started[*id];
    if (minted)
        started.tokenName = tokenName;
    // The directory may have announced the worker during the launch, before this record existed.
    // Without asking it here, listed could stay false, and workersChanged would take the worker's
    // later absence for a start still under way.
    started.listed = started.listed || m_deps.fleet->directory().contains(*id);
    co_return id;
}

QCoro::Task<std::optional<WorkerID>> NativeStarts::launchWithLoginPath(AdapterRecipe recipe, AttachRequest request,
                                                                       QString agent)
{
    QPointer<NativeStarts> self(this);
    LaunchService& launcher = *m_deps.launch;
    recipe.environment = co_await launcher.withLoginShellPath(std::move(recipe.environment));
    if (!self)
        co_return std::nullopt;
    // Read after the login shell's path is merged in, so that launch sees the names the agent
    // really gets, the ingest token's among them.
    const QStringList variables = recipe.environment.keys();
    std::shared_ptr<adapters::AgentAdapter> adapter = launcher.createAdapter(recipe);
    co_return co_await launch(std::move(adapter), std::move(request), std::move(agent), variables);
}

QCoro::Task<std::optional<WorkerID>> NativeStarts::startClaudeCode(QString name, QString role, QString folder,
                                                                   std::optional<QString> backend,
                                                                   AgentEnvironment environment,
                                                                   std::optional<StringMap> metadata,
                                                                   std::optional<WorkerID> workerID,
                                                                   QList<MCPServerLaunch> admittedMCPServers)
{
    QPointer<NativeStarts> self(this);
    // The id is settled before the launch, unlike for the other providers, because the gateway
    // state below ties the folder to it. A restart passes the worker's present id and keeps it.
    const WorkerID id = workerID.value_or(WorkerID::random());
    const QString resolved = resolvedFolder(folder);
    // These steps run before the first wait, so the flag and the folder's worker id are in place
    // before the agent starts. They use the resolved folder, while the attach request below keeps
    // the folder as it was given.
    writeTagFlag(resolved);
    m_deps.gatewayState->setTagLaunchedWorker(resolved, id);
    // Replaces an earlier record of the same id, its saved start included. That is why
    // restartIfKeysChanged works on a copy, and why startProvider stores the start again
    // afterwards.
    m_started.insert(id, StartedWorker{});

    AgentEnvironment extra =
        co_await composeEnvironment(kClaudeAgent, backend, std::move(environment), true, name, nullptr);
    if (!self)
        co_return std::nullopt;
    AdapterRecipe recipe{.provider = AgentProvider::claudeCode, .environment = std::move(extra),
                         .admittedMCPServers = std::move(admittedMCPServers)};
    AttachRequest request{.name = name, .role = role, .folder = folder, .reattachID = id,
                          .extraMetadata = std::move(metadata)};
    co_return co_await launchWithLoginPath(std::move(recipe), std::move(request), kClaudeAgent);
}

QCoro::Task<std::optional<WorkerID>> NativeStarts::startACPHarness(QString name, QString role, QString folder,
                                                                   std::optional<StringMap> metadata,
                                                                   std::optional<QString> runtime,
                                                                   std::optional<QString> backend,
                                                                   AgentEnvironment environment,
                                                                   std::optional<WorkerID> workerID,
                                                                   QList<MCPServerLaunch> admittedMCPServers)
{
    // Chooses among three cases: a named preset that is installed runs as itself; a named preset
    // that is missing runs through Claude Code or not at all; with no name, or a name that is no
    // preset, whatever detectInstalled finds is used.
    QPointer<NativeStarts> self(this);
    // Preset and catalog ids are compared exactly, so the name is lowercased first: "Hermes" then
    // matches "hermes".
    const std::optional<QString> key = runtime ? std::optional(text::lowercased(*runtime)) : std::nullopt;
    bool namesPreset = false;
    if (key) {
        for (const acp::ACPAgentProfile& preset : acp::ACPAgentProfile::all())
            namesPreset = namesPreset || preset.id == *key;
    }

    std::optional<acp::DetectedAgent> detected;
    if (namesPreset) {
        detected = co_await acp::ACPAdapter::discoverProfile(*key);
        if (!self)
            co_return std::nullopt;
        if (!detected) {
            // The named agent is not installed: its catalog option with this backend runs
            // through Claude Code, else nothing starts.
            std::optional<AgentOption> fallback;
            // A fallback needs both the runtime and the backend to match one catalog option. With
            // no backend there is nothing to tell Claude Code to run with, so the start ends with
            // a status line.
            if (backend && !backend->isEmpty()) {
                for (const AgentOption& option : AgentCatalog::allOptions()) {
                    if (option.runtime == *key && option.backend == *backend) {
                        fallback = option;
                        break;
                    }
                }
            }
            if (!fallback) {
                setStatus(shownRuntimeText(*key) + u" isn't installed on this computer, so this worker can't start here.");
                co_return std::nullopt;
            }
            setStatus(fallback->name + u"'s own harness (" + shownRuntimeText(*key)
                      + u") isn't installed on this computer \u2014 running " + fallback->name
                      + u" through Claude Code instead.");
            qCInfo(lcRuntime).noquote() << u"own-harness fallback: " + loggable(*key)
                                               + u" missing; using claude-code with backend " + loggable(*backend);
            // startProvider still saves this start under its ACP provider and runtime, so a later
            // restart looks for the agent's own harness again.
            co_return co_await startClaudeCode(std::move(name), std::move(role), std::move(folder), std::move(backend),
                                               std::move(environment), std::move(metadata), workerID,
                                               std::move(admittedMCPServers));
        }
    } else {
        detected = co_await acp::ACPAdapter::detectInstalled();
        if (!self)
            co_return std::nullopt;
    }

    // The detected profile is completed with the path and version found on this computer. When
    // nothing was detected it stays empty and the start goes on, leaving the outcome to the
    // adapter and the launch.
    std::optional<acp::ACPAgentProfile> profile;
    if (detected) {
        profile = detected->profile;
        profile->executablePath = detected->executablePath;
        profile->version = detected->version;
    }
    // Example: a detected agent gives its profile id; an unknown runtime "Foo" with nothing
    // detected gives "foo"; no runtime and nothing detected gives "acp".
    const QString agent = profile ? profile->id : key.value_or(kDefaultACPAgent);

    AgentEnvironment base;
    AgentEnvironment extra = co_await composeEnvironment(agent, backend, std::move(environment), true, name, &base);
    if (!self)
        co_return std::nullopt;
    // A profile belongs to a solution, so a Hermes worker whose metadata has no solution id, or
    // only a blank one, skips this step.
    if (agent == kHermesAgent && metadata && !text::trimmed(metadata->value(kSolutionIDKey.toString())).isEmpty()) {
        const StringMap solutionMetadata = *metadata;
        extra = co_await hermesProfile(solutionMetadata, std::move(base), std::move(extra));
        if (!self)
            co_return std::nullopt;
    }
    AdapterRecipe recipe{.provider = AgentProvider::acp, .profile = std::move(profile), .environment = std::move(extra),
                         .admittedMCPServers = std::move(admittedMCPServers)};
    // workerID may be empty here; launch then makes the record under the id that the attach
    // returns.
    AttachRequest request{.name = name, .role = role, .folder = folder, .reattachID = workerID,
                          .extraMetadata = std::move(metadata)};
    co_return co_await launchWithLoginPath(std::move(recipe), std::move(request), agent);
}

QCoro::Task<std::optional<WorkerID>> NativeStarts::startProvider(AgentProvider provider, QString name, QString role,
                                                                 QString folder, std::optional<QString> backend,
                                                                 std::optional<QString> runtime,
                                                                 AgentEnvironment environment,
                                                                 std::optional<WorkerID> workerID,
                                                                 QList<MCPServerLaunch> admittedMCPServers,
                                                                 std::optional<StringMap> metadata)
{
    QPointer<NativeStarts> self(this);
    // Read before the start reads the keys: a key saved in between only makes a later restart
    // one too many, never one too few.
    QStringList keyVariables = ownKeyVariables(provider, runtime, backend);
    // The print stands for the stored values of these variables. restartIfKeysChanged takes it
    // again over the same list and compares the two.
    const QByteArray print = co_await m_deps.launch->storedKeysPrintOf(keyVariables);
    if (!self)
        co_return std::nullopt;
    // Filled with copies before the arguments are moved into startProviderOnce, which would leave
    // nothing to save.
    ProviderStart start{.provider = provider, .name = name, .role = role, .folder = folder, .backend = backend,
                        .runtime = runtime, .environment = environment, .admittedMCPServers = admittedMCPServers,
                        .metadata = metadata, .keyVariables = std::move(keyVariables), .keysPrint = print};
    // A key the caller passed is a copy of a stored one or of the shell's: a start again reads
    // the stored keys afresh instead.
    for (const QString& variable : CredentialVault::knownNames())
        start.environment.remove(variable);
    const std::optional<WorkerID> id =
        co_await startProviderOnce(provider, std::move(name), std::move(role), std::move(folder), std::move(backend),
                                   std::move(runtime), std::move(environment), workerID,
                                   std::move(admittedMCPServers), std::move(metadata));
    if (!self)
        co_return id;
    // The worker may have left the directory while this waited, and workersChanged then took its
    // record. Indexing without the check would bring back a record for a worker that is gone.
    if (id && m_started.contains(*id))
        m_started[*id].start = std::move(start);
    co_return id;
}

QStringList NativeStarts::ownKeyVariables(AgentProvider provider, const std::optional<QString>& runtime,
                                          const std::optional<QString>& backend)
{
    // Maps the provider to the id its credentials are looked up by. Codex and Gemini must use the
    // ids startProviderOnce passes to keysEnvironment, or the print would cover other keys than
    // the agent gets.
    QString agent;
    switch (provider) {
    case AgentProvider::claudeCode:
        agent = kClaudeAgent;
        break;
    case AgentProvider::acp:
        agent = runtime.value_or(kDefaultACPAgent);
        break;
    case AgentProvider::codexCLI:
        agent = QStringLiteral("codex");
        break;
    case AgentProvider::geminiCLI:
        agent = QStringLiteral("gemini");
        break;
    case AgentProvider::pi:
        agent = kPiAgent;
        break;
    default:
        agent = text::lowercased(displayName(provider));
        break;
    }
    QStringList variables = creds::keyVariables(agent, backend);
    // Where the agent's Anthropic-compatible endpoint is another provider's, its key goes there.
    if (!variables.contains(u"ANTHROPIC_AUTH_TOKEN"))
        variables.append(QStringLiteral("ANTHROPIC_AUTH_TOKEN"));
    return variables;
}

bool NativeStarts::startsAgainWithSavedKeys(const WorkerID& worker) const
{
    // True once startProvider has saved a start for the worker, so a worker started elsewhere, or
    // one whose first start is still running, gives false.
    const auto found = m_started.constFind(worker);
    return found != m_started.cend() && found->start.has_value();
}

QCoro::Task<bool> NativeStarts::restartIfKeysChanged(WorkerID worker)
{
    // Returns true only when the agent was stopped, started again under the same id and is
    // connected or running. Unchanged keys, an unknown worker and a failed restart all give false.
    QPointer<NativeStarts> self(this);
    const auto found = m_started.constFind(worker);
    if (found == m_started.cend() || !found->start)
        co_return false;
    // A copy, because the waits below can change m_started: the iterator may become invalid, and
    // startClaudeCode replaces the record itself.
    const ProviderStart start = *found->start;
    const QByteArray print = co_await m_deps.launch->storedKeysPrintOf(start.keyVariables);
    if (!self)
        co_return false;
    // A keyring that did not answer read as no keys at all: the agent keeps the ones it has.
    if (m_deps.launch->keyringTrouble()) {
        qCInfo(lcRuntime).noquote() << u"spawn: the keyring did not answer for worker " + worker.description()
                                           + u"; its agent keeps the keys it has";
        co_return false;
    }
    // Only the variables of this start count: a stored key outside its list leaves the print as it
    // was and the agent running.
    if (print == start.keysPrint)
        co_return false;
    const auto attached = m_deps.fleet->adapters().constFind(worker);
    if (attached == m_deps.fleet->adapters().cend() || !attached->adapter)
        co_return false;
    // The shared pointer keeps the adapter alive through stop() and lets the step below recognise
    // its entry.
    const std::shared_ptr<IAgentAdapter> previous = attached->adapter;
    qCInfo(lcRuntime).noquote() << u"spawn: the stored keys changed since worker " + worker.description()
                                       + u" started; its agent starts again with the keys stored now";
    co_await previous->stop();
    if (!self)
        co_return false;
    m_deps.fleet->editAdapters([&](IFleet::Adapters& adapters) {
        // While stop() was awaited the entry may have been removed or given another adapter; only
        // the entry that still holds the stopped one is taken out.
        if (const auto entry = adapters.constFind(worker); entry != adapters.cend() && entry->adapter == previous)
            adapters.remove(worker);
    });
    // The saved environment has had the vault's known key names removed, so this start takes the
    // keys stored now. Passing the worker's id keeps it the same worker.
    const std::optional<WorkerID> id =
        co_await startProvider(start.provider, start.name, start.role, start.folder, start.backend, start.runtime,
                               start.environment, worker, start.admittedMCPServers, start.metadata);
    if (!self || id != worker)
        co_return false;
    // Looked up afresh, because the entry from before the stop was removed and the new launch made
    // its own.
    const auto entry = m_deps.fleet->adapters().constFind(worker);
    co_return entry != m_deps.fleet->adapters().cend()
              && (entry->lifecycle == RuntimeLifecycle::connected || entry->lifecycle == RuntimeLifecycle::running);
}

QCoro::Task<AgentEnvironment> NativeStarts::keysEnvironment(QString agent, std::optional<QString> backend,
                                                            AgentEnvironment entries)
{
    // The first two layers of composeEnvironment without spawn extras or the capability route, so
    // no token is minted here. Used for Codex and Gemini.
    QPointer<NativeStarts> self(this);
    const AgentEnvironment launchEnvironment = co_await m_deps.launch->workerLaunchEnvironment(std::move(entries));
    if (!self)
        co_return AgentEnvironment{};
    const creds::EndpointURLs urls = creds::EndpointURLs::load(m_deps.basics.defaults);
    co_return creds::environment(agent, backend, launchEnvironment, urls);
}

QCoro::Task<std::optional<WorkerID>> NativeStarts::startProviderOnce(AgentProvider provider, QString name,
                                                                     QString role, QString folder,
                                                                     std::optional<QString> backend,
                                                                     std::optional<QString> runtime,
                                                                     AgentEnvironment environment,
                                                                     std::optional<WorkerID> workerID,
                                                                     QList<MCPServerLaunch> admittedMCPServers,
                                                                     std::optional<StringMap> metadata)
{
    // Does a single start without saving it; startProvider wraps it to record what a restart
    // needs. Claude Code and ACP have methods of their own, the other five share the code below
    // the switch, and any other provider gives nullopt.
    QPointer<NativeStarts> self(this);
    switch (provider) {
    case AgentProvider::claudeCode:
        co_return co_await startClaudeCode(std::move(name), std::move(role), std::move(folder), std::move(backend),
                                           std::move(environment), std::move(metadata), workerID,
                                           std::move(admittedMCPServers));
    case AgentProvider::acp:
        co_return co_await startACPHarness(std::move(name), std::move(role), std::move(folder), std::move(metadata),
                                           std::move(runtime), std::move(backend), std::move(environment), workerID,
                                           std::move(admittedMCPServers));
    case AgentProvider::codexCLI:
    case AgentProvider::openCode:
    case AgentProvider::geminiCLI:
    case AgentProvider::grok:
    case AgentProvider::pi:
        break;
    default:
        co_return std::nullopt;
    }

    LaunchService& launcher = *m_deps.launch;
    AdapterRecipe recipe{.provider = provider, .admittedMCPServers = std::move(admittedMCPServers)};
    // Set only for Pi and OpenCode. For Codex and Gemini the backend serves to choose the keys and
    // does not reach the attach request.
    std::optional<QString> launchBackend;
    // For the providers handled below, launch uses this name only in its log line; the credentials
    // of Codex and Gemini go by keyed instead.
    QString agent = text::lowercased(displayName(provider));
    if (provider == AgentProvider::geminiCLI || provider == AgentProvider::codexCLI) {
        // The agent's own key, stored or from the shell, as every start reads it now.
        const QString keyed = provider == AgentProvider::codexCLI ? QStringLiteral("codex") : QStringLiteral("gemini");
        AgentEnvironment own = co_await keysEnvironment(keyed, backend, std::move(environment));
        if (!self)
            co_return std::nullopt;
        recipe.environment = co_await launcher.withLoginShellPath(std::move(own));
        if (!self)
            co_return std::nullopt;
    } else if (provider == AgentProvider::pi) {
        agent = kPiAgent;
        // Without the spawn extras but with the capability route, so a token may be minted that
        // launch has to release if the start fails.
        AgentEnvironment extra =
            co_await composeEnvironment(kPiAgent, backend, std::move(environment), false, name, nullptr);
        if (!self)
            co_return std::nullopt;
        recipe.environment = co_await launcher.withLoginShellPath(std::move(extra));
        if (!self)
            co_return std::nullopt;
        launchBackend = backend;
    } else if (provider == AgentProvider::openCode) {
        // The backend comes from what the work folder holds, in place of the backend argument.
        launchBackend = opencode::OpenCodeAdapter::detectBackend(folder);
    }
    // The branches for OpenCode and Grok fill in no environment, so nothing is added to these
    // names for them.
    const QStringList variables = recipe.environment.keys();
    std::shared_ptr<adapters::AgentAdapter> adapter = launcher.createAdapter(recipe);
    AttachRequest request{.name = name, .role = role, .folder = folder, .backend = launchBackend,
                          .reattachID = workerID, .extraMetadata = std::move(metadata)};
    co_return co_await launch(std::move(adapter), std::move(request), agent, variables);
}

QCoro::Task<std::optional<WorkerID>> NativeStarts::startNativeAdapter(AgentOption option, QString name, QString role,
                                                                      QString folder, AgentEnvironment environment,
                                                                      WorkerID workerID)
{
    // A catalog option's start brings no admitted servers and no metadata. The caller always gives
    // the id, so the worker is known under it before the start.
    QList<MCPServerLaunch> noServers;
    co_return co_await startProvider(option.provider, std::move(name), std::move(role), std::move(folder),
                                     std::move(option.backend), std::move(option.runtime), std::move(environment),
                                     workerID, std::move(noServers));
}

// --- Starts in a folder

QCoro::Task<void> NativeStarts::startWorkerInFolder(QString name, QString role, AgentProvider provider, QString folder,
                                                    std::optional<QString> backend, AgentEnvironment credentials,
                                                    std::optional<QString> acpAgentID, std::optional<QString> prompt,
                                                    QList<MCPServerLaunch> admittedMCPServers)
{
    QPointer<NativeStarts> self(this);
    name = text::trimmed(name);
    role = text::trimmed(role);
    if (role.isEmpty())
        role = kDefaultRole.toString();
    // Checked even when the caller gives a name, because a provider without a default cannot be
    // started here at all.
    const std::optional<QString> defaultName = defaultWorkerName(provider);
    if (!defaultName) {
        setStatus(displayName(provider) + u" can't be started from here.");
        co_return;
    }
    // Example: a name of blanks for an ACP agent is trimmed to nothing above and becomes "Ada".
    if (name.isEmpty())
        name = *defaultName;
    // The ACP agent is named by its id; its start takes no credentials, and a backend only
    // for a named agent, whose catalog option runs through Claude Code with it when the agent
    // is not installed.
    std::optional<QString> runtime;
    if (provider == AgentProvider::acp) {
        runtime = std::move(acpAgentID);
        if (!runtime)
            backend = std::nullopt;
        credentials.clear();
    }
    // Kept because folder is moved into the start, and the outbox is recorded under it afterwards.
    const QString workFolder = folder;
    const std::optional<WorkerID> id = co_await startProvider(provider, std::move(name), std::move(role),
                                                              std::move(folder), std::move(backend), std::move(runtime),
                                                              std::move(credentials), std::nullopt,
                                                              std::move(admittedMCPServers));
    if (!self || !id)
        co_return;
    // Comes before the prompt, since the first turn could otherwise end with no outbox set.
    recordFolderOutbox(*id, workFolder);
    const QString firstPrompt = prompt ? text::trimmed(*prompt) : QString();
    // The agent gets the trimmed text and the conversation shows it as typed: "  Fix the build "
    // is sent as "Fix the build". A prompt of blanks sends nothing.
    if (!firstPrompt.isEmpty())
        co_await sendFirstMessage(*id, firstPrompt, *prompt);
}

QCoro::Task<void> NativeStarts::sendFirstMessage(WorkerID worker, QString message, QString shown)
{
    QPointer<NativeStarts> self(this);
    // The task shows in the conversation before the answer it brings.
    co_await m_deps.launch->postFirstTask(worker, std::move(shown));
    if (!self)
        co_return;
    // Read after the task is posted, because the worker can lose its adapter during that wait.
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    const auto attached = adapters.constFind(worker);
    if (attached == adapters.cend() || !attached->adapter)
        co_return;
    const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
    const std::shared_ptr<sessions::SessionManager> sessions = m_deps.stores->sessions();
    // Announced before the send, because the turn can begin while send() is still awaited. It is
    // marked unattributed.
    if (sessions)
        sessions->expectTurn(sessions::SessionManager::ExpectedTurn::unattributed(), worker);
    std::optional<QString> failure;
    try {
        co_await adapter->send(message);
    } catch (const std::exception& error) {
        failure = messageOf(error);
    }
    // After the send only locals are used, so self is not tested again; code added below that
    // touches m_deps would need that test first.
    if (!failure)
        co_return;
    // The turn that will not come is withdrawn; the worker keeps running.
    if (sessions)
        sessions->dropLastExpectedTurn(worker);
    qCWarning(lcRuntime).noquote() << u"spawn: the first prompt to worker " + worker.description()
                                          + u" could not be sent: " + loggable(*failure);
}

QCoro::Task<void> NativeStarts::startDefaultWorker(QString folder)
{
    // A Claude Code worker with the default name and role, started like one from
    // startWorkerInFolder but with no credentials, backend or first prompt. A failed start records
    // no outbox.
    QPointer<NativeStarts> self(this);
    QString name = kDefaultWorkerName.toString();
    QString role = kDefaultRole.toString();
    AgentEnvironment none;
    QList<MCPServerLaunch> noServers;
    const QString workFolder = folder;
    const std::optional<WorkerID> id =
        co_await startProvider(AgentProvider::claudeCode, std::move(name), std::move(role), std::move(folder),
                               std::nullopt, std::nullopt, std::move(none), std::nullopt, std::move(noServers));
    if (self && id)
        recordFolderOutbox(*id, workFolder);
}

void NativeStarts::recordFolderOutbox(const WorkerID& worker, const QString& folder)
{
    // Set once the worker is listed and before its first prompt, so every turn end finds it; a
    // worker that went again in between gets none.
    WorkerDirectory& directory = m_deps.fleet->directory();
    // An outbox that is already set is kept, so a second call for the same worker changes nothing.
    if (folder.isEmpty() || !directory.contains(worker) || directory.outboxByID().contains(worker))
        return;
    // For the folder "/Users/me/site" this gives "/Users/me/site/outbox".
    directory.setOutbox(QDir(folder).filePath(QStringLiteral("outbox")), worker);
}

} // namespace quillmar::runtime

#include "moc_NativeStarts.cpp"
