#pragma once
// The launch paths a paired device's spawn requests are handed to once they are prepared:
// the install-time evaluation of a solution, the expiry of attachments moved to a new worker
// name, the placement of a phone's worker and its start there, the start of an agent in a
// folder on this Mac, the remote start over SSH and the cloud box creation.
//
// Main thread only. Every operation reports its own progress and failures on the status
// line; those answering a truth value answer whether the worker (or box) was started.

#include "models/Automation/RuntimePreference.h"
#include "models/Catalog/MCPServer.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/StringMap.h"
#include "models/Runtime/CloudCatalog.h"
#include "models/Runtime/RemoteServerConfig.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Skills/Skill.h"

#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeHosts.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::runtime {

// Where a worker is to start, as the placement decided it. A place with a fallback reason is
// on this Mac with the Apple engine; a place on a host has no fallback reason.
struct RuntimePlace {
    // The remote runtime host to start on; none means this Mac.
    std::optional<VerifiedRuntimeHost> host = std::nullopt;
    ContainerEngineKind localEngine = ContainerEngineKind::appleContainer;
    // The preference exactly as stated, kept through every fallback.
    RuntimePreference stated;
    std::optional<QString> startingNote = std::nullopt;
    std::optional<QString> fallbackReason = std::nullopt;

    QUILLMAR_RECORD_FIELDS(RuntimePlace, host, localEngine, stated, startingNote, fallbackReason)
};

// A sandboxed evaluation of a solution at install time.
struct InstallEvalStart {
    WorkerRecipe recipe;
    QString name;
    StringMap credentials;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;
    QString solutionID;
    std::optional<QString> prompt;

    QUILLMAR_RECORD_FIELDS(InstallEvalStart, recipe, name, credentials, mcpServers, skills, solutionID, prompt)
};

// A `spawnWorker` request made ready to start: the unique worker name (none when the phone
// named none) and the launch intent.
struct PhoneSpawn {
    WorkerRecipe recipe;
    std::optional<QString> workerName;
    StringMap credentials;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;
    std::optional<QString> prompt;
    LaunchIntent intent;

    QUILLMAR_RECORD_FIELDS(PhoneSpawn, recipe, workerName, credentials, mcpServers, skills, prompt, intent)
};

// An agent program started in a folder on this Mac.
struct LocalSpawn {
    QString runtime;
    std::optional<QString> backend;
    std::optional<QString> name;
    std::optional<QString> role;
    StringMap credentials;
    std::optional<QString> path;
    bool terminal = false;
    std::optional<QString> gitURL;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;

    QUILLMAR_RECORD_FIELDS(LocalSpawn, runtime, backend, name, role, credentials, path, terminal, gitURL, mcpServers,
                           skills)
};

// A worker on a runtime host reached over SSH; `host` is the server's host trimmed.
struct RemoteSpawn {
    RemoteServerConfig server;
    QString host;
    WorkerRecipe recipe;
    std::optional<QString> name;
    StringMap credentials;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;
    std::optional<LaunchIntent> intent;
    StringMap environment;
    bool superviseOnBox = false;

    QUILLMAR_RECORD_FIELDS(RemoteSpawn, server, host, recipe, name, credentials, mcpServers, skills, intent,
                           environment, superviseOnBox)
};

// A cloud box provisioned for a worker.
struct CloudServerSpawn {
    CloudServerRequest request;
    WorkerRecipe recipe;
    std::optional<QString> name;
    StringMap credentials;
    QList<MCPServer> mcpServers;
    QList<Skill> skills;

    QUILLMAR_RECORD_FIELDS(CloudServerSpawn, request, recipe, name, credentials, mcpServers, skills)
};

class ISpawnLaunch {
public:
    virtual ~ISpawnLaunch() = default;

    // Runs the evaluation; its result arrives later on its own.
    [[nodiscard]] virtual QCoro::Task<void> startInstallEval(InstallEvalStart start) = 0;
    // Starts the expiry of the attachments buffered under the worker name's key; returns at once.
    virtual void scheduleAttachmentExpiry(QString workerName) = 0;
    [[nodiscard]] virtual QCoro::Task<RuntimePlace> decidePlace(RuntimePreference preference) = 0;
    // Starts the worker at the place (falling back to this Mac as the place allows).
    [[nodiscard]] virtual QCoro::Task<bool> launchPhoneSpawn(PhoneSpawn spawn, RuntimePlace place) = 0;
    [[nodiscard]] virtual QCoro::Task<void> spawnLocalWorker(LocalSpawn spawn) = 0;
    // Whether provisioning started.
    [[nodiscard]] virtual QCoro::Task<bool> spawnRemoteWorker(RemoteSpawn spawn) = 0;
    // Whether a worker was started on a new box.
    [[nodiscard]] virtual QCoro::Task<bool> createCloudServer(CloudServerSpawn spawn) = 0;
};

} // namespace quillmar::runtime
