#pragma once
// The runtime's state of its gateways: the folders (symbolic links resolved) in which a Claude
// Code worker was started natively, each with that worker, so that the tagged-session hook can
// file a session's requests under the worker; and the names the user gave agents opened in a
// terminal on a folder, for the tagged worker that session becomes; and the tagged sessions
// themselves, with the tag gateway their hooks reach (see the tagged-session block below).
// Main thread only; every change is announced once.

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IAdoption.h"
#include "QuillmarCompanion/Runtime/Ports/IAdoptedSessions.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/ISandboxGateways.h"
#include "QuillmarCompanion/Runtime/Ports/ITagLaunchedWorkers.h"
#include "QuillmarCompanion/Runtime/Ports/ITagSessions.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerSessionFiling.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"
#include "adapters/Bridge/BridgeWrap.h"
#include "adapters/Gateways/BridgeApprovalGateway.h"
#include "adapters/Gateways/ClaudeTagGateway.h"
#include "adapters/Gateways/TagPolicyGate.h"
#include "adapters/Sandbox/ContainerEngine.h"
#include "QuillmarCore/Egress/EgressPolicy.h"
#include "models/Coding/TypedID.h"
#include "models/Automation/Calendar.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::registry {
class WorkerRegistry;
} // namespace quillmar::registry

namespace quillmar::async {
class LaunchedTasks;
} // namespace quillmar::async

