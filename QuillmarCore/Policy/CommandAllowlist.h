#pragma once
// Turns one approved shell command into a standing "always allow" rule of the policy file, or
// says why not. The rule is narrow: it approves exactly that command text (surrounding
// whitespace allowed), for every worker and action kind, and is never made for a risky,
// vague or compound command.
//
// The command is the approved material's `policyText`: the text that runs, not the request's
// detail with the agent's narration.
//
// Pure functions; the one table is built once, safely under concurrent first use.

#include "QuillmarCore/Policy/ApprovalActionMaterial.h"

#include "models/Approvals/PolicyRule.h"
#include "models/Coding/Coding.h"

#include <QList>
#include <QString>

#include <variant>

namespace quillmar::policy::CommandAllowlist {

inline constexpr QStringView labelPrefix = u"policy.md: always allow ";

QUILLMAR_ENUM(Refusal, notGrantable, compoundCommand, nothingToAllow, alreadyAllowed)

// The sentence shown to the user.
[[nodiscard]] QString sentence(Refusal refusal);

// ";", "&", "|", line feed, "`", "<", ">", "(", ")": outside quotes, each makes a command compound.
[[nodiscard]] const QString& controlCharacters();

using Outcome = std::variant<PolicyRule, Refusal>;

// A new auto-approving rule for the trimmed command, or the first refusal that applies:
// material not grantable, nothing left after trimming, compound, or an approving rule with the
// same pattern already there (enabled or not, for any worker).
[[nodiscard]] Outcome alwaysAllowRule(const QString& command, const ApprovalActionMaterial& material,
                                      const QList<PolicyRule>& existing);

// "^\s*" + the command as a literal + "\s*$".
[[nodiscard]] QString anchoredPattern(const QString& command);

// Whether the command does more than one thing or cannot be read safely. Compound when, with
// quotes read plainly (a backslash is an ordinary character) or as the shell reads them (a
// backslash escapes), a control character stands outside quotes, a backtick or "$(" inside
// double quotes, or a quote is left open; when the text holds any line break; or when the
// shell analysis finds other than one simple command (nested ones counted), a substitution,
// an output redirection or a here-string, or text it cannot read to its end.
[[nodiscard]] bool isCompound(const QString& command);

} // namespace quillmar::policy::CommandAllowlist
