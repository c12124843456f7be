#pragma once
// Starting a worker in a Linux container on this Mac: engine and gateway checks, workspace
// and cache mounts, inbox and outbox staging, image readiness, environment, start and adapter
// attachment. A failed start puts its reason on the status line.

#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Workspaces/MemberWorkspace.h"

#include "adapters/Sandbox/ContainerEngine.h"

#include "models/Catalog/MCPServer.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/StringMap.h"
#include "models/Runtime/RuntimePack.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Skills/Skill.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {

// One container worker to start.
struct SandboxedSpawn {
    QString name;
    // The recipe's values.
    QString runtime;
    std::optional<QString> backend;
    QString recipeID;
    QStringList aptPackages;
    QStringList pipPackages;
    QStringList npmPackages;
    QList<Toolchain> toolchains;
    // The image, CPU count and memory the recipe resolved to.
    ResolvedRuntime resolved;
    sandbox::ContainerEngine engine = sandbox::ContainerEngine::docker;
    QList<Skill> skills;
    QList<MCPServer> mcpServers;
    std::optional<QString> solutionID;
    std::optional<QString> prompt;
    QStringList stagedInputs;
    StringMap metadata;
    std::optional<LaunchIntent> launchIntent;
    // The plan step the worker runs, when it runs one.
    std::optional<QString> stepName = std::nullopt;
    // Further mounts, each a host path, ":" and a container path.
    QStringList extraMounts = {};
    // The agent's credential variables, for its process alone; secrets, never logged.
    StringMap credentials = {};
    // The name shown for the worker, and a crew member's own work tree.
    std::optional<QString> displayName = std::nullopt;
    std::optional<workspaces::MemberWorkspace::Realization> memberWorkspace = std::nullopt;
    // Fires when whoever asked for the box no longer wants it: a launch cancelled before its
    // container starts is refused and never starts.
    async::CancellationToken cancellation = {};
    // The box takes the place of an earlier box of its name (a case's step started again):
    // that box's session at the ingest gateway is ended and its container removed before this
    // one is given its token.
    bool replacesEarlierBox = false;

    SandboxedSpawn() = default;
    // Out of line (ISandboxSpawn.cpp): copying, moving and destroying the members are built
    // once there, not in every source that sees a spawn.
    SandboxedSpawn(const SandboxedSpawn& other);
    SandboxedSpawn(SandboxedSpawn&& other) noexcept;
    SandboxedSpawn& operator=(const SandboxedSpawn& other);
    SandboxedSpawn& operator=(SandboxedSpawn&& other) noexcept;
    ~SandboxedSpawn();

    // A worker named `name` with the recipe's values and what they resolve to; the rest is the
    // caller's.
    [[nodiscard]] static SandboxedSpawn fromRecipe(QString name, const WorkerRecipe& recipe);
};

// A worker from a recipe the phone chose, in a container on this Mac.
struct RecipeSpawn {
    WorkerRecipe recipe;
    std::optional<QString> name;
    std::optional<QString> displayName;
    StringMap credentials;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;
    std::optional<QString> solutionID;
    std::optional<QString> prompt;
    sandbox::ContainerEngine engine = sandbox::ContainerEngine::appleContainer;
    StringMap spawnMetadata;
    std::optional<LaunchIntent> launchIntent;
    // As for `SandboxedSpawn::cancellation`.
    async::CancellationToken cancellation = {};
};

class ISandboxSpawn {
public:
    virtual ~ISandboxSpawn() = default;
    // The names of the container workers started to run a deterministic command.
    [[nodiscard]] virtual QSet<QString> deterministicSpawnNames() const = 0;
    // True when the worker was started and attached.
    [[nodiscard]] virtual QCoro::Task<bool> spawnSandboxedWorker(SandboxedSpawn spawn) = 0;
    // True when the recipe's worker was started and attached; an owner that cannot start
    // from a recipe answers false.
    [[nodiscard]] virtual QCoro::Task<bool> spawnFromRecipe(RecipeSpawn spawn)
    {
        Q_UNUSED(spawn);
        co_return false;
    }
};

} // namespace quillmar::runtime
