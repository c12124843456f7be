/*
 * Builds the sentences of a batch approval from fixed English fragments and decimal counts. The
 * functions keep no state and can be called in any order; scope lines, group titles and reasons
 * from the caller go in unaltered.
 */
#include "models/Approvals/ApprovalBatchCopy.h"

#include <algorithm>
#include <limits>

namespace quillmar::ApprovalBatchCopy {

namespace {
QString number(qint64 value)
{
    return QString::number(value);
}
} // namespace

QString title(qint64 count)
{
    // Zero and negative counts take the fixed text, so a number shows only from 1 up: 3 gives
    // "Approve 3 safe".
    if (count <= 0)
        return QStringLiteral("Nothing safe to batch");
    return QStringLiteral("Approve ") + number(count) + QStringLiteral(" safe");
}

QString confirmTitle(qint64 count)
{
    // Exactly 1 takes the singular; 0 would read "Approve 0 safe requests?".
    return QStringLiteral("Approve ") + number(count) + QStringLiteral(" safe ")
           + (count == 1 ? QStringLiteral("request") : QStringLiteral("requests")) + u'?';
}

QString confirmMessage(const QString& scopeLine)
{
    return scopeLine + QStringLiteral(". Each one is sent as its own signed decision.");
}

QString confirmButton(qint64 count)
{
    return QStringLiteral("Approve ") + number(count);
}

QString progress(qint64 done, qint64 total)
{
    // done + 1 without overflow, then capped at the total.
    const qint64 next = done == std::numeric_limits<qint64>::max() ? done : done + 1;
    // With done and total both 5, next is 6 and the cap brings it back to 5.
    return QStringLiteral("Approving ") + number(std::min(next, total)) + QStringLiteral(" of ") + number(total)
           + QStringLiteral("…");
}

std::optional<QString> result(qint64 approved, qint64 skipped)
{
    // A negative skip count is treated like zero, whatever the approved count is.
    if (skipped < 1)
        return std::nullopt;
    return QStringLiteral("Approved ") + number(approved) + QStringLiteral(". Skipped ") + number(skipped)
           + QStringLiteral(" — no longer waiting.");
}

QString stopped(qint64 done, qint64 total, const QString& reason)
{
    return QStringLiteral("Stopped after ") + number(done) + QStringLiteral(" of ") + number(total)
           + QStringLiteral(". ") + reason;
}

QString scope(const QString& groupTitle, bool isSession)
{
    return (isSession ? QStringLiteral("In the session ") : QStringLiteral("From the worker ")) + groupTitle;
}

} // namespace quillmar::ApprovalBatchCopy
