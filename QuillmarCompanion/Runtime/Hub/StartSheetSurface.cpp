/*
 * Answers the start sheet's questions and carries out its starts by calling the runtime's services
 * through a held `CompanionRuntime` reference. Changes travel the other way: the constructor
 * relays the services' signals as `changed` and `statusMessageChanged`. The sheet may close while
 * a start is awaited, so the coroutines take hold of the service they need before their first
 * suspension, and `spawnInBox` returns to its own state only through a guarded pointer. The one
 * thing remembered from call to call is the box name of a failed start.
 */
#include "QuillmarCompanion/Runtime/Hub/StartSheetSurface.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/ComputerUseStaging.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Router/InboundRouter.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxSpawn.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Support/WorkerNames.h"

#include "adapters/Framework/HostEnvironment.h"
#include "models/Foundation/Error.h"
#include "models/Sessions/SessionGroup.h"

#include <QPointer>

namespace quillmar::runtime {

RuntimeStartSheetSources::RuntimeStartSheetSources(Setup setup, QObject* parent)
    : StartSheetSources(parent), m_runtime(setup.runtime), m_host(std::move(setup.hostEnvironment)),
      m_adjust(std::move(setup.adjustFacts)), m_engineDetected(setup.engineDetected)
{
    // Three unrelated signals become one `changed` without arguments, so a listener has to read
    // the facts again to learn what moved. The connections end when either side is destroyed.
    connect(&m_runtime.sandbox(), &SandboxService::enginesChanged, this, &StartSheetSources::changed);
    connect(&m_runtime.startup(), &StartupService::discoveredAgentsChanged, this, &StartSheetSources::changed);
    connect(&m_runtime.startup(), &StartupService::peekabooReadinessChanged, this, &StartSheetSources::changed);
    connect(&m_runtime, &CompanionRuntime::statusMessageChanged, this, &StartSheetSources::statusMessageChanged);
}

void RuntimeStartSheetSources::launch(QString action, QCoro::Task<void> task)
{
    m_runtime.tasks().launchAction(std::move(action), std::move(task));
}

QCoro::Task<void> RuntimeStartSheetSources::redetectContainerEngines()
{
    // The service's own task is handed back, not awaited here, so nothing of this object is needed
    // once the call has returned.
    return m_runtime.sandbox().refreshContainerEngines();
}

PlacementFacts RuntimeStartSheetSources::placementFacts() const
{
    const PlacementFacts facts = m_runtime.sandbox().placementFacts();
    // An empty `std::function` tests false, and the runtime's facts then go out as they are.
    return m_adjust ? m_adjust(facts) : facts;
}

bool RuntimeStartSheetSources::containerEngineDetected() const
{
    // The test is whether an answer was given, not what it was: an override holding false returns
    // false here and the sandbox service is not asked.
    if (m_engineDetected)
        return *m_engineDetected;
    const auto& engine = m_runtime.sandbox().containerEngine();
    // Both are needed: an engine object may be held and still report itself unavailable, which
    // counts as not detected.
    return engine && engine->isAvailable();
}

QString RuntimeStartSheetSources::freshName(const QString& suggestion) const
{
    // The groups are read once, so the names tried for one suggestion are checked against the same
    // list. The lambda borrows that local list and must not outlive this call.
    const QList<SessionGroup> groups = m_runtime.sessionGroups();
    return freshWorkerName(suggestion, [&groups](const QString& name) { return nameInUse(name, groups); });
}

bool RuntimeStartSheetSources::agentDiscovered(StartupAgent agent) const
{
    return m_runtime.startup().discoveredAgent(agent).has_value();
}

bool RuntimeStartSheetSources::agentLookedFor(StartupAgent agent) const
{
    return m_runtime.startup().agentLookedFor(agent);
}

QCoro::Task<QSet<QString>> RuntimeStartSheetSources::storedKeyNames()
{
    // The local shared pointer keeps the vault alive until the names arrive, even if the sheet's
    // sources are destroyed meanwhile.
    const std::shared_ptr<ICredentialVault> vault = m_runtime.launch().ports().vault.shared();
    co_return co_await vault->storedBYOKNames();
}

QCoro::Task<QSet<QString>> RuntimeStartSheetSources::shellVariableNames(QStringList candidates)
{
    // The environment holds every value; only the names of the non-empty ones leave here.
    const std::shared_ptr<adapters::HostEnvironment> host = m_host;
    // `host` is a copy of the member, held by the coroutine itself, so the reference stays valid
    // across the await after this object is gone. Without a given host the shared environment is
    // read.
    adapters::HostEnvironment& environment = host ? *host : adapters::HostEnvironment::shared();
    const adapters::Environment variables = co_await environment.current();
    QSet<QString> names;
    for (const QString& name : candidates) {
        // With A set to "x" and B set to an empty string, the candidates A and B give only A. A
        // variable outside the candidates is never reported, whatever its value.
        if (!variables.value(name).isEmpty())
            names.insert(name);
    }
    co_return names;
}

std::optional<computeruse::PeekabooHost::Readiness> RuntimeStartSheetSources::screenToolReadiness() const
{
    return m_runtime.startup().peekabooReadiness();
}

QCoro::Task<void> RuntimeStartSheetSources::probeScreenTool()
{
    // The runtime is held, not the sources: a probe that outlives the sheet still stores.
    QPointer<StartupService> startup(&m_runtime.startup());
    co_await startup->probeScreenToolAgain();
}

QCoro::Task<QList<ModelInfo>> RuntimeStartSheetSources::catalogModels()
{
    std::shared_ptr<ICatalogMirror> catalog;
    try {
        // Asking the stores for the catalog can throw. The failure is caught here and logged, and
        // the pointer stays null, so the sheet gets an empty model list. The refresh below is
        // outside this `try`, so its failure reaches whoever awaits the task.
        catalog = m_runtime.stores().catalog();
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"start sheet: no catalog: " + messageOf(error);
    }
    if (!catalog)
        co_return QList<ModelInfo>{};
    co_return co_await catalog->freshModels();
}

// Typing "scout" may give the box the name "scout-2". If that start fails, the pair scout and
// scout-2 is remembered, and the next "scout" takes it out and tries scout-2 again. A start that
// succeeds leaves no pair behind, so a later "scout" gets a new unique name.
QCoro::Task<bool> RuntimeStartSheetSources::spawnInBox(WorkerRecipe recipe, QString name, std::optional<QString> prompt,
                                                       bool docker, async::CancellationToken cancellation)
{
    QPointer<RuntimeStartSheetSources> self(this);
    const std::shared_ptr<ISandboxSpawn> spawn = m_runtime.automation().ports().sandbox.shared();
    RecipeSpawn request;
    // The box's name keys its staging folders and its case: a name typed again, or an earlier
    // box's, must not lead into that box's folders. The name typed is the one shown.
    QString boxName = m_unstartedBoxes.take(name);
    if (boxName.isEmpty())
        boxName = uniqueWorkerName(name.isEmpty() ? recipe.shortRole() : name);
    request.name = boxName;
    // Without a typed name no display name is set, and the request carries only the box name made
    // from the recipe's short role.
    if (!name.isEmpty())
        request.displayName = name;
    // The recipe is moved only now because its short role may have been read above to form the box
    // name.
    request.recipe = std::move(recipe);
    request.prompt = std::move(prompt);
    request.engine = docker ? sandbox::ContainerEngine::docker : sandbox::ContainerEngine::appleContainer;
    request.cancellation = std::move(cancellation);
    const bool started = co_await spawn->spawnFromRecipe(std::move(request));
    // The sources may have been destroyed while the box was starting, so `self` is tested before
    // the map is touched. `name` was copied into the request, not moved, because it is the key
    // here.
    if (self && !started)
        self->m_unstartedBoxes.insert(name, boxName);
    co_return started;
}

std::optional<QString> RuntimeStartSheetSources::statusMessage() const
{
    return m_runtime.statusMessage();
}

namespace {

sandbox::ContainerEngine sheetEngine(bool docker)
{
    return docker ? sandbox::ContainerEngine::docker : sandbox::ContainerEngine::appleContainer;
}

} // namespace

QCoro::Task<PackImageState> RuntimeStartSheetSources::packImageState(QString image, bool docker)
{
    // The sandbox port can be unbound, so that is asked before the port is used. The sheet then
    // learns that there is no engine, which differs from an image that is not built.
    if (!m_runtime.automation().ports().sandbox.isBound())
        co_return PackImageState::noEngine;
    const std::shared_ptr<ISandboxSpawn> spawn = m_runtime.automation().ports().sandbox.shared();
    co_return co_await spawn->packImageState(std::move(image), sheetEngine(docker));
}

QCoro::Task<bool> RuntimeStartSheetSources::buildPackImage(QString image, bool docker)
{
    // An unbound sandbox port reads as a build that did not succeed.
    if (!m_runtime.automation().ports().sandbox.isBound())
        co_return false;
    const std::shared_ptr<ISandboxSpawn> spawn = m_runtime.automation().ports().sandbox.shared();
    co_return co_await spawn->buildPackImage(std::move(image), sheetEngine(docker));
}

std::optional<QString> RuntimeStartSheetSources::unbuiltImageNote(const QString& image, bool docker) const
{
    if (!m_runtime.automation().ports().sandbox.isBound())
        return std::nullopt;
    // The note needs a bound port and a build command for this image on this engine; lacking
    // either, the sheet gets no sentence to show.
    const std::optional<QString> command =
        m_runtime.automation().ports().sandbox->packImageBuildCommand(image, sheetEngine(docker));
    if (!command)
        return std::nullopt;
    return sandboxspawn::unbuiltPackImageText(image, *command);
}

QCoro::Task<void> RuntimeStartSheetSources::startOnThisComputer(QString name, QString role, AgentProvider provider,
                                                                std::optional<QString> acpAgent, QString folder,
                                                                std::optional<QString> backend,
                                                                AgentEnvironment environment, QString prompt)
{
    QPointer<NativeStarts> starts(&m_runtime.nativeStarts());
    // The order differs from this method's own parameters: `acpAgent` moves behind the
    // environment. Several arguments are strings or optional strings, so a swapped pair would
    // still compile.
    co_await starts->startWorkerInFolder(std::move(name), std::move(role), provider, std::move(folder),
                                         std::move(backend), std::move(environment), std::move(acpAgent),
                                         std::move(prompt));
}

QCoro::Task<bool> RuntimeStartSheetSources::openTerminalWorker(TerminalHost host, QString command, QString name,
                                                               std::optional<QString> agentRuntime,
                                                               std::optional<QString> backend,
                                                               AgentEnvironment environment,
                                                               AgentProvider provider)
{
    const std::shared_ptr<IWorkerTerminals> terminals = m_runtime.router().ports().terminals.shared();
    // The provider goes first and the host after the command and the name, unlike in the signature
    // above. Command and name are both strings, so the compiler would not catch them exchanged.
    const std::optional<WorkerID> opened =
        co_await terminals->openTerminalWorker(provider, std::move(command), std::move(name), std::move(host),
                                               std::move(agentRuntime), std::move(backend), std::move(environment));
    // The sheet learns only whether a worker was opened; its ID is dropped here.
    co_return opened.has_value();
}

bool RuntimeStartSheetSources::openAgentInTerminal(AgentProvider provider, QString name, QString folder)
{
    return m_runtime.openAgentInTerminal(provider, name, folder);
}

std::optional<ComputerUseBlock> RuntimeStartSheetSources::stageComputerUse(QString folder, QString name,
                                                                                  QString agentRuntime)
{
    return m_runtime.nativeStarts().stageComputerUseFiles(folder, name, agentRuntime);
}

} // namespace quillmar::runtime

#include "moc_StartSheetSurface.cpp"
