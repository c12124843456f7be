#pragma once
// The runtime's state of its gateways: the folders (symbolic links resolved) in which a Claude
// Code worker was started natively, each with that worker, so that the tagged-session hook can
// file a session's requests under the worker; and the names the user gave agents opened in a
// terminal on a folder, for the tagged worker that session becomes. Main thread only; every
// change is announced once.

#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "models/Coding/TypedID.h"

// The MCP bridge approval gateway's members.
#include "QuillmarCompanion/Runtime/Ports/IApprovalGateways.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "adapters/Bridge/BridgeWrap.h"
#include "adapters/Gateways/BridgeApprovalGateway.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class ApprovalService;
class FleetService;
class LaunchedTasks;
class StatusService;

class GatewayService final : public QObject, public IBridgeGateway {
    Q_OBJECT
public:
    using WorkersByFolder = QHash<QString, WorkerID>;
    using NamesByFolder = QHash<QString, QString>;

    explicit GatewayService(QObject* parent = nullptr);

    [[nodiscard]] const WorkersByFolder& tagLaunchedWorkers() const { return m_tagLaunchedWorkers.get(); }
    // Replaces an earlier entry for the folder.
    void setTagLaunchedWorker(const QString& resolvedFolder, const WorkerID& worker);
    // Drops every folder of the worker; nothing is announced when it has none.
    void forgetTagLaunchedWorker(const WorkerID& worker);
    // Folder path (symbolic links resolved) to the name its tagged worker should get.
    [[nodiscard]] const NamesByFolder& tagPreferredNames() const { return m_tagPreferredNames.get(); }
    // Replaces an earlier name for the folder.
    void setTagPreferredName(const QString& resolvedFolder, const QString& name);

    // The tag gateway's token: a lower-case UUID made once per launch and kept in memory only;
    // the hooks read it from the owner-only discovery file (TagInstall).
    [[nodiscard]] QString tagGatewayToken();
    // The agent side of tagged sessions in the user's home (TagInstall::installTagHooks), and the
    // discovery file with this launch's token that the hooks read.
    void installTagHooks() const;
    [[nodiscard]] bool writeTagGatewayDiscovery(quint16 port);
    void removeTagGatewayDiscovery() const;

    // --- The MCP bridge approval gateway (BridgeGateway.cpp). Made and started once per
    // launch on the main thread; it lives as long as this. Its token is an upper-case UUID made
    // anew at each start and kept in memory only: never logged, shown or stored.
    struct BridgePorts {
        // The worker index the gateway maps the bridge's worker names with.
        LateBound<FleetService> fleet{QStringLiteral("GatewayService.bridge.fleet")};
        // Where the held calls and notices go, as tasks watched by the start-up.
        LateBound<ApprovalService> approvals{QStringLiteral("GatewayService.bridge.approvals")};
        LateBound<LaunchedTasks> tasks{QStringLiteral("GatewayService.bridge.tasks")};
        LateBound<StatusService> status{QStringLiteral("GatewayService.bridge.status")};
        // The bridge program's path; none when it is not found.
        std::function<std::optional<QString>()> locateBridge;
    };
    static constexpr std::chrono::seconds kBridgeApprovalDeadline{300};
    [[nodiscard]] BridgePorts& bridgePorts() { return m_bridgePorts; }
    [[nodiscard]] QStringList unboundBridgePorts() const;
    // The gateway made, wired to the approval intake and started; a start that fails leaves the
    // gateway without a listener and no token, and says so in the status line.
    QCoro::Task<void> startBridgeGateway();
    [[nodiscard]] gateways::BridgeApprovalGateway* bridgeGateway() const { return m_bridgeGateway.get(); }
    [[nodiscard]] const std::optional<QString>& bridgeGatewayToken() const { return m_bridgeGatewayToken; }
    // The bridge program, "http://127.0.0.1:" and the gateway's port, its token and
    // `workerName`; none unless the gateway listens with a port and a token and the program is
    // found. No side effect.
    [[nodiscard]] std::optional<bridgewrap::BridgeWrap::Endpoint> bridgeWrapEndpoint(const QString& workerName) const;
    // The held call answered; false without a gateway or when it holds no such call.
    bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict) override;

Q_SIGNALS:
    void tagLaunchedWorkersChanged();
    void tagPreferredNamesChanged();

private:
    Tracked<WorkersByFolder> m_tagLaunchedWorkers{[this] { Q_EMIT tagLaunchedWorkersChanged(); }};
    Tracked<NamesByFolder> m_tagPreferredNames{[this] { Q_EMIT tagPreferredNamesChanged(); }};
    QString m_tagGatewayToken;

    // The MCP bridge approval gateway.
    BridgePorts m_bridgePorts;
    std::unique_ptr<gateways::BridgeApprovalGateway> m_bridgeGateway;
    std::optional<QString> m_bridgeGatewayToken;
};

} // namespace quillmar::runtime
