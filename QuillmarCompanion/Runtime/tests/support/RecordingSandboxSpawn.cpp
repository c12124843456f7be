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

} // namespace quillmar::runtime::tests
