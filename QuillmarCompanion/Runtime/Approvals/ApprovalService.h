#pragma once
// The runtime's policy engine and standing approval grants, and the intake of the requests
// attached agents raise. Main thread only. Neither value is compared on assignment: every
// write announces a change, as the engine and the grant store are replaced as wholes by the
// policy and approval operations.
//
// The intake judges each request on the adapter's uncut policy input, never on the preview
// an approval card shows. Anything the policy does not decide alone goes to the ask path.
//
// An approval leaves, on every path (the policy's own verdict, a grant, the phone, this Mac),
// only once its decision row and its audit event are committed: an approval whose row or event
// is not written (no store, a failed write, a row of an earlier decision of the same id) is
// answered as a rejection instead, so no agent runs a call the audit log cannot show after a
// crash. A rejection may be answered before its books.
//
// A request asked of the user waits in `pendingApprovalIndex` (with its action material, the
// requester's own text of the action, in `materialByRequest`), in the event store's pending
// table and in the registry. A decision takes it out of the index before anything awaits, so
// of any number of decisions for one request exactly one takes effect.

#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalAsk.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalFacts.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalGateways.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalIntake.h"
#include "QuillmarCompanion/Runtime/Ports/IApprovalPolicy.h"
#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/IDecisionJournal.h"
#include "QuillmarCompanion/Runtime/Ports/IGatewayApprovals.h"
#include "QuillmarCompanion/Runtime/Ports/IGrantRevocation.h"
#include "QuillmarCompanion/Runtime/Ports/IIdentity.h"
#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IReasoningProvider.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerFolderPrep.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerJournal.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"
#include "QuillmarCompanion/Runtime/Support/Tracked.h"

#include "QuillmarCore/Policy/ApprovalGrantStore.h"
#include "QuillmarCore/Policy/PolicyEngine.h"

#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"
#include "QuillmarCore/EventStore/ChainVerification.h"
#include "QuillmarCore/EventStore/PendingApprovalRecord.h"
#include "QuillmarCore/Policy/ApprovalActionMaterial.h"

#include "models/Foundation/Date.h"

#include "adapters/Framework/PolicyInput.h"
#include "adapters/Gateways/BridgeApprovalGateway.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <optional>

namespace quillmar::runtime {

class IFleet;
class RuntimeStores;
class IStatusLine;

class ApprovalService final : public QObject,
                              public IApprovalAsk,
                              public IApprovalGrants,
                              public IApprovalIntake,
                              public IApprovalFacts,
                              public IApprovalPolicy,
                              public IPendingApprovals,
                              public IWorkerFolderPrep,
                              public ITagApprovals,
                              public IBridgeCallIntake,
                              public IGrantRevocation {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        // Grant scope: the workers and sessions a grant's scope is judged against.
        LateBound<IFleet> fleet{QStringLiteral("ApprovalService.fleet")};
        // The event store the decisions are recorded in and the bus the audit events go to.
        LateBound<RuntimeStores> stores{QStringLiteral("ApprovalService.stores")};
        // This Mac's device id: the decider of what the Mac decides itself.
        LateBound<IIdentity> identity{QStringLiteral("ApprovalService.identity")};
        // Where a request the policy did not decide goes.
        LateBound<IApprovalAsk> ask{QStringLiteral("ApprovalService.ask")};
        // The decision notes of the knowledge journals.
        LateBound<IDecisionJournal> journal{QStringLiteral("ApprovalService.journal")};
        // The policy file's status lines, and the knowledge journals of prepared worker folders.
        LateBound<IStatusLine> status{QStringLiteral("ApprovalService.status")};
        LateBound<IWorkerJournal> folderJournals{QStringLiteral("ApprovalService.folderJournals")};
        // The phones an asked request is sent to; the gateways that may hold a decided call;
        // the model the safety check asks.
        LateBound<IBroadcaster> broadcaster{QStringLiteral("ApprovalService.broadcaster")};
        LateBound<IBridgeGateway> bridgeGateway{QStringLiteral("ApprovalService.bridgeGateway")};
        LateBound<ITagGateway> tagGateway{QStringLiteral("ApprovalService.tagGateway")};
        LateBound<IReasoningProvider> reasoning{QStringLiteral("ApprovalService.reasoning")};
    };

