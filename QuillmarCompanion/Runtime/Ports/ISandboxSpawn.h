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

// Where a pack image ("quillmar/agent:" and a tag other than the base's) stands on the engine
// a launch would use: not a pack image, no engine to ask, on the engine, being built (asked
// for by a launch or by "Build image"), missing with a Dockerfile to build it from, or missing
// with none.
enum class PackImageState { notPack, noEngine, built, building, buildable, unbuildable };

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
    // Where the pack image stands on the engine of `engine`'s kind; an owner without images
    // answers that it is no pack image.
    [[nodiscard]] virtual QCoro::Task<PackImageState> packImageState(QString image, sandbox::ContainerEngine engine)
    {
        Q_UNUSED(image);
        Q_UNUSED(engine);
        co_return PackImageState::notPack;
    }
    // Builds the pack image as a launch would (the base image first), through the same one
    // build per engine and image: true once it is on the engine. A call while one it made
    // still runs starts nothing: it waits for that one and answers whether the image is there
    // then. The reason of a false is on the status line.
    [[nodiscard]] virtual QCoro::Task<bool> buildPackImage(QString image, sandbox::ContainerEngine engine)
    {
        Q_UNUSED(image);
        Q_UNUSED(engine);
        co_return false;
    }
    // The terminal command that builds the pack image as the program does; none without its
    // Dockerfile in the build context.
    [[nodiscard]] virtual std::optional<QString> packImageBuildCommand(const QString& image,
                                                                       sandbox::ContainerEngine engine) const
    {
        Q_UNUSED(image);
        Q_UNUSED(engine);
        return std::nullopt;
    }
};

} // namespace quillmar::runtime
