#pragma once
// A sandboxed spawn that starts nothing: it keeps each spawn it is asked for, waits while the
// test holds it, and answers `starts` (or throws when told to), telling `whenStarted` of each
// one it answers started. A start from a recipe is kept, held and answered the same way.
// Pack images stand as `images` says (absent: no pack image); a build of one is kept, held
// while `holdingPackBuild`, and answers `packBuildSucceeds` (the image then built), telling
// `whenPackBuildAsked` when it begins and `whenPackBuildEnds` before it answers.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/ISandboxSpawn.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <functional>

namespace quillmar::runtime::tests {

// With a log, each start is written into it: `spawnLine` of the spawn when it is set, else
// "spawnSandboxedWorker <name> <engine>"; "spawnFromRecipe <name or -> <engine>".
class RecordingSandboxSpawn final : public ISandboxSpawn {
public:
    RecordingSandboxSpawn();
    explicit RecordingSandboxSpawn(CallLog log);
    ~RecordingSandboxSpawn() override;

    // `deterministic`.
    QSet<QString> deterministicSpawnNames() const override;
    // Kept in `spawns`; runs `whenAsked`, then waits while `holding`, runs `during` a
    // millisecond later when it is set, throws when `throws`, and runs `whenStarted` when it
    // `starts`.
    QCoro::Task<bool> spawnSandboxedWorker(SandboxedSpawn spawn) override;
    // Kept in `recipeSpawns`; runs `whenAsked`, then waits while `holding`, runs `during` a
    // millisecond later when it is set, and answers `starts`.
    QCoro::Task<bool> spawnFromRecipe(RecipeSpawn spawn) override;
    QCoro::Task<PackImageState> packImageState(QString image, sandbox::ContainerEngine engine) override;
    QCoro::Task<bool> buildPackImage(QString image, sandbox::ContainerEngine engine) override;
    // "podman build -t <image>" for an image `images` names buildable or building.
    std::optional<QString> packImageBuildCommand(const QString& image, sandbox::ContainerEngine engine) const override;

    CallLog log;
    std::function<QString(const SandboxedSpawn&)> spawnLine;
    QList<SandboxedSpawn> spawns;
    QList<RecipeSpawn> recipeSpawns;
    QSet<QString> deterministic;
    bool starts = true;
    bool holding = false;
    bool throws = false;
    std::function<void()> whenAsked;
    std::function<void()> during;
    std::function<void(const SandboxedSpawn&)> whenStarted;
    QHash<QString, PackImageState> images;
    QStringList packBuilds;
    bool holdingPackBuild = false;
    bool packBuildSucceeds = true;
    std::function<void(const QString&)> whenPackBuildAsked;
    std::function<void(const QString&, bool)> whenPackBuildEnds;

private:
    void note(const QString& line);
    // `whenAsked`, the wait while `holding`, then `during` a turn later: what both starts do once asked.
    QCoro::Task<void> answerAsTold();
};

} // namespace quillmar::runtime::tests
