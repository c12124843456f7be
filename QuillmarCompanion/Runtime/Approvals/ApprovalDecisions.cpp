// Where a decision on a pending request takes effect, whoever took it: a paired phone, this
// computer, a standing grant or the expiry sweep (an automation gate's is the automation
// centre's). An approval is told to the audit log first; the decision is recorded once, as the
// verdict its agent will be told; the always-allow rule or grant it asks for is made; the
// request's own agent and the gateways are answered (a rejection before the audit log); and the
// request leaves the registry.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Policy/CommandAllowlist.h"

#include "models/Foundation/Clock.h"

#include <exception>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

namespace {
using DecisionSource = ApprovalDecisionRecord::Source;
using DecisionVerdict = ApprovalDecision::Verdict;
} // namespace

// A decision in this computer's name, marked as not confirmed by biometrics; `decideApproval`
// overwrites that mark with what its caller confirmed.
ApprovalDecision ApprovalService::macDecision(const QUuid& requestID, ApprovalDecision::Verdict verdict) const
{
    ApprovalDecision decision;
    decision.requestID = requestID;
    decision.verdict = verdict;
    decision.decidedBy = m_deps.identity->deviceID();
    decision.decidedAt = m_deps.basics.clock.now();
    decision.biometricsSatisfied = false;
    return decision;
}

// Entry for a decision whose source arrives as text and whose sender is known separately. Both
// checks run before the request is taken, so a refusal here leaves it pending for a valid
// decision.
QCoro::Task<void> ApprovalService::applyApprovalDecision(ApprovalDecision decision, QString source, DeviceID decider)
{
    const std::optional<DecisionSource> known = enumFromRawValue<DecisionSource>(source);
    if (!known) {
        qCWarning(lcRuntime).noquote() << u"approvals: a decision for request "_s + uuidText(decision.requestID)
                                              + u" came from an unknown source and was not applied"_s;
        co_return;
    }
    // The device the link authenticated decides; a decision may not speak for another.
    if (decision.decidedBy != decider) {
        qCWarning(lcRuntime).noquote() << u"approvals: the decision for request "_s + uuidText(decision.requestID)
                                              + u" names the device "_s + decision.decidedBy.description()
                                              + u" but came from "_s + decider.description()
                                              + u"; refused, the request stays pending"_s;
        co_return;
    }
    const DecisionSource from = *known;
    // The typed source selects the overload below, so this is not a recursion.
    co_await applyApprovalDecision(std::move(decision), from, std::nullopt);
}

QCoro::Task<void> ApprovalService::applyApprovalDecision(ApprovalDecision decision, ApprovalDecisionRecord::Source source,
                                                         std::optional<QString> grantID)
{
    const bool approved = co_await takeEffect(std::move(decision), source, std::move(grantID));
    Q_UNUSED(approved);
}

