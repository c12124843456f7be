#pragma once
// The runtime's state of its gateways: the folders (symbolic links resolved) in which a Claude
// Code worker was started natively, each with that worker, so that the tagged-session hook can
// file a session's requests under the worker; and the names the user gave agents opened in a
// terminal on a folder, for the tagged worker that session becomes; and the tagged sessions
// themselves, with the tag gateway their hooks reach (see the tagged-session block below).
// Main thread only; every change is announced once.

#include "QuillmarCompanion/Runtime/Support/Tracked.h"

// Tagged sessions.
#include "QuillmarCompanion/Runtime/Ports/IApprovalGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/ITagSessions.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerSessionFiling.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "adapters/Gateways/ClaudeTagGateway.h"
#include "adapters/Gateways/TagPolicyGate.h"
#include "models/Foundation/Date.h"

#include "models/Coding/TypedID.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace quillmar {
class UserDefaults;
} // namespace quillmar

namespace quillmar::registry {
class WorkerRegistry;
} // namespace quillmar::registry

namespace quillmar::runtime {

class ApprovalService;
class FleetService;
class RuntimeStores;
class StatusService;

class GatewayService final : public QObject, public ITagSessions, public ITagGateway {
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
        LateBound<FleetService> fleet{QStringLiteral("GatewayService.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("GatewayService.stores")};
        LateBound<ApprovalService> approvals{QStringLiteral("GatewayService.approvals")};
        LateBound<IWorkerSessionFiling> filing{QStringLiteral("GatewayService.filing")};
        LateBound<StatusService> status{QStringLiteral("GatewayService.status")};
        LateBound<IBroadcaster> broadcaster{QStringLiteral("GatewayService.broadcaster")};
        LateBound<IIdentity> identity{QStringLiteral("GatewayService.identity")};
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
    static inline const QString kIdleEndedLabel = QStringLiteral("Tagged session ended (idle)");
    static inline const QString kSessionFinishedText = QStringLiteral("Session finished");
    static inline const QString kDiscoveryFailedText = QStringLiteral("Couldn't write tag gateway discovery file");

    [[nodiscard]] TagDeps& tagPorts() { return m_tagDeps; }
    [[nodiscard]] QStringList unboundTagPorts() const;

    [[nodiscard]] const WorkersBySession& tagWorkers() const { return m_tagWorkers.get(); }
    [[nodiscard]] const LastSeen& tagWorkerLastSeen() const { return m_tagWorkerLastSeen.get(); }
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
    // to the phones). Never fails.
    QCoro::Task<WorkerID> tagWorkerID(QString sessionKey, QString cwd, QString projectName, QString tool);
    // The runtime's answer to a held hook request, and the end of a session's turn.
    QCoro::Task<void> handleTagHook(gateways::ClaudeTagGateway::TagHookRequest hook);
    QCoro::Task<void> handleTagStop(gateways::ClaudeTagGateway::TagStopEvent stop);
    // One pass of the idle sweep: every session not heard from for longer than the idle TTL
    // and with no approval waiting is ended; the phones get one snapshot when any was.
    QCoro::Task<void> sweepIdleTagSessions();
    // The start-up's gateway step: the hooks installed, the gateway listening with its
    // discovery file written, the status told; and, whether or not it started, the
    // observers of the application's quit that remove the file, detach the gateway and
    // flush the memory curation.
    QCoro::Task<void> startTagGateway();
    // The first quit observer's work: the discovery file removed, the gateway detached (every
    // held hook and command denied).
    static void removeTagGatewayDiscovery(const QString& home, const std::weak_ptr<gateways::ClaudeTagGateway>& gateway);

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
    Tracked<WorkersBySession> m_tagWorkers{[this] { Q_EMIT tagWorkersChanged(); }};
    Tracked<LastSeen> m_tagWorkerLastSeen{[this] { Q_EMIT tagWorkerLastSeenChanged(); }};
    Tracked<WorkersBySession> m_pendingTagAdoptions{[this] { Q_EMIT pendingTagAdoptionsChanged(); }};
    Tracked<AsksByWorker> m_pendingTagAsks{[this] { Q_EMIT pendingTagAsksChanged(); }};
    Tracked<InboxByWorker> m_tagInbox{[this] { Q_EMIT tagInboxChanged(); }};
    TrackedRef<gateways::TagPolicyGate> m_tagPolicyGate{[this] { Q_EMIT tagPolicyGateChanged(); }};
    std::shared_ptr<gateways::ClaudeTagGateway> m_tagGateway;
    bool m_tagQuitWatched = false;

    Tracked<WorkersByFolder> m_tagLaunchedWorkers{[this] { Q_EMIT tagLaunchedWorkersChanged(); }};
    Tracked<NamesByFolder> m_tagPreferredNames{[this] { Q_EMIT tagPreferredNamesChanged(); }};
    QString m_tagGatewayToken;
};

} // namespace quillmar::runtime
