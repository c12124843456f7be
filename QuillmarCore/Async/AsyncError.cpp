/*
 * Pairs each async error code with a fixed message.
 */
#include "QuillmarCore/Async/AsyncError.h"

namespace quillmar::async {

AsyncError AsyncError::cancelled()
{
    // LaunchedTasks::watch tests this code, not the text, to end a task without logging a failure.
    return AsyncError(AsyncErrorCode::cancelled, QStringLiteral("The operation was cancelled."));
}

AsyncError AsyncError::abandoned()
{
    return AsyncError(AsyncErrorCode::abandoned, QStringLiteral("The operation stopped without a result."));
}

} // namespace quillmar::async