    // Starts with the built-in rules at version 1 and no grants.
    explicit ApprovalService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const
    {
        return unboundNames(m_deps.fleet, m_deps.stores, m_deps.identity, m_deps.ask, m_deps.journal)
               + unboundNames(m_deps.status, m_deps.folderJournals, m_deps.broadcaster, m_deps.bridgeGateway,
                              m_deps.tagGateway, m_deps.reasoning);
    }

    [[nodiscard]] const policy::PolicyEngine& policy() const override { return m_policy.get(); }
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
    QList<policy::ApprovalGrant> revokeWorkerGrants(const WorkerID& worker) override;
    QList<policy::ApprovalGrant> revokeGrantsOfSession(const WorkSessionID& session) override;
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
    // journal notes when the row is new. Without an event store nothing is written. `written`
    // once the row's transaction has committed: only then may an approval be answered.
    QCoro::Task<Recording> recordDecision(ApprovalRequest request, QString verdict, DeviceID decidedBy,
                                          bool biometricsSatisfied, ApprovalDecisionRecord::Source source,
                                          std::optional<QString> matchedRuleID) override;
    QCoro::Task<ApprovalBooks> recordApproval(ApprovalRequest request, QString auditLabel, DeviceID decidedBy,
                                              bool biometricsSatisfied, ApprovalDecisionRecord::Source source,
                                              std::optional<QString> matchedRuleID) override;
    // The worker's event for the request is in the chain. The request reaches the intake apart
    // from the worker's events, so an automatic decision's audit event waits for this (at most
    // `kRequestEventWait`) to follow its request in the chain, never precede it.
    void noteRequestRecorded(const QUuid& requestID);
    static constexpr std::chrono::milliseconds kRequestEventWait{3000};

    // --- The ask path and the bridge's calls and notices (ApprovalAsk.cpp).
    // A request the policy left to the user: the Face ID flag (the source's own demand kept),
    // the expiry, the safety check, the standing grants, then pending, listed and sent to the
    // phones. Only the requester's uncut text of the action is kept as its material; a request
    // without one is never approved by a grant.
    QCoro::Task<void> askAdapterApproval(ApprovalRequest request, PolicyVerdict verdict,
                                         std::shared_ptr<IAgentAdapter> adapter) override;
    // A tool call the bridge gateway holds: judged on its whole arguments, answered through
    // the gateway when the policy decides it, asked otherwise.
    QCoro::Task<void> handleBridgeToolCall(gateways::BridgeToolCall call) override;
    // A changed tool definition, or a screenshot the bridge passed on, as an audit event.
    QCoro::Task<void> handleBridgeNotice(gateways::BridgeApprovalGateway::Notice notice) override;
    // The bridge's call `requestID` withdrawn (the agent cancelled it): out of the index, its
    // row deleted and unlisted, or never made pending when it is still being judged; told in
    // its worker's chain with `kWithdrawnCallLabel`. No decision is recorded, so nothing can
    // approve it later; only that request is touched.
    QCoro::Task<void> withdrawBridgeToolCall(QUuid requestID) override;
    static constexpr QStringView kWithdrawnCallLabel = u"approval withdrawn \u2014 the agent cancelled the call; nothing ran";
    [[nodiscard]] static policy::PolicyEngine::Evaluation evaluateBridgeCall(const policy::PolicyEngine& engine,
                                                                            const gateways::BridgeToolCall& call,
                                                                            int installsAutoApproved);
    static constexpr QStringView kApprovalTTLKey = u"companion.approvalTTLSeconds";
    static constexpr double kDefaultApprovalTTLSeconds = 3600;
    // The ask path's first two steps: Face ID when the verdict or the source asks for it;
    // an expiry `ttlSeconds` (3600 when not above 0) after creation unless the source set one.
    [[nodiscard]] static ApprovalRequest withAskTerms(ApprovalRequest request, PolicyVerdict verdict, double ttlSeconds);
    // The audit text of a changed tool definition; the server's tool name with its control
    // characters escaped and at most `kPinToolCharacters` of it.
    static constexpr qsizetype kPinToolCharacters = 120;
    [[nodiscard]] static QString pinViolationLabel(const QString& tool);

