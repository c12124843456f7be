#pragma once
// The approvals a supervisor puts before the user's phone: every pending request in memory and
// in the session store's pending-approval table, the gates its own asks wait on until their
// deadline, the phone's decisions (a waiting gate first, else the decision frame for the worker
// that asked, journaled in that worker's journal), decisions the box takes itself, the expiry
// of what nobody answered in time, and, at start, the closing of what an earlier run left
// pending. Everything fails closed: an expired or unanswerable request is a no, and a decision
// is applied once.
//
// Main thread (the runtime's). The gateway and the hooks outlive every operation; a waiter
// suspended on a gate is never resumed once this is gone.

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorJournaling.h"

#include "QuillmarCore/EventStore/PendingApprovalRecord.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/SupervisorRules/SupervisorFrameAdmission.h"

#include "protocol/Messages/PayloadFwd.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include <qcorotask.h>

namespace quillmar {
class Clock;
}

namespace quillmar::supervisor {

class SupervisorApprovals {
public:
    using Origin = PendingApprovalRecord::Origin;
    using Gate = supervisorrules::SupervisorApprovalGate;

    struct Hooks {
        std::function<void(const QString& line)> log;
        // One phone-link payload to every paired peer.
        std::function<QCoro::Task<void>(Payload payload)> broadcast;
        // Raises the snapshot version and broadcasts the registry snapshot.
        std::function<QCoro::Task<void>()> publishSnapshot;
        // Seals and sends a frame to the worker on a channel.
        std::function<QCoro::Task<void>(QString channel, IngestServerFrame frame)> sendServerFrame;
        // The version of the policy snapshot held, 0 without one.
        std::function<std::uint64_t()> policyVersion;
        // Appends to a session's journal; unset, entries go straight to the store.
        SupervisorJournaling::Appender appendJournal;
    };

    // `machineID` and `deviceID` are this supervisor's identity's.
    SupervisorApprovals(SupervisorGateway& gateway, std::optional<sessionstore::SessionStore> store, QUuid machineID,
                        DeviceID deviceID, const Clock& clock, Hooks hooks);
    ~SupervisorApprovals();
    SupervisorApprovals(const SupervisorApprovals&) = delete;
    SupervisorApprovals& operator=(const SupervisorApprovals&) = delete;

    [[nodiscard]] const QHash<QUuid, ApprovalRequest>& pendingApprovals() const { return m_pending; }
    // Oldest first.
    [[nodiscard]] QList<ApprovalRequest> pendingInOrder() const;
    [[nodiscard]] const QHash<QUuid, Gate>& localGates() const { return m_gates; }
    [[nodiscard]] bool hasWaiter(const QUuid& requestID) const { return m_waiters.contains(requestID); }

    // Held as pending, replacing one of the same id; a store error is ignored.
    [[nodiscard]] QCoro::Task<void> rememberPendingApproval(ApprovalRequest request, Origin origin,
                                                            std::optional<WorkSessionID> session);
    // A waiting gate of that id is settled as not approved; else the pending entry goes.
    [[nodiscard]] QCoro::Task<void> forgetPendingApproval(QUuid requestID);

    // The supervisor's own ask: put to the phone, answered true only by an approving decision
    // before `ttl` seconds have passed; every other ending answers false.
    [[nodiscard]] QCoro::Task<bool> requireApproval(ApprovalRequest request, std::optional<WorkSessionID> session,
                                                    double ttl = Gate::defaultTTL);
    // True when a gate waited for the decision's request and is now settled by it.
    [[nodiscard]] QCoro::Task<bool> decideApprovalGate(ApprovalDecision decision);
    [[nodiscard]] QCoro::Task<void> settleApprovalGate(QUuid requestID, bool approved);

    // A decision from the phone (the dispatcher has checked that a phone sent it).
    [[nodiscard]] QCoro::Task<void> resolveApproval(ApprovalDecision decision);
    // The box answers a worker's request itself, as its policy decided.
    [[nodiscard]] QCoro::Task<void> decideOnBox(QUuid requestID, bool approve);

    // Ends every pending approval of a worker whose session was released.
    [[nodiscard]] QCoro::Task<void> endApprovalsOf(WorkerID worker);
    // Rejects the worker requests whose time ran out (each worker gets its reject frame) and
    // refuses the own asks past their deadline; whether anything expired.
    [[nodiscard]] QCoro::Task<bool> expire(Date now);

    // At start: what the previous run left pending is journaled as rejected, announced in the
    // log and cleared from the store.
    [[nodiscard]] QCoro::Task<void> reconcileInterruptedApprovals();

    // The line a decision that finds nothing waiting is dropped with.
    [[nodiscard]] static QString droppedDecisionLine(const QUuid& requestID);

private:
    struct Waiter;
    class Answer;

    [[nodiscard]] QCoro::Task<void> removeStored(QUuid requestID);
    [[nodiscard]] QCoro::Task<void> announce(ApprovalRequest request);
    [[nodiscard]] QCoro::Task<void> journalAndSend(SupervisorGateway::Outgoing outgoing, ApprovalDecision decision);
    void log(const QString& line) const;

    SupervisorGateway& m_gateway;
    std::optional<sessionstore::SessionStore> m_store;
    QUuid m_machineID;
    DeviceID m_deviceID;
    const Clock& m_clock;
    Hooks m_hooks;
    QHash<QUuid, ApprovalRequest> m_pending;
    QHash<QUuid, Gate> m_gates;
    QHash<QUuid, std::shared_ptr<Waiter>> m_waiters;
    // Carries the posted resumption of waiters; gone with this.
    QObject m_context;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quillmar::supervisor
