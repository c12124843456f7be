#pragma once
// Two small rules of the approval path: the command family under which a shell command is
// judged (its action kind), and the rejections for requests whose wait has run out. Not the
// records' triage of approval cards (quillmar::ApprovalTriage).

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Foundation/Date.h"
#include "models/Coding/TypedID.h"

#include "QuillmarCore/Policy/ShellTokenizer.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace quillmar::policy::ApprovalTriage {

// "deploy", "test", "push" or "shell", from the command's words. Text in quotes given to a
// command that only prints or searches it names no family ("echo 'npm test'" is no test);
// given to any other command it counts, as that command may run it.
[[nodiscard]] QString commandFamily(const QString& command);
// The same for a stretch of a text whose data quotes (see `dataQuotes`) are known: `command`
// starts at `offset` in it.
[[nodiscard]] QString commandFamily(const QString& command, const QList<ShellRange>& dataQuotes, qsizetype offset);
// The same for a simple command as the tokenizer read it: its words.
[[nodiscard]] QString commandFamily(const QStringList& words);

// The simple command (its words, as read) only prints or searches its arguments (echo,
// printf, grep, rg): text quoted in them is data, never a command or an option.
[[nodiscard]] bool argumentsAreData(const QStringList& words);
// Of a text's quoted text, the stretches given to such commands, from the text's simple
// commands and where they begin (`ShellTokens::segments`, `segmentStarts`).
[[nodiscard]] QList<ShellRange> dataQuotes(const QList<ShellRange>& quotedText, const QList<QStringList>& segments,
                                           const QList<qsizetype>& segmentStarts);

// A rejection decided at `now` for a request whose expiry is at or before `now`.
[[nodiscard]] std::optional<ApprovalDecision> expiryDecision(const ApprovalRequest& request, Date now,
                                                             const DeviceID& decidedBy);
// One rejection per expired request, in request order.
[[nodiscard]] QList<ApprovalDecision> expiredDecisions(const QList<ApprovalRequest>& requests, Date now,
                                                       const DeviceID& decidedBy);

} // namespace quillmar::policy::ApprovalTriage
