#pragma once

#include "QuillmarSupervisorKit/Runtime/SupervisorJournaling.h"
// Moving a held worker's authority away from this supervisor, at the phone's request: to a
// machine it has pinned (the grant endorsed with its own key), or to itself on the account
// root's delegation (relayed under the channel's break-glass key). One attempt per channel
// waits up to 30 seconds for the worker to confirm the new tenure; only then are the journal,
// the lease, the session's authority mark, the gateway's session and the channel given up.
//
// Main thread (the runtime's). The runtime's identity, gateway, state, stores and hooks
// outlive every operation; the time-outs are the unit's own and end with it.

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorState.h"

#include "QuillmarCore/SessionStore/SessionStore.h"

#include "protocol/Messages/PayloadFwd.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Sessions/Journal/AuthorityHandover.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

#include <qcorotask.h>

namespace quillmar {
class Clock;
}

namespace quillmar::async {
class ClockTimer;
}

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::supervisor {

class SupervisorAuthorityHandover {
public:
    static inline const QString kNotHeld =
        QStringLiteral("a setAuthority arrived for a session this supervisor does not hold \u2014 ignoring it");
    static inline const QString kNoChannelState =
        QStringLiteral("This machine does not hold that worker's authority end, so it has nothing to hand over.");
    static inline const QString kUngranted =
        QStringLiteral("a worker acknowledged a tenure nobody here granted \u2014 ignoring it");
    static inline const QString kReleaseReason = QStringLiteral("authority handed over");

    struct Hooks {
        std::function<void(const QString& line)> log;
        // The session a channel's work is filed in, when one was recorded.
        std::function<std::optional<WorkSessionID>(const QString& channel)> sessionOfChannel;
        // The peers introduced since birth, searched after the identity's own.
        std::function<QList<SupervisorPeer>()> introducedPeers;
        std::function<QCoro::Task<void>(IngestServerFrame frame, QString channel)> sendServerFrame;
        std::function<QCoro::Task<void>(IngestServerFrame frame, QString channel)> sendBreakGlassFrame;
        std::function<QCoro::Task<void>(Payload payload)> broadcast;
        std::function<void(const WorkerEvent& event, const WorkerID& worker)> recordWorkerEvent;
        // A gateway effect applied as the channel's own would be.
        std::function<QCoro::Task<void>(SupervisorGateway::Effect effect, QString channel)> applyEffect;
        // Ends the channel's dial loop and closes its client.
        std::function<void(const QString& channel)> dropChannel;
        std::function<QCoro::Task<void>()> publishSnapshot;
        // Where journal entries go; unset: straight into the store.
        SupervisorJournaling::Appender appendJournal;
        // Starts a task that is not awaited (a time-out's work).
        std::function<void(const QString& what, QCoro::Task<void> task)> launch;
    };

    SupervisorAuthorityHandover(const SupervisorIdentity& identity, SupervisorGateway& gateway,
                                const SupervisorState& state, std::shared_ptr<sessions::SessionManager> sessions,
                                const Clock& clock, Hooks hooks);
    ~SupervisorAuthorityHandover();

    // The phone's request: the held worker of `session`, then to this supervisor (a trimmed
    // target naming its own machine id) on the root's delegation, else to the named machine.
    // Refused while an attempt for that worker's channel waits.
    [[nodiscard]] QCoro::Task<void> setAuthority(WorkSessionID session, QString target,
                                                 std::optional<QByteArray> rootEndorsement);
    [[nodiscard]] QCoro::Task<void> handOverAuthority(QString channel, QString target);
    [[nodiscard]] QCoro::Task<void> relayRootEndorsedGrant(QString channel, std::optional<QByteArray> endorsement);
    // The confirmation window ran out: an attempt still waiting fails and nothing is released.
    [[nodiscard]] QCoro::Task<void> handoverTimedOut(QString channel);
    // The worker on `channel` pinned `tenure`.
    [[nodiscard]] QCoro::Task<void> handleAuthorityPinned(QUuid tenure, SupervisorGateway::AdoptedSession session,
                                                          QString channel);
    // Marks `machine` as the session's authority; a missing session changes nothing.
    void recordSessionAuthority(const WorkSessionID& session, const QUuid& machine);

    // The attempt waiting on a channel, if any.
    [[nodiscard]] std::optional<AuthorityHandoverAttempt> attempt(const QString& channel) const;

private:
    // The identity with the introduced peers after its own.
    [[nodiscard]] SupervisorIdentity withIntroducedPeers() const;
    void arm(const QString& channel, const QUuid& tenure, const QUuid& target);
    void disarm(const QString& channel);
    void log(const QString& line) const;

    const SupervisorIdentity& m_identity;
    SupervisorGateway& m_gateway;
    const SupervisorState& m_state;
    std::shared_ptr<sessions::SessionManager> m_sessions;
    const Clock& m_clock;
    Hooks m_hooks;
    QHash<QString, AuthorityHandoverAttempt> m_handovers;
    QHash<QString, std::shared_ptr<async::ClockTimer>> m_timeouts;
};

} // namespace quillmar::supervisor
