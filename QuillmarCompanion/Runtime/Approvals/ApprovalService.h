#pragma once
// The runtime's policy engine and standing approval grants, and the intake of the requests
// attached agents raise. Main thread only. Neither value is compared on assignment: every
// write announces a change, as the engine and the grant store are replaced as wholes by the
// policy and approval operations.
//
// The intake judges each request on the adapter's uncut policy input, never on the preview
// an approval card shows. A verdict of the policy alone is delivered to the agent first and
// recorded after: a recording that fails, or finds the request decided already, does not
// change the answer given. Anything else goes to the ask path.

#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalAsk.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalIntake.h"
#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/IDecisionJournal.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Policy/ApprovalGrantStore.h"
#include "QuillmarCore/Policy/PolicyEngine.h"

#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"
#include "QuillmarCore/EventStore/ChainVerification.h"

#include "adapters/Framework/PolicyInput.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <optional>

namespace quillmar::runtime {

class FleetService;
class RuntimeStores;

class ApprovalService final : public QObject, public IApprovalGrants, public IApprovalIntake {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        // Grant scope: the workers and sessions a grant's scope is judged against.
        LateBound<FleetService> fleet{QStringLiteral("ApprovalService.fleet")};
        // The event store the decisions are recorded in and the bus the audit events go to.
        LateBound<RuntimeStores> stores{QStringLiteral("ApprovalService.stores")};
        // This Mac's device id: the decider of what the Mac decides itself.
        LateBound<IIdentity> identity{QStringLiteral("ApprovalService.identity")};
        // Where a request the policy did not decide goes.
        LateBound<IApprovalAsk> ask{QStringLiteral("ApprovalService.ask")};
        // The decision notes of the knowledge journals.
        LateBound<IDecisionJournal> journal{QStringLiteral("ApprovalService.journal")};
    };

    // Starts with the built-in rules at version 1 and no grants.
    explicit ApprovalService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const
    {
        return unboundNames(m_deps.fleet, m_deps.stores, m_deps.identity, m_deps.ask, m_deps.journal);
    }

    [[nodiscard]] const policy::PolicyEngine& policy() const { return m_policy.get(); }
    void setPolicy(policy::PolicyEngine engine) { m_policy.set(std::move(engine)); }
    [[nodiscard]] const policy::ApprovalGrantStore& grantStore() const { return m_grantStore.get(); }
    void setGrantStore(policy::ApprovalGrantStore store) { m_grantStore.set(std::move(store)); }
    template <typename Edit>
    void editGrantStore(Edit&& edit) { m_grantStore.edit(std::forward<Edit>(edit)); }

    // --- Grant scope (GrantScope.cpp). The scope lookups the grant store mints and matches
    // against, over copies taken now of the listed workers, their sessions and the active
    // sessions: the resolver never reads the fleet later.
    [[nodiscard]] policy::GrantScopeResolver activeSessionByWorker() const;
    // Revocation of standing grants: the grants the worker minted, or those scoped to the
    // session, in one announced change; a revocation of any is logged with its count.
    QList<policy::ApprovalGrant> revokeWorkerGrants(const WorkerID& worker);
    QList<policy::ApprovalGrant> revokeGrantsOfSession(const WorkSessionID& session);
    QCoro::Task<void> revokeSessionGrants(WorkSessionID session) override;

    // --- Intake and evaluation (ApprovalIntake.cpp).
    QCoro::Task<void> handleAdapterApproval(ApprovalRequest request, std::shared_ptr<IAgentAdapter> adapter) override;
    // The policy's judgement of a request with its policy input, as the intake makes it: a
    // command in whole, a tool input with its path members; without any input, the request's
    // detail, never approved on its own. `installsAutoApproved` as the engine counts them.
    [[nodiscard]] static policy::PolicyEngine::Evaluation evaluateRequest(const policy::PolicyEngine& engine,
                                                                         const ApprovalRequest& request,
                                                                         const std::optional<adapters::PolicyInput>& input,
                                                                         int installsAutoApproved);
    // The decision's row in the event store (the first one for a request id stays), then its
    // journal notes when the row is new. Without an event store nothing is written.
    QCoro::Task<void> recordDecision(ApprovalRequest request, QString verdict, DeviceID decidedBy,
                                     bool biometricsSatisfied, ApprovalDecisionRecord::Source source,
                                     std::optional<QString> matchedRuleID);
    // The worker's event for the request is in the chain. The request reaches the intake apart
    // from the worker's events, so an automatic decision's audit event waits for this (at most
    // `kRequestEventWait`) to follow its request in the chain, never precede it.
    void noteRequestRecorded(const QUuid& requestID);
    static constexpr std::chrono::milliseconds kRequestEventWait{3000};

    // --- Audit upkeep (AuditRetention.cpp).
    static constexpr QStringView kEventRetentionDaysKey = u"companion.eventRetentionDays";
    // The days events are kept: 183 for a setting below 1 (or none), at least 30 otherwise.
    [[nodiscard]] static int effectiveRetentionDays(const UserDefaults& defaults);
    [[nodiscard]] bool hasEventStore() const;
    // One retention pass: the events older than the retention period go behind a chain
    // anchor. Never throws; a failed prune is logged and the next pass tries again.
    QCoro::Task<void> pruneExpiredEvents();
    // The chain verified on the store's own thread; a verification that fails (or no store)
    // reads as an unverifiable chain, its reason logged.
    [[nodiscard]] QCoro::Task<eventstore::ChainVerification> auditChainVerification() const;

Q_SIGNALS:
    void policyChanged();
    void grantStoreChanged();
    void requestRecorded(QUuid requestID);

private:
    [[nodiscard]] QCoro::Task<void> decideAutomatically(ApprovalRequest request, std::shared_ptr<IAgentAdapter> adapter,
                                                        policy::PolicyEngine::Evaluation evaluation);
    // Until the request's event is recorded, or the wait runs out.
    [[nodiscard]] static QCoro::Task<void> awaitRequestRecorded(QPointer<ApprovalService> self, QUuid requestID);

    Deps m_deps;
    // The installs the policy approved on its own, by worker: the engine asks once a worker
    // has had its share.
    QHash<WorkerID, policy::SessionPolicyState> m_policyStates;
    // The requests whose event is recorded and whose decision has not yet followed, oldest
    // first, at most `kRecordedRequestLimit`: a request the policy leaves to the user never
    // takes its id out again.
    QList<QUuid> m_recordedRequests;
    static constexpr qsizetype kRecordedRequestLimit = 256;
    TrackedRef<policy::PolicyEngine> m_policy;
    TrackedRef<policy::ApprovalGrantStore> m_grantStore{[this] { Q_EMIT grantStoreChanged(); }};
};

} // namespace quillmar::runtime
