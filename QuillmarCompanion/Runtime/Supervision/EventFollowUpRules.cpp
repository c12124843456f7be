/*
 * Passes both toolchain questions on to `UsageLedgerRules`, so that the session, task and usage
 * books tell the same turns apart.
 */
#include "QuillmarCompanion/Runtime/Supervision/EventFollowUpRules.h"

namespace quillmar::runtime {

bool ToolchainTurns::isToolchainStart(const QString& title)
{
    return UsageLedgerRules::isToolchainStart(title);
}

bool ToolchainTurns::isToolchainFinish(const std::optional<QString>& summary)
{
    return UsageLedgerRules::isToolchainFinish(summary);
}

} // namespace quillmar::runtime
