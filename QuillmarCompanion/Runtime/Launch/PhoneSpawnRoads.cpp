// Placement and the roads of a phone's worker: a verified runtime host, a native start on
// this Mac, or a container on this Mac.

#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"

#include "QuillmarCompanion/Runtime/Support/PlaceHelpers.h"

#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentSandboxSpawn.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Support/GuardedPort.h"

#include "models/Foundation/Clock.h"
#include "models/Workers/Worker.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

// The facts of a launch service given none (the program's is given the runtime's): no engine,
// no capture ingress, no image build, no cloud runtime.
class NoRuntimeFacts final : public IRuntimeFacts {
public:
    std::optional<ContainerEngineStatus> containerEngine() const override { return std::nullopt; }
    std::optional<bool> containerEngineRunning() const override { return std::nullopt; }
    std::optional<ContainerEngineStatus> dockerEngine() const override { return std::nullopt; }
    std::optional<bool> dockerEngineRunning() const override { return std::nullopt; }
    bool captureIngressExists() const override { return false; }
    bool agentImageBuildInProgress() const override { return false; }
    bool cloudRuntimeConnected() const override { return false; }
};

template <typename Port, typename Absent, typename... Args>
std::shared_ptr<Port> boundOrAbsent(std::shared_ptr<Port>& port, Args&&... args)
{
    if (!port)
        port = std::make_shared<Absent>(std::forward<Args>(args)...);
    return port;
}

} // namespace

Placement LaunchService::placement()
{
    // Stays an empty function when no task runner is bound, and Placement receives it that way.
    std::function<void(QString, QCoro::Task<void>)> launch;
    if (m_deps.tasks.isBound()) {
        // Holds the runner weakly, because the function moves into the Placement and may be called
        // after the runner has gone; the task is then not handed on.
        launch = [tasks = QPointer<async::LaunchedTasks>(&*m_deps.tasks)](QString name, QCoro::Task<void> task) {
            if (tasks)
                tasks->launch(std::move(name), std::move(task));
        };
    }
    // Built anew on each call, so a Placement carries nothing of its own from one decision to the
    // next; the ports it shares are the ones kept in m_deps.
    return Placement(Placement::Deps{
        .clock = m_deps.basics.clock,
        .facts = boundOrAbsent<IRuntimeFacts, NoRuntimeFacts>(m_deps.runtimeFacts),
        .hosts = boundOrAbsent<IRuntimeHosts, NoRuntimeHosts>(m_deps.runtimeHosts),
        .launch = std::move(launch),
    });
}

QCoro::Task<RuntimePlace> LaunchService::decidePlace(RuntimePreference preference)
{
    co_return placement().decide(preference);
}

void LaunchService::noteHostAgentCounts(const QList<Worker>& workers)
{
    placement().noteHostAgentCounts(workers);
}

// Keyed by the name's slug, and insert replaces: a second start under the same slug overwrites the
// earlier summary.
void LaunchService::fileExecution(const QString& workerName, ExecutionSummary summary)
{
    m_executions.edit(
        [&](ExecutionsByName& byName) { byName.insert(Worker::nameSlug(workerName), std::move(summary)); });
}

