#pragma once
// Judges one action a worker wants to take (a shell command or a tool call) and answers
// approve, reject, ask, or ask with Face ID, together with the rule that decided, the risk
// class and why. Three layers in a fixed order: the hard floor (nothing overrides it), the
// ordered rules (the first enabled rule that fits decides), and the risk ladder.
//
// A command is judged as a whole and piece by piece, the strictest answer winning. The pieces
// are the parts between separators, every simple command the shell analysis finds and every
// command nested in it (substitutions, -c strings, wrappers, xargs, find -exec, texts fed to a
// shell), each judged under its own command family. A rule's approval does not stand for a
// piece the risk classifier rates destructive or that writes a file, for a piece a built-in
// refusal also fits, or, when the rule names only an action kind, for a compound command.
// Every failure of the analysis leads to asking, never to approving.
//
// A plain value: each caller judges with its own copy; nothing in it is shared or locked
// except the one-time list of built-in rules.

#include "models/Approvals/PolicyRule.h"
#include "models/Approvals/RiskClass.h"
#include "models/Coding/Coding.h"
#include "models/Coding/TypedID.h"

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

namespace quillmar::policy {

// Verdicts combine by strictness: autoApprove 0 < ask 1 < askWithBiometrics 2 < autoReject 3.
[[nodiscard]] int strictness(PolicyVerdict verdict);

// Installs the ladder approves on its own in one session before it asks.
inline constexpr int installAutoApproveCap = 20;

// Facts about a piece that decide whether a rule's approval may stand.
struct PolicyPieceFacts {
    // More than one simple command, nested ones included.
    bool compound = false;
    bool writesFiles = false;
    // Some word names a secret path or expands a secret-named variable (see `SecretPaths`):
    // the built-in "Never touch secrets" rule fits.
    bool namesSecret = false;
};

class PolicyEngine {
public:
    struct Action {
        WorkerID workerID;
        // The action kind ("deploy", "test", ...); for commands, the command family.
        QString kind;
        // The command line or the tool's input text.
        QString detail;
    };

    QUILLMAR_NESTED_ENUM(Reason, matchedRule, ladder, floor)

    struct Evaluation {
        PolicyVerdict verdict = PolicyVerdict::ask;
        // The deciding rule: a synthetic one for a floor block, none for the ladder.
        std::optional<PolicyRule> matchedRule;
        RiskClass riskClass = RiskClass::execute;
        Reason reason = Reason::ladder;
        // Set only for a floor block.
        std::optional<QString> floorReason;

        friend bool operator==(const Evaluation&, const Evaluation&) = default;
    };

    using PieceFacts = PolicyPieceFacts;

    PolicyEngine() = default;
    PolicyEngine(QList<PolicyRule> rules, std::uint64_t version);
    // The built-in rules, version 1: the runtime's starting engine.
    [[nodiscard]] static PolicyEngine withDefaultRules();

    // "Never rm -rf", "Never touch secrets", "Deploys always confirm on the phone", "Tests
    // auto-approve": built once per process, with random ids that stay the same for its life.
    [[nodiscard]] static const QList<PolicyRule>& defaultRules();

    [[nodiscard]] const QList<PolicyRule>& rules() const { return m_rules; }
    [[nodiscard]] std::uint64_t version() const { return m_version; }

    // Judges a shell command (or any text) in full. `installsAutoApproved` counts the installs
    // the caller's session has auto-approved so far.
    [[nodiscard]] Evaluation evaluate(const Action& action, int installsAutoApproved) const;
    // Judges a tool call whose class the caller already has; the detail is not split.
    [[nodiscard]] Evaluation evaluateClassified(const Action& action, RiskClass riskClass,
                                                int installsAutoApproved) const;
    // The same with the tool's input itself, from which the path members are read (a preview
    // of a long input may stop before them); the detail is its preview.
    [[nodiscard]] Evaluation evaluateClassified(const Action& action, RiskClass riskClass, int installsAutoApproved,
                                                const QJsonValue& toolInput) const;

