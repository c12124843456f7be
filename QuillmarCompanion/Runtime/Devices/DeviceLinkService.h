#pragma once
// The device link as the runtime owns it: the outbound envelope counter, every message the
// runtime sends to paired phones (signed with this Mac's key and sealed for each device, to
// all of them or to one), the catch-up of a device that binds, the delivery of what a device
// sends over the local link to the inbound dispatch with a reply over the same server, and
// the hooks other centres reach the runtime through;
// with it the link's state the rest of the runtime reads: the bound listening port, the number
// of devices connected over the local link, and the payloads from newer peers this build
// could not handle. Main thread only; every property announces its changes.
//
// The counter is reserved ahead in blocks in the user defaults, so envelope numbers keep
// rising across launches: a phone that remembers the last number it saw keeps accepting this
// Mac, and a replayed envelope stays refused.
//
// Snapshots carry relay tokens and approval texts, chat carries the user's words: a log line
// names a payload by its kind alone.

#include "QuillmarCompanion/Runtime/Ports/IAutomationIntake.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IBulkSender.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogJobs.h"
#include "QuillmarCompanion/Runtime/Ports/ILinkServer.h"
#include "QuillmarCompanion/Runtime/Ports/IPairingCentre.h"
#include "QuillmarCompanion/Runtime/Ports/ISessionServer.h"
#include "QuillmarCompanion/Runtime/Ports/IUsageLedger.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerMessaging.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureBytes.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/Link/SequenceCounter.h"
#include "protocol/Messages/CryptoSuite.h"
#include "protocol/Messages/PayloadFwd.h"
#include "protocol/Messages/TerminalSignal.h"

#include "models/Automation/AutomationEvent.h"
#include "models/Foundation/Error.h"
#include "models/Solutions/Solution.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::link {
struct Envelope;
struct EncodedEnvelope;
} // namespace quillmar::link

namespace quillmar::runtime {

class IFleet;
class IStatusLine;

enum class DeviceLinkErrorCode { noIdentity };

class DeviceLinkError : public ErrorWithCode<DeviceLinkErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
    [[nodiscard]] static DeviceLinkError noIdentity();
};

