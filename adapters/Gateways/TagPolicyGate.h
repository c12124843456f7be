#pragma once
// What the runtime does locally with a tagged session's tool call before asking the user:
// approve at once, reject at once, or escalate (with or without biometrics), as the policy
// engine judges it. Keeps, per tagged session, how many installs it auto-approved, so the
// engine's ladder stops approving installs on its own after twenty.
//
// Thread: a plain value the runtime mutates on its main thread; no lock of its own.

#include "adapters/Gateways/ClaudeTagGateway.h"
#include "QuillmarCore/Policy/PolicyEngine.h"

#include <QHash>

namespace quillmar::gateways {

class TagPolicyGate {
public:
    struct LocalAction {
        enum class Kind { escalate, autoApprove, autoReject };
        Kind kind = Kind::escalate;
        // Only for an escalation.
        bool requiresBiometrics = false;

        [[nodiscard]] static LocalAction escalate(bool requiresBiometrics) { return {Kind::escalate, requiresBiometrics}; }
        [[nodiscard]] static LocalAction autoApprove() { return {Kind::autoApprove, false}; }
        [[nodiscard]] static LocalAction autoReject() { return {Kind::autoReject, false}; }
        bool operator==(const LocalAction&) const = default;
    };

    struct Decision {
        PolicyVerdict verdict = PolicyVerdict::ask;
        RiskClass riskClass = RiskClass::execute;
        std::optional<PolicyRule> matchedRule;
        policy::PolicyEngine::Reason reason = policy::PolicyEngine::Reason::ladder;
        LocalAction action;
        // "auto-approved (read) by policy v3", for the audit event and a rejection's reason.
        QString auditReason;
    };

    // "Bash" is judged as a shell command (split and classified piece by piece); any other
    // tool is classified by its name and judged with its whole input, so a path past the
    // preview still meets the rules on secrets. `actionKind`: the command family of the
    // request's policy input.
    [[nodiscard]] Decision evaluate(const ClaudeTagGateway::TagHookRequest& request, WorkerID workerID,
                                    const QString& actionKind, const policy::PolicyEngine& engine);
    void endSession(const QString& sessionKey);

    [[nodiscard]] const QHash<QString, policy::SessionPolicyState>& sessions() const { return m_sessions; }

private:
    QHash<QString, policy::SessionPolicyState> m_sessions;
};

} // namespace quillmar::gateways
