/*
 * Builds the set of callbacks through which terminal workers are started, each one leading to a
 * service of the running hub. Work that waits goes through small free coroutines taking a weak
 * pointer by value, while plain calls test their weak pointer inside the lambda. A start can thus
 * outlast the service it was built over and then gets an empty answer instead of a dangling call.
 */
#include "QuillmarCompanion/Runtime/Hub/TerminalWorkerWiring.h"

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Launch/WorkerAttach.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"

#include "adapters/Framework/AgentAdapter.h"
#include "adapters/Sandbox/SandboxCredentials.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

// The weak pointer and the entries are parameters, so they are copied or moved into the
// coroutine's frame and stay valid across the suspension, even if the lambda that called this is
// destroyed meanwhile.
QCoro::Task<TerminalWorkerStarts::Environment> environmentThrough(QPointer<LaunchService> launch,
                                                                  TerminalWorkerStarts::Environment entries)
{
    // Tested once, before the service's own task is made; the weak pointer does not keep the
    // service alive during the wait. With the service gone the result is an empty environment, not
    // the entries passed in.
    if (!launch)
        co_return TerminalWorkerStarts::Environment{};
    co_return co_await launch->workerLaunchEnvironment(std::move(entries));
}

// Gives none when the launch service is gone; otherwise the answer is whatever the service finds
// for the provider.
QCoro::Task<std::optional<QString>> agentProgramThrough(QPointer<LaunchService> launch, AgentProvider provider)
{
    if (!launch)
        co_return std::nullopt;
    co_return co_await launch->agentProgramPath(provider);
}

} // namespace

QCoro::Task<std::optional<WorkerID>> attachTerminalWorker(QPointer<WorkerAttach> attach,
                                                          std::shared_ptr<adapters::AgentAdapter> adapter,
                                                          TerminalAttachRequest request)
{
    if (!attach)
        co_return std::nullopt;
    // A named request: a temporary in the awaited call would be destroyed twice.
    AttachRequest attached{.name = std::move(request.name),
                           .role = std::move(request.role),
                           .folder = std::move(request.folder),
                           .backend = std::move(request.backend),
                           .reattachID = request.workerID,
                           .extraMetadata = std::move(request.metadata),
                           .preferredName = std::nullopt};
    // The adapter and the request are handed over for good; neither may be used here after this
    // call.
    co_return co_await attach->launchAdapter(std::move(adapter), std::move(attached));
}

// The services are turned into weak pointers, but `defaults` is captured by reference, so it must
// outlive the returned callbacks.
TerminalWorkerStarts terminalWorkerStarts(LaunchService& launch, WorkerAttach& attach, GatewayService& gateways,
                                          StatusService& status, const UserDefaults& defaults,
                                          std::function<QString()> temporaryFolder)
{
    const QPointer<LaunchService> launchGuard(&launch);
    const QPointer<WorkerAttach> attachGuard(&attach);
    const QPointer<GatewayService> tags(&gateways);
    const QPointer<StatusService> line(&status);
    // The credentials callback loads the endpoint URLs from `defaults` at each call, so a start
    // sees the settings as they are then. The three flag entries name NativeStarts functions
    // directly and need no guard.
    return TerminalWorkerStarts{
        .launchEnvironment = [launchGuard](TerminalWorkerStarts::Environment entries) {
            return environmentThrough(launchGuard, std::move(entries));
        },
        .credentials = [&defaults](const QString& agent, const std::optional<QString>& modelProvider,
                                   const TerminalWorkerStarts::Environment& base) {
            return sandbox::SandboxCredentials::environment(agent, modelProvider, base,
                                                            sandbox::SandboxCredentials::EndpointURLs::load(defaults));
        },
        .attach = [attachGuard](std::shared_ptr<adapters::AgentAdapter> adapter, TerminalAttachRequest request) {
            return attachTerminalWorker(attachGuard, std::move(adapter), std::move(request));
        },
        .tagLaunched = [tags](const QString& folder, const WorkerID& worker) {
            if (tags)
                tags->setTagLaunchedWorker(folder, worker);
        },
        .tagPreferredName = [tags](const QString& folder, const QString& name) {
            if (tags)
                tags->setTagPreferredName(folder, name);
        },
        .forgetTagLaunched = [tags](const WorkerID& worker) {
            if (tags)
                tags->forgetTagLaunchedWorker(worker);
        },
        .tagFlagPath = &NativeStarts::tagFlagURL,
        .writeTagFlag = &NativeStarts::writeTagFlag,
        .removeTagFlag = &NativeStarts::removeTagFlag,
        .status = [line](const QString& text) {
            if (line)
                line->setStatusMessage(text);
        },
        .agentProgram = [launchGuard](AgentProvider provider) { return agentProgramThrough(launchGuard, provider); },
        .temporaryFolder = std::move(temporaryFolder),
    };
}

} // namespace quillmar::runtime
