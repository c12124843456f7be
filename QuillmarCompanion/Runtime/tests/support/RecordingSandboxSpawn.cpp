#include "RecordingSandboxSpawn.h"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <stdexcept>

namespace quillmar::runtime::tests {

RecordingSandboxSpawn::RecordingSandboxSpawn() = default;
RecordingSandboxSpawn::~RecordingSandboxSpawn() = default;

QSet<QString> RecordingSandboxSpawn::deterministicSpawnNames() const
{
    return {};
}

QCoro::Task<bool> RecordingSandboxSpawn::spawnSandboxedWorker(SandboxedSpawn spawn)
{
    spawns.append(std::move(spawn));
    while (holding)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (during) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        during();
    }
    if (throws)
        throw std::runtime_error("the engine went away");
    if (starts && whenStarted)
        whenStarted(spawns.last());
    co_return starts;
}

} // namespace quillmar::runtime::tests