    // The new rules, then every built-in rule whose id is not among them; version + 1.
    void replaceRules(const QList<PolicyRule>& newRules);

    // Steps of the judgement, open for tests.
    [[nodiscard]] Evaluation judge(const Action& action, RiskClass riskClass, int installsAutoApproved,
                                   PieceFacts facts = {}) const;
    [[nodiscard]] static Evaluation ladderEvaluation(RiskClass riskClass, int installsAutoApproved);
    [[nodiscard]] static Evaluation floorEvaluation(const QString& reason);
    // The engine's quick split at unquoted "&", "|", ";" and line feeds.
    [[nodiscard]] static QStringList compoundSegments(const QString& text);
    // Whether the rule fits the action; a pattern that does not compile or whose search gives
    // up fits when the rule refuses or asks and does not when it approves.
    [[nodiscard]] static bool ruleFits(const PolicyRule& rule, const Action& action, RiskClass riskClass);

    friend bool operator==(const PolicyEngine& a, const PolicyEngine& b)
    {
        return a.m_rules == b.m_rules && a.m_version == b.m_version;
    }

private:
    // The rules' patterns, compiled at the first judgement after the rules are set (the
    // start-up reads its rules long before any), once for the engine and the copies made of it.
    struct CompiledPatterns;
    struct PatternsOnce;
    [[nodiscard]] std::shared_ptr<const CompiledPatterns> patterns() const;

    [[nodiscard]] Evaluation evaluatePieces(const Action& action, int installsAutoApproved) const;
    [[nodiscard]] Evaluation evaluateTool(const Action& action, RiskClass riskClass, int installsAutoApproved,
                                          const QJsonValue* toolInput) const;
    [[nodiscard]] Evaluation judgeWith(const CompiledPatterns& patterns, const Action& action, RiskClass riskClass,
                                       int installsAutoApproved, PieceFacts facts, qsizetype firstRule = 0) const;

    QList<PolicyRule> m_rules;
    std::uint64_t m_version = 0;
    std::shared_ptr<PatternsOnce> m_patterns;
};

// The one-line note recorded when the policy decided on its own.
struct PolicyDecisionNote {
    QUILLMAR_NESTED_ENUM(Kind, autoRejected, autoApproved)

    Kind kind = Kind::autoRejected;
    // The deciding rule's name, if any.
    std::optional<QString> rule;

    [[nodiscard]] static PolicyDecisionNote autoRejected(std::optional<QString> rule) { return {Kind::autoRejected, std::move(rule)}; }
    [[nodiscard]] static PolicyDecisionNote autoApproved(std::optional<QString> rule) { return {Kind::autoApproved, std::move(rule)}; }

    // "auto-approved: <rule>" or "auto-rejected: <rule>", with "rule" when none is named.
    [[nodiscard]] QString autoDecisionText() const;

    friend bool operator==(const PolicyDecisionNote&, const PolicyDecisionNote&) = default;
};

[[nodiscard]] size_t qHash(const PolicyDecisionNote& note, size_t seed = 0);

// Per-session count of the installs the ladder auto-approved.
struct SessionPolicyState {
    int installsAutoApproved = 0;

    [[nodiscard]] bool canAutoApproveInstall() const { return installsAutoApproved < installAutoApproveCap; }
    void recordAutoApprovedInstall() { ++installsAutoApproved; }
    void reset() { installsAutoApproved = 0; }

    friend bool operator==(const SessionPolicyState&, const SessionPolicyState&) = default;
};

// The result shape of a gate that decides a single call.
struct GateDecision {
    bool autoApproved = false;
    RiskClass risk = RiskClass::execute;
    QString reason;

    friend bool operator==(const GateDecision&, const GateDecision&) = default;
};

} // namespace quillmar::policy
