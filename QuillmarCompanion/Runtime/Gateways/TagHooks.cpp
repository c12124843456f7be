// The runtime's answer to a tagged session's hooks: a tool call judged by the tag policy gate
// (locally, by a standing grant or on the phone), and a session's Stop.

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCompanion/Runtime/Ports/IGatewayApprovals.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Registry/EventBus.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/UserDefaults.h"

#include <QFileInfo>

namespace quillmar::runtime {

using gateways::ClaudeTagGateway;
using gateways::TagPolicyGate;
using DecisionSource = ApprovalDecisionRecord::Source;
using LocalKind = TagPolicyGate::LocalAction::Kind;

namespace {

// The hook's audit event; true once it is in the chain. The bus answers a failed append
// (logged there) with the event as given, which has no place in the chain.
QCoro::Task<bool> chainTagHookAudit(IEventPublisher& events, WorkerID worker, WorkerEventKind kind, Date now)
{
    const std::optional<WorkerEvent> stored = co_await events.publishNew(std::move(worker), std::move(kind), now);
    co_return stored && stored->ordinal != 0;
}

} // namespace

std::optional<WorkerID> GatewayService::launchedTagWorker(const QString& cwd) const
{
    const WorkersByFolder& launched = m_tagLaunchedWorkers.get();
    if (launched.isEmpty())
        return std::nullopt;
    if (const auto found = launched.constFind(cwd); found != launched.cend())
        return *found;
    const QString resolved = QFileInfo(cwd).canonicalFilePath();
    if (const auto found = launched.constFind(resolved); !resolved.isEmpty() && found != launched.cend())
        return *found;
    return std::nullopt;
}

QCoro::Task<void> GatewayService::handleTagHook(ClaudeTagGateway::TagHookRequest hook)
{
    QPointer<GatewayService> self(this);
    // 1. Nothing is judged before the start-up has made the registry.
    if (!m_tagDeps.stores->registry()) {
        if (m_tagGateway)
            m_tagGateway->resolve(hook.request.id, ApprovalDecision::Verdict::reject, kStartingUpText);
        co_return;
    }

    // 2. and 3. The worker the request is judged under: the one the companion started in the
    // folder, else the session's own.
    WorkerID worker;
    if (const std::optional<WorkerID> launched = launchedTagWorker(hook.cwd)) {
        worker = *launched;
    } else {
        const std::optional<WorkerID> own = co_await tagWorkerID(hook.sessionKey, hook.cwd, hook.projectName, hook.tool);
        if (!self)
            co_return;
        if (!own) {
            if (m_tagGateway)
                m_tagGateway->resolve(hook.request.id, ApprovalDecision::Verdict::reject, kFilingBusyText);
            co_return;
        }
        worker = *own;
    }
    ApprovalRequest request = hook.request;
    request.workerID = worker;

    // 4. One change of the gate: its per-session counts move with each evaluation.
    ITagApprovals& approvals = *m_tagDeps.approvals;
    const QString family = policy::ApprovalTriage::commandFamily(hook.policyInput);
    TagPolicyGate::Decision decision;
    m_tagPolicyGate.edit(
        [&](TagPolicyGate& gate) { decision = gate.evaluate(hook, worker, family, approvals.policy()); });
    const DeviceID decider = m_tagDeps.identity->deviceID();
    const TagPolicyGate::LocalAction action = decision.action;

    // 5. Quiet mode settles a read or an install the user would only be asked about. An
    // escalation that needs Face ID is a rule's demand to be asked and goes to the phone.
    // 6. The gate's own decisions. An approval is answered only once its audit event and then
    // its decision row are committed, so a crash never leaves a call run that the books do not
    // show; one that could not be written is denied, and its row says so. A rejection is
    // answered first.
    const bool quietClass = decision.riskClass == RiskClass::read || decision.riskClass == RiskClass::install;
    const bool quietly = hook.quiet && action.kind == LocalKind::escalate && !action.requiresBiometrics && quietClass;
    if (quietly || action.kind == LocalKind::autoApprove || action.kind == LocalKind::autoReject) {
        const bool approve = quietly || action.kind == LocalKind::autoApprove;
        if (!approve && m_tagGateway)
            m_tagGateway->resolve(request.id, ApprovalDecision::Verdict::reject, decision.auditReason);
        std::optional<QString> ruleID;
        if (!quietly && decision.matchedRule)
            ruleID = uuidText(decision.matchedRule->id);
        const QString auditLabel =
            quietly ? u"quiet mode: " + rawValue(decision.riskClass) + u" class resolved locally" : decision.auditReason;
        if (!approve) {
            // The refusal's audit names the call and the rule that refused it, as the chat says it.
            QString refused = auditLabel + u": " + request.title;
            if (decision.matchedRule && !decision.matchedRule->label.isEmpty())
                refused += u" \u2014 " + decision.matchedRule->label;
            const ITagApprovals::Recording recording = co_await approvals.recordDecision(
                request, rawValue(ApprovalDecision::Verdict::reject), decider, false, DecisionSource::policyAuto, ruleID);
            Q_UNUSED(recording);
            if (!self)
                co_return;
            const bool chained = co_await chainTagHookAudit(*m_tagDeps.stores, worker,
                                                            WorkerEventKind::runtimeNotice(std::move(refused)), tagNow());
            Q_UNUSED(chained);
            co_return;
        }
        // The approval's audit event and then its row, which says what the hook is told.
        const ITagApprovals::ApprovalBooks books =
            co_await approvals.recordApproval(request, auditLabel, decider, false, DecisionSource::policyAuto, ruleID);
        if (!self)
            co_return;
        if (books != ITagApprovals::ApprovalBooks::recorded) {
            qCCritical(lcRuntime).noquote() << u"tagged sessions: hook " + uuidText(request.id)
                                                   + u" was denied: its approval could not be recorded";
        }
        // An approval told in the chain but missing its row is told as denied after it.
        if (books == ITagApprovals::ApprovalBooks::rowMissing) {
            WorkerEventKind denied = WorkerEventKind::runtimeNotice(ITagApprovals::kUnrecordedApprovalLabel.toString());
            const bool told = co_await chainTagHookAudit(*m_tagDeps.stores, worker, std::move(denied), tagNow());
            if (!self)
                co_return;
            Q_UNUSED(told);
        }
        if (m_tagGateway) {
            if (books == ITagApprovals::ApprovalBooks::recorded)
                m_tagGateway->resolve(request.id, ApprovalDecision::Verdict::approve, std::nullopt);
            else
                m_tagGateway->resolve(request.id, ApprovalDecision::Verdict::reject, kUnrecordedApprovalText);
        }
        co_return;
    }

    // 7. The phone path.
    request.requiresBiometrics = action.requiresBiometrics;
    if (!request.expiresAt) {
        const double setting =
            m_tagDeps.defaults ? m_tagDeps.defaults->doubleValue(kApprovalTTLKey.toString(), 0) : 0;
        const double ttl = setting > 0 ? setting : kDefaultApprovalTTLSeconds;
        request.expiresAt = request.createdAt.addingSeconds(ttl);
    }
    // Reviewed as the adapters' asked calls are (the window's own Claude workers take this
    // road), on the action as the agent will run it: never the card's detail, whose narration
    // an agent writes itself.
    request = co_await approvals.reviewSafety(std::move(request), hook.policyInput);
    if (!self)
        co_return;
    policy::ApprovalActionMaterial material;
    material.workerID = worker;
    material.risk = request.risk;
    material.requiresBiometrics = request.requiresBiometrics;
    material.toolName = hook.toolName;
    material.policyText = hook.policyInput;
    const bool granted = co_await approvals.matchStandingGrant(request, material);
    if (!self || granted)
        co_return;
    const bool pending =
        co_await approvals.persistPendingApproval(request, PendingApprovalRecord::Origin::agent, std::nullopt);
    if (!self)
        co_return;
    if (!pending) {
        // The id is another worker's pending request: this hook is denied, that request stays.
        if (m_tagGateway)
            m_tagGateway->resolve(request.id, ApprovalDecision::Verdict::reject, std::nullopt);
        co_return;
    }
    approvals.keepMaterial(request.id, material);
    co_await approvals.listPendingApproval(request);
    if (!self)
        co_return;
    WorkerEventKind audit = WorkerEventKind::runtimeNotice(decision.auditReason);
    co_await publishTagEvent(worker, std::move(audit));
    if (!self)
        co_return;
    const std::shared_ptr<IBroadcaster> broadcaster = m_tagDeps.broadcaster.shared();
    co_await broadcaster->broadcastApprovalRequest(std::move(request));
}

QCoro::Task<void> GatewayService::handleTagStop(ClaudeTagGateway::TagStopEvent stop)
{
    QPointer<GatewayService> self(this);
    if (!m_tagDeps.stores->registry())
        co_return;
    m_tagPolicyGate.edit([&](TagPolicyGate& gate) { gate.endSession(stop.sessionKey); });
    // The companion's own agent in the folder is followed by its supervision.
    if (launchedTagWorker(stop.cwd))
        co_return;
    // Past the filing rate the Stop of a new session is dropped: it was answered already.
    const std::optional<WorkerID> worker = co_await tagWorkerID(stop.sessionKey, stop.cwd, stop.projectName, stop.tool);
    if (!self || !worker)
        co_return;
    WorkerEventKind finished = WorkerEventKind::finishedTask(true, stop.summary.value_or(kSessionFinishedText));
    co_await publishTagEvent(*worker, std::move(finished));
}

} // namespace quillmar::runtime
