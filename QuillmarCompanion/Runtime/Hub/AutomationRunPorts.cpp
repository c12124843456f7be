/*
 * Carries automation runs to the two places that start workers: the remote service for registered
 * hosts, and the launch service with the native starts for this computer. Each call checks that
 * its service still exists. The cloud path reports a missing service by throwing, while the native
 * path gives back an empty value. For a native run the skills and agent files are prepared by
 * separate methods from the one that starts the worker, and the server launches that
 * writeAgentFiles returns have the form a start takes.
 */
#include "QuillmarCompanion/Runtime/Hub/AutomationRunPorts.h"

#include "QuillmarCompanion/Runtime/Support/AgentDiscovery.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Support/McpConfig.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Support/WorkerFiles.h"

#include "models/Catalog/AgentCatalog.h"

namespace quillmar::runtime {

namespace {

// A coroutine that takes everything by value, so its frame owns the arguments while the remote
// dispatch is awaited.
QCoro::Task<WorkerID> cloudRun(QPointer<RemoteCloudService> remote, Automation automation, AutomationEvent event,
                               QString runID, std::optional<QString> prompt, std::optional<QString> serverID)
{
    // Thrown inside the coroutine, so the error reaches whoever awaits the task.
    if (!remote)
        throw AutomationEngineError::invalid(AutomationRunDispatch::kNoCloud.toString());
    co_return co_await remote->dispatchAutomationCloud(std::move(automation), std::move(event), std::move(runID),
                                                       std::move(prompt), std::move(serverID));
}

} // namespace

AutomationRunDispatch::CloudDispatch automationCloudThrough(QPointer<RemoteCloudService> remote)
{
    // The lambda is an ordinary function that hands its capture to a named coroutine. Were it a
    // coroutine itself, its captured pointer would dangle if the stored lambda were destroyed
    // during the wait.
    return [remote](Automation automation, AutomationEvent event, QString runID, std::optional<QString> prompt,
                    std::optional<QString> serverID) {
        return cloudRun(remote, std::move(automation), std::move(event), std::move(runID), std::move(prompt),
                        std::move(serverID));
    };
}

NativeStartsForAutomations::NativeStartsForAutomations(LaunchService& launch, NativeStarts& starts)
    : m_launch(&launch), m_starts(&starts)
{
}

QString NativeStartsForAutomations::nativeWorkspaceBase() const
{
    return m_launch ? m_launch->nativeWorkspaceBase() : QString();
}

AgentProvider NativeStartsForAutomations::providerFor(const QString& runtime,
                                                      const std::optional<QString>& backend) const
{
    // The catalogue's entry for this runtime and backend decides; a pair it does not know falls
    // back to the runtime alone.
    const std::optional<AgentOption> option = AgentCatalog::option(runtime, backend);
    return option ? option->provider : providerForRuntime(runtime);
}

QList<Skill> NativeStartsForAutomations::skillsForStaging(const QList<Skill>& skills, const QString& solutionID)
{
    if (!m_launch)
        return {};
    // The result skill is ensured before the packs are consulted, so the list carries it even when
    // no skill-pack port is bound.
    const QList<Skill> withResult = ensureResultSkill(skills, m_launch->builtInSkills());
    // An empty solution id becomes no key at all, so a run outside a solution is not looked up
    // under an empty name.
    const std::optional<QString> key = solutionID.isEmpty() ? std::nullopt : std::optional<QString>(solutionID);
    if (!m_launch->ports().skillPacks.isBound())
        return withResult;
    return m_launch->ports().skillPacks->skillsForStaging(withResult, key);
}

QCoro::Task<QList<MCPServerLaunch>> NativeStartsForAutomations::writeAgentFiles(QString runtime,
                                                                               QList<MCPServer> servers,
                                                                               QList<Skill> skills,
                                                                               QString workerName, QString folder)
{
    // The guard is copied into the coroutine's frame, so what follows the wait does not depend on
    // this object still being there.
    const QPointer<LaunchService> launch = m_launch;
    if (!launch)
        co_return QList<MCPServerLaunch>{};
    const AgentEnvironment environment = co_await launch->workerLaunchEnvironment();
    // Checked again because the service may have gone during the wait; nothing has been written to
    // the folder at this point.
    if (!launch)
        co_return QList<MCPServerLaunch>{};
    std::optional<bridgewrap::BridgeWrap::Endpoint> endpoint;
    if (launch->ports().gateways.isBound())
        endpoint = launch->ports().gateways->bridgeWrapEndpoint(workerName);
    // The file contents and the server launches come from one call, so what is written and what is
    // returned agree.
    AgentConfigFiles files = agentConfigFiles(runtime, servers, skills, environment, true, endpoint, folder);
    writeAgentConfigFiles(files.files, folder);
    co_return files.servers;
}

QCoro::Task<std::optional<WorkerID>> NativeStartsForAutomations::start(NativeAutomationStart start)
{
    // No value means the native starts are gone and no worker was started.
    const QPointer<NativeStarts> starts = m_starts;
    if (!starts)
        co_return std::nullopt;
    AgentEnvironment noExtras;
    co_return co_await starts->startProvider(start.provider, std::move(start.name), std::move(start.role),
                                             std::move(start.folder), std::move(start.backend),
                                             std::move(start.runtime), std::move(noExtras), std::nullopt,
                                             std::move(start.servers), std::move(start.metadata));
}

} // namespace quillmar::runtime