namespace quillmar::runtime {

class BridgeWorkerIndex;
class IBridgeCallIntake;
class CapabilityService;
class IFleet;
class ICatalogMirror;
class ICatalogRecipes;
class IMemoryPolicy;
class ISandboxSpawn;
class IHandoffLaunch;
class ISessionCommands;
class ITagApprovals;
class IWorkerMessaging;
class RuntimeStores;
class TagHookInstall;
class IStatusLine;

class GatewayService final : public QObject,
                             public ITagSessions,
                             public ITagGateway,
                             public IBridgeGateway,
                             public ITagLaunchedWorkers,
                             public ISandboxGateways,
                             public IAdoptedSessions {
    Q_OBJECT
public:
    using WorkersByFolder = ITagLaunchedWorkers::WorkersByFolder;
    using NamesByFolder = QHash<QString, QString>;

    explicit GatewayService(QObject* parent = nullptr);

    // --- The ingest gateway and the egress proxy (IngressGateways.cpp): each made and started
    // once per launch by the start-up; a start that fails leaves the object stored without a
    // listener and says so in the status line. The ingest tokens are secrets, kept in the
    // keychain (items "companion.ingestToken" and "companion.workerIngestTokens"), never logged.
    struct IngressPorts {
        UserDefaults* defaults = nullptr;
        LateBound<IStatusLine> status{QStringLiteral("GatewayService.ingress.status")};
        // The fleet's reattach index, in which the gateway looks worker names up on its queue.
        std::shared_ptr<BridgeWorkerIndex> reattachIndex;
        // The catalog mirror whose model routes the capability service takes; none: no routes.
        std::function<std::shared_ptr<ICatalogMirror>()> catalog;
        LateBound<IIngestGateways> ingest{QStringLiteral("GatewayService.ingress.ingest")};
        LateBound<IEgressProxies> egress{QStringLiteral("GatewayService.ingress.egress")};
        LateBound<ISpeech> speech{QStringLiteral("GatewayService.ingress.speech")};
        LateBound<IAdoption> adoption{QStringLiteral("GatewayService.ingress.adoption")};
        // The runtime's callbacks the gateway is given, made once per gateway.
        std::function<IngestCallbacks()> callbacks;
        // A request of a boxed worker the egress proxy refused, on the main thread; none: only
        // its log line.
        std::function<void(const EgressAuditEvent& event)> egressRefused;
        // A box of the last run that has no way out through the proxy any more, with the line
        // that says so, for the trail of its worker; none: the status line and the log alone.
        std::function<void(const QString& box, const QString& line)> egressLost;
    };
    static constexpr std::chrono::seconds kIngestApprovalDeadline{300};
    static constexpr QStringView kSandboxesEnabledKey = u"companion.sandboxRuntimesEnabled";
    static constexpr QStringView kIngestTokenKey = u"companion.ingestToken";
    static constexpr QStringView kWorkerIngestTokensKey = u"companion.workerIngestTokens";
    static constexpr QStringView kIngestPortKey = u"companion.ingestPort";
    static constexpr QStringView kEgressPortKey = u"companion.egressPort";
    static constexpr QStringView kKeptEgressGrantsKey = u"companion.keptEgressGrants";

    [[nodiscard]] IngressPorts& ingressPorts() { return m_ingressPorts; }
    [[nodiscard]] QStringList unboundIngressPorts() const;
    // The start-up's two steps (step 36, after the bridge gateway), made again by the sandbox
    // switch after the stops below.
    QCoro::Task<void> startIngestGateway() override;
    QCoro::Task<void> startEgressProxy() override;
    // The ingest gateway stopped and forgotten with the addresses it was reached at; nothing
    // without one.
    void stopIngestGateway() override;
    // The egress proxy stopped and forgotten with its address, and every worker's proxy token
    // with it (also those of running boxed workers).
    void stopEgressProxy() override;
    // The ingest gateway's main token of this launch: the keychain's, else a new one stored
    // there, else (no keychain) one kept in memory for this launch alone. Empty before the
    // gateway step.
    [[nodiscard]] const QString& ingestToken() const override { return m_ingestToken; }
    // "[Egress] allow|deny worker=<name> host=<host> — <reason>".
    [[nodiscard]] static QString egressAuditLine(const EgressAuditEvent& event);

    // Relay workers' sessions at the ingest gateway of this launch: without one an adoption
    // is refused ("unavailable") and the rest does nothing.
    AdoptionOutcome adoptWorker(const QString& workerName, const RuntimeManifest& manifest,
                                Downstream downstream) override;
    std::optional<IngestServerFrame> ingestAdoptedFrame(const IngestClientFrame& frame,
                                                        const AdoptedSession& session) override;
    void releaseAdoptedSession(const AdoptedSession& session) override;

    // The properties, each announced through `ingressChanged` when its value changes.
    [[nodiscard]] const std::shared_ptr<IIngestGateway>& externalGateway() const { return m_externalGateway.get(); }
    [[nodiscard]] const std::shared_ptr<CapabilityService>& capabilityService() const { return m_capabilityService; }
    // Token → worker name, as the ingest gateway accepts them.
    [[nodiscard]] const QHash<QString, QString>& workerIngestTokens() const { return m_workerIngestTokens.get(); }
    [[nodiscard]] const std::optional<QString>& ingestEndpoint() const { return m_ingestEndpoint.get(); }
    void setIngestEndpoint(std::optional<QString> endpoint) { m_ingestEndpoint.set(std::move(endpoint)); }
    [[nodiscard]] const std::optional<QString>& ingestHostURL() const override { return m_ingestHostURL.get(); }
    void setIngestHostURL(std::optional<QString> url) { m_ingestHostURL.set(std::move(url)); }
    [[nodiscard]] const std::shared_ptr<IEgressProxy>& egressProxy() const { return m_egressProxy.get(); }
    [[nodiscard]] const std::optional<QString>& egressProxyURL() const { return m_egressProxyURL.get(); }
    [[nodiscard]] const QHash<QString, QString>& egressProxyTokens() const { return m_egressProxyTokens.get(); }
    void setEgressProxyTokens(QHash<QString, QString> tokens) { m_egressProxyTokens.set(std::move(tokens)); }

    // --- A boxed worker's way out (EgressEnvironment.cpp). The six proxy variables for a
    // worker of `engine`: HTTP_PROXY, HTTPS_PROXY and their lower-case twins name the proxy's
    // address with "quillmar:" and a new token as its user information; NO_PROXY and no_proxy
    // list loopback, the sandbox host address and "host.docker.internal", where the ingest
    // gateway is reached directly. The token is recorded under the worker's name (replacing,
    // and unregistering, an earlier one) and registered with the proxy with the private
    // networks denied and no host exempt, so a box reaches neither this computer's services
    // nor the local network through the proxy. Empty without a listening proxy; without "://"
    // in the address, empty with the token registered.
    // `pinned` is granted besides the policy (a model server the worker's variables name).
    // "The egress proxy refused <host>: <reason>." (the host with its marks visible), with
    // " for the box “<box>”" after the host for a box not listed yet.
    [[nodiscard]] static QString egressRefusalText(const EgressAuditEvent& event,
                                                   const std::optional<QString>& box = std::nullopt);
    [[nodiscard]] QMap<QString, QString> egressProxyEnvironment(const QString& workerName,
                                                                std::optional<sandbox::ContainerEngine> engine,
                                                                const QList<egress::PinnedEndpoint>& pinned);
    // The worker's token dropped and unregistered, and its kept grant with it; nothing for a
    // name without one.
    void releaseEgressToken(const QString& workerName);

    // --- A box that outlives the program (EgressEnvironment.cpp). Its proxy variables are fixed
    // when it is made, so its grant is kept: the token, the proxy's port and the endpoints
    // pinned for it, in the keyring item "companion.keptEgressGrants" (never in the settings
    // file or a log), written in full after each change. The proxy takes its port again at the
    // next start ("companion.egressPort"), and a box reclaimed then is granted again as it was.
    //
    // The box's current token kept with `pinned`; nothing without a listening proxy or a token
    // of the box.
    void keepEgressGrant(const QString& box, const QList<egress::PinnedEndpoint>& pinned);
    // A box of the last run is back: its kept grant is registered with the proxy, now when the
    // proxy is listening and the kept grants were read, else when they are. A box whose proxy
    // port was not got back is told in the status line and its worker's trail (`egressLost`)
    // that its way out is gone, and its grant is dropped. The grants of the last run no box reclaimed by the proxy's first start are
    // dropped then.
    void reclaimEgressGrant(const QString& box);
    // The kept grants as this launch holds them, box name to its proxy port (for the tests and
    // the window's diagnostics; the tokens stay here).
    [[nodiscard]] QHash<QString, quint16> keptEgressGrantPorts() const;
    // Whether a write of the kept grants is under way.
    [[nodiscard]] bool savingKeptEgressGrants() const { return m_keptGrantsWriting; }
    // An image build's way out (EgressEnvironment.cpp): "http://quillmar:<token>@" +
    // `hostAddress` + ":" + the proxy's port, with a new token registered under `buildName`
    // (replacing an earlier one of it) and allowed `allowedHosts` alone, the private networks
    // denied; the hosts the proxy refuses it are kept until `closeImageBuildProxy`. None
    // without a listening proxy or a port in its address. The URL is a secret.
    [[nodiscard]] std::optional<QString> openImageBuildProxy(const QString& buildName, const QString& hostAddress,
                                                             const QStringList& allowedHosts);
    // The build's token unregistered; the hosts refused to it, in the order of their first
    // refusal, each once.
    QStringList closeImageBuildProxy(const QString& buildName);

    // --- The tokens workers reach the ingest gateway with (IngestTokens.cpp). A worker token
    // is a new lower-case UUID bound to its name: it registers that name alone and posts its
    // frames. One token is live per name: a new one revokes the earlier. The map is kept in the
    // keychain item "companion.workerIngestTokens" (token to name), written in full after each
    // change; a keychain that refuses it keeps the tokens for this launch only. A capability
    // token opens the capability route alone, with the worker as requester, and is kept in
    // memory only. Tokens are secrets: never logged or shown. Main thread only.
    //
    // The worker's new ingest token, accepted by the running gateway; none when this build has
    // no ingest gateway, or while a worker of that name has a live session there (its token
    // stays).
    [[nodiscard]] std::optional<QString> mintIngestToken(const QString& workerName);
    // The worker's new capability token (revoking its earlier one); none when this build has
    // no ingest gateway.
    [[nodiscard]] std::optional<QString> mintCapabilityToken(const QString& workerName);
    // Both tokens of the worker forgotten and refused by the running gateway from its next
    // request on; the map saved again when it held one. Nothing for a name without tokens.
    void releaseIngestToken(const QString& workerName);
    // Whether a write of the worker token map is under way.
    [[nodiscard]] bool savingWorkerIngestTokens() const { return m_workerTokensWriting; }

Q_SIGNALS:
    void ingressChanged();

private:
    // The relay workers' sessions of this launch's ingest gateway; none without one.
    [[nodiscard]] IAdoptedSessions* gatewaySessions() const;
    // The worker token map as the keychain gave it: `none` when no map is stored (or there is
    // no keychain to store one), `unreadable` when one may be there but could not be read as a
    // map of texts. Only a map read as `none` or `read` is ever written over.
    struct StoredWorkerTokens {
        enum class Reading { unread, none, read, unreadable };
        Reading reading = Reading::unread;
        QHash<QString, QString> tokens;
    };
    // The gateway's own token: the stored one, else a new one stored where the keychain says no
    // item is there; none when the item could not be read (it stays as it is, and the gateway
    // takes no gateway token until a later start reads it).
    [[nodiscard]] QCoro::Task<std::optional<QString>> resolveIngestToken();
    [[nodiscard]] QCoro::Task<StoredWorkerTokens> storedWorkerIngestTokens();
    [[nodiscard]] QString bindHost() const;
    struct KeptEgressGrant {
        QString token;
        quint16 port = 0;
        QList<egress::PinnedEndpoint> pinned;
    };
    // The proxy made and listening on `host`: on `preferred` first, on a new port of a new
    // proxy when that one is taken.
    QCoro::Task<std::pair<std::shared_ptr<IEgressProxy>, std::optional<quint16>>> listeningEgressProxy(
        QString host, std::optional<quint16> preferred, std::exception_ptr& failure);
    void setEgressAudit(IEgressProxy& proxy);
    // Reads the kept grants once per launch, then grants the reclaimed boxes and drops the rest.
    QCoro::Task<void> takeInKeptEgressGrants();
    void grantKeptEgress(const QString& box);
    void saveKeptEgressGrants();
    static QCoro::Task<void> writeKeptEgressGrants(QPointer<GatewayService> self);
    [[nodiscard]] bool ingestAvailable() const;
    // Whether the stored map was read, so that writing the one held here loses nothing.
    [[nodiscard]] bool workerTokensWritable() const;
    // Has the worker token map written; one write at a time, the newest map last.
    void saveWorkerIngestTokens();
    static QCoro::Task<void> writeWorkerIngestTokens(QPointer<GatewayService> self);

    IngressPorts m_ingressPorts;
    // Worker name to capability token.
    QHash<QString, QString> m_capabilityTokens;
    bool m_workerTokensWriting = false;
    bool m_workerTokensWanted = false;
    bool m_workerTokensRefusalLogged = false;
    StoredWorkerTokens::Reading m_workerTokensReading = StoredWorkerTokens::Reading::unread;
    QString m_ingestToken;
    std::shared_ptr<CapabilityService> m_capabilityService;
    TrackedRef<std::shared_ptr<IIngestGateway>> m_externalGateway{[this] { Q_EMIT ingressChanged(); }};
    Tracked<QHash<QString, QString>> m_workerIngestTokens{[this] { Q_EMIT ingressChanged(); }};
    Tracked<std::optional<QString>> m_ingestEndpoint{[this] { Q_EMIT ingressChanged(); }};
    Tracked<std::optional<QString>> m_ingestHostURL{[this] { Q_EMIT ingressChanged(); }};
    TrackedRef<std::shared_ptr<IEgressProxy>> m_egressProxy{[this] { Q_EMIT ingressChanged(); }};
    Tracked<std::optional<QString>> m_egressProxyURL{[this] { Q_EMIT ingressChanged(); }};
    Tracked<QHash<QString, QString>> m_egressProxyTokens{[this] { Q_EMIT ingressChanged(); }};
    // Build name to its proxy token; and the hosts refused to each open build, written by the
    // proxy's audit callback on its own thread.
    QHash<QString, QString> m_imageBuildTokens;
    // Box name to its kept grant; the boxes of the last run reclaimed this launch.
    QHash<QString, KeptEgressGrant> m_keptEgressGrants;
    QSet<QString> m_reclaimedBoxes;
    enum class KeptGrantsReading { unread, reading, read, unreadable };
    KeptGrantsReading m_keptGrantsReading = KeptGrantsReading::unread;
    bool m_keptGrantsWriting = false;
    bool m_keptGrantsWanted = false;
    bool m_keptGrantsRefusalLogged = false;
    struct ImageBuildRefusals {
        QMutex mutex;
        QHash<QString, QStringList> hostsByBuild;
    };
    std::shared_ptr<ImageBuildRefusals> m_imageBuildRefusals = std::make_shared<ImageBuildRefusals>();

public:

    [[nodiscard]] const WorkersByFolder& tagLaunchedWorkers() const override { return m_tagLaunchedWorkers.get(); }
    // Replaces an earlier entry for the folder.
    void setTagLaunchedWorker(const QString& resolvedFolder, const WorkerID& worker) override;
    // Drops every folder of the worker; nothing is announced when it has none.
    void forgetTagLaunchedWorker(const WorkerID& worker) override;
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
        LateBound<IFleet> fleet{QStringLiteral("GatewayService.bridge.fleet")};
        // Where the held calls and notices go, as tasks watched by the start-up.
        LateBound<IBridgeCallIntake> approvals{QStringLiteral("GatewayService.bridge.approvals")};
        LateBound<async::LaunchedTasks> tasks{QStringLiteral("GatewayService.bridge.tasks")};
        LateBound<IStatusLine> status{QStringLiteral("GatewayService.bridge.status")};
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

    // --- Tagged sessions (TagSessions.cpp, TagHooks.cpp, TagGatewayStart.cpp). An agent the
    // user runs in a tagged folder reaches the runtime through the tag gateway: each session
    // gets a worker of its own on first contact, its tool calls are judged by the tag policy
    // gate (locally, by a standing grant or on the phone), its Stop reports the worker's turn
    // finished, and a session silent for long is ended by the idle sweep.
    struct TagDeps {
        // The clock of last-seen times and events, and the settings of the approval TTL and
        // the idle TTL.
        const Clock* clock = nullptr;
        UserDefaults* defaults = nullptr;
        // This Mac's machine id: every tagged worker runs here.
        QUuid machineID;
        // The home of the hooks and the discovery file; the user's own when empty.
        QString home;
        LateBound<IFleet> fleet{QStringLiteral("GatewayService.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("GatewayService.stores")};
        LateBound<ITagApprovals> approvals{QStringLiteral("GatewayService.approvals")};
        LateBound<IWorkerSessionFiling> filing{QStringLiteral("GatewayService.filing")};
        LateBound<IStatusLine> status{QStringLiteral("GatewayService.status")};
        LateBound<IBroadcaster> broadcaster{QStringLiteral("GatewayService.broadcaster")};
        LateBound<IIdentity> identity{QStringLiteral("GatewayService.identity")};
        // How fast sessions heard of for the first time get a worker and a case: `burst` at
        // once, then `perSecond` on the clock above. A local peer inventing session ids
        // cannot fill the registry and the case list faster than that.
        struct FilingRate {
            double burst = 5;
            double perSecond = 1;
        };
        FilingRate filingRate;
    };
    using WorkersBySession = QHash<QString, WorkerID>;
    using LastSeen = QHash<WorkerID, Date>;
    using AsksByWorker = QHash<WorkerID, QUuid>;
    using InboxByWorker = QHash<WorkerID, QStringList>;

    static constexpr std::chrono::seconds kTagHookDeadline{600};
    static constexpr QStringView kApprovalTTLKey = u"companion.approvalTTLSeconds";
    static constexpr QStringView kTagIdleTTLKey = u"companion.tagIdleTTLSeconds";
    static constexpr double kDefaultApprovalTTLSeconds = 3600;
    static constexpr double kDefaultTagIdleTTLSeconds = 1800;
    static inline const QString kStartingUpText =
        QStringLiteral("Quillmar is still starting up \u2014 try again in a moment.");
    // An approval whose decision or audit event could not be written is answered with this.
    static inline const QString kUnrecordedApprovalText =
        QStringLiteral("Quillmar could not record this approval; denying (fail-closed).");
    static inline const QString kIdleEndedLabel = QStringLiteral("Tagged session ended (idle)");
    static inline const QString kSessionFinishedText = QStringLiteral("Session finished");
    static inline const QString kDiscoveryFailedText = QStringLiteral("Couldn't write tag gateway discovery file");
    // A hook or command of a new session past the filing rate.
    static inline const QString kFilingBusyText =
        QStringLiteral("Quillmar is taking on too many new sessions at once \u2014 try again in a moment.");

    [[nodiscard]] TagDeps& tagPorts() { return m_tagDeps; }
    [[nodiscard]] QStringList unboundTagPorts() const;

    [[nodiscard]] const WorkersBySession& tagWorkers() const { return m_tagWorkers.get(); }
    [[nodiscard]] const LastSeen& tagWorkerLastSeen() const { return m_tagWorkerLastSeen.get(); }
    // "Clear All Data": the tagged sessions' workers, their last-seen times, the workers
    // launched in tagged folders and the names kept for them emptied; a change announced.
    void forgetTagSessions();
    [[nodiscard]] const WorkersBySession& pendingTagAdoptions() const { return m_pendingTagAdoptions.get(); }
    [[nodiscard]] const AsksByWorker& pendingTagAsks() const { return m_pendingTagAsks.get(); }
    [[nodiscard]] const InboxByWorker& tagInbox() const { return m_tagInbox.get(); }
    [[nodiscard]] const gateways::TagPolicyGate& tagPolicyGate() const { return m_tagPolicyGate.get(); }
    // None before the start-up's gateway step.
    [[nodiscard]] const std::shared_ptr<gateways::ClaudeTagGateway>& tagGateway() const { return m_tagGateway; }
    // A held "ask" command of the worker's session, answered by the user's next message.
    void setPendingTagAsk(const WorkerID& worker, const QUuid& requestID);

    // The worker that stands for the tagged session: the one being filed for it now, the
    // listed one it had, or a new one (filed into a case and registered, the registry sent
    // to the phones); none when a new one would pass the filing rate (nothing is filed then).
    // Never fails.
    QCoro::Task<std::optional<WorkerID>> tagWorkerID(QString sessionKey, QString cwd, QString projectName, QString tool);
    // The runtime's answer to a held hook request, and the end of a session's turn.
    QCoro::Task<void> handleTagHook(gateways::ClaudeTagGateway::TagHookRequest hook);
    QCoro::Task<void> handleTagStop(gateways::ClaudeTagGateway::TagStopEvent stop);
    // One pass of the idle sweep: every session not heard from for longer than the idle TTL
    // and with no approval waiting is ended; the phones get one snapshot when any was.
    QCoro::Task<void> sweepIdleTagSessions();
    // Begins installing the hooks on a thread of their own, so that the gateway step finds
    // them written; once a launch.
    void prepareTagGateway();
    // The start-up's gateway step: the hooks installed, the gateway listening with its
    // discovery file written, the status told; and, whether or not it started, the
    // observers of the application's quit that remove the file, detach the gateway and
    // flush the memory curation.
    QCoro::Task<void> startTagGateway();
    // The first quit observer's work: the discovery file removed, the gateway detached (every
    // held hook and command denied).
    static void removeTagGatewayDiscovery(const QString& home, const std::weak_ptr<gateways::ClaudeTagGateway>& gateway);

    // --- The /tag chat commands of tagged sessions (TagCommands.cpp): each command is
    // answered once through the tag gateway (a held "ask" by the user's next message to the
    // session's worker). Agent text reaching the chat, the phone or a case is made plain;
    // commands, their text and the replies are never logged.
    struct TagCommandPorts {
        LateBound<ISessionCommands> sessionCommands{QStringLiteral("GatewayService.commands.sessionCommands")};
        LateBound<IMemoryPolicy> memory{QStringLiteral("GatewayService.commands.memory")};
        LateBound<IWorkerMessaging> messaging{QStringLiteral("GatewayService.commands.messaging")};
        LateBound<IHandoffLaunch> launch{QStringLiteral("GatewayService.commands.launch")};
        LateBound<ISandboxSpawn> sandbox{QStringLiteral("GatewayService.commands.sandbox")};
        // The catalog's worker recipes; none: the catalog has no recipe.
        std::shared_ptr<ICatalogRecipes> recipes;
        // The calendar schedules are read and written in; the system's when unset.
        std::function<Calendar()> calendar;
    };
    static constexpr qsizetype kTagCaseNameCharacters = 200;
    static constexpr qsizetype kTagTaskNameCharacters = 80;
    [[nodiscard]] TagCommandPorts& tagCommandPorts() { return m_tagCommandPorts; }
    [[nodiscard]] QStringList unboundTagCommandPorts() const;
    // The gateway's command callback: each command handled on the main thread while this
    // lives; otherwise it waits for the gateway's deadline.
    void wireTagCommands();
    QCoro::Task<void> handleTagCommand(gateways::ClaudeTagGateway::TagCommandRequest request);
    // What a command answers: its text and whether it succeeded.
    struct TagCommandReply {
        QString text;
        bool ok = false;
        friend bool operator==(const TagCommandReply&, const TagCommandReply&) = default;
    };
    // The reply the command gets; none for a held "ask" (or once this is gone).
    [[nodiscard]] QCoro::Task<std::optional<TagCommandReply>> performTagCommand(
        gateways::ClaudeTagGateway::TagCommandRequest request);
    // The worker's unread phone replies, oldest first, taken out of the inbox.
    [[nodiscard]] QStringList takeTagInbox(const WorkerID& worker);

    // ITagSessions.
    std::optional<QUuid> takePendingTagAsk(const WorkerID& worker) override;
    bool answerCommand(const QUuid& requestID, const QString& text, bool ok) override;
    void addToTagInbox(const WorkerID& worker, const QString& text) override;
    // ITagGateway: false when no gateway runs or it holds no such request.
    bool resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict, std::optional<QString> reason) override;

Q_SIGNALS:
    void tagLaunchedWorkersChanged();
    void tagPreferredNamesChanged();
    // Tagged sessions.
    void tagWorkersChanged();
    void tagWorkerLastSeenChanged();
    void pendingTagAdoptionsChanged();
    void pendingTagAsksChanged();
    void tagInboxChanged();
    void tagPolicyGateChanged();

private:
    // Tagged sessions.
    [[nodiscard]] QString tagHome() const;
    [[nodiscard]] Date tagNow() const;
    void markTagWorkerSeen(const WorkerID& worker);
    // Takes room for filing one new session, or says there is none (logged once a run).
    [[nodiscard]] bool takeTagFilingRoom();
    [[nodiscard]] QCoro::Task<void> publishTagEvent(WorkerID worker, WorkerEventKind kind);
    [[nodiscard]] bool tagDiscoveryFolderIsPrivate() const;
    void watchTagQuit();
    // The worker the companion itself started in the folder, by the folder as given or
    // with its links resolved.
    [[nodiscard]] std::optional<WorkerID> launchedTagWorker(const QString& cwd) const;
    [[nodiscard]] static QCoro::Task<bool> sweepIdleTagWorkers(QPointer<GatewayService> self,
                                                              QList<std::pair<QString, WorkerID>> sessions, Date cutoff,
                                                              registry::WorkerRegistry& registry);

    TagDeps m_tagDeps;
    TagCommandPorts m_tagCommandPorts;
    Tracked<WorkersBySession> m_tagWorkers{[this] { Q_EMIT tagWorkersChanged(); }};
    Tracked<LastSeen> m_tagWorkerLastSeen{[this] { Q_EMIT tagWorkerLastSeenChanged(); }};
    Tracked<WorkersBySession> m_pendingTagAdoptions{[this] { Q_EMIT pendingTagAdoptionsChanged(); }};
    Tracked<AsksByWorker> m_pendingTagAsks{[this] { Q_EMIT pendingTagAsksChanged(); }};
    Tracked<InboxByWorker> m_tagInbox{[this] { Q_EMIT tagInboxChanged(); }};
    TrackedRef<gateways::TagPolicyGate> m_tagPolicyGate{[this] { Q_EMIT tagPolicyGateChanged(); }};
    std::shared_ptr<gateways::ClaudeTagGateway> m_tagGateway;
    std::shared_ptr<TagHookInstall> m_tagHookInstall;
    bool m_tagQuitWatched = false;
    // The filing rate's bucket: the sessions that may be filed now, when that was counted,
    // and whether the present run of refusals was logged.
    double m_tagFilingRoom = 0;
    std::optional<Date> m_tagFilingCounted;
    bool m_tagFilingRefusalLogged = false;

    Tracked<WorkersByFolder> m_tagLaunchedWorkers{[this] { Q_EMIT tagLaunchedWorkersChanged(); }};
    Tracked<NamesByFolder> m_tagPreferredNames{[this] { Q_EMIT tagPreferredNamesChanged(); }};
    QString m_tagGatewayToken;

    // The MCP bridge approval gateway.
    BridgePorts m_bridgePorts;
    std::unique_ptr<gateways::BridgeApprovalGateway> m_bridgeGateway;
    std::optional<QString> m_bridgeGatewayToken;
};

} // namespace quillmar::runtime
