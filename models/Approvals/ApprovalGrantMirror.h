#pragma once
// Whether an approval may widen beyond the one act: into a standing grant for the worker or
// the work session, or into an always-allow rule in the policy file. Judged from the request
// alone; the runtime refuses grants for the same reasons (and adds checks that need the live
// session). Pure functions, nothing stored.

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/Coding.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::ApprovalGrantMirror {

// Why a request can never become a standing grant.
QUILLMAR_ENUM(Refusal, criticalIsUngrantable, biometricsAreAlwaysPerAct, actionIsIndescribable)

// Whether the request's work session is still live (a session-wide grant needs one).
enum class SessionLiveness { notLive, live };

// Critical risk, else biometrics required, else no concrete action named; none otherwise.
// Expiry and title play no part.
[[nodiscard]] std::optional<Refusal> refusal(const ApprovalRequest& request);
[[nodiscard]] bool isGrantable(const ApprovalRequest& request);
// Empty when refused; otherwise worker, then session when the session is live.
[[nodiscard]] QList<ApprovalDecision::GrantScope> offeredScopes(const ApprovalRequest& request,
                                                                SessionLiveness session);
// An always-allow rule may be offered: grantable, and the detail is one plain command.
[[nodiscard]] bool isMirrorable(const ApprovalRequest& request);
// True when the text, narration cut and trimmed, chains, pipes, redirects, substitutes or
// groups commands outside single quotes, or leaves a quote open. A rule written from such a
// text would allow far more than the user saw.
[[nodiscard]] bool isCompoundCommand(const QString& text);

} // namespace quillmar::ApprovalGrantMirror
