#pragma once
// The catalog mirror's jobs: a job reference ("solution/job" or the job id alone) resolved
// against the cached catalog, refreshed from the network on a miss.

#include "models/Solutions/Solution.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

class ICatalogJobs {
public:
    virtual ~ICatalogJobs() = default;
    // None when the reference still does not resolve after the refresh.
    [[nodiscard]] virtual QCoro::Task<std::optional<SolutionJob>> resolveJobRefreshing(QString reference) = 0;
};

} // namespace quillmar::runtime
