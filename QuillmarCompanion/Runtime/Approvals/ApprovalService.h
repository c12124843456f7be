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
#include "QuillmarCompanion/Runtime/Ports/IWorkerFolderPrep.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Policy/ApprovalGrantStore.h"
#include "QuillmarCore/Policy/PolicyEngine.h"

#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"
#include "QuillmarCore/EventStore/ChainVerification.h"

#include "models/Foundation/Date.h"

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
class StatusService;

class ApprovalService final : public QObject,
                              public IApprovalGrants,
                              public IApprovalIntake,
                              public IWorkerFolderPrep {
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
        // The policy file's status lines, and the knowledge journals of prepared worker folders.
        LateBound<StatusService> status{QStringLiteral("ApprovalService.status")};
        LateBound<IWorkerJournal> folderJournals{QStringLiteral("ApprovalService.folderJournals")};
    };

    // Starts with the built-in rules at version 1 and no grants.
    explicit ApprovalService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const
    {
        return unboundNames(m_deps.fleet, m_deps.stores, m_deps.identity, m_deps.ask, m_deps.journal)
               + unboundNames(m_deps.status, m_deps.folderJournals);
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

    // --- The policy file and the AGENTS.md rules (PolicyFile.cpp). Every change of the rules
    // is stored under "companion.policyVersion"; the order of the rules is kept as each
    // operation says, as the first rule that fits decides.
    static constexpr QStringView kPolicyVersionKey = u"companion.policyVersion";
    // The policy file's modification date as the last load, reload or write saw it.
    [[nodiscard]] std::optional<Date> globalPolicyMTime() const { return m_globalPolicyMTime; }
    // The stored version, when it is 2 or more, given to the engine; the rules stay.
    void restorePolicyVersion();
    // The file (the conservative template written first when there is none): its rules,
    // when it gives any, then the built-in ones.
    void loadGlobalPolicy();
    // One pass of the policy file's watch: a file whose date changed is read again, the
    // AGENTS.md rules first, then the file's (fewer or none included), then the built-in ones.
    void watchPolicyFile();
    // The rules read from the file written back to it; built-in and AGENTS.md rules never.
    void savePolicyFile();
    // The Policies panel's list: every standing grant dropped, the file rewritten.
    void replacePolicyRules(const QList<PolicyRule>& rules);
    struct PolicyPreview {
        PolicyVerdict verdict = PolicyVerdict::ask;
        std::optional<QString> matchedRuleLabel;
        friend bool operator==(const PolicyPreview&, const PolicyPreview&) = default;
    };
    // The verdict the rules give a command from no worker in particular; nothing is recorded.
    [[nodiscard]] PolicyPreview previewPolicyVerdict(const QString& command) const;
    // The folder's journal opened and its AGENTS.md rules put first; a folder whose journal
    // does not open gives no rules.
    QCoro::Task<void> prepareWorkerFolder(Worker worker, QString folder) override;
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
    // The policy file's rules; none when it cannot be read or others may change it (then
    // the status says so).
    [[nodiscard]] std::optional<QList<PolicyRule>> readGlobalPolicy();
    // The engine's rules replaced (the missing built-in ones appended), its version stored.
    void replaceEngineRules(const QList<PolicyRule>& rules);
    void setStatus(const QString& text);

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
    std::optional<Date> m_globalPolicyMTime;
    // The last read refused the file for who may change it: a mended mode leaves its date as
    // it was, so the watch looks again at its permissions.
    bool m_policyFileRefused = false;
};

} // namespace quillmar::runtime
