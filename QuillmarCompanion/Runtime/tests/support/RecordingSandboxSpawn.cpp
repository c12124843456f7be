#include "RecordingSandboxSpawn.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <stdexcept>

namespace quillmar::runtime::tests {

RecordingSandboxSpawn::RecordingSandboxSpawn() = default;
RecordingSandboxSpawn::RecordingSandboxSpawn(CallLog log) : log(std::move(log)) {}
RecordingSandboxSpawn::~RecordingSandboxSpawn() = default;

void RecordingSandboxSpawn::note(const QString& line)
{
    if (log)
        log->append(line);
}

QSet<QString> RecordingSandboxSpawn::deterministicSpawnNames() const
{
    return deterministic;
}

QCoro::Task<void> RecordingSandboxSpawn::answerAsTold()
{
    if (whenAsked)
        whenAsked();
    while (holding)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (during) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        during();
    }
}

QCoro::Task<bool> RecordingSandboxSpawn::spawnSandboxedWorker(SandboxedSpawn spawn)
{
    note(spawnLine ? spawnLine(spawn)
                   : u"spawnSandboxedWorker " + spawn.name + u' ' + sandbox::container_engine::rawValue(spawn.engine));
    spawns.append(std::move(spawn));
    co_await answerAsTold();
    if (throws)
        throw std::runtime_error("the engine went away");
    if (starts && whenStarted)
        whenStarted(spawns.last());
    co_return starts;
}

QCoro::Task<bool> RecordingSandboxSpawn::spawnFromRecipe(RecipeSpawn spawn)
{
    note(u"spawnFromRecipe " + spawn.name.value_or(QStringLiteral("-")) + u' '
         + sandbox::container_engine::rawValue(spawn.engine));
    recipeSpawns.append(std::move(spawn));
    co_await answerAsTold();
    co_return starts;
}

QCoro::Task<PackImageState> RecordingSandboxSpawn::packImageState(QString image, sandbox::ContainerEngine engine)
{
    Q_UNUSED(engine);
    co_return images.value(image, PackImageState::notPack);
}

QCoro::Task<bool> RecordingSandboxSpawn::buildPackImage(QString image, sandbox::ContainerEngine engine)
{
    note(u"buildPackImage " + image + u' ' + sandbox::container_engine::rawValue(engine));
    if (images.value(image) == PackImageState::building)
        co_return false;
    packBuilds.append(image);
    const PackImageState before = images.value(image, PackImageState::notPack);
    images.insert(image, PackImageState::building);
    if (whenPackBuildAsked)
        whenPackBuildAsked(image);
    while (holdingPackBuild)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    images.insert(image, packBuildSucceeds ? PackImageState::built : before);
    if (whenPackBuildEnds)
        whenPackBuildEnds(image, packBuildSucceeds);
    co_return packBuildSucceeds;
}

std::optional<QString> RecordingSandboxSpawn::packImageBuildCommand(const QString& image, sandbox::ContainerEngine) const
{
    const PackImageState state = images.value(image, PackImageState::notPack);
    if (state != PackImageState::buildable && state != PackImageState::building)
        return std::nullopt;
    return u"podman build -t " + image;
}

} // namespace quillmar::runtime::tests
