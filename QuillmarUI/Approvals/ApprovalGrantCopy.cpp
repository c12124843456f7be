/*
 * Turns a grant scope or a refusal into the text shown around an always-allow grant, with no state
 * kept between calls. The spoken label and the confirmation title both build on the same scope
 * phrase, so a change to that phrase alters both.
 */
#include "QuillmarUI/Approvals/ApprovalGrantCopy.h"

namespace quillmar::ui::ApprovalGrantCopy {

QString scopeButtonTitle(GrantScope scope)
{
    return scope == GrantScope::session ? QStringLiteral("This session") : QStringLiteral("This worker");
}

QString scopePhrase(GrantScope scope)
{
    return scope == GrantScope::session ? QStringLiteral("for this session") : QStringLiteral("for this worker");
}

QString scopeAccessibilityLabel(GrantScope scope)
{
    return QStringLiteral("Approve and always allow ") + scopePhrase(scope);
}

QString confirmTitle(GrantScope scope)
{
    // For the session scope this gives "Approve and always allow for this session?".
    return QStringLiteral("Approve and always allow ") + scopePhrase(scope) + u'?';
}

QString confirmMessage(GrantScope scope)
{
    // Session is the only scope tested for, so every other value gets the worker wording.
    if (scope == GrantScope::session)
        return QStringLiteral("Matching requests from this session auto-approve on this computer until the session ends.");
    return QStringLiteral("Matching requests from this worker auto-approve on this computer until the worker stops.");
}

QString refusalSentence(ApprovalGrantMirror::Refusal refusal)
{
    using Refusal = ApprovalGrantMirror::Refusal;
    switch (refusal) {
    case Refusal::criticalIsUngrantable:
        return QStringLiteral("Critical actions are always asked — they can't be set to always allow.");
    case Refusal::biometricsAreAlwaysPerAct:
        return QStringLiteral("The phone's confirmation is per action, so this one can't be set to always allow.");
    case Refusal::actionIsIndescribable:
        // Leaves the switch for the return below it, which also gives a sentence for a value
        // outside the enumerators.
        break;
    }
    return QStringLiteral("This request doesn't say what it would do, so it can't be set to always allow.");
}

} // namespace quillmar::ui::ApprovalGrantCopy
