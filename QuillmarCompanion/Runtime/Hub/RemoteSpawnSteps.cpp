#include "QuillmarCompanion/Runtime/Hub/RemoteSpawnSteps.h"

#include "QuillmarCompanion/Runtime/Gateways/TagInstall.h"
#include "QuillmarCompanion/Runtime/Hub/RemoteWorkerFiles.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Support/McpConfig.h"
#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IMemoryContext.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Sandbox/ContainerEnvironment.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"
#include "QuillmarCompanion/Runtime/Sandbox/SpawnStaging.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "adapters/Sandbox/SandboxCredentials.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

QCoro::Task<std::optional<QString>> RemoteSpawnSteps::storedIngestToken()
{
    if (!m_deps.defaults)
        co_return std::nullopt;
    try {
        co_return co_await TagInstall::storedIngestToken(*m_deps.defaults);
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"spawn remote: the ingest token could not be read: " + messageOf(error);
    }
    co_return std::nullopt;
}

QCoro::Task<RemoteKnowledge> RemoteSpawnSteps::remoteKnowledgeFiles(std::optional<QString> solutionID,
                                                                    std::optional<StringMap> spawnMetadata)
{
    if (solutionID && solutionID->isEmpty())
        solutionID = std::nullopt;
    QList<QPair<QString, QString>> own;
    if (solutionID && m_deps.solutionPages)
        own = m_deps.solutionPages(*solutionID);

    const QStringList linkedIDs = SpawnStaging::sharedSolutions(spawnMetadata, std::nullopt, solutionID);
    QList<QPair<QString, QString>> named;
    const std::shared_ptr<IMemoryContext> memory = m_deps.memory;
    if (!linkedIDs.isEmpty() && memory)
        named = co_await memory->solutionDisplayNames(linkedIDs);
    QList<RemoteWorkerFiles::LinkedSolution> linked;
    for (const auto& [id, displayName] : std::as_const(named))
        linked.append({id, displayName, m_deps.solutionPages ? m_deps.solutionPages(id) : QList<QPair<QString, QString>>()});

    RemoteWorkerFiles::Knowledge knowledge = RemoteWorkerFiles::gatherKnowledge(own, linked);
    if (knowledge.leftBehind > 0)
        qCInfo(lcRuntime).noquote() << u"remote staging left " + QString::number(knowledge.leftBehind)
                                           + u" knowledge page(s) behind \u2014 over the env budget";

    RemoteKnowledge result;
    std::optional<QString> memoryText;
    if (memory) {
        try {
            memoryText = co_await memory->workerMemoryContext(solutionID, std::nullopt);
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"spawn remote: the memory could not be read: " + messageOf(error);
        }
    }
    if (memoryText && !memoryText->isEmpty() && RemoteWorkerFiles::addMemory(knowledge, *memoryText))
        result.memoryNote = RemoteWorkerFiles::memoryNote();
    result.files = std::move(knowledge.files);
    result.pageOrder = std::move(knowledge.pageOrder);
    co_return result;
}

