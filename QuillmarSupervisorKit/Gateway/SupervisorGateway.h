#pragma once
// The supervisor's ledger of the workers it holds over relay worker channels: the worker
// adopted on each channel, one stable worker id per worker name, and the approval requests
// those workers wait on. It does no input or output: the runtime hands it each frame that
// arrived on a channel, the user's decisions and the time, and applies what comes back (the
// reply first, then the effects in order).
//
// Thread: one caller at a time; every operation runs to completion and reads no clock.

#include "protocol/IngestFrames/IngestClientFrame.h"
#include "protocol/IngestFrames/IngestServerFrame.h"
#include "protocol/WorkerChannel/SealedWorkerFrame.h"

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/ChatMessage.h"
#include "models/Workers/RuntimeManifest.h"
#include "models/Workers/WorkerEvent.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <variant>

namespace quillmar::supervisor {

class SupervisorGateway {
public:
    // The reasons the gateway gives itself; the runtime settles a worker's work differently
    // for each, so they are part of the interface.
    static inline const QString kDetachReason = QStringLiteral("runtime detach");
    static inline const QString kReregisteredReason = QStringLiteral("worker re-registered");
    // The highest worker SDK version this host speaks.
    static constexpr qint64 kHostSDKVersion = RuntimeManifest::currentSDKVersion;
    // The lifetime, in seconds, the supervisor gives a request that names none.
    static constexpr double kSupervisorApprovalDeadline = 300;
    // 24 random bytes as lower-case hexadecimal.
    static constexpr qsizetype kSessionTokenLength = 48;

    // A worker held on a channel.
    struct AdoptedSession {
        QString channel;
        WorkerID workerID;
        // Minted for this adoption and handed to the worker; never checked here.
        QString sessionToken;
        QString workerName;
        QUILLMAR_RECORD_FIELDS(AdoptedSession, channel, workerID, sessionToken, workerName)
    };

    // What the runtime must do after an operation.
    struct Effect {
        // A worker is now held on the session's channel with this runtime.
        struct Adopted {
            AdoptedSession session;
            RuntimeManifest manifest;
            QUILLMAR_RECORD_FIELDS(Adopted, session, manifest)
        };
        struct Released {
            AdoptedSession session;
            QString reason;
            QUILLMAR_RECORD_FIELDS(Released, session, reason)
        };
        struct Event {
            WorkerEvent event;
            AdoptedSession session;
            QUILLMAR_RECORD_FIELDS(Event, event, session)
        };
        struct Chat {
            ChatMessage message;
            AdoptedSession session;
            QUILLMAR_RECORD_FIELDS(Chat, message, session)
        };
        // An approval request to put before the user.
        struct Approval {
            ApprovalRequest request;
            AdoptedSession session;
            QUILLMAR_RECORD_FIELDS(Approval, request, session)
        };
        // The worker pinned the authority of this tenure.
        struct AuthorityPinned {
            QUuid tenure;
            AdoptedSession session;
            QUILLMAR_RECORD_FIELDS(AuthorityPinned, tenure, session)
        };
        // A registration was refused; the sentence shown.
        struct Refused {
            QString reason;
            QUILLMAR_RECORD_FIELDS(Refused, reason)
        };
        using Value = std::variant<Adopted, Released, Event, Chat, Approval, AuthorityPinned, Refused>;
        Value value;
        QUILLMAR_RECORD_FIELDS(Effect, value)
    };

    struct Outcome {
        std::optional<IngestServerFrame> reply;
        QList<Effect> effects;
        QUILLMAR_RECORD_FIELDS(Outcome, reply, effects)
    };

    // A frame for the runtime to send on a channel.
    struct Outgoing {
        QString channel;
        IngestServerFrame frame;
        QUILLMAR_RECORD_FIELDS(Outgoing, channel, frame)
    };
    // A request whose time ran out, rejected on the worker's behalf.
    struct Expired {
        QString channel;
        QUuid requestID;
        IngestServerFrame frame;
        QUILLMAR_RECORD_FIELDS(Expired, channel, requestID, frame)
    };

    // `role` is the word this holder signs its channel frames with; it decides the lowest
    // SDK version a worker registers with. `approvalDeadline` is the lifetime, in seconds, of
    // a request that names none.
    SupervisorGateway(WorkerChannelRole role, double approvalDeadline);

    [[nodiscard]] std::optional<AdoptedSession> adoptedSession(const QString& channel) const;
    // A channel holding that worker id (the first in the ledger's order when several do).
    [[nodiscard]] std::optional<QString> channel(const WorkerID& workerID) const;
    [[nodiscard]] QList<AdoptedSession> adoptedSessions() const;
    [[nodiscard]] qsizetype pendingCount() const { return m_pending.size(); }

    // Restores the ids of an earlier run; a name already known keeps its id.
    void seedIdentities(const QHash<QString, WorkerID>& restored);
    // Adopts a worker without a frame, recording its id under its name (replacing one known);
    // none, and nothing changes, when the channel already has a session.
    [[nodiscard]] std::optional<Effect> adopt(const QString& channel, const QString& workerName, const WorkerID& workerID,
                                              const RuntimeManifest& manifest);
    // Ends the channel's session and drops its pending approvals; none, and nothing changes,
    // when it has no session.
    [[nodiscard]] std::optional<Effect> release(const QString& channel, const QString& reason);
    void dropPending(const QString& channel);

    // What to answer a worker's frame on a channel and what the runtime must do; `now` stamps
    // everything the frame leaves unstamped. Every frame but a ping needs the channel's
    // session to carry the frame's worker id.
    [[nodiscard]] Outcome handle(const IngestClientFrame& frame, const QString& channel, Date now);
    // A registration: refused below the adoption gate's version or above the host's, leaving
    // the channel as it was; else the channel's old session is released and the worker adopted.
    [[nodiscard]] Outcome registerWorker(const QString& workerName, const RuntimeManifest& manifest,
                                         const QString& channel);

    // The user's decision as the frame for the waiting worker, and its channel; none when the
    // request is not pending. Every verdict but approve reaches the worker as reject.
    [[nodiscard]] std::optional<Outgoing> decisionFrame(const ApprovalDecision& decision);
    // Removes every request due at `now` (expiring exactly then included) and rejects each.
    [[nodiscard]] QList<Expired> expirePending(Date now);

private:
    struct Session {
        AdoptedSession adopted;
        RuntimeManifest manifest;
    };
    struct Pending {
        QString channel;
        WorkerID workerID;
        Date expiresAt;
    };

    [[nodiscard]] AdoptedSession store(const QString& channel, const QString& workerName, const WorkerID& workerID,
                                       const RuntimeManifest& manifest);
    [[nodiscard]] Outcome requestApproval(const IngestClientFrame::RequestApproval& frame,
                                          const AdoptedSession& session, Date now);

    WorkerChannelRole m_role;
    double m_approvalDeadline;
    QHash<QString, Session> m_sessions;
    QHash<QString, WorkerID> m_identities;
    QHash<QUuid, Pending> m_pending;
};

} // namespace quillmar::supervisor