// Carries one decision through and returns true only when an approval was recorded and answered as
// such; a rejection, a refused or late decision and an unrecorded approval all give false.
// `decision` stays what was asked for, while `answer` is what the agent and gateways are told. The
// service may be destroyed during any suspension, so `self` is checked after each await before a
// member is used again.
QCoro::Task<bool> ApprovalService::takeEffect(ApprovalDecision decision, ApprovalDecisionRecord::Source source,
                                              std::optional<QString> grantID)
{
    QPointer<ApprovalService> self(this);
    const QUuid id = decision.requestID;
    if (decision.verdict == DecisionVerdict::approve) {
        // Checked before the take, so an approval lacking its confirmation leaves the request
        // pending. A rejection needs no confirmation, and an id missing from the index falls
        // through to the take, which reports it as late.
        const auto found = m_pendingApprovalIndex->constFind(id);
        if (found != m_pendingApprovalIndex->cend() && found->requiresBiometrics && !decision.biometricsSatisfied) {
            qCWarning(lcRuntime).noquote() << u"approvals: the approval of request "_s + uuidText(id)
                                                  + u" was refused: it needs the phone's confirmation and the decision does not carry it; the request stays pending"_s;
            co_return false;
        }
    }
    // The take leaves the index before it suspends, so of concurrent decisions one goes on.
    const std::optional<ApprovalRequest> taken = co_await takePendingApproval(id);
    if (!self)
        co_return false;
    if (!taken) {
        qCInfo(lcRuntime).noquote() << u"[Approvals] dropped late/duplicate decision for "_s + uuidText(id);
        co_return false;
    }
    const ApprovalRequest request = *taken;
    // An expiry is a rejection by verdict, so the source tells them apart: an expired request
    // titled "Run tests" reads "Approval rejected (expired): Run tests".
    const QString label = source == DecisionSource::expiry ? u"rejected (expired)"_s : rawValue(decision.verdict);
    const QString sentence = u"Approval "_s + label + u": "_s + request.title;
    // What the agent and the gateways are told, and what the row says: an approval only once
    // its audit event is in the chain and then its row is on disk.
    ApprovalDecision answer = decision;
    // Set only when the audit event was published but the row was not written. The audit log then
    // already tells of an approval, and a further event has to follow it; with the audit event
    // itself missing there is nothing to follow up.
    bool unrecordedApproval = false;
    if (decision.verdict == DecisionVerdict::approve) {
        const ApprovalBooks books = co_await recordApproval(request, sentence, decision.decidedBy,
                                                            decision.biometricsSatisfied, source, grantID);
        if (!self)
            co_return false;
        if (books != ApprovalBooks::recorded)
            answer.verdict = DecisionVerdict::reject;
        unrecordedApproval = books == ApprovalBooks::rowMissing;
    } else {
        // The outcome is not acted on: a rejection stands whether or not its row was written.
        const Recording recording = co_await recordDecision(request, rawValue(decision.verdict), decision.decidedBy,
                                                            decision.biometricsSatisfied, source, grantID);
        if (!self)
            co_return false;
        Q_UNUSED(recording);
    }

    // Copied out and then dropped whatever the verdict, so no action text outlives its request.
    const std::optional<policy::ApprovalActionMaterial> material = materialOf(id);
    m_materialByRequest.remove(id);
    // Tests `answer`, not `decision`: after a failed recording `decision` still says approve and
    // would pass the check inside `applyStandingApproval`, making a lasting rule from an approval
    // that was turned into a rejection.
    if (material && answer.verdict == DecisionVerdict::approve) {
        co_await applyStandingApproval(decision, request, *material);
        if (!self)
            co_return false;
    } else if (answer.verdict == DecisionVerdict::approve
               && (decision.alwaysAllow.value_or(false) || decision.grantScope)) {
        // A card's detail is cut and may carry the agent's narration: nothing standing is
        // made from it.
        qCInfo(lcRuntime).noquote() << u"approvals: no action text was kept for request "_s + uuidText(id)
                                           + u"; no always-allow rule or standing grant is made from it"_s;
    }

    co_await answerDecision(request, answer);
    if (!self)
        co_return false;
    // A recorded approval publishes nothing here, as `recordApproval` has already published its
    // sentence. A rejection publishes its sentence only now, after the agent has been answered.
    if (unrecordedApproval)
        co_await publishAudit(request.workerID, kUnrecordedApprovalLabel.toString());
    else if (decision.verdict != DecisionVerdict::approve)
        co_await publishAudit(request.workerID, sentence);
    if (!self)
        co_return false;
    co_await unlistPendingApproval(id);
    co_return answer.verdict == DecisionVerdict::approve;
}

