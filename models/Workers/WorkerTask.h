#pragma once
// One task a worker runs: its title, how far it has got, the file it is on, when it started
// and finished, and how risky it is. The worker registry creates and updates these as it
// folds a worker's events.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/RiskLevel.h"

namespace quillmar {

struct WorkerTask {
    using RiskLevel = quillmar::RiskLevel;

    TaskID id;
    WorkerID workerID;
    QString title;
    std::optional<QString> detail;
    // The percent of the latest progress event, a fraction of 1.
    std::optional<double> progress;
    std::optional<QString> currentFile;
    Date startedAt;
    std::optional<Date> finishedAt;
    std::optional<qint64> etaSeconds;
    RiskLevel riskLevel = RiskLevel::safe;

    void encode(JsonObjectWriter& out) const;
    static WorkerTask decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(WorkerTask, id, workerID, title, detail, progress, currentFile, startedAt, finishedAt,
                           etaSeconds, riskLevel)
};

} // namespace quillmar
