#pragma once
// The sandboxed spawn of the sandbox service: a worker started in a local container. The
// preflight (a usable engine, a reachable ingest gateway), the pending name, the package
// caches, the session binding, workspace lease and resume record, the work folder, the inbox
// (attachments, retained sources for a rebuild, knowledge, the contract's verify gates and
// the documents a doc-to-knowledge job ingests first), the outbox, brief and memory, the
// pending launch state and first prompt, the worker's ingest token and boot watchdog, the
// engine check (SandboxSpawn.cpp); then the image step, the environment, the start on the box
// network with the owner labels, and the start report or the refusal (SandboxSpawnStart.cpp).
//
// Where it is stricter than the plain rules:
// - the worker name is the container name, a folder name and the key of every map: a name no
//   engine takes as a container name, or longer than `kMaxSpawnNameLength`, is refused before
//   any state is written, and so is a name whose spawn is still pending (two spawns of one
//   name would mix their prompts, tokens and folders);
// - the inbox and memory folders can be written by an earlier box: attachments are created
//   exclusively through a `BoxFolder` (the next free number on a clash, a link there skipped),
//   "MEMORY.md" is written atomically through one, and a failure is logged with the names
//   cleaned for the log;
// - a running state the engine picture saw within `kEngineCheckReuse` stands in for the
//   engine's own check, so a burst of spawns asks the engine once;
// - a CPU count outside 1-64 and a memory limit that is no engine memory limit are left out
//   of the run, logged;
// - the box runs on the box network with the owner labels, with the engine's default
//   capabilities, never privileged.

#include "QuillmarCompanion/Runtime/Sandbox/ContainerEnvironment.h"
#include "QuillmarCompanion/Runtime/Support/HostResources.h"

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Workspaces/MemberWorkspace.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "adapters/Sandbox/ContainerEngineStatus.h"
#include "adapters/Sandbox/ContainerRuntimeProvider.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Sessions/SpawnAttachment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class IBootWatch;
class ICatalogMirror;
class ISquads;
struct ContractTraits;

// What the spawn uses beyond the sandbox service's own ports.
struct SandboxSpawnPorts {
    // The environment step's ports; its catalog is taken from `catalog` at each spawn.
    ContainerEnvironmentPorts environment;
    // The catalog mirror now (none: no persona, no squad contract is looked up).
    std::function<std::shared_ptr<ICatalogMirror>()> catalog;
    std::shared_ptr<ISquads> squads;
    // The boot watchdog; none: nothing gives a pending name up.
    std::shared_ptr<IBootWatch> bootWatch;
};