// Writes the audit event, then the row, and reports which of the two is missing. If the event
// fails, the row is written as a rejection, matching what the agent will be told. If the service
// is gone after the first await, the result is `auditMissing`, so the approval never counts as
// recorded.
QCoro::Task<ITagApprovals::ApprovalBooks> ApprovalService::recordApproval(ApprovalRequest request, QString auditLabel,
                                                                         DeviceID decidedBy, bool biometricsSatisfied,
                                                                         ApprovalDecisionRecord::Source source,
                                                                         std::optional<QString> matchedRuleID)
{
    QPointer<ApprovalService> self(this);
    // Kept for the log lines, as `request` is moved away on both paths.
    const QUuid id = request.id;
    const bool audited = co_await publishAudit(request.workerID, std::move(auditLabel));
    if (!self)
        co_return ApprovalBooks::auditMissing;
    if (!audited) {
        qCCritical(lcRuntime).noquote() << u"approvals: request "_s + uuidText(id)
                                               + u" was answered with a rejection: its audit event was not recorded"_s;
        const Recording rejection = co_await recordDecision(std::move(request), rawValue(DecisionVerdict::reject),
                                                            std::move(decidedBy), biometricsSatisfied, source,
                                                            std::move(matchedRuleID));
        Q_UNUSED(rejection);
        co_return ApprovalBooks::auditMissing;
    }
    const Recording recording = co_await recordDecision(std::move(request), rawValue(DecisionVerdict::approve),
                                                        std::move(decidedBy), biometricsSatisfied, source,
                                                        std::move(matchedRuleID));
    if (recording == Recording::written)
        co_return ApprovalBooks::recorded;
    qCCritical(lcRuntime).noquote() << u"approvals: request "_s + uuidText(id)
                                           + u" was answered with a rejection: its approval was not recorded"_s;
    co_return ApprovalBooks::rowMissing;
}

QCoro::Task<void> ApprovalService::answerDecision(ApprovalRequest request, ApprovalDecision decision)
{
    QPointer<ApprovalService> self(this);
    const QUuid id = request.id;
    // Only the request's own agent: another worker's agent is never told of it.
    const IFleet::Adapters& adapters = m_deps.fleet->adapters();
    if (const auto attached = adapters.constFind(request.workerID);
        attached != adapters.cend() && attached->adapter) {
        // This copy keeps the adapter alive across the suspension, during which the fleet may
        // change and the iterator may become invalid.
        const std::shared_ptr<IAgentAdapter> adapter = attached->adapter;
        // A failed delivery is logged and goes no further, so the gateways below are still
        // answered.
        try {
            co_await adapter->resolveApproval(decision);
        } catch (const std::exception& error) {
            qCWarning(lcRuntime).noquote() << u"approvals: the decision for request "_s + uuidText(id)
                                                  + u" was not delivered: "_s + QString::fromUtf8(error.what());
        }
        if (!self)
            co_return;
    }
    // Both gateways are told, whichever of them, if either, the request came from.
    m_deps.bridgeGateway->resolve(id, decision.verdict);
    m_deps.tagGateway->resolve(id, decision.verdict, std::nullopt);
}

