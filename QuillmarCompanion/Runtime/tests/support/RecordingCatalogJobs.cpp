/*
 * Looks jobs up in a hash by reference, optionally after a wait on the test's clock.
 */
#include "RecordingCatalogJobs.h"

#include "QuillmarCore/Async/ClockTimer.h"

#include "models/Foundation/Clock.h"

#include <chrono>

namespace quillmar::runtime::tests {

RecordingCatalogJobs::RecordingCatalogJobs() = default;
RecordingCatalogJobs::RecordingCatalogJobs(CallLog log) : log(std::move(log)) {}
RecordingCatalogJobs::~RecordingCatalogJobs() = default;

QCoro::Task<std::optional<SolutionJob>> RecordingCatalogJobs::resolveJobRefreshing(QString reference)
{
    asked.append(reference);
    if (log)
        log->append(u"resolveJob " + reference);
    if (refreshClock)
        co_await async::sleepFor(*refreshClock, std::chrono::seconds(1));
    // Looked up after the wait, so a job added during that second is found, while `asked` already
    // shows the reference.
    const auto found = jobs.constFind(reference);
    co_return found == jobs.constEnd() ? std::nullopt : std::optional<SolutionJob>(found.value());
}

} // namespace quillmar::runtime::tests