namespace sandboxspawn {

inline constexpr QStringView kInvalidName = u"That name can't be used for a sandboxed worker.";
inline constexpr QStringView kNoAppleContainer = u"No container engine \u2014 install Podman or Docker to run sandboxed workers.";
inline constexpr QStringView kNoDocker = u"Neither Docker nor Podman is installed on this computer.";
// Said as the start sheet says it: where the switch is, or that the gateway is on its way.
inline constexpr QStringView kNoGateway = u"Turn on \u201CSandboxed runtimes\u201D in Runtimes so a box can reach this computer.";
inline constexpr QStringView kGatewayNotUp = u"The gateway isn't up yet \u2014 try again in a moment.";
inline constexpr QStringView kDockerOnLoopback = HostResources::kDockerOnLoopback;
inline constexpr QStringView kBaseImage = u"quillmar/agent:claude";
inline constexpr QStringView kPackImagePrefix = u"quillmar/agent:";
// The cap on the retained sources copied for a rebuild, in bytes.
inline constexpr qint64 kRebuildByteCap = qint64(2) * 1024 * 1024 * 1024;
inline constexpr QStringView kMemoryFileName = u"MEMORY.md";
inline constexpr QStringView kBriefFileName = u"AGENTS.md";

// "A worker named “…” is already starting."
[[nodiscard]] QString alreadyStartingText(const QString& name);

// The package caches every box shares, in order: the host folder below the cache root and
// where the box sees it.
struct CacheMount {
    QStringView hostFolder;
    QStringView containerPath;
};
[[nodiscard]] const QList<CacheMount>& cacheMounts();

// Whether a mount of `mounts` ends with ":" + `containerPath`.
[[nodiscard]] bool isMountTaken(const QStringList& mounts, QStringView containerPath);
// `folder` + ":" + `containerPath`.
[[nodiscard]] QString mountOf(const QString& folder, QStringView containerPath);

// The contract's verify gates as a compact JSON array; none without a contract, for a
// deterministic one and when no gate has a command.
[[nodiscard]] std::optional<QString> verifyGatesText(const std::optional<ContractTraits>& contract);
// "/app/inbox/" + each staged name ending in ".pdf", ".docx", ".txt" or ".md" (any case);
// none when no name does.
[[nodiscard]] std::optional<QStringList> prebuildDocuments(const QStringList& stagedNames);

// The status line of a missing pack image that has no Dockerfile: where the launch looks for
// one, and the engine's build command for it (`engine` the engine's program, `context` the
// build context; "<build context>" without one) for those who build it in a terminal.
[[nodiscard]] QString unbuildableImageText(const QString& image, const QString& engine,
                                           const std::optional<QString>& context);
// The engine's command that builds a pack image from its Dockerfile in the build context, as
// the program builds it: "<program> build -t <image> -f <context>/containers/agent-<tag>/Dockerfile <context>".
[[nodiscard]] QString packBuildCommand(const QString& image, const QString& engine,
                                       const std::optional<QString>& context);
// What a window says beside "Build image" of a pack image that is not built: the button's
// build, and `command` for those who build it in a terminal.
[[nodiscard]] QString unbuiltPackImageText(const QString& image, const QString& command);

// The CPU count and memory limit a run may pass: a CPU count of 1-64, a memory limit the
// engines take; anything else none.
[[nodiscard]] std::optional<int> runCPUs(const std::optional<qint64>& cpus);
[[nodiscard]] std::optional<QString> runMemory(const std::optional<QString>& memory);

} // namespace sandboxspawn

// The spawn's working state, handed from the staging to the start.
struct SandboxSpawnRun {
    // The launch.
    QString name;
    QString runtime;
    std::optional<QString> backend;
    std::optional<QString> recipeID;
    QStringList aptPackages;
    QStringList pipPackages;
    QStringList npmPackages;
    QList<Toolchain> toolchains;
    std::optional<qint64> cpus;
    std::optional<QString> memory;
    sandbox::ContainerEngine preferredEngine = sandbox::ContainerEngine::docker;
    AgentEnvironment extraEnvironment;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;
    std::optional<QString> solutionID;
    std::optional<QString> prompt;
    std::optional<QString> displayName;
    std::optional<workspaces::MemberWorkspace::Realization> memberWorkspace;
    StringMap spawnMetadata;
    std::optional<LaunchIntent> launchIntent;
    // Names the caller staged into the inbox itself.
    QStringList callerStagedNames;
    // The caller no longer wants the box: the start is refused before the container runs.
    async::CancellationToken cancellation;
    // As `SandboxedSpawn::replacesEarlierBox`.
    bool replacesEarlierBox = false;

    // Built by the staging.
    std::optional<sandbox::ContainerEngineStatus> engineStatus;
    std::optional<sandbox::ContainerRuntimeProvider> provider;
    QString ingestURL;
    QString image;
    std::optional<WorkSessionID> sessionID;
    std::optional<workspaces::SessionWorkspace> workspace;
    QStringList mounts;
    QStringList readOnlyMounts;
    QStringList stagedNames;
    std::optional<QString> verifyGates;
    std::optional<QStringList> prebuildDocuments;
    std::optional<QStringList> rebuildSources;
    QString ingestToken;
    // The engine check's failure, handed to the start.
    std::optional<QString> engineFailure;

    // The engine of the status, else the one asked for.
    [[nodiscard]] sandbox::ContainerEngine shownEngine() const
    {
        return engineStatus && engineStatus->engine ? *engineStatus->engine : preferredEngine;
    }
    // The engine's name for the user ("Podman" when Podman answers as the docker engine).
    [[nodiscard]] QString shownEngineName() const
    {
        return engineStatus && engineStatus->engine ? engineStatus->displayName()
                                                    : sandbox::container_engine::displayName(preferredEngine);
    }
};

} // namespace quillmar::runtime