    // --- Pending approvals and restart reconciliation (PendingApprovals.cpp).
    using PendingIndex = QHash<QUuid, ApprovalRequest>;
    [[nodiscard]] const PendingIndex& pendingApprovalIndex() const override { return m_pendingApprovalIndex.get(); }
    [[nodiscard]] QList<ApprovalRequest> pendingApprovals() const override;
    // The action material kept for a request until its decision is applied.
    [[nodiscard]] std::optional<policy::ApprovalActionMaterial> materialOf(const QUuid& requestID) const;
    void keepMaterial(const QUuid& requestID, policy::ApprovalActionMaterial material) override;
    // "Clear All Data": the requests waiting in memory forgotten (their rows are the store's);
    // and the kept action material with every standing grant. Each announces only a change.
    void forgetPendingIndex();
    void forgetMaterialAndGrants();
    // Into the index at once, then its row saved (a failure is logged, with a storage warning:
    // the request then waits in memory only). An id already pending from the same worker is
    // replaced; one pending from another worker is refused (false) and stays as it was.
    QCoro::Task<bool> persistPendingApproval(ApprovalRequest request, PendingApprovalRecord::Origin origin,
                                             std::optional<WorkSessionID> sessionID) override;
    // Out of the index at once (none when it was not there), then its row deleted in any case.
    QCoro::Task<std::optional<ApprovalRequest>> takePendingApproval(QUuid requestID);
    // The registry changes: the request listed for the views (not sent), or its id unlisted and
    // the snapshot sent to the phones. Without a registry nothing changes.
    QCoro::Task<void> listPendingApproval(ApprovalRequest request) override;
    QCoro::Task<void> unlistPendingApproval(QUuid requestID);
    // The requests of `worker` among `requestIDs` withdrawn: its session ended and they were
    // answered as rejected there. Out of the index, their rows deleted and unlisted; nothing is
    // recorded as decided. Another worker's request of the same id stays. Once the program is
    // stopping, their rows stay for the next start to settle, as any request the stop cut off.
    QCoro::Task<void> withdrawWorkerApprovals(WorkerID worker, QList<QUuid> requestIDs) override;
    // The program is stopping: the sessions that end with it withdraw nothing (above).
    void keepPendingForNextStart() { m_keepPendingForNextStart = true; }
    // Whether `requestID` is pending, or on its way to pending, for a worker other than `worker`:
    // a request id belongs to the worker that asked first until its decision.
    [[nodiscard]] bool heldByAnotherWorker(const QUuid& requestID, const WorkerID& worker) const;
    // An approval the runtime itself asks for (a gate, a crew, a hand-off): pending, listed and
    // sent to the phones; and taken back, unlisted. `retract` is true when it was pending.
    QCoro::Task<void> raiseInAppApproval(ApprovalRequest request, PendingApprovalRecord::Origin origin,
                                         std::optional<WorkSessionID> sessionID,
                                         std::optional<policy::ApprovalActionMaterial> material = std::nullopt);
    QCoro::Task<bool> retractInAppApproval(QUuid requestID);
    // Start-up: every request the last run left pending recorded as rejected by the restart and
    // told in the audit log. A row leaves the table only once its rejection (or an earlier
    // decision) is recorded; one whose recording failed stays for the next start.
    QCoro::Task<void> reconcileInterruptedApprovals();

