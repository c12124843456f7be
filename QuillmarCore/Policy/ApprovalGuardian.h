#pragma once
// A language model's second opinion on a shell command the policy has already left to a
// person, under a hard time limit. It never blocks, approves or rejects anything itself: the
// approval path acts on `deny` alone; a failure, a time-out or an unclear reply is `escalate`.
//
// Constants and pure operations, no state; callable from any thread. Nothing here is logged:
// the command may hold secrets.

#include "models/Approvals/PolicyRule.h"
#include "models/Coding/Coding.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include <QList>
#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::policy::ApprovalGuardian {

QUILLMAR_ENUM(Verdict, approve, deny, escalate)

// The model call: (system prompt, user message, cancellation) to the whole reply text; it may
// fail. It must stop its request promptly once the token is cancelled. It may still be
// running after `review` has returned (its reply is then discarded), so whatever it captures
// must stay valid until it ends.
using Completion = std::function<QCoro::Task<QString>(QString systemPrompt, QString userMessage,
                                                     async::CancellationToken cancellation)>;

// The reviewer's instructions to the model (935 bytes).
extern const QStringView baseSystemPrompt;
// What a denied request tells the user.
extern const QStringView escalationNote;

// The base prompt, followed by the machine's policy when one is given (trimmed; whitespace
// alone counts as none).
[[nodiscard]] QString systemPrompt(const std::optional<QString>& policy);
// The command with the shell's comments removed, line by line: each kept line trimmed of
// spaces and tabs, blank lines dropped. What the shell takes for a comment is what goes: a "#"
// where a word begins, outside quotes (a backslash escapes it; in a here-document's body it is
// data).
[[nodiscard]] QString stripComments(const QString& command);
[[nodiscard]] QString userMessage(const QString& command);
// The one verdict word the reply names, in any letter case; `escalate` when it names none or
// more than one.
[[nodiscard]] Verdict parseVerdict(const QString& reply);

// The policy text for the reviewer: one line per rule the policy file gave ("policy.md: "
// labels), with the file's verb and target; none without such rules.
[[nodiscard]] std::optional<QString> policyText(const QList<PolicyRule>& rules);

// Asks the model through `complete` and answers with its verdict, or `escalate` when it fails
// or has not answered once `timeout` has passed on `clock`'s continuous time; the model call
// is then cancelled through its token. Never throws. `clock` must outlive the returned task.
[[nodiscard]] QCoro::Task<Verdict> review(QString command, std::optional<QString> policy,
                                         std::chrono::nanoseconds timeout, Completion complete, const Clock& clock);

} // namespace quillmar::policy::ApprovalGuardian
