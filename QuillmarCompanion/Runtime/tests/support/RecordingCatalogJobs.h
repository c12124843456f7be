#pragma once
// The catalog's jobs as the test adds them, by reference.

#include "CallLog.h"

#include "QuillmarCompanion/Runtime/Ports/ICatalogJobs.h"

#include <QHash>
#include <QStringList>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime::tests {

// Each reference asked for is noted in `asked` and, with a log, written into it as
// "resolveJob <reference>".
class RecordingCatalogJobs final : public ICatalogJobs {
public:
    RecordingCatalogJobs();
    explicit RecordingCatalogJobs(CallLog log);
    ~RecordingCatalogJobs() override;

    // The job `jobs` holds under the reference; with `refreshClock` set, after one second on
    // that clock (the refresh from the network).
    QCoro::Task<std::optional<SolutionJob>> resolveJobRefreshing(QString reference) override;

    CallLog log;
    QHash<QString, SolutionJob> jobs;
    const Clock* refreshClock = nullptr;
    QStringList asked;
};

} // namespace quillmar::runtime::tests
