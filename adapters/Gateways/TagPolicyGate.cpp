#include "adapters/Gateways/TagPolicyGate.h"

#include "QuillmarCore/Policy/RiskClassifier.h"

namespace quillmar::gateways {

TagPolicyGate::Decision TagPolicyGate::evaluate(const ClaudeTagGateway::TagHookRequest& request, WorkerID workerID,
                                                const QString& actionKind, const policy::PolicyEngine& engine)
{
    policy::SessionPolicyState state = m_sessions.value(request.sessionKey);
    const policy::PolicyEngine::Action action{workerID, actionKind, request.policyInput};
    policy::PolicyEngine::Evaluation evaluation;
    if (request.toolName == QStringLiteral("Bash")) {
        evaluation = engine.evaluate(action, state.installsAutoApproved);
    } else {
        const RiskClass riskClass = policy::RiskClassifier::classifyToolCall(request.toolName, std::nullopt);
        evaluation = engine.evaluateClassified(action, riskClass, state.installsAutoApproved, request.toolInput);
    }

    Decision decision;
    decision.verdict = evaluation.verdict;
    decision.riskClass = evaluation.riskClass;
    decision.matchedRule = evaluation.matchedRule;
    decision.reason = evaluation.reason;
    QString label;
    switch (evaluation.verdict) {
    case PolicyVerdict::autoApprove:
        decision.action = LocalAction::autoApprove();
        label = QStringLiteral("auto-approved");
        if (evaluation.riskClass == RiskClass::install)
            state.recordAutoApprovedInstall();
        break;
    case PolicyVerdict::autoReject:
        decision.action = LocalAction::autoReject();
        label = QStringLiteral("auto-rejected");
        break;
    case PolicyVerdict::ask:
        decision.action = LocalAction::escalate(false);
        label = QStringLiteral("asked");
        break;
    case PolicyVerdict::askWithBiometrics:
        decision.action = LocalAction::escalate(true);
        label = QStringLiteral("asked (biometrics)");
        break;
    }
    m_sessions.insert(request.sessionKey, state);
    decision.auditReason = label + QStringLiteral(" (") + rawValue(evaluation.riskClass) + QStringLiteral(") by policy v")
                           + QString::number(engine.version());
    return decision;
}

void TagPolicyGate::endSession(const QString& sessionKey)
{
    m_sessions.remove(sessionKey);
}

} // namespace quillmar::gateways
