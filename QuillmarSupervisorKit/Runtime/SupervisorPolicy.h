#pragma once
// The phone's policy on the supervisor: the snapshot of the user's rules it last sent, how
// fresh that copy is, and what becomes of each approval request of a held worker. The policy
// is narrowed for the supervisor: only an explicit rule of a fresh snapshot approves on the
// box, any verdict may refuse there, and everything else is put to the phone.
//
// Main thread (the runtime's). The approvals and the hooks outlive every operation.

#include "QuillmarCore/Policy/NarrowedPolicy.h"
#include "QuillmarCore/Policy/PolicyEngine.h"

#include "protocol/Messages/PayloadFwd.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Approvals/PolicySnapshot.h"
#include "models/Workers/WorkerEvent.h"

#include <functional>
#include <optional>

#include <qcorotask.h>

namespace quillmar {
class Clock;
}

namespace quillmar::supervisor {

class SupervisorApprovals;

class SupervisorPolicy {
public:
    // A day, in seconds.
    static constexpr double kSnapshotLifetime = policy::NarrowedPolicy::defaultTTL;

    struct Hooks {
        std::function<void(const QString& line)> log;
        std::function<QCoro::Task<void>(Payload payload)> broadcast;
        // Raises the snapshot version and broadcasts the registry snapshot.
        std::function<QCoro::Task<void>()> publishSnapshot;
        // Records a worker event in the ring and on the worker's record.
        std::function<void(const WorkerEvent& event, const WorkerID& worker)> recordWorkerEvent;
    };

    SupervisorPolicy(SupervisorApprovals& approvals, const Clock& clock, Hooks hooks);

    [[nodiscard]] const std::optional<PolicySnapshot>& snapshot() const { return m_snapshot; }
    [[nodiscard]] std::optional<Date> receivedAt() const { return m_receivedAt; }
    // The version recorded on decisions: the snapshot's, 0 without one.
    [[nodiscard]] std::uint64_t version() const { return m_snapshot ? m_snapshot->version : 0; }
    [[nodiscard]] policy::SessionPolicyState& sessionState() { return m_sessionState; }

    // A snapshot the phone sent (none: its message carried no policy), received at `at`.
    void adoptPolicy(const std::optional<PolicySnapshot>& snapshot, Date at);
    // A held worker's request: decided on the box, or put to the phone as a card.
    [[nodiscard]] QCoro::Task<void> decideApprovalLocally(ApprovalRequest request);

    // Logs a change of freshness against the last one noted.
    void notePolicyFreshness(const policy::NarrowedPolicy::Freshness& freshness);

    [[nodiscard]] static QString askReasonName(policy::NarrowedPolicy::Disposition::AskReason reason);

private:
    [[nodiscard]] QCoro::Task<void> noteAutomaticDecision(policy::NarrowedPolicy::Disposition disposition,
                                                          ApprovalRequest request, Date at);
    void log(const QString& line) const;

    SupervisorApprovals& m_approvals;
    const Clock& m_clock;
    Hooks m_hooks;
    std::optional<PolicySnapshot> m_snapshot;
    std::optional<Date> m_receivedAt;
    std::optional<policy::NarrowedPolicy::Freshness> m_lastFreshness;
    policy::SessionPolicyState m_sessionState;
};

} // namespace quillmar::supervisor