class DeviceLinkService final : public QObject, public ILinkServer, public IBroadcaster {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<IFleet> fleet{QStringLiteral("DeviceLinkService.fleet")};
        LateBound<IStatusLine> status{QStringLiteral("DeviceLinkService.status")};
        LateBound<IPairingCentre> pairing{QStringLiteral("DeviceLinkService.pairing")};
        LateBound<IBulkSender> bulkSender{QStringLiteral("DeviceLinkService.bulkSender")};
        LateBound<IAutomationIntake> automation{QStringLiteral("DeviceLinkService.automation")};
        LateBound<ICatalogJobs> catalogJobs{QStringLiteral("DeviceLinkService.catalogJobs")};
        LateBound<IWorkerMessaging> workerMessaging{QStringLiteral("DeviceLinkService.workerMessaging")};
        LateBound<IUsageLedger> usageLedger{QStringLiteral("DeviceLinkService.usageLedger")};
        LateBound<IAutomationCentre> automationCentre{QStringLiteral("DeviceLinkService.automationCentre")};
    };

    // Where a message from a paired device is handled, with the way back to that device.
    using InboundHook = std::function<QCoro::Task<void>(Payload, DeviceID, DeviceReply)>;

    // The way back to one device over the server its message came by, with the device's
    // sealer once it has been looked up (it is looked up once per route).
    struct LocalRoute {
        DeviceID device;
        std::weak_ptr<ISessionServer> server;
        bool sealerLooked = false;
        std::optional<link::PayloadSealer> sealer;
    };

    // The user-defaults key holding the end of the reserved block of envelope numbers.
    static constexpr QStringView kSequenceReservationKey = u"companion.envelopeSequenceReserved";
    // The smallest Tossbin file that goes to the phone over the direct bulk channel.
    static constexpr qint64 kPeerToPeerMinimumBytes = 524'288;
    static constexpr QStringView kQUICStoppedStatus =
        u"QUIC listener stopped \u2014 LAN link is WebSocket only until relaunch";

    // The stored terminal progress signals: per worker, by terminal key.
    using TerminalProgress = QHash<WorkerID, QHash<QString, TerminalSignal>>;

    // Hooks for the centres that do not own the link, the registry or the engines. Each
    // holds this service weakly; once the runtime is gone they answer nothing (`spoolFile`
    // throws `CaptureCenterError::runtimeGone`, `makeEnvelope` the cancellation error).
    using SendPayloadHook = std::function<QCoro::Task<void>(Payload)>;
    using PortSniffedHook = std::function<QCoro::Task<void>(std::optional<qint64>, WorkerID)>;
    using P2PSendHook = std::function<QCoro::Task<bool>(QString, QUuid, QString)>;
    struct CaptureHooks {
        std::function<QCoro::Task<void>(AutomationEvent)> submitEvent;
        std::function<QCoro::Task<EventAttachment>(QString)> spoolFile;
        std::function<std::shared_ptr<IUsageLedger>()> usageLedger;
        std::function<QCoro::Task<std::optional<SolutionJob>>(std::optional<QString>, QString)> resolveJob;
    };

    explicit DeviceLinkService(Deps deps, QObject* parent = nullptr);
    ~DeviceLinkService() override;

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The session server's TCP port once bound.
    [[nodiscard]] std::optional<quint16> listeningPort() const override { return m_listeningPort.get(); }
    void setListeningPort(std::optional<quint16> port) override { m_listeningPort.set(port); }

    [[nodiscard]] int connectedDeviceCount() const { return m_connectedDeviceCount.get(); }
    // One device more, when the session server reports a connection.
    void raiseConnectedDeviceCount();
    // One device fewer, never below 0, when it reports a disconnection.
    void lowerConnectedDeviceCount();

    [[nodiscard]] int unsupportedPayloadDrops() const { return m_unsupportedPayloadDrops.get(); }
    void countUnsupportedPayloadDrop();

    // The local session server; none until start-up creates it.
    [[nodiscard]] const std::shared_ptr<ISessionServer>& server() const { return m_server; }
    void setServer(std::shared_ptr<ISessionServer> server) override { m_server = std::move(server); }

    // Where messages from devices on the local link go; without it they are dropped.
    void setInbound(InboundHook inbound) { m_inbound = std::move(inbound); }
    // A message a device sent over the local link, checked and opened, to the inbound dispatch
    // with a reply that answers that device over `server`.
    QCoro::Task<void> deliverLocal(Payload payload, DeviceID device, std::weak_ptr<ISessionServer> server);
    // One answer over the route: sealed with the device's sealer and stamped with its suite.
    // Nothing is sent without a sealer, once the server is gone or once the runtime is gone;
    // each failure is logged. True once the server took it.
    QCoro::Task<bool> sendLocalReply(Payload payload, std::shared_ptr<LocalRoute> route);
    // One payload to one device over its local connection, sealed for it; never through the
    // relay. Without a session server nothing happens and nothing is logged; a failure is
    // logged ("tossbin p2p offer send failed" for the Tossbin offer).
    QCoro::Task<void> sendToDevice(Payload payload, DeviceID device);

    [[nodiscard]] const TerminalProgress& lastTerminalProgress() const { return m_lastTerminalProgress; }
    void setLastTerminalProgress(TerminalProgress progress) { m_lastTerminalProgress = std::move(progress); }

    // A new envelope of the payload: the next number, now, this Mac's device id, signed with
    // its key; `classic` is sent as no suite. Throws when there is no identity, the key does
    // not rebuild or signing fails; the number taken is then skipped, never reused.
    [[nodiscard]] QCoro::Task<link::Envelope> signedEnvelope(Payload payload, std::optional<CryptoSuite> suite);
    // The payload to every paired device: to each device bound to the session server an
    // envelope of its own, sealed with that device's sealer (none without one), then the
    // pairing centre's relay to the others. A targeted-only payload is refused with a log line
    // and goes nowhere. Never throws.
    QCoro::Task<void> broadcast(Payload payload);
    // Brings one device up to date: the snapshot, then the stored terminal progress. It stops
    // at the first send that fails.
    QCoro::Task<void> sendSnapshot(DeviceID device, std::shared_ptr<ISessionServer> server);
    // The catch-up of a device that connected over `server`: the snapshot and the stored
    // terminal progress, the TLS identity, then the automations, all sealed with the device's
    // sealer; the first send that fails (the device went away) ends it with one debug line.
    QCoro::Task<void> catchUp(DeviceID device, std::shared_ptr<ISessionServer> server);
    // Tells a device that connected the TLS pin of the local link and its QUIC port.
    QCoro::Task<void> sendTLSIdentity(DeviceID device, std::shared_ptr<ISessionServer> server);
    // A message typed on this Mac: to every paired device, then to the worker. Blank text
    // sends nothing.
    QCoro::Task<void> sendChatFromMac(QString text, QUuid conversationID);
    // The Tossbin file to the one phone on the local network over the bulk channel; false
    // whenever that cannot be done, so the file goes the ordinary way.
    QCoro::Task<bool> p2pSend(QString filePath, QUuid itemID, QString name);
    // The same to one device, only while it is connected on the local network.
    QCoro::Task<bool> p2pSendTo(QString filePath, QUuid itemID, QString name, DeviceID device);

    // The name shown for a device id: this computer's own name for its own id, a paired
    // device's name; none for an id known as neither (or before the identity is loaded).
    [[nodiscard]] std::optional<QString> deviceName(const DeviceID& device) const;
    // The names of the paired devices, in pairing order; empty while none is paired or before
    // the pairing centre is bound.
    [[nodiscard]] QStringList pairedDeviceNames() const;
    // The answers about the local listeners and the switches of the pairing centre's hooks.
    QCoro::Task<std::optional<quint16>> refreshListeningPort();
    QCoro::Task<std::optional<QByteArray>> currentSPKIHash();
    [[nodiscard]] bool isAdvertised() const;
    QCoro::Task<bool> isQUICListening();
    QCoro::Task<void> stopQUICListener();
    QCoro::Task<void> disconnectDevice(DeviceID device);
    void onStatus(QString text);

    // The capture centre's reach into the automation engine and the catalog.
    QCoro::Task<EventAttachment> spoolFile(QString filePath);
    QCoro::Task<std::optional<SolutionJob>> resolveJob(std::optional<QString> solutionID, QString jobID);

    // IBroadcaster: the runtime's own snapshot, event and status payloads.
    QCoro::Task<void> broadcastSnapshot(RegistrySnapshot snapshot) override;
    QCoro::Task<void> broadcastEvent(WorkerEvent event) override;
    QCoro::Task<void> broadcastRuntimeStatus(MacRuntimeStatus status) override;
    QCoro::Task<void> broadcastInstallEvalResult(InstallEvalResult result) override;
    QCoro::Task<void> broadcastChatMessage(ChatMessage message) override;
    QCoro::Task<void> broadcastApprovalRequest(ApprovalRequest request) override;
    QCoro::Task<void> broadcastKnowledgeStores(QList<KnowledgeStoreSummary> stores) override;
    QCoro::Task<void> broadcastKnowledgeSnapshot(KnowledgeSnapshot snapshot) override;
    QCoro::Task<void> broadcastTerminalOutput(TerminalChunk chunk) override;
    QCoro::Task<void> broadcastTerminalSessions(WorkerID workerID, QList<TerminalSession> sessions) override;
    QCoro::Task<void> broadcastTerminalSignal(TerminalSignal signal) override;

    [[nodiscard]] PairingHooks pairingHooks();
    [[nodiscard]] SendPayloadHook sendPayloadHook();
    // The phone-request handling's send of one payload to one device: while the service
    // lives, the payload in an envelope signed by this Mac (no cipher suite named), sent over
    // `server`. A payload that cannot be signed, or whose send fails, is dropped with a debug
    // line; once the service is gone nothing is sent. Never throws.
    using SendToDeviceHook = std::function<QCoro::Task<void>(Payload, DeviceID, std::shared_ptr<ISessionServer>)>;
    [[nodiscard]] SendToDeviceHook sendPayloadToDeviceHook();
    static QCoro::Task<void> sendPayloadToDevice(QPointer<DeviceLinkService> self, Payload payload, DeviceID device,
                                                 std::shared_ptr<ISessionServer> server);
    [[nodiscard]] PortSniffedHook onPortSniffedHook();
    [[nodiscard]] P2PSendHook p2pSendHook();
    [[nodiscard]] CaptureHooks captureHooks();

