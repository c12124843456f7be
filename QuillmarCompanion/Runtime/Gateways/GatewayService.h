#pragma once
// The runtime's state of its gateways: the folders (symbolic links resolved) in which a Claude
// Code worker was started natively, each with that worker, so that the tagged-session hook can
// file a session's requests under the worker; and the names the user gave agents opened in a
// terminal on a folder, for the tagged worker that session becomes. Main thread only; every
// change is announced once.

#include "QuillmarCompanion/Runtime/Support/Tracked.h"

// The ingest gateway, the egress proxy and their properties.
#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"

#include <functional>

#include "models/Coding/TypedID.h"

#include <QHash>
#include <QObject>
#include <QString>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

// The ingest gateway's owners.
class BridgeWorkerIndex;
class CapabilityService;
class ICatalogMirror;
class StatusService;

class GatewayService final : public QObject {
    Q_OBJECT
public:
    using WorkersByFolder = QHash<QString, WorkerID>;
    using NamesByFolder = QHash<QString, QString>;

    explicit GatewayService(QObject* parent = nullptr);

    // --- The ingest gateway and the egress proxy (IngressGateways.cpp): each made and started
    // once per launch by the start-up; a start that fails leaves the object stored without a
    // listener and says so in the status line. The ingest tokens are secrets, kept in the
    // keychain (items "companion.ingestToken" and "companion.workerIngestTokens"), never logged.
    struct IngressPorts {
        UserDefaults* defaults = nullptr;
        LateBound<StatusService> status{QStringLiteral("GatewayService.ingress.status")};
        // The fleet's reattach index, in which the gateway looks worker names up on its queue.
        std::shared_ptr<BridgeWorkerIndex> reattachIndex;
        // The catalog mirror whose model routes the capability service takes; none: no routes.
        std::function<std::shared_ptr<ICatalogMirror>()> catalog;
        LateBound<IIngestGateways> ingest{QStringLiteral("GatewayService.ingress.ingest")};
        LateBound<IEgressProxies> egress{QStringLiteral("GatewayService.ingress.egress")};
        LateBound<ISpeech> speech{QStringLiteral("GatewayService.ingress.speech")};
        LateBound<IAdoption> adoption{QStringLiteral("GatewayService.ingress.adoption")};
    };
    static constexpr std::chrono::seconds kIngestApprovalDeadline{300};
    static constexpr QStringView kSandboxesEnabledKey = u"companion.sandboxRuntimesEnabled";
    static constexpr QStringView kSandboxHostAddressKey = u"companion.sandboxHostAddress";
    static inline const QString kDefaultSandboxHostAddress = QStringLiteral("192.168.64.1");
    static constexpr QStringView kIngestTokenKey = u"companion.ingestToken";
    static constexpr QStringView kWorkerIngestTokensKey = u"companion.workerIngestTokens";
    static constexpr QStringView kIngestPortKey = u"companion.ingestPort";

    [[nodiscard]] IngressPorts& ingressPorts() { return m_ingressPorts; }
    [[nodiscard]] QStringList unboundIngressPorts() const;
    // The start-up's two steps (step 36, after the bridge gateway).
    QCoro::Task<void> startIngestGateway();
    QCoro::Task<void> startEgressProxy();
    // The ingest gateway's main token of this launch: the keychain's, else a new one stored
    // there, else (no keychain) one kept in memory for this launch alone. Empty before the
    // gateway step.
    [[nodiscard]] const QString& ingestToken() const { return m_ingestToken; }
    // "[Egress] allow|deny worker=<name> host=<host> — <reason>".
    [[nodiscard]] static QString egressAuditLine(const EgressAuditEvent& event);

    // The properties, each announced through `ingressChanged` when its value changes.
    [[nodiscard]] const std::shared_ptr<IIngestGateway>& externalGateway() const { return m_externalGateway.get(); }
    [[nodiscard]] const std::shared_ptr<CapabilityService>& capabilityService() const { return m_capabilityService; }
    // Token → worker name, as the ingest gateway accepts them.
    [[nodiscard]] const QHash<QString, QString>& workerIngestTokens() const { return m_workerIngestTokens.get(); }
    [[nodiscard]] const std::optional<QString>& ingestEndpoint() const { return m_ingestEndpoint.get(); }
    void setIngestEndpoint(std::optional<QString> endpoint) { m_ingestEndpoint.set(std::move(endpoint)); }
    [[nodiscard]] const std::optional<QString>& ingestHostURL() const { return m_ingestHostURL.get(); }
    void setIngestHostURL(std::optional<QString> url) { m_ingestHostURL.set(std::move(url)); }
    [[nodiscard]] const std::shared_ptr<IEgressProxy>& egressProxy() const { return m_egressProxy.get(); }
    [[nodiscard]] const std::optional<QString>& egressProxyURL() const { return m_egressProxyURL.get(); }
    [[nodiscard]] const QHash<QString, QString>& egressProxyTokens() const { return m_egressProxyTokens.get(); }
    void setEgressProxyTokens(QHash<QString, QString> tokens) { m_egressProxyTokens.set(std::move(tokens)); }

Q_SIGNALS:
    void ingressChanged();

private:
    [[nodiscard]] QCoro::Task<QString> resolveIngestToken();
    [[nodiscard]] QCoro::Task<std::optional<QHash<QString, QString>>> storedWorkerIngestTokens();
    [[nodiscard]] QString bindHost() const;

    IngressPorts m_ingressPorts;
    QString m_ingestToken;
    std::shared_ptr<CapabilityService> m_capabilityService;
    TrackedRef<std::shared_ptr<IIngestGateway>> m_externalGateway{[this] { Q_EMIT ingressChanged(); }};
    Tracked<QHash<QString, QString>> m_workerIngestTokens{[this] { Q_EMIT ingressChanged(); }};
    Tracked<std::optional<QString>> m_ingestEndpoint{[this] { Q_EMIT ingressChanged(); }};
    Tracked<std::optional<QString>> m_ingestHostURL{[this] { Q_EMIT ingressChanged(); }};
    TrackedRef<std::shared_ptr<IEgressProxy>> m_egressProxy{[this] { Q_EMIT ingressChanged(); }};
    Tracked<std::optional<QString>> m_egressProxyURL{[this] { Q_EMIT ingressChanged(); }};
    Tracked<QHash<QString, QString>> m_egressProxyTokens{[this] { Q_EMIT ingressChanged(); }};

public:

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

Q_SIGNALS:
    void tagLaunchedWorkersChanged();
    void tagPreferredNamesChanged();

private:
    Tracked<WorkersByFolder> m_tagLaunchedWorkers{[this] { Q_EMIT tagLaunchedWorkersChanged(); }};
    Tracked<NamesByFolder> m_tagPreferredNames{[this] { Q_EMIT tagPreferredNamesChanged(); }};
    QString m_tagGatewayToken;
};

} // namespace quillmar::runtime
