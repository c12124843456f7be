#pragma once
// The registry snapshot a supervisor publishes of itself, in its pure form: what it is given,
// put in place, without sorting and without reading a store.

#include "models/Snapshot/RegistrySnapshot.h"

#include "protocol/Supervisor/SupervisorIdentity.h"

namespace quillmar::supervisor::SupervisorProjection {

// The newest events a snapshot carries.
inline constexpr qsizetype recentEventLimit = 100;

// The identity's machine, running, last seen at `time`.
[[nodiscard]] Machine machine(const SupervisorIdentity& identity, Date time);

// No active tasks, runtime statistics, deliverables, hosts, moves, supervisors, bots or
// schedules; `recentEvents` as given (the caller keeps at most `recentEventLimit`).
[[nodiscard]] RegistrySnapshot snapshot(const SupervisorIdentity& identity, QList<WorkSession> sessions,
                                        QList<WorkTask> tasks, QList<Worker> workers,
                                        QList<ApprovalRequest> pendingApprovals, QList<WorkerEvent> recentEvents,
                                        std::optional<PolicySnapshot> policy, quint64 version, Date time);

} // namespace quillmar::supervisor::SupervisorProjection
