#include "RecordingRemoteSpawn.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <utility>

namespace quillmar::runtime::tests {

RecordingRemoteSpawn::RecordingRemoteSpawn() = default;
RecordingRemoteSpawn::RecordingRemoteSpawn(CallLog log) : log(std::move(log)) {}
RecordingRemoteSpawn::~RecordingRemoteSpawn() = default;

void RecordingRemoteSpawn::note(const QString& line)
{
    if (log)
        log->append(line);
}

bool RecordingRemoteSpawn::answer()
{
    if (during)
        during();
    if (!starts)
        clause = failureClause;
    return starts;
}

QCoro::Task<bool> RecordingRemoteSpawn::spawnRecipeOnHost(HostRecipeSpawn spawn)
{
    if (serverStartsOnly) {
        ADD_FAILURE() << "a host start reads its key again";
        co_return false;
    }
    note(u"spawnRecipeOnHost " + spawn.host.name() + u' ' + spawn.name);
    recipeSpawns.append(std::move(spawn));
    co_return answer();
}

QCoro::Task<bool> RecordingRemoteSpawn::spawnRemoteWorker(HostTaskSpawn spawn)
{
    note(u"spawnRemoteWorker " + spawn.hostName + u' ' + spawn.name + u" files "
         + QStringList(spawn.inboxFiles.keys()).join(u','));
    taskSpawns.append(std::move(spawn));
    co_return answer();
}

QCoro::Task<bool> RecordingRemoteSpawn::spawnOnServer(RemoteWorkerStart start)
{
    serverStarts.append(std::move(start));
    co_return answer();
}

QCoro::Task<bool> RecordingRemoteSpawn::spawnOnCloudBox(CloudBoxSpawn spawn)
{
    cloudSpawns.append(std::move(spawn));
    co_return answer();
}

std::optional<QString> RecordingRemoteSpawn::takeLastRemoteFailureClause()
{
    return std::exchange(clause, std::nullopt);
}

} // namespace quillmar::runtime::tests
