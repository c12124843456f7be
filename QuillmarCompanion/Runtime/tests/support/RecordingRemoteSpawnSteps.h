#pragma once
// The runtime's side of a remote start as the test sets it: what it is asked is kept, and it
// answers with the token, knowledge, environment and image outcome the test gives; with real
// images, the image step is theirs.

#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawnSteps.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <optional>

namespace quillmar::runtime {
class RemoteWorkerImages;
}

namespace quillmar::runtime::tests {

class RecordingRemoteSpawnSteps final : public IRemoteSpawnSteps {
public:
    RecordingRemoteSpawnSteps();
    // The image step is the real one of `images`.
    explicit RecordingRemoteSpawnSteps(RemoteWorkerImages& images);
    ~RecordingRemoteSpawnSteps() override;

    // `storedToken`.
    QCoro::Task<std::optional<QString>> storedIngestToken() override;
    // `knowledge`.
    QCoro::Task<RemoteKnowledge> remoteKnowledgeFiles(std::optional<QString> solutionID,
                                                      std::optional<StringMap> spawnMetadata) override;
    // Kept in `requests`; `environment`, and with `stagesFiles` the request's files staged
    // under their cap as the workspace files' variable, what was left out in `leftOut`.
    QCoro::Task<StringMap> remoteWorkerEnvironment(RemoteEnvironmentRequest request) override;
    // Kept in `images` as "<image> | <host label> | <worker>"; the real images' answer when
    // the fake has them, else `imageFailure`.
    QCoro::Task<std::optional<QString>> ensureRemoteWorkerImage(QString image, RemoteHost host, QString hostLabel,
                                                                QString name,
                                                                std::function<void(const QString&)> phase) override;
    // Those of `modelServers` whose variable the environment holds.
    QList<RemoteModelServer> proxiedModelServers(const StringMap& environment) const override;
    // The progress last recorded for the worker.
    std::optional<RemoteBootProgress> remoteBoot(const QString& name) const override;
    // Kept in `boots` and noted in `stages` as "<worker> <stage>" or "<worker> cleared".
    QCoro::Task<void> recordRemoteBoot(QString name, std::optional<RemoteBootProgress> progress) override;

    std::optional<QString> storedToken = QStringLiteral("stored");
    RemoteKnowledge knowledge;
    StringMap environment{{QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("sk-secret-remote")}};
    bool stagesFiles = false;
    QList<RemoteModelServer> modelServers;
    std::optional<QString> imageFailure;
    QList<RemoteEnvironmentRequest> requests;
    QStringList leftOut;
    QStringList images;
    QStringList stages;
    QHash<QString, RemoteBootProgress> boots;

private:
    RemoteWorkerImages* m_images = nullptr;
};

} // namespace quillmar::runtime::tests
