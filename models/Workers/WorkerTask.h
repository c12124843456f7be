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

    friend bool operator==(const WorkerTask&, const WorkerTask&) = default;
    friend size_t qHash(const WorkerTask& t, size_t seed = 0)
    {
        return hashing::recordHash(seed, t.id, t.workerID, t.title, t.detail, t.progress, t.currentFile, t.startedAt,
                                   t.finishedAt, t.etaSeconds, t.riskLevel);
    }
};

} // namespace quillmar
