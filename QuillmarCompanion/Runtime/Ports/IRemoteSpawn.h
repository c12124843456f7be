#pragma once
// Starting a worker on a verified runtime host over SSH: the phone's recipe on a host the
// placement chose, and a case task's worker with its inbox files. Both answer whether the
// worker was started; a failed start leaves a short clause saying why, which the caller takes
// (and so clears) right after the start returns. The owner checks the SSH address and user it
// is given (neither may be read by ssh as an option) before anything runs.
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"

#include "models/Catalog/MCPServer.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/StringMap.h"
#include "models/Runtime/MountSpec.h"
#include "models/Runtime/RemoteServerConfig.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Skills/Skill.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quillmar::runtime {

// How ssh reaches a host; `identity` is the private key's text, staged as a per-spawn key
// file for as long as the start needs it.
struct SSHTarget {
    QString host;
    int port = 22;
    QString user;
    QString identity;
};

// The phone's recipe started on a host.
struct HostRecipeSpawn {
    VerifiedRuntimeHost host;
    WorkerRecipe recipe;
    QString name;
    StringMap credentials;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;
    std::optional<QString> prompt;
    LaunchIntent intent;
    StringMap environment;
};

// A case task's worker started on a host.
struct HostTaskSpawn {
    SSHTarget target;
    WorkerRecipe recipe;
    QString name;
    StringMap spawnMetadata;
    QList<Skill> skills;
    LaunchIntent intent;
    QString hostName;
    // Path inside the worker's container → the file's text.
    QMap<QString, QString> inboxFiles;
};

// One start on a server reached over SSH, as every road gives it: the phone's server, a
// registered runtime host, a cloud box just rented. `server.privateKey` is the key's text (a
// secret, staged for the start alone).
struct RemoteWorkerStart {
    RemoteServerConfig server;
    WorkerRecipe recipe;
    // None: the recipe's short role.
    std::optional<QString> name;
    // Extra environment for the agent (provider keys and the like).
    StringMap credentials;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;
    // Workspace mounts on the host, for a case moved there.
    QList<MountSpec> mounts;
    std::optional<QString> prompt;
    std::optional<LaunchIntent> intent;
    // The registered host's id, bound to the worker at its registration.
    std::optional<QString> runtimeHostID;
    // The host is a cloud box rented for this worker: a supervisor goes on the box.
    bool cloudBox = false;
    // What a supervisor on the box is shown as; none: the server's host, trimmed.
    std::optional<QString> hostLabel;
    // Path relative to the workspace → the file's text.
    QMap<QString, QString> workspaceFiles;
    // The phone's own server: when it is a registered runtime host, the worker gets a folder of
    // its own there, and its record keeps that host, the folder and the recipe, so that a later
    // start there (a Retry after a restart) can find them again.
    bool keepOnRegisteredHost = false;
};

// What a worker's record keeps of its box on a runtime host, for a start there again: the
// registered host's name, the folders of the host its box mounts (a JSON list of mounts) and
// the recipe it was started from (JSON).
inline const QString kWorkerRuntimeHostKey = QStringLiteral("runtimeHost");
inline const QString kWorkerHostMountsKey = QStringLiteral("hostMounts");
inline const QString kWorkerHostRecipeKey = QStringLiteral("hostRecipe");

// The phone's recipe started on a cloud box the runtime has just rented for it: no mounts, no
// prompt, no launch intent and no runtime host; a supervisor it needs runs on the box itself.
struct CloudBoxSpawn {
    SSHTarget target;
    WorkerRecipe recipe;
    QString name;
    StringMap credentials;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;
    // What a supervisor started on the box is shown as: the server name, " · ", the region.
    QString hostLabel;
};

class IRemoteSpawn {
public:
    virtual ~IRemoteSpawn() = default;
    [[nodiscard]] virtual QCoro::Task<bool> spawnRecipeOnHost(HostRecipeSpawn spawn) = 0;
    [[nodiscard]] virtual QCoro::Task<bool> spawnRemoteWorker(HostTaskSpawn spawn) = 0;
    // The phone's recipe on a registered host with the outcome kept in the host's health; the
    // failure clause is left for the caller as after `spawnRecipeOnHost`. An owner that keeps
    // no host health starts the recipe alone.
    [[nodiscard]] virtual QCoro::Task<bool> spawnOnRuntimeHost(HostRecipeSpawn spawn)
    {
        co_return co_await spawnRecipeOnHost(std::move(spawn));
    }
    // The start itself, which the two above come down to.
    [[nodiscard]] virtual QCoro::Task<bool> spawnOnServer(RemoteWorkerStart start)
    {
        Q_UNUSED(start);
        co_return false;
    }
    // Answers and clears the clause the last failed start left.
    virtual std::optional<QString> takeLastRemoteFailureClause() = 0;
    // An owner without cloud-box starts starts nothing.
    [[nodiscard]] virtual QCoro::Task<bool> spawnOnCloudBox(CloudBoxSpawn spawn)
    {
        Q_UNUSED(spawn);
        co_return false;
    }
};

} // namespace quillmar::runtime
