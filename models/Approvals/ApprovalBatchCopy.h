#pragma once
// The wording of a batch approval: the bar's title, the host's confirmation, the progress and
// outcome lines and the scope lines. Pure; counts are plain decimal (a negative keeps its sign),
// texts composed by concatenation.

#include <QString>

#include <optional>

namespace quillmar::ApprovalBatchCopy {

inline const QString everyPendingScope = QStringLiteral("Across every pending approval");

[[nodiscard]] QString title(qint64 count);
[[nodiscard]] QString confirmTitle(qint64 count);
[[nodiscard]] QString confirmMessage(const QString& scopeLine);
[[nodiscard]] QString confirmButton(qint64 count);
// "Approving 3 of 5…": the position is done + 1, never past the total.
[[nodiscard]] QString progress(qint64 done, qint64 total);
// None unless something was skipped.
[[nodiscard]] std::optional<QString> result(qint64 approved, qint64 skipped);
[[nodiscard]] QString stopped(qint64 done, qint64 total, const QString& reason);
// The scope line of one group of requests: its session or its worker, by the group's title.
[[nodiscard]] QString scope(const QString& groupTitle, bool isSession);

} // namespace quillmar::ApprovalBatchCopy
