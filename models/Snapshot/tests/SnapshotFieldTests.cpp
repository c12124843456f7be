// Every member of the snapshot records counts for equality, hashing and the JSON form.

#include "models/Snapshot/RegistrySnapshot.h"

#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// Builds a snapshot with one element in each of the required lists, because the changes below call
// first() on them and that needs a list that isn't empty. The ten optional members stay absent, so
// that setting one to an empty value is a real change. The task, approval and event all refer to
// the same worker.
RegistrySnapshot snapshotSample()
{
    const WorkerID worker(sampleUuid(1));
    RegistrySnapshot snapshot;
    snapshot.machine = Machine{sampleUuid(2), q("Studio"), Machine::State::running, std::nullopt};

    Worker ada;
    ada.id = worker;
    ada.name = q("Ada");
    ada.status = WorkerStatus::working;
    ada.runtime = q("native");
    // Reads the id from the snapshot, so the machine has to be filled in before the worker.
    ada.machineID = snapshot.machine.id;
    snapshot.workers = {ada};

    WorkerTask task;
    task.id = TaskID(sampleUuid(3));
    task.workerID = worker;
    task.title = q("Build");
    // No finish time is set, which is what makes this an active task.
    task.startedAt = sampleDate();
    snapshot.activeTasks = {task};

    ApprovalRequest approval;
    approval.id = sampleUuid(4);
    approval.workerID = worker;
    approval.title = q("Run tests");
    approval.detail = q("pytest -x");
    approval.createdAt = sampleDate();
    snapshot.pendingApprovals = {approval};

    WorkerEvent event;
    event.id = sampleUuid(5);
    event.workerID = worker;
    event.kind = WorkerEventKind::paused();
    event.timestamp = sampleDate();
    event.ordinal = 7;
    snapshot.recentEvents = {event};

    // The offset 10 and the version 42 only need to differ from the 11 and 43 used in the changes
    // below.
    snapshot.generatedAt = sampleDate(10);
    snapshot.version = 42;
    return snapshot;
}

TEST(SnapshotFields, RegistrySnapshot)
{
    // Each entry pairs a label with a change to one member of the sample. The entries are listed
    // by hand, so a new member of the record needs its own line here to be covered. The large
    // version is 2^53 + 1, or 9007199254740993, which a double would round to 9007199254740992; it
    // is there to show that the number does not pass through a double on its way to JSON and back.
    checkFieldChanges<RegistrySnapshot>(snapshotSample(), {
        {"machine", [](RegistrySnapshot& s) { s.machine.name = q("Attic"); }},
        {"workers", [](RegistrySnapshot& s) { s.workers.first().name = q("Grace"); }},
        {"activeTasks", [](RegistrySnapshot& s) { s.activeTasks.first().title = q("Test"); }},
        {"pendingApprovals", [](RegistrySnapshot& s) { s.pendingApprovals.first().detail = q("pytest"); }},
        {"recentEvents", [](RegistrySnapshot& s) { s.recentEvents.first().ordinal = 8; }},
        {"generatedAt", [](RegistrySnapshot& s) { s.generatedAt = sampleDate(11); }},
        {"version", [](RegistrySnapshot& s) { s.version = 43; }},
        {"a version beyond the exact range of a double", [](RegistrySnapshot& s) { s.version = (std::uint64_t(1) << 53) + 1; }},
        // The later members: a present empty value is not an absent one.
        {"runtimeStats", [](RegistrySnapshot& s) { s.runtimeStats = QList<WorkerRuntimeStats>{}; }},
        {"policy", [](RegistrySnapshot& s) { s.policy = PolicySnapshot{{}, 1, q("~/.quillmar/policy.md")}; }},
        {"sessions", [](RegistrySnapshot& s) { s.sessions = QList<WorkSession>{}; }},
        {"outboxDocuments", [](RegistrySnapshot& s) { s.outboxDocuments = QList<OutboxDocument>{}; }},
        {"tasks", [](RegistrySnapshot& s) { s.tasks = QList<WorkTask>{}; }},
        {"runtimeHosts", [](RegistrySnapshot& s) { s.runtimeHosts = QList<RuntimeHostSummary>{}; }},
        {"moves", [](RegistrySnapshot& s) { s.moves = QMap<QString, MoveSummary>{}; }},
        {"supervisors", [](RegistrySnapshot& s) { s.supervisors = QList<SupervisorSummary>{}; }},
        {"bots", [](RegistrySnapshot& s) { s.bots = QList<BotSummary>{}; }},
        {"schedules", [](RegistrySnapshot& s) { s.schedules = QList<ScheduleSummary>{}; }},
    });
}

TEST(SnapshotFields, BotsAndSchedules)
{
    // The sample starts with the optional members absent and the flags false, so every change
    // below gives a member a value it didn't have. The initialiser is positional and follows the
    // order in which the struct declares its members.
    checkFieldChanges<BotSummary>(BotSummary{q("bot-1"), q("Scout"), q("triage"), std::nullopt, std::nullopt, false, false, false}, {
        {"id", [](BotSummary& b) { b.id = q("bot-2"); }},
        {"name", [](BotSummary& b) { b.name = q("Ranger"); }},
        {"helpsWith", [](BotSummary& b) { b.helpsWith = q("billing"); }},
        {"colorID", [](BotSummary& b) { b.colorID = q("teal"); }},
        {"sessionID", [](BotSummary& b) { b.sessionID = WorkSessionID(sampleUuid(6)); }},
        {"isLive", [](BotSummary& b) { b.isLive = true; }},
        {"needsYou", [](BotSummary& b) { b.needsYou = true; }},
        {"hasUnread", [](BotSummary& b) { b.hasUnread = true; }},
    });

    // Here too the sample starts disabled and without a next run, so that turning it on and giving
    // it a date are both visible changes. The two are set separately: the record itself does not
    // tie enabled to nextRunAt.
    checkFieldChanges<ScheduleSummary>(ScheduleSummary{q("daily"), q("Daily brief"), false, std::nullopt}, {
        {"id", [](ScheduleSummary& s) { s.id = q("weekly"); }},
        {"name", [](ScheduleSummary& s) { s.name = q("Weekly"); }},
        {"enabled", [](ScheduleSummary& s) { s.enabled = true; }},
        {"nextRunAt", [](ScheduleSummary& s) { s.nextRunAt = sampleDate(); }},
    });
}

} // namespace
