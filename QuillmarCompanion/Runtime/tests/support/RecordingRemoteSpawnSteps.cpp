#include "RecordingRemoteSpawnSteps.h"

#include "QuillmarCompanion/Runtime/Hub/RemoteWorkerFiles.h"
#include "QuillmarCompanion/Runtime/Sandbox/RemoteImages.h"

namespace quillmar::runtime::tests {

RecordingRemoteSpawnSteps::RecordingRemoteSpawnSteps() = default;
RecordingRemoteSpawnSteps::RecordingRemoteSpawnSteps(RemoteWorkerImages& images) : m_images(&images) {}
RecordingRemoteSpawnSteps::~RecordingRemoteSpawnSteps() = default;

// (Each answer is a copy: co_return of a non-const lvalue moves from it.)

QCoro::Task<std::optional<QString>> RecordingRemoteSpawnSteps::storedIngestToken()
{
    co_return std::as_const(storedToken);
}

QCoro::Task<RemoteKnowledge> RecordingRemoteSpawnSteps::remoteKnowledgeFiles(std::optional<QString>,
                                                                             std::optional<StringMap>)
{
    co_return std::as_const(knowledge);
}

QList<RemoteModelServer> RecordingRemoteSpawnSteps::proxiedModelServers(const StringMap& environment) const
{
    QList<RemoteModelServer> held;
    for (const RemoteModelServer& server : modelServers) {
        if (environment.contains(server.variable))
            held.append(server);
    }
    return held;
}

QCoro::Task<StringMap> RecordingRemoteSpawnSteps::remoteWorkerEnvironment(RemoteEnvironmentRequest request)
{
    requests.append(request);
    StringMap variables = environment;
    if (stagesFiles) {
        const RemoteWorkerFiles::Variable files =
            RemoteWorkerFiles::encodeWorkspaceFiles({}, request.workspaceFiles, request.knowledgePages,
                                                    RemoteWorkerFiles::mcpConfigPath(request.recipe.runtime));
        leftOut = files.leftOut;
        if (files.value)
            variables.insert(RemoteWorkerFiles::kVariable.toString(), *files.value);
    }
    co_return variables;
}

QCoro::Task<std::optional<QString>> RecordingRemoteSpawnSteps::ensureRemoteWorkerImage(
    QString image, RemoteHost host, QString hostLabel, QString name, std::function<void(const QString&)> phase)
{
    images.append(image + u" | " + hostLabel + u" | " + name);
    if (m_images)
        co_return co_await m_images->ensureRemoteWorkerImage(std::move(image), std::move(host), std::move(hostLabel),
                                                             std::move(name), std::move(phase));
    co_return std::as_const(imageFailure);
}

std::optional<RemoteBootProgress> RecordingRemoteSpawnSteps::remoteBoot(const QString& name) const
{
    const auto found = boots.constFind(name);
    return found == boots.cend() ? std::nullopt : std::optional<RemoteBootProgress>(*found);
}

QCoro::Task<void> RecordingRemoteSpawnSteps::recordRemoteBoot(QString name, std::optional<RemoteBootProgress> progress)
{
    if (progress) {
        stages.append(name + u' ' + rawValue(progress->stage));
        boots.insert(name, *progress);
    } else {
        stages.append(name + u" cleared");
        boots.remove(name);
    }
    co_return;
}

} // namespace quillmar::runtime::tests