    // --- Safety check and standing grants (ApprovalReview.cpp).
    // The reviewer's view of `command`, the requester's own text of the action: a denial
    // raises the request to Face ID with the reviewer's concern, never rejects it.
    static constexpr std::chrono::seconds kSafetyReviewBudget{3};
    // The line logged when the check finds no provider (once, until one is set up again), and
    // the concern a request whose review failed carries to its card.
    static constexpr QStringView kSafetyCheckOff =
        u"approvals: safety check off \u2014 no assistant provider is set up, so asked commands reach the user "
        u"unreviewed";
    // On the card of a request asked while the check is off.
    static constexpr QStringView kSafetyReviewOff =
        u"Safety review off: no assistant provider is set up in Settings, so Quillmar did not check this command.";
    static constexpr QStringView kSafetyCheckFailed =
        u"Quillmar's safety check could not judge this command: its model gave no verdict it could read in time. "
        u"Nothing was decided for you \u2014 it waits for your answer as it would without the check.";
    QCoro::Task<ApprovalRequest> reviewSafety(ApprovalRequest request, QString command) override;
    // True when exactly one live grant covered the request and settled it: approved, or
    // rejected when the approval could not be written.
    QCoro::Task<bool> matchStandingGrant(ApprovalRequest request, policy::ApprovalActionMaterial material) override;

    // --- Decisions, expiry and standing approvals (ApprovalDecisions.cpp).
    // The one place a decision takes effect; a late or duplicate one is dropped with a line.
    // An approval of a request that needs Face ID is refused (it stays pending) unless the
    // decision says Face ID was satisfied.
    QCoro::Task<void> applyApprovalDecision(ApprovalDecision decision, ApprovalDecisionRecord::Source source,
                                            std::optional<QString> grantID);
    // A paired device's decision: `decider` is the authenticated device; a decision naming
    // another decider is refused and the request stays pending.
    QCoro::Task<void> applyApprovalDecision(ApprovalDecision decision, QString source, DeviceID decider) override;
    // The always-allow rule or standing grant an approval asks for.
    QCoro::Task<void> applyStandingApproval(ApprovalDecision decision, ApprovalRequest request,
                                            policy::ApprovalActionMaterial material);
    // This Mac's approve or reject. `biometricsConfirmed`: the window's own check of the user
    // passed (an approval that needs Face ID is refused without it). A decision on one of the
    // automation centre's gates is the centre's to take, as a phone's is: it records it,
    // resumes the waiting run and withdraws the request.
    QCoro::Task<void> decideApproval(QUuid requestID, bool allow, bool biometricsConfirmed = false);
    // The automation centre whose gates this Mac's decisions are offered to first; none: every
    // decision is taken here.
    void setAutomationGates(std::weak_ptr<IAutomationCentre> gates) { m_automationGates = std::move(gates); }
    // One pass of the expiry sweep: every pending request whose expiry has come is rejected.
    QCoro::Task<void> sweepExpiredApprovals();
    // A rejection by `decider` now for each request whose `expiresAt` is present and not later
    // than `now`, in the order of `requests`.
    [[nodiscard]] static QList<ApprovalDecision> expiredApprovalDecisions(const QList<ApprovalRequest>& requests,
                                                                          Date now, const DeviceID& decider);

