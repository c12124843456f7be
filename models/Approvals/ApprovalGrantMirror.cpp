#include "models/Approvals/ApprovalGrantMirror.h"

#include "models/Approvals/ApprovalTriage.h"
#include "models/Approvals/Narration.h"
#include "models/Coding/Text.h"

namespace quillmar::ApprovalGrantMirror {

namespace {

bool isShellControlCharacter(char16_t c)
{
    switch (c) {
    case u';':
    case u'&':
    case u'|':
    case u'\n':
    case u'`':
    case u'<':
    case u'>':
    case u'(':
    case u')':
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<Refusal> refusal(const ApprovalRequest& request)
{
    if (request.risk > RiskLevel::caution)
        return Refusal::criticalIsUngrantable;
    if (request.requiresBiometrics)
        return Refusal::biometricsAreAlwaysPerAct;
    if (ApprovalTriage::isIndescribable(request))
        return Refusal::actionIsIndescribable;
    return std::nullopt;
}

bool isGrantable(const ApprovalRequest& request)
{
    return !refusal(request).has_value();
}

QList<ApprovalDecision::GrantScope> offeredScopes(const ApprovalRequest& request, SessionLiveness session)
{
    using GrantScope = ApprovalDecision::GrantScope;
    if (!isGrantable(request))
        return {};
    if (session == SessionLiveness::live)
        return {GrantScope::worker, GrantScope::session};
    return {GrantScope::worker};
}

bool isMirrorable(const ApprovalRequest& request)
{
    return isGrantable(request) && !isCompoundCommand(request.detail);
}

bool isCompoundCommand(const QString& text)
{
    // The scan goes by code unit, not by user-perceived character: the shell splits at the
    // line feed of a CR LF pair and at a metacharacter that a combining mark follows, so
    // those must count here too. Every character that matters is ASCII.
    const QString command = text::trimmed(textBeforeNarration(text));
    char16_t openQuote = 0;
    char16_t previous = 0;
    for (const QChar character : command) {
        const char16_t c = character.unicode();
        if (openQuote == 0) {
            if (c == u'\'' || c == u'"') {
                openQuote = c;
                previous = c;
            } else if (isShellControlCharacter(c)) {
                return true;
            }
        } else if (openQuote == u'"') {
            // Double quotes still expand command substitutions.
            if (c == u'`' || (c == u'(' && previous == u'$'))
                return true;
            if (c == u'"')
                openQuote = 0;
            previous = c;
        } else if (c == u'\'') {
            openQuote = 0;
        }
    }
    return openQuote != 0;
}

} // namespace quillmar::ApprovalGrantMirror
