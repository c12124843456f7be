// The wording of a batch approval.

#include "models/Approvals/ApprovalBatchCopy.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::tests {
namespace {

using namespace ApprovalBatchCopy;

TEST(ApprovalBatchCopy, Texts)
{
    // The counts sit at the edges: title treats 0 and -2 alike, and confirmTitle drops the plural
    // for 1 but not for 0. progress takes the number already done and shows the next one, capped
    // at the total: (0, 5) gives 1 of 5, while (5, 5) stays at 5 of 5. The qint64 maximum shows
    // that this step must not overflow.
    const std::pair<QString, const char*> rows[] = {
        {title(1), "Approve 1 safe"},
        {title(0), "Nothing safe to batch"},
        {title(-2), "Nothing safe to batch"},
        {confirmTitle(1), "Approve 1 safe request?"},
        {confirmTitle(0), "Approve 0 safe requests?"},
        {confirmTitle(12), "Approve 12 safe requests?"},
        {confirmButton(12000), "Approve 12000"},
        {progress(0, 5), "Approving 1 of 5…"},
        {progress(5, 5), "Approving 5 of 5…"},
        {progress(0, 0), "Approving 0 of 0…"},
        {progress(std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()),
         "Approving 9223372036854775807 of 9223372036854775807…"},
        {*result(3, 2), "Approved 3. Skipped 2 — no longer waiting."},
        {stopped(2, 5, QString()), "Stopped after 2 of 5. "},
        {stopped(2, 5, QStringLiteral("The runtime went away.")), "Stopped after 2 of 5. The runtime went away."},
        {scope(QStringLiteral("Checkout revamp"), true), "In the session Checkout revamp"},
        {scope(QStringLiteral("Unknown worker"), false), "From the worker Unknown worker"},
        {confirmMessage(everyPendingScope), "Across every pending approval. Each one is sent as its own signed decision."},
    };
    // The expected literals hold non-ASCII characters such as the ellipsis and the dash, hence
    // fromUtf8.
    for (const auto& [text, expected] : rows)
        EXPECT_EQ(text, QString::fromUtf8(expected));
    // With nothing skipped, or a negative count, there is no result text at all, not an empty one.
    EXPECT_FALSE(result(4, 0));
    EXPECT_FALSE(result(4, -1));
}

} // namespace
} // namespace quillmar::tests
