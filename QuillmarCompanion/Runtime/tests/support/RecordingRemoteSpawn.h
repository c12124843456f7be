#pragma once
// A remote start that starts nothing: it keeps each start it is given by road, runs `during`
// inside it (the test moves its clock or reads the runtime there), and answers `starts`,
// leaving `failureClause` behind a failed start for the caller to take.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawn.h"

#include <functional>

namespace quillmar::runtime::tests {

// With a log, the recipe and task starts are written into it: "spawnRecipeOnHost <host>
// <name>", "spawnRemoteWorker <host> <name> files <path,...>". A registered host's start is
// the recipe start, as the port has it.
class RecordingRemoteSpawn final : public IRemoteSpawn {
public:
    RecordingRemoteSpawn();
    explicit RecordingRemoteSpawn(CallLog log);
    ~RecordingRemoteSpawn() override;

    // Kept in `recipeSpawns`; a test failure when `serverStartsOnly`.
    QCoro::Task<bool> spawnRecipeOnHost(HostRecipeSpawn spawn) override;
    // Kept in `taskSpawns`.
    QCoro::Task<bool> spawnRemoteWorker(HostTaskSpawn spawn) override;
    // Kept in `serverStarts`.
    QCoro::Task<bool> spawnOnServer(RemoteWorkerStart start) override;
    // Kept in `cloudSpawns`.
    QCoro::Task<bool> spawnOnCloudBox(CloudBoxSpawn spawn) override;
    // `clause`, cleared.
    std::optional<QString> takeLastRemoteFailureClause() override;

    CallLog log;
    bool starts = true;
    // What a failed start leaves in `clause`.
    std::optional<QString> failureClause;
    // Left by the last failed start and not yet taken.
    std::optional<QString> clause;
    // Set: the caller has read the host's key and must start on the server itself.
    bool serverStartsOnly = false;
    // Runs inside each start, after it is kept.
    std::function<void()> during;

    QList<HostRecipeSpawn> recipeSpawns;
    QList<HostTaskSpawn> taskSpawns;
    QList<RemoteWorkerStart> serverStarts;
    QList<CloudBoxSpawn> cloudSpawns;

private:
    void note(const QString& line);
    bool answer();
};

} // namespace quillmar::runtime::tests
