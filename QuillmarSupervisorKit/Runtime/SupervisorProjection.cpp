/*
 * Puts values the caller has already gathered into a registry snapshot, with machine() supplying
 * the part about the box itself. One time serves as both the machine's last sighting and the
 * snapshot's generation, so the two agree. Lists keep the order they came in, so sorting and
 * trimming belong before the call.
 */
#include "QuillmarSupervisorKit/Runtime/SupervisorProjection.h"

namespace quillmar::supervisor::SupervisorProjection {

Machine machine(const SupervisorIdentity& identity, Date time)
{
    Machine machine;
    machine.id = identity.machineID;
    machine.name = identity.machineName;
    // Set without a check, as the snapshot is a supervisor's account of itself.
    machine.state = Machine::State::running;
    machine.lastSeenAt = time;
    return machine;
}

RegistrySnapshot snapshot(const SupervisorIdentity& identity, QList<WorkSession> sessions, QList<WorkTask> tasks,
                          QList<Worker> workers, QList<ApprovalRequest> pendingApprovals,
                          QList<WorkerEvent> recentEvents, std::optional<PolicySnapshot> policy, quint64 version,
                          Date time)
{
    RegistrySnapshot snapshot;
    snapshot.machine = machine(identity, time);
    snapshot.workers = std::move(workers);
    snapshot.pendingApprovals = std::move(pendingApprovals);
    snapshot.recentEvents = std::move(recentEvents);
    snapshot.generatedAt = time;
    snapshot.version = version;
    snapshot.policy = std::move(policy);
    snapshot.sessions = std::move(sessions);
    snapshot.tasks = std::move(tasks);
    return snapshot;
}

} // namespace quillmar::supervisor::SupervisorProjection
