#pragma once
// One ordered policy rule: a matcher of conditions and the verdict it gives when it applies.
// Rules travel in the policy file, the policy snapshot sent to the phone and to supervisors,
// and the policies panel; they decode strictly.
//
// A command pattern that does not compile is stored and coded like any text. When applying
// the rule it fails closed: a rule that would refuse or ask still applies (its pattern
// condition counts as met), while an auto-approving rule applies to nothing. Silently
// dropping a broken refusal would let through exactly what the user meant to stop.
// `hasInvalidPattern` lets the editor and the policy file loader point at the pattern.

#include "models/Approvals/RiskClass.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quillmar {

QUILLMAR_ENUM(PolicyVerdict, autoApprove, autoReject, ask, askWithBiometrics)

struct PolicyRule {
    // Each present field is one condition the action must meet; with none present the
    // matcher holds for every action.
    struct Matcher {
        std::optional<WorkerID> workerID;
        // Compared with the action's kind exactly, letter case included.
        std::optional<QString> actionKind;
        // Searched for anywhere in the action's text (unanchored).
        std::optional<QString> commandRegex;
        std::optional<RiskClass> riskClass;

        // A command pattern is present and does not compile.
        [[nodiscard]] bool hasInvalidCommandPattern() const;

        void encode(JsonObjectWriter& out) const;
        static Matcher decode(const JsonObjectReader& in);

        // The texts compare under canonical equivalence.
        [[nodiscard]] auto fields() const
        {
            return std::make_tuple(std::cref(workerID), hashing::CanonicalText{actionKind},
                                   hashing::CanonicalText{commandRegex}, std::cref(riskClass));
        }
        QUILLMAR_RECORD_EQUALITY(Matcher)
    };

    QUuid id;
    // The rule's name as shown to the user.
    QString label;
    Matcher matcher;
    PolicyVerdict verdict = PolicyVerdict::ask;
    bool isBuiltIn = false;
    // A disabled rule stays listed and shown but is never applied.
    bool isEnabled = true;

    [[nodiscard]] bool hasInvalidPattern() const { return matcher.hasInvalidCommandPattern(); }

    // Whether this rule decides the given action: the rule is enabled and every condition
    // of its matcher holds. `text` is the command line or tool input the action carries.
    [[nodiscard]] bool appliesTo(const WorkerID& workerID, const QString& actionKind, RiskClass riskClass,
                                 const QString& text) const;

    void encode(JsonObjectWriter& out) const;
    static PolicyRule decode(const JsonObjectReader& in);

    [[nodiscard]] auto fields() const
    {
        return std::make_tuple(std::cref(id), hashing::CanonicalText{label}, std::cref(matcher), std::cref(verdict),
                               std::cref(isBuiltIn), std::cref(isEnabled));
    }
    QUILLMAR_RECORD_EQUALITY(PolicyRule)
};


} // namespace quillmar
