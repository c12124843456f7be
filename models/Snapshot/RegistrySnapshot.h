#pragma once
// The whole state of one companion (or one headless supervisor) in a single value, as the
// phone is sent it: the machine, its workers, open tasks, waiting approvals, recent events,
// and, in later members, the policy, sessions, tasks, deliverables, runtime hosts, moves,
// supervisors, bots and schedules.
//
// Phones and companions of different releases read each other's snapshots, so the coding
// is exact: the seven first members are required; the ten later ones are written only when
// present and read as absent when missing or null (a missing list stays absent, it does not
// become empty). Anything present must decode whole: one bad element fails the snapshot,
// nothing partial is produced. Unknown members are ignored.
//
// Holds relay tokens (in `supervisors`) and approval texts: it has no printer, and nothing
// here shows or logs it.

#include "models/Approvals/ApprovalRequest.h"
#include "models/Approvals/PolicySnapshot.h"
#include "models/Capture/OutboxDocument.h"
#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Runtime/MoveSummary.h"
#include "models/Runtime/RuntimeHostSummary.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"
#include "models/Workers/Machine.h"
#include "models/Workers/SupervisorSummary.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"
#include "models/Workers/WorkerRuntimeStats.h"
#include "models/Workers/WorkerTask.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace quillmar {

// One bot in the short form the snapshot carries.
struct BotSummary {
    QString id;
    QString name;
    QString helpsWith;
    std::optional<QString> colorID;
    std::optional<WorkSessionID> sessionID;
    bool isLive = false;
    bool needsYou = false;
    bool hasUnread = false;

    void encode(JsonObjectWriter& out) const;
    static BotSummary decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(BotSummary, id, name, helpsWith, colorID, sessionID, isLive, needsYou, hasUnread)
};

// One schedule in the short form the snapshot carries.
struct ScheduleSummary {
    QString id;
    QString name;
    bool enabled = false;
    // Absent when it will not fire.
    std::optional<Date> nextRunAt;

    void encode(JsonObjectWriter& out) const;
    static ScheduleSummary decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(ScheduleSummary, id, name, enabled, nextRunAt)
};

struct RegistrySnapshot {
    Machine machine;
    // Every worker the producer knows, in no defined order.
    QList<Worker> workers;
    // Worker tasks without a finish time.
    QList<WorkerTask> activeTasks;
    QList<ApprovalRequest> pendingApprovals;
    // The most recent events (the producers send at most 100).
    QList<WorkerEvent> recentEvents;
    Date generatedAt;
    // The producer's change counter; it starts again at 0 with every process.
    std::uint64_t version = 0;
    std::optional<QList<WorkerRuntimeStats>> runtimeStats;
    std::optional<PolicySnapshot> policy;
    std::optional<QList<WorkSession>> sessions;
    std::optional<QList<OutboxDocument>> outboxDocuments;
    std::optional<QList<WorkTask>> tasks;
    std::optional<QList<RuntimeHostSummary>> runtimeHosts;
    // Keyed by the moved session's upper-case UUID text.
    std::optional<QMap<QString, MoveSummary>> moves;
    std::optional<QList<SupervisorSummary>> supervisors;
    // The companion and the supervisor leave these two absent; a snapshot that carries them
    // keeps them.
    std::optional<QList<BotSummary>> bots;
    std::optional<QList<ScheduleSummary>> schedules;

    void encode(JsonObjectWriter& out) const;
    static RegistrySnapshot decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(RegistrySnapshot, machine, workers, activeTasks, pendingApprovals, recentEvents,
                           generatedAt, version, runtimeStats, policy, sessions, outboxDocuments, tasks,
                           runtimeHosts, moves, supervisors, bots, schedules)
};

} // namespace quillmar
