#pragma once
// What a start on a remote host needs from the rest of the runtime: the stored ingest token,
// the case's knowledge and memory for the workspace, the container's environment with its
// staged files, the worker image made ready on the host, and the worker's boot progress as
// the phones see it. Main thread only; none of these throws.

#include "models/Catalog/MCPServer.h"
#include "models/Catalog/WorkerRecipe.h"
#include "models/Coding/StringMap.h"
#include "models/Runtime/RemoteBootProgress.h"
#include "models/Runtime/RemoteHost.h"
#include "models/Skills/Skill.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quillmar::runtime {

// The knowledge a remote worker's workspace gets: path → text, and the prompt's pointer to
// the memory file when one was staged.
struct RemoteKnowledge {
    QMap<QString, QString> files;
    // The knowledge pages among `files`, in staging order.
    QStringList pageOrder;
    std::optional<QString> memoryNote;
};

// What the container's environment is built from.
struct RemoteEnvironmentRequest {
    QString workerName = {};
    WorkerRecipe recipe = {};
    StringMap credentials = {};
    QList<MCPServer> mcpServers = {};
    QList<Skill> skills = {};
    // The caller's files with the knowledge files merged in (the caller's win).
    QMap<QString, QString> workspaceFiles = {};
    // The knowledge pages among them, in staging order: what the size cap leaves out first.
    QStringList knowledgePages = {};
};

// A model server the worker's environment names that its box on a host reaches only through
// this computer's egress proxy (one on this computer's loopback or of its local network).
struct RemoteModelServer {
    QString variable = {};
    // The value the settings gave, and the one the box is given in its place.
    QString original = {};
    QString boxValue = {};
    // The host and port the box names, and the address the proxy leads them to.
    QString host = {};
    int port = 0;
    QString address = {};
};

class IRemoteSpawnSteps {
public:
    virtual ~IRemoteSpawnSteps() = default;
    // The ingest gateway's stored token; none when there is none. A secret.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> storedIngestToken() = 0;
    [[nodiscard]] virtual QCoro::Task<RemoteKnowledge> remoteKnowledgeFiles(std::optional<QString> solutionID,
                                                                            std::optional<StringMap> spawnMetadata) = 0;
    // The credentials, agent and setup variables and QUILLMAR_WORKSPACE_FILES.
    [[nodiscard]] virtual QCoro::Task<StringMap> remoteWorkerEnvironment(RemoteEnvironmentRequest request) = 0;
    // The model servers among the environment's base URL variables that the box reaches only
    // through the egress proxy; none by default.
    [[nodiscard]] virtual QList<RemoteModelServer> proxiedModelServers(const StringMap& environment) const
    {
        Q_UNUSED(environment);
        return {};
    }
    // Nothing when the image is ready on the host (or is none this app builds), else the
    // sentence saying why the worker can't start. `phase` hears each phase's text.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>>
    ensureRemoteWorkerImage(QString image, RemoteHost host, QString hostLabel, QString workerName,
                            std::function<void(const QString&)> phase) = 0;
    // The worker's boot progress the phones see; none when there is none.
    [[nodiscard]] virtual std::optional<RemoteBootProgress> remoteBoot(const QString& workerName) const = 0;
    // Sets (or, with none, clears) it and sends the runtime status to the phones, awaited.
    [[nodiscard]] virtual QCoro::Task<void> recordRemoteBoot(QString workerName,
                                                             std::optional<RemoteBootProgress> progress) = 0;
};

} // namespace quillmar::runtime
