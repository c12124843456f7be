#pragma once
// One usage run of a worker: when it began and ended, what it is booked against, the usage
// booked to it and the last cumulative reading folded in. Value record; any thread.

#include "models/Usage/UsageAttribution.h"

#include "models/Foundation/Date.h"
#include "models/Workers/WorkerUsage.h"

#include <QMap>

namespace quillmar {

struct UsageRunRecord {
    // A fresh upper-case UUID text from the ledger, unique in its run map.
    QString id;
    WorkerID workerID;
    UsageAttribution attribution;
    Date startedAt;
    // Absent while the run is open.
    std::optional<Date> endedAt;
    // Its start, last reading or end, whichever is latest.
    Date lastObservedAt;
    WorkerUsage accrued;
    // The last reading folded in, or the one inherited from the worker's previous run.
    std::optional<WorkerUsage> lastReading;
    qint64 observations = 0;

    // `lastObservedAt` is `startedAt` when not given.
    [[nodiscard]] static UsageRunRecord make(QString id, WorkerID workerID, UsageAttribution attribution,
                                             Date startedAt, std::optional<Date> endedAt,
                                             std::optional<Date> lastObservedAt, WorkerUsage accrued,
                                             std::optional<WorkerUsage> lastReading, qint64 observations);

    [[nodiscard]] bool isOpen() const { return !endedAt; }
    // From the start to the end (or the last reading while open), in seconds; 0 for a
    // negative span or one that is not a number.
    [[nodiscard]] double durationSeconds() const;
    // The attribution's model, else the accrued usage's.
    [[nodiscard]] std::optional<QString> resolvedModelID() const;
    // The four counts of the accrued usage, saturated at the 64-bit bound.
    [[nodiscard]] qint64 totalTokens() const;

    // "endedAt" and "lastReading" are left out when absent and optional on reading; every
    // other key is required.
    void encode(JsonObjectWriter& out) const;
    static UsageRunRecord decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(UsageRunRecord, id, workerID, attribution, startedAt, endedAt, lastObservedAt, accrued,
                           lastReading, observations)
};

// Runs by id.
using UsageRunMap = QMap<QString, UsageRunRecord>;

namespace usagecount {
// Sums and differences of token counts that stop at the 64-bit bounds instead of wrapping.
[[nodiscard]] qint64 add(qint64 a, qint64 b);
[[nodiscard]] qint64 subtract(qint64 a, qint64 b);
} // namespace usagecount

} // namespace quillmar