// Tries the host first when the place has one and the worker is named, then falls through to this
// Mac, native or container by the preference. Returns whether a start succeeded. Host and
// container starts file their summary here afterwards; a native start is handed its summary
// instead.
QCoro::Task<bool> LaunchService::launchPhoneSpawn(PhoneSpawn spawn, RuntimePlace place)
{
    // The service may be destroyed during an await, so members, and the clock reference below, are
    // touched after one only once this pointer has been checked.
    const QPointer<LaunchService> self(this);
    const Clock& clock = m_deps.basics.clock;
    // Taken once, before any road is tried, so a fallback's latency includes the failed attempt: 4
    // seconds lost on a host and 3 in the container are filed as 7.
    const std::chrono::nanoseconds started = clock.continuousNow();
    // None (a launch service composed without one): a host start is not tried.
    const std::shared_ptr<IRemoteSpawn> remote = m_deps.remoteSpawn;
    const GuardedPort<IStatusLine> status(*m_deps.status);
    const std::shared_ptr<ISandboxSpawn> sandbox = boundOrAbsent<ISandboxSpawn, AbsentSandboxSpawn>(
        m_deps.sandboxSpawn, [status](const QString& line) {
            if (status)
                status->setStatusMessage(line);
        });

    // A worker without a name is never started on a host.
    if (place.host && spawn.workerName) {
        // Copied because place is overwritten on fallback while the host is still needed as an
        // argument.
        const VerifiedRuntimeHost host = *place.host;
        // The spawn's fields are copied, not moved: if the host start fails, the roads below still
        // need them whole.
        HostRecipeSpawn onHost{
            .host = host,
            .recipe = spawn.recipe,
            .name = *spawn.workerName,
            .credentials = spawn.credentials,
            .mcpServers = spawn.mcpServers,
            .skills = spawn.skills,
            .prompt = spawn.prompt,
            .intent = spawn.intent,
            .environment = {},
        };
        // The host's health keeps the outcome.
        bool startedThere = false;
        if (remote)
            startedThere = co_await remote->spawnOnRuntimeHost(std::move(onHost));
        // With the service gone there is nowhere to file a summary and no fallback is tried, even
        // if the host refused; the host's answer is returned as it is.
        if (!self)
            co_return startedThere;
        if (startedThere) {
            fileExecution(*spawn.workerName, Placement::executionSummary(place, placehelpers::secondsSince(clock, started),
                                                                         WorkspaceSource::sessionWorkspace));
            co_return true;
        }
        const std::optional<QString> clause = remote ? remote->takeLastRemoteFailureClause() : std::nullopt;
        // Replaces the place before falling through, so the summary and the engine chosen below
        // come from the fallback and not from the host decision. Without a remote port the clause
        // is empty.
        place = Placement::fallbackToThisMac(place, host, clause);
    }

    // Decided by the preference in the intent, not by the place, so a worker that prefers the Mac
    // also starts natively after a failed host attempt.
    if (spawn.intent.runtimePreference.kind() == RuntimePreference::Kind::mac) {
        // A native start reports its own runtime; its latency is counted before the start.
        ExecutionSummary summary =
            Placement::executionSummary(place, placehelpers::secondsSince(clock, started), WorkspaceSource::nativeFolder);
        summary.runtime = RuntimePreference::mac();
        NativeStarts& native = *m_deps.nativeStarts;
        // Guards the native port separately: after the await only this port is used, and it may
        // have gone independently of the service.
        const QPointer<NativeStarts> nativeGuard(&native);
        const std::optional<QString> displayName = spawn.intent.solutionDisplayName;
        const bool startedHere =
            co_await native.startNativeWorker(spawn.recipe, displayName, spawn.credentials, spawn.mcpServers,
                                              spawn.skills, spawn.prompt, spawn.intent, spawn.workerName, summary);
        if (!startedHere && nativeGuard)
            nativeGuard->takeLastNativeFailureClause();
        co_return startedHere;
    }

    const std::optional<QString> workerName = spawn.workerName;
    // This is the last road, so the recipe, credentials, servers, skills and prompt can be moved
    // out. The intent is copied, since several fields are read from it.
    RecipeSpawn inContainer{
        .recipe = std::move(spawn.recipe),
        .name = spawn.workerName,
        .displayName = spawn.intent.solutionDisplayName,
        .credentials = std::move(spawn.credentials),
        .mcpServers = std::move(spawn.mcpServers),
        .skills = std::move(spawn.skills),
        .solutionID = spawn.intent.solutionID,
        .prompt = std::move(spawn.prompt),
        .engine = placehelpers::sandboxEngine(place.localEngine),
        .spawnMetadata = spawn.intent.spawnMetadata,
        .launchIntent = spawn.intent,
    };
    const bool startedInContainer = co_await sandbox->spawnFromRecipe(std::move(inContainer));
    // A worker without a name can still start in a container; the result is true, but no summary
    // is filed, as there is no key for it.
    if (self && startedInContainer && workerName) {
        fileExecution(*workerName, Placement::executionSummary(place, placehelpers::secondsSince(clock, started),
                                                               WorkspaceSource::sessionWorkspace));
    }
    co_return startedInContainer;
}

} // namespace quillmar::runtime
