#pragma once
// The recording owners a worker's start and removal reach: the gateways' endpoints and
// tokens, the pending container and remote boots, and the worker folder's preparation.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerFolderPrep.h"

#include <QHash>
#include <QSet>

#include <optional>

namespace quillmar::runtime::tests {

// Answers the endpoints and token the test set (none by default); each mint and release is
// logged as "<call> <worker name>".
class RecordingGateways final : public IGateways {
public:
    explicit RecordingGateways(CallLog log);
    ~RecordingGateways() override;
    std::optional<bridgewrap::BridgeWrap::Endpoint> bridgeWrapEndpoint(const QString& workerName) override;
    std::optional<QString> ingestEndpoint() override;
    std::optional<QString> mintCapabilityToken(const QString& workerName) override;
    void releaseIngestToken(const QString& workerName) override;
    void releaseEgressToken(const QString& workerName) override;

    CallLog log;
    std::optional<QString> endpoint;
    std::optional<QString> token;
    // The bridge endpoint given for every worker, under its name.
    std::optional<bridgewrap::BridgeWrap::Endpoint> bridge;
};

// The pending boots the test set (none by default); each removal is logged as
// "<call> <name>" and takes the name out.
class RecordingRemoteBoots final : public IRemoteBoots {
public:
    explicit RecordingRemoteBoots(CallLog log);
    ~RecordingRemoteBoots() override;
    QHash<QString, sandbox::ContainerEngine> pendingSandboxNames() const override;
    QSet<QString> pendingRemoteNames() const override;
    QHash<QString, RemoteBootProgress> remoteBootsByName() const override;
    QHash<QString, int> remoteTunnelPorts() const override;
    void removePendingSandboxName(const QString& name) override;
    void removePendingRemoteName(const QString& name) override;
    void removeRemoteTunnelPort(const QString& name) override;

    CallLog log;
    QHash<QString, sandbox::ContainerEngine> sandboxes;
    QSet<QString> remotes;
    QHash<QString, RemoteBootProgress> boots;
    QHash<QString, int> ports;
};

// Logs each preparation as "prepareWorkerFolder <worker name> <folder's name>", when it has a
// log; `removes`, when set, is a file it deletes as it prepares (an agent's program gone once
// the worker is attached).
class RecordingFolderPrep final : public IWorkerFolderPrep {
public:
    explicit RecordingFolderPrep(CallLog log);
    ~RecordingFolderPrep() override;
    // Records nothing, deletes `program`.
    [[nodiscard]] static std::shared_ptr<RecordingFolderPrep> removing(QString program);
    QCoro::Task<void> prepareWorkerFolder(Worker worker, QString folder) override;

    CallLog log;
    std::optional<QString> removes;
};

} // namespace quillmar::runtime::tests
