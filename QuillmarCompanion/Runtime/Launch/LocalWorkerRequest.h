#pragma once
// The folder rules of the phone's request for a worker on this Mac: the worker's name, its
// folder name and agent provider, the repository name, and the folder it works in, chosen,
// created and listed here. `LaunchService::spawnLocalWorker` runs the request over them.
//
// The folder comes from the phone, and a failed clone deletes it again, so it is held to
// what the request may touch: after "~" expansion, removal of "." and "..", and resolution
// of the symbolic links of its existing part, it lies strictly inside the home folder or the
// worker base (a relative folder inside the worker base), and is neither of them. Only the
// folders a request created are ever deleted.
//
// Pure functions over the file system; main thread.

#include "QuillmarCompanion/Runtime/Support/AgentEnvironment.h"
#include "QuillmarCompanion/Runtime/Ports/ISpawnLaunch.h"
// `nativeWorkspaceBase`.
#include "QuillmarCompanion/Runtime/Support/WorkerBase.h"

#include "models/Workers/AgentProvider.h"

#include <QString>

#include <optional>

namespace quillmar::runtime {

// What one request derives before it touches anything.
struct LocalWorkerPlan {
    QString workerName;
    QString folderName;
    AgentProvider provider = AgentProvider::claudeCode;
    std::optional<QString> repositoryName;
    // The folder's absolute path with its existing part's links resolved; empty when refused.
    QString folder;
    // Why there is no folder (follows "Couldn't create the worker folder: ").
    std::optional<QString> refusal;
};

// A folder made with its missing parents.
struct CreatedFolder {
    // The topmost folder this made; none when the folder was there already.
    std::optional<QString> topmostCreated;
    // The file system's reason when the folder is not there; empty on success.
    QString error;
};

// A folder's listing: whether it has entries, or why it could not be read.
struct FolderListing {
    bool hasEntries = false;
    std::optional<QString> error;
};

// A folder name of its own: not empty, ".", ".." or holding a NUL character.
[[nodiscard]] bool isOwnFolderName(const QString& name);

// The entries an agent process may get, in place of whatever the phone sent; the refused ones
// are logged by name.
[[nodiscard]] AgentEnvironment admittedCredentials(const StringMap& credentials);


// The request's derived values and its folder under `base`, or the refusal.
[[nodiscard]] LocalWorkerPlan planLocalWorker(const LocalSpawn& spawn, const QString& base, const QString& home);

// Creates the folder and its missing parents with default attributes; what was made goes
// again when a step fails.
[[nodiscard]] CreatedFolder createWorkerFolder(const QString& folder);

[[nodiscard]] FolderListing listWorkerFolder(const QString& folder);

} // namespace quillmar::runtime