Q_SIGNALS:
    void listeningPortChanged();
    void connectedDeviceCountChanged();
    void unsupportedPayloadDropsChanged();

private:
    // The next envelope of the payload, unsigned; throws as `signedEnvelope` does.
    [[nodiscard]] link::Envelope draftEnvelope(Payload payload, std::optional<CryptoSuite> suite);
    // Signs without suspending, so nothing can change under it.
    [[nodiscard]] link::Envelope makeSignedEnvelope(Payload payload, std::optional<CryptoSuite> suite);
    // The same, with the JSON its frame carries rendered along with the signature.
    [[nodiscard]] link::EncodedEnvelope makeEncodedEnvelope(Payload payload, std::optional<CryptoSuite> suite);
    enum class Delivery { notSigned, sent, failed };
    struct Outcome {
        Delivery delivery = Delivery::notSigned;
        QString reason;
    };
    // A payload's wire rendering, the text that is sealed, made once however many devices it
    // goes to; or why it has none.
    struct Rendering {
        std::optional<QByteArray> plaintext;
        QString failure;
        [[nodiscard]] static Rendering of(const Payload& payload);
    };
    // The payload sealed with the sealer, in an envelope stamped with its suite, sent to the
    // device; what went wrong is returned, not logged.
    QCoro::Task<Outcome> deliver(const Payload& payload, DeviceID device, std::shared_ptr<ISessionServer> server,
                                 link::PayloadSealer sealer);
    QCoro::Task<Outcome> deliverRendered(Rendering rendering, DeviceID device, std::shared_ptr<ISessionServer> server,
                                         link::PayloadSealer sealer);
    // One payload to one device over the server, sealed with that device's sealer; a device
    // without one gets nothing. Each failure is logged under the topic.
    QCoro::Task<Delivery> sendTo(QString topic, QString kind, Rendering rendering, DeviceID device,
                                 std::shared_ptr<ISessionServer> server);
    // A sign or send failure of the outcome, as the topic's line.
    static void logFailure(const QString& topic, const QString& kind, const DeviceID& device,
                           const Outcome& outcome);
    // The state alone (the pairing hook's), or all of a connected device's catch-up.
    enum class CatchUpScope { state, whole };
    QCoro::Task<void> runCatchUp(DeviceID device, std::shared_ptr<ISessionServer> server, CatchUpScope scope);
    // One payload of a catch-up; false, logged, when it did not go out.
    QCoro::Task<bool> catchUpSend(Payload payload, DeviceID device, std::shared_ptr<ISessionServer> server,
                                  link::PayloadSealer sealer);
    // The snapshot, its stamp and the stored terminal progress; false when a send failed.
    QCoro::Task<bool> sendCatchUpState(DeviceID device, std::shared_ptr<ISessionServer> server,
                                       link::PayloadSealer sealer);
    // The TLS pin of the server and its QUIC port; none without a TLS identity.
    QCoro::Task<std::optional<Payload>> tlsAnnouncement(std::shared_ptr<ISessionServer> server);

    Deps m_deps;
    link::SequenceCounter m_sequence;
    // The identity's signing key, made once per key: making it from the raw bytes costs about
    // as much as a signature. Kept with a wiped copy of the bytes it was made from.
    struct SigningKey {
        crypto::SecureBytes raw;
        crypto::Ed25519PrivateKey key;
    };
    std::optional<SigningKey> m_signingKey;
    std::shared_ptr<ISessionServer> m_server;
    InboundHook m_inbound;
    TerminalProgress m_lastTerminalProgress;
    Tracked<std::optional<quint16>> m_listeningPort;
    Tracked<int> m_connectedDeviceCount;
    Tracked<int> m_unsupportedPayloadDrops;
};

} // namespace quillmar::runtime