    // --- The policy file and the AGENTS.md rules (PolicyFile.cpp). Every change of the rules
    // is stored under "companion.policyVersion"; the order of the rules is kept as each
    // operation says, as the first rule that fits decides.
    static constexpr QStringView kPolicyVersionKey = u"companion.policyVersion";
    // The SHA-256 (hex) of the rules the stored version was given, so that the same rules
    // given again keep that version.
    static constexpr QStringView kPolicyRulesKey = u"companion.policyRulesDigest";
    [[nodiscard]] static QString rulesFingerprint(const QList<PolicyRule>& rules);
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
    void pendingApprovalIndexChanged();
    void policyChanged();
    void grantStoreChanged();
    void requestRecorded(QUuid requestID);

private:
    // True (with a line) when the request's id is held by another worker's request.
    [[nodiscard]] bool refuseTakenRequestID(const ApprovalRequest& request) const;
    // The id held for the request's worker until the returned claim is let go (none when it
    // was held already).
    [[nodiscard]] std::shared_ptr<void> claimRequestID(const ApprovalRequest& request);
    // Raises the worker's current task to the risk its call was judged to carry.
    void noteTaskRisk(const WorkerID& worker, RiskLevel requested, const policy::PolicyEngine::Evaluation& evaluation);
    // `adapter` is the agent answered (a rejection before its books, an approval after them);
    // none for a bridge call, answered through the bridge gateway, which has no event of its
    // own in the chain to wait for.
    [[nodiscard]] QCoro::Task<void> decideAutomatically(ApprovalRequest request, std::shared_ptr<IAgentAdapter> adapter,
                                                        policy::PolicyEngine::Evaluation evaluation);
    // The policy's verdict told to the agent, or to the bridge gateway when `adapter` is none.
    [[nodiscard]] static QCoro::Task<void> answerSource(QPointer<ApprovalService> self,
                                                        std::shared_ptr<IAgentAdapter> adapter, QUuid requestID,
                                                        ApprovalDecision::Verdict verdict);
    // The apply itself; true when an approval left (its row and audit event written first).
    [[nodiscard]] QCoro::Task<bool> takeEffect(ApprovalDecision decision, ApprovalDecisionRecord::Source source,
                                               std::optional<QString> grantID);
    // Steps 1 to 8 of the ask path; `policyText` the requester's uncut action, if any.
    [[nodiscard]] QCoro::Task<void> askApproval(ApprovalRequest request, PolicyVerdict verdict,
                                                std::optional<QString> policyText);
    // True once the event is in the chain (committed); false without a bus or when the append
    // failed (logged).
    [[nodiscard]] QCoro::Task<bool> publishEvent(WorkerID worker, WorkerEventKind kind);
    // Until the request's event is recorded, or the wait runs out.
    [[nodiscard]] static QCoro::Task<void> awaitRequestRecorded(QPointer<ApprovalService> self, QUuid requestID);
    // The policy file's rules; none when it cannot be read or others may change it (then
    // the status says so).
    [[nodiscard]] std::optional<QList<PolicyRule>> readGlobalPolicy();
    // The engine's rules replaced (the missing built-in ones appended), its version stored.
    void replaceEngineRules(const QList<PolicyRule>& rules);
    void setStatus(const QString& text);
    // An audit event of the worker with `label`, when there is a bus; a failure is logged.
    // True once it is in the chain.
    [[nodiscard]] QCoro::Task<bool> publishAudit(WorkerID worker, QString label);
    // The decision told to the request's own agent (none when it is not attached) and to both
    // gateways, whichever holds the call.
    [[nodiscard]] QCoro::Task<void> answerDecision(ApprovalRequest request, ApprovalDecision decision);
    // What a decision of this Mac's own looks like: decided now, nothing satisfied or asked.
    [[nodiscard]] ApprovalDecision macDecision(const QUuid& requestID, ApprovalDecision::Verdict verdict) const;

    Deps m_deps;
    // The installs the policy approved on its own, by worker: the engine asks once a worker
    // has had its share.
    QHash<WorkerID, policy::SessionPolicyState> m_policyStates;
    // The requests whose event is recorded and whose decision has not yet followed, oldest
    // first, at most `kRecordedRequestLimit`: a request the policy leaves to the user never
    // takes its id out again.
    QList<QUuid> m_recordedRequests;
    static constexpr qsizetype kRecordedRequestLimit = 256;
    Tracked<PendingIndex> m_pendingApprovalIndex;
    // The requests between their intake and the pending index (judged, reviewed, matched
    // against the grants), by the worker that asked.
    QHash<QUuid, WorkerID> m_askingRequests;
    // Of those, the ones whose worker's session ended meanwhile: they never become pending.
    QSet<QUuid> m_withdrawnAsking;
    bool m_keepPendingForNextStart = false;
    QHash<QUuid, policy::ApprovalActionMaterial> m_materialByRequest;
    std::weak_ptr<IAutomationCentre> m_automationGates;
    TrackedRef<policy::PolicyEngine> m_policy;
    TrackedRef<policy::ApprovalGrantStore> m_grantStore;
    std::optional<Date> m_globalPolicyMTime;
    // The last read refused the file for who may change it: a mended mode leaves its date as
    // it was, so the watch looks again at its permissions.
    bool m_policyFileRefused = false;
    // The check's "off" line was logged and no provider has been found since.
    bool m_safetyCheckOffNoted = false;
};

} // namespace quillmar::runtime
