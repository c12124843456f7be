#pragma once
// One execution of a work session: the worker that ran it (if any), whether an agent or a
// deterministic job did the work, where it ran, when it started and finished, how it ended,
// its cost, the checkpoints it passed and the error that ended it. A run stays open until it
// has both a finishing time and a verdict.

#include "models/Coding/Hashing.h"
#include "models/Automation/RunVerdict.h"
#include "models/Automation/StepCheckpoint.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/ExecutorKind.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct SessionRun {
    QString id;
    WorkSessionID sessionID;
    std::optional<WorkerID> workerID;
    ExecutorKind executorKind = ExecutorKind::agent;
    Date startedAt;
    std::optional<Date> finishedAt;
    std::optional<RunVerdict> verdict;
    // The kind of place the run executed in.
    QString runtime = QStringLiteral("container");
    std::optional<double> costUSD;
    QList<StepCheckpoint> steps;
    std::optional<QString> error;

    // Open while the finishing time or the verdict is missing.
    [[nodiscard]] bool isOpen() const { return !finishedAt || !verdict; }
    // The latest checkpoint; none before the first.
    [[nodiscard]] std::optional<StepCheckpoint> lastStep() const;

    void encode(JsonObjectWriter& out) const;
    static SessionRun decode(const JsonObjectReader& in);
    QUILLMAR_RECORD_FIELDS(SessionRun, id, sessionID, workerID, executorKind, startedAt, finishedAt, verdict, runtime,
                           costUSD, steps, error)
};

} // namespace quillmar
