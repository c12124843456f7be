#pragma once
// What a fact pack is built from, given whole by the caller and never changed by the builder.
// Kept apart from FactPack.h, which the brief records include, so that those do not read the
// fleet's records.

#include "models/Brief/FactPack.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerRuntimeStats.h"

#include <QHash>
#include <QTimeZone>

#include <optional>

namespace quillmar {

struct FactPack::Input {
    // The moment the pack describes: the window ends here, and overdue and upcoming work is
    // measured from here.
    Date now;
    // Every time written in the pack is rendered in the user's zone.
    QTimeZone timeZone;
    // Whether the link with the Mac is connected at `now`.
    bool linkConnected = false;
    // The machines that run workers.
    QStringList machineNames;
    QList<Worker> workers;
    QHash<WorkerID, WorkerRuntimeStats> runtimeStats;
    // In any order; the builder keeps those inside the window.
    QList<WorkerEvent> events;
    QList<WorkSession> sessions;
    // Of all sessions.
    QList<WorkTask> tasks;
    QList<SolutionFact> solutions;
    // Approvals waiting on the user.
    qint64 pendingApprovalCount = 0;
    // The day's spend so far, in US dollars.
    std::optional<double> todayCostUSD;
    // Standing notes about how the user works; the pack lists the last 12.
    QStringList memoryFacts;
};

} // namespace quillmar
