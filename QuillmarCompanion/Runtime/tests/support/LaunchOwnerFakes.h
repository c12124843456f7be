#pragma once
// The recording owners a worker's start and removal reach: the gateways' endpoints and
// tokens, the pending container and remote boots, and the worker folder's preparation.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/IGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IRemoteBoots.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerFolderPrep.h"

#include "QuillmarCore/Egress/EgressPolicy.h"

#include <QHash>
#include <QMap>
#include <QSet>

#include <optional>

namespace quillmar::runtime::tests {

// The gateways as the test set them: the bridge endpoint, the ingest gateway's address and the
// tokens it mints (none of each by default), and the egress proxy's variables when `egressProxy`
// is on. Each capability token minted and each release is logged as "<call> <worker name>" when
// there is a log; the ingest tokens minted and the releases are kept by worker name as well.
class RecordingGateways final : public IGateways {
public:
    // Without a log.
    RecordingGateways();
    explicit RecordingGateways(CallLog log);
    ~RecordingGateways() override;
    std::optional<bridgewrap::BridgeWrap::Endpoint> bridgeWrapEndpoint(const QString& workerName) override;
    std::optional<QString> ingestEndpoint() override;
    // `token`.
    std::optional<QString> mintCapabilityToken(const QString& workerName) override;
    // `ingestToken` when set, else `ingestTokenPrefix` and the name, else none; noted in
    // `ingestMints` either way.
    std::optional<QString> mintIngestToken(const QString& workerName) override;
    void releaseIngestToken(const QString& workerName) override;
    void releaseEgressToken(const QString& workerName) override;
    // With `egressProxy`, the six proxy variables (both cases) of a proxy at
    // host.docker.internal:`egressProxyPort` with the worker's name and "proxy-secret" as its credentials;
    // none without.
    QMap<QString, QString> egressProxyEnvironment(const QString& workerName,
                                                  std::optional<sandbox::ContainerEngine> engine,
                                                  const QList<egress::PinnedEndpoint>& pinned) override;

    // Null: nothing is logged.
    CallLog log;
    std::optional<QString> endpoint;
    std::optional<QString> token;
    std::optional<QString> ingestToken;
    std::optional<QString> ingestTokenPrefix;
    bool egressProxy = false;
    int egressProxyPort = 9000;
    // The endpoints each worker given the proxy's variables was granted, by name.
    QHash<QString, QList<egress::PinnedEndpoint>> egressPinned;
    // The bridge endpoint given for every worker, under its name.
    std::optional<bridgewrap::BridgeWrap::Endpoint> bridge;

    QStringList ingestMints;
    QStringList ingestReleases;
    QStringList egressReleases;

private:
    void note(const QString& line) const;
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
