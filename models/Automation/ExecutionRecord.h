#pragma once
// The record of one run of one automation: which automation and event, when it started and
// finished, how it ended, where and by which worker it ran, its cost, checkpoints, error,
// attempt number (from 1) and the run it retries. Decoded tolerantly: an unreadable verdict
// counts as none, and a missing runtime, step list or attempt take their defaults.

#include "models/Coding/Hashing.h"
#include "models/Automation/RunVerdict.h"
#include "models/Automation/StepCheckpoint.h"
#include "models/Coding/TypedID.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct ExecutionRecord {
    QString id;
    QString automationID;
    QString automationName;
    QString eventID;
    Date startedAt;
    std::optional<Date> finishedAt;
    std::optional<RunVerdict> verdict;
    QString runtime = QStringLiteral("container");
    std::optional<WorkerID> workerID;
    std::optional<double> costUSD;
    QList<StepCheckpoint> steps;
    std::optional<QString> error;
    qint64 attempt = 1; // at least 1
    std::optional<QString> retryOf;

    // Every field in order, stored unchanged except that an attempt below 1 is stored as 1.
    [[nodiscard]] static ExecutionRecord make(QString id, QString automationID, QString automationName, QString eventID,
                                              Date startedAt, std::optional<Date> finishedAt,
                                              std::optional<RunVerdict> verdict, QString runtime,
                                              std::optional<WorkerID> workerID, std::optional<double> costUSD,
                                              QList<StepCheckpoint> steps, std::optional<QString> error, qint64 attempt,
                                              std::optional<QString> retryOf);

    void encode(JsonObjectWriter& out) const;
    static ExecutionRecord decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(ExecutionRecord, id, automationID, automationName, eventID, startedAt, finishedAt, verdict,
                           runtime, workerID, costUSD, steps, error, attempt, retryOf)
};

} // namespace quillmar