// Tries the always-allow rule first and the scoped grant second. With both asked for, a written
// rule ends the work and no grant is made; a refused rule leaves one audit event, and the grant's
// outcome adds another.
QCoro::Task<void> ApprovalService::applyStandingApproval(ApprovalDecision decision, ApprovalRequest request,
                                                         policy::ApprovalActionMaterial material)
{
    QPointer<ApprovalService> self(this);
    if (decision.verdict != DecisionVerdict::approve)
        co_return;
    if (decision.alwaysAllow.value_or(false)) {
        const policy::CommandAllowlist::Outcome outcome =
            policy::CommandAllowlist::alwaysAllowRule(material.policyText, material, policy().rules());
        if (const auto* rule = std::get_if<PolicyRule>(&outcome)) {
            // No suspension lies between reading the rules and replacing them, so a rule added by
            // another task cannot be lost in between.
            QList<PolicyRule> rules = policy().rules();
            rules.append(*rule);
            replaceEngineRules(rules);
            savePolicyFile();
            const QString written = u"always-allow rule written to ~/.quillmar/policy.md for \u201c"_s + request.title
                                    + u"\u201d \u2014 delete the line there to revoke it"_s;
            co_await publishAudit(request.workerID, written);
            co_return;
        }
        const QString refused = u"always-allow refused ("_s
                                + rawValue(std::get<policy::CommandAllowlist::Refusal>(outcome))
                                + u"); falling back to a scoped grant if one was asked for"_s;
        co_await publishAudit(request.workerID, refused);
        if (!self)
            co_return;
    }
    if (!decision.grantScope)
        co_return;
    const ApprovalDecision::GrantScope scope = *decision.grantScope;
    // The grant is made in a local store that is set back only on success, again without a
    // suspension in between.
    policy::ApprovalGrantStore store = grantStore();
    const policy::ApprovalGrantStore::MintOutcome outcome =
        store.mint(scope, request, material, activeSessionByWorker(), m_deps.basics.clock.now(), randomUuid());
    if (const std::optional<policy::ApprovalGrant> grant = outcome.grant()) {
        setGrantStore(std::move(store));
        const QString scopeWord = rawValue(scope);
        const QString granted = u"standing approval granted ("_s + scopeWord + u" scope) "_s + uuidText(grant->id)
                                + u" for \u201c"_s + request.title + u"\u201d \u2014 revoked when the "_s + scopeWord
                                + u" ends"_s;
        co_await publishAudit(request.workerID, granted);
        co_return;
    }
    // Reached only without a grant; the outcome must then hold a refusal, as it is dereferenced
    // unchecked.
    const QString refused = u"standing approval refused ("_s + rawValue(*outcome.refusal())
                            + u"); this approval stands alone"_s;
    co_await publishAudit(request.workerID, refused);
}

// Offers the decision to the automation centre first, while that exists; if it returns true,
// nothing more is done here. Otherwise the decision goes the same way as a phone's, with this
// computer as its source.
QCoro::Task<void> ApprovalService::decideApproval(QUuid requestID, bool allow, bool biometricsConfirmed)
{
    ApprovalDecision decision = macDecision(requestID, allow ? DecisionVerdict::approve : DecisionVerdict::reject);
    decision.biometricsSatisfied = biometricsConfirmed;
    if (const std::shared_ptr<IAutomationCentre> gates = m_automationGates.lock()) {
        QPointer<ApprovalService> self(this);
        if (co_await gates->resolveApproval(decision) || !self)
            co_return;
    }
    co_await applyApprovalDecision(std::move(decision), DecisionSource::macLocal, std::nullopt);
}

// Works from its arguments alone and changes nothing: it builds one rejection for each expired
// request, and the caller applies them.
QList<ApprovalDecision> ApprovalService::expiredApprovalDecisions(const QList<ApprovalRequest>& requests, Date now,
                                                                  const DeviceID& decider)
{
    QList<ApprovalDecision> out;
    for (const ApprovalRequest& request : requests) {
        // The expiry moment itself counts as expired: at 12:00:00 a request expiring at 12:00:00
        // is rejected, while one expiring at 12:00:01 stays. A request without an expiry is
        // skipped.
        if (!request.expiresAt || *request.expiresAt > now)
            continue;
        ApprovalDecision decision;
        decision.requestID = request.id;
        decision.verdict = DecisionVerdict::reject;
        decision.decidedBy = decider;
        decision.decidedAt = now;
        decision.biometricsSatisfied = false;
        out.append(decision);
    }
    return out;
}

QCoro::Task<void> ApprovalService::sweepExpiredApprovals()
{
    QPointer<ApprovalService> self(this);
    // The list is complete before the first suspension, so requests that come or go during the
    // loop do not disturb it.
    const QList<ApprovalDecision> expired =
        expiredApprovalDecisions(pendingApprovals(), m_deps.basics.clock.now(), m_deps.identity->deviceID());
    // One after another: a request decided meanwhile is dropped by the apply.
    for (const ApprovalDecision& decision : expired) {
        co_await applyApprovalDecision(decision, DecisionSource::expiry, std::nullopt);
        if (!self)
            co_return;
    }
}

} // namespace quillmar::runtime
