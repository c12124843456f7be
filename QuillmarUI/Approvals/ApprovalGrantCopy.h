#pragma once
// The wording of always-allow grants: the offered row, the scope and every-time buttons, their
// confirmations and the refusals. On this computer grants and rules live here, not on a Mac.

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalGrantMirror.h"

#include <QString>

namespace quillmar::ui::ApprovalGrantCopy {

using GrantScope = ApprovalDecision::GrantScope;

inline const QString rowTitle = QStringLiteral("Always allow this action");
inline const QString confirmButton = QStringLiteral("Approve & always allow");
inline const QString everyTimeButtonTitle = QStringLiteral("Every time");
inline const QString everyTimePhrase = QStringLiteral("every time, until you remove the rule");
inline const QString everyTimeConfirmTitle = QStringLiteral("Approve and allow this every time?");
inline const QString everyTimeConfirmMessage =
    QStringLiteral("This writes a rule into your policy file on this computer. You can read or delete it there at any "
                   "time, and it can never allow anything Quillmar refuses outright.");

[[nodiscard]] QString scopeButtonTitle(GrantScope scope);
[[nodiscard]] QString scopePhrase(GrantScope scope);
[[nodiscard]] QString scopeAccessibilityLabel(GrantScope scope);
[[nodiscard]] QString confirmTitle(GrantScope scope);
[[nodiscard]] QString confirmMessage(GrantScope scope);
[[nodiscard]] QString refusalSentence(ApprovalGrantMirror::Refusal refusal);

} // namespace quillmar::ui::ApprovalGrantCopy