QCoro::Task<StringMap> RemoteSpawnSteps::remoteWorkerEnvironment(RemoteEnvironmentRequest request)
{
    const QPointer<LaunchService> launch = m_deps.launch;
    StringMap environment;
    if (!launch)
        co_return environment;
    const WorkerRecipe& recipe = request.recipe;

    // 1. to 3.
    const AgentEnvironment source = co_await launch->workerLaunchEnvironment(request.credentials);
    if (!launch)
        co_return environment;
    const sandbox::SandboxCredentials::EndpointURLs urls =
        m_deps.defaults ? sandbox::SandboxCredentials::EndpointURLs::load(*m_deps.defaults)
                        : sandbox::SandboxCredentials::EndpointURLs{};
    environment = sandbox::SandboxCredentials::environment(recipe.runtime, recipe.backend, source, urls);
    // The model servers this computer's native workers are pointed at, as a local box gets them
    // (the caller's own entries excepted); `proxiedModelServers` says which need the proxy.
    for (const QStringView variable : kModelBaseURLVariables) {
        const QString name = variable.toString();
        if (variable != u"QUILLMAR_LOCAL_MODEL_URL" && !environment.contains(name) && !request.credentials.contains(name)
            && !source.value(name).trimmed().isEmpty())
            environment.insert(name, source.value(name));
    }
    const AgentEnvironment agent = co_await launch->agentSpawnEnvironment(recipe.runtime);
    for (auto entry = agent.cbegin(); entry != agent.cend(); ++entry)
        environment.insert(entry.key(), entry.value());

    // 4.
    QStringList toolchains;
    for (const Toolchain& toolchain : recipe.toolchains)
        toolchains.append(toolchain.spec());
    const StringMap setup =
        RemoteWorkerFiles::setupVariables(recipe.aptPackages, recipe.pipPackages, recipe.npmPackages, toolchains);
    for (auto entry = setup.cbegin(); entry != setup.cend(); ++entry)
        environment.insert(entry.key(), entry.value());

    // 5. and 6.
    const QList<Skill> skills = m_deps.skillPacks ? m_deps.skillPacks->mergingPackSkills(request.skills) : request.skills;
    if (request.mcpServers.isEmpty() && skills.isEmpty() && request.workspaceFiles.isEmpty())
        co_return environment;

    // 7. to 11.
    const AgentFileSet configAndSkills = agentConfigFiles(recipe.runtime, request.mcpServers, skills, environment, false,
                                                          std::nullopt, kWorkspacePlaceholder.toString())
                                             .files;
    const RemoteWorkerFiles::Variable variable =
        RemoteWorkerFiles::encodeWorkspaceFiles(configAndSkills, request.workspaceFiles, request.knowledgePages,
                                                RemoteWorkerFiles::mcpConfigPath(recipe.runtime));
    for (const QString& path : variable.leftOut)
        qCInfo(lcRuntime).noquote() << u"spawn remote: " + loggable(request.workerName) + u" goes without "
                                           + loggable(path) + u" \u2014 the staged files would pass the variable's cap";
    if (variable.value)
        environment.insert(RemoteWorkerFiles::kVariable.toString(), *variable.value);
    co_return environment;
}

QList<RemoteModelServer> RemoteSpawnSteps::proxiedModelServers(const StringMap& environment) const
{
    QList<RemoteModelServer> servers;
    for (const QStringView variable : kModelBaseURLVariables) {
        const auto found = environment.constFind(variable.toString());
        if (found == environment.cend())
            continue;
        if (const std::optional<BoxModelEndpoint> endpoint = boxModelEndpoint(found.key(), *found))
            servers.append(RemoteModelServer{endpoint->variable, endpoint->original, endpoint->value,
                                             endpoint->pinned.host, endpoint->pinned.port, endpoint->pinned.address});
    }
    return servers;
}

QCoro::Task<std::optional<QString>> RemoteSpawnSteps::ensureRemoteWorkerImage(QString image, RemoteHost host,
                                                                              QString hostLabel, QString workerName,
                                                                              std::function<void(const QString&)> phase)
{
    const std::shared_ptr<RemoteWorkerImages> images = m_deps.images;
    if (!images)
        co_return u"Couldn't prepare the worker image on " + RemoteWorkerImages::cleanHostLabel(hostLabel)
                  + u": this run has no remote image provisioning";
    co_return co_await images->ensureRemoteWorkerImage(std::move(image), std::move(host), std::move(hostLabel),
                                                       std::move(workerName), std::move(phase));
}

std::optional<RemoteBootProgress> RemoteSpawnSteps::remoteBoot(const QString& workerName) const
{
    if (!m_deps.status)
        return std::nullopt;
    const StatusService::RemoteBoots& boots = m_deps.status->remoteBootsByName();
    const auto found = boots.constFind(workerName);
    if (found == boots.cend())
        return std::nullopt;
    return *found;
}

QCoro::Task<void> RemoteSpawnSteps::recordRemoteBoot(QString workerName, std::optional<RemoteBootProgress> progress)
{
    const QPointer<StatusService> status = m_deps.status;
    if (!status)
        co_return;
    StatusService::RemoteBoots boots = status->remoteBootsByName();
    if (progress)
        boots.insert(workerName, std::move(*progress));
    else if (!boots.remove(workerName))
        co_return;
    status->setRemoteBootsByName(std::move(boots));
    const std::shared_ptr<IBroadcaster> broadcaster = m_deps.broadcaster ? m_deps.broadcaster() : nullptr;
    if (!broadcaster)
        co_return;
    try {
        MacRuntimeStatus runtimeStatus = status->macRuntimeStatus();
        co_await broadcaster->broadcastRuntimeStatus(std::move(runtimeStatus));
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"spawn remote: the runtime status did not reach the phones: "
                                              + messageOf(error);
    }
}

} // namespace quillmar::runtime
