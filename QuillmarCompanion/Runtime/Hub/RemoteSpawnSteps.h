#pragma once
// The runtime's side of a start on a remote host, for the remote service: the stored ingest
// token, the case's knowledge and memory within their budget, the container's environment
// with its staged files under the variable's cap, the worker image step, and the boot
// progress on the status service with the runtime status sent to the phones. Main thread
// only; what it holds may be gone, and then it answers nothing.

#include "QuillmarCompanion/Runtime/Ports/IRemoteSpawnSteps.h"

#include <QList>
#include <QPair>
#include <QPointer>

#include <functional>
#include <memory>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

class IBroadcaster;
class IMemoryContext;
class ISkillPackCenter;
class LaunchService;
class RemoteWorkerImages;
class StatusService;

class RemoteSpawnSteps final : public IRemoteSpawnSteps {
public:
    struct Deps {
        UserDefaults* defaults = nullptr;
        QPointer<LaunchService> launch = {};
        QPointer<StatusService> status = {};
        // None: the skills are staged as given.
        std::shared_ptr<ISkillPackCenter> skillPacks = nullptr;
        // The display names of linked solutions and the memory text; none: neither.
        std::shared_ptr<IMemoryContext> memory = nullptr;
        // A solution's knowledge pages (page path, text), newest first; none: no pages.
        std::function<QList<QPair<QString, QString>>(const QString& solutionID)> solutionPages = nullptr;
        std::shared_ptr<RemoteWorkerImages> images = nullptr;
        // Read when a boot is reported (bound after the runtime exists); none: nothing is sent.
        std::function<std::shared_ptr<IBroadcaster>()> broadcaster = nullptr;
    };

    explicit RemoteSpawnSteps(Deps deps) : m_deps(std::move(deps)) {}

    QCoro::Task<std::optional<QString>> storedIngestToken() override;
    QCoro::Task<RemoteKnowledge> remoteKnowledgeFiles(std::optional<QString> solutionID,
                                                      std::optional<StringMap> spawnMetadata) override;
    QCoro::Task<StringMap> remoteWorkerEnvironment(RemoteEnvironmentRequest request) override;
    QList<RemoteModelServer> proxiedModelServers(const StringMap& environment) const override;
    QCoro::Task<std::optional<QString>> ensureRemoteWorkerImage(QString image, RemoteHost host, QString hostLabel,
                                                                QString workerName,
                                                                std::function<void(const QString&)> phase) override;
    std::optional<RemoteBootProgress> remoteBoot(const QString& workerName) const override;
    QCoro::Task<void> recordRemoteBoot(QString workerName, std::optional<RemoteBootProgress> progress) override;

private:
    Deps m_deps;
};

} // namespace quillmar::runtime
