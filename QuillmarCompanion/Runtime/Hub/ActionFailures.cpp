/*
 * Awaits an action's task and, when it throws, composes one line for the panel and rethrows the
 * same exception, so the caller still sees the failure.
 */
#include "QuillmarCompanion/Runtime/Hub/ActionFailures.h"

#include "QuillmarCore/Async/AsyncError.h"

#include "models/Foundation/Error.h"

#include <exception>

namespace quillmar::runtime {

QCoro::Task<void> tellingFailure(QString action, QCoro::Task<void> task, std::function<void(const QString& line)> tell)
{
    std::exception_ptr failure;
    try {
        co_await std::move(task);
    } catch (const async::AsyncError& error) {
        if (error.code() == async::AsyncErrorCode::cancelled)
            throw;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // An empty `tell` skips the line, not the rethrow. Example: "Export failed: disk full".
    if (tell)
        tell(action + u" failed: " + describeFailure(failure));
    std::rethrow_exception(failure);
}

} // namespace quillmar::runtime
