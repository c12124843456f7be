// Every member of the session records counts for equality, hashing and the JSON form.

#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/SessionLease.h"
#include "models/Sessions/SessionRun.h"
#include "models/Sessions/WorkSession.h"
#include "models/Sessions/WorkTask.h"
#include "models/Sessions/WorkspaceLease.h"

#include "QtPrinters.h"
#include "TestText.h"
#include "RecordChecks.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

// A row names a field and changes it to a value the sample does not have; a setter that wrote the
// sample's own value would prove nothing. The sample is const, so the setters work on copies. A
// field added to the record needs a row here, because the table is written by hand and does not
// grow with the type.
TEST(SessionFields, WorkSession)
{
    // The optional fields are passed as nullopt and the lists as empty, so that setting any one of
    // them is a change. The dates start at 0 and 1; the rows move the creation back to -1 and the
    // update on to 2, which keeps the creation before the update in both cases.
    const WorkSession sample = WorkSession::make(WorkSessionID(sampleUuid(1)), q("Invoices"), DeviceID(sampleUuid(2)),
                                                 sampleDate(), sampleDate(1), WorkSessionStatus::active, std::nullopt,
                                                 {}, {}, {}, std::nullopt, std::nullopt);
    // The plan and the metadata have two rows each. The empty one checks that a list or map which
    // is present but empty differs from an absent one, a difference that is easily lost when a
    // record is written to JSON and read back.
    checkFieldChanges<WorkSession>(sample, {
        {"id", [](WorkSession& s) { s.id = WorkSessionID(sampleUuid(3)); }},
        {"name", [](WorkSession& s) { s.name = q("Receipts"); }},
        {"owner", [](WorkSession& s) { s.owner = DeviceID(sampleUuid(3)); }},
        {"createdAt", [](WorkSession& s) { s.createdAt = sampleDate(-1); }},
        {"updatedAt", [](WorkSession& s) { s.updatedAt = sampleDate(2); }},
        {"status", [](WorkSession& s) { s.status = WorkSessionStatus::paused; }},
        {"solutionID", [](WorkSession& s) { s.solutionID = q("sol"); }},
        {"workerIDs", [](WorkSession& s) { s.workerIDs = {WorkerID(sampleUuid(4))}; }},
        {"variables", [](WorkSession& s) { s.variables = {{q("repo"), q("app")}}; }},
        {"tags", [](WorkSession& s) { s.tags = {q("q3")}; }},
        {"plannedSteps, empty", [](WorkSession& s) { s.plannedSteps = QList<SessionPlanStep>{}; }},
        {"plannedSteps, one", [](WorkSession& s) { s.plannedSteps = QList<SessionPlanStep>{{q("s1"), q("Gather")}}; }},
        {"metadata, empty", [](WorkSession& s) { s.metadata = StringMap{}; }},
        {"metadata, one value", [](WorkSession& s) { s.metadata = StringMap{{q("k"), q("v")}}; }},
    });
}

TEST(SessionFields, WorkTask)
{
    // The arguments are positional and follow the order of the rows below. Many neighbours are
    // nullopt, which fits an optional of any type, so the compiler cannot notice two of them
    // changing places; compare with the rows when a parameter is added or moved.
    const WorkTask sample = WorkTask::make(WorkTaskID(sampleUuid(1)), WorkSessionID(sampleUuid(2)), std::nullopt,
                                           q("Draft"), std::nullopt, {}, std::nullopt, WorkTaskStatus::draft,
                                           std::nullopt, {}, {}, std::nullopt, std::nullopt, std::nullopt, {},
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, sampleDate(),
                                           sampleDate(1), std::nullopt);
    // The new ids use numbers from 3 up, because 1 and 2 are taken by the task and its session.
    // The cost of 0.5 has an exact binary form, so rounding plays no part in the comparison.
    checkFieldChanges<WorkTask>(sample, {
        {"id", [](WorkTask& t) { t.id = WorkTaskID(sampleUuid(3)); }},
        {"sessionID", [](WorkTask& t) { t.sessionID = WorkSessionID(sampleUuid(3)); }},
        {"parentID", [](WorkTask& t) { t.parentID = WorkTaskID(sampleUuid(4)); }},
        {"name", [](WorkTask& t) { t.name = q("Review"); }},
        {"intent", [](WorkTask& t) { t.intent = q("Check the numbers"); }},
        {"attachments", [](WorkTask& t) { t.attachments = {q("a.pdf")}; }},
        {"executor", [](WorkTask& t) { t.executor = JobExecutor::agent(q("claude")); }},
        {"status", [](WorkTask& t) { t.status = WorkTaskStatus::queued; }},
        {"schedule", [](WorkTask& t) { t.schedule = TaskSchedule{sampleDate(60), std::nullopt, std::nullopt}; }},
        {"children", [](WorkTask& t) { t.children = {WorkTaskID(sampleUuid(5))}; }},
        {"dependsOn", [](WorkTask& t) { t.dependsOn = {WorkTaskID(sampleUuid(6))}; }},
        {"createdBy", [](WorkTask& t) { t.createdBy = q("phone"); }},
        {"runOf", [](WorkTask& t) { t.runOf = WorkTaskID(sampleUuid(7)); }},
        {"occurrence", [](WorkTask& t) { t.occurrence = sampleDate(120); }},
        {"artifacts", [](WorkTask& t) { t.artifacts = {q("out.json")}; }},
        {"costUSD", [](WorkTask& t) { t.costUSD = 0.5; }},
        {"workerID", [](WorkTask& t) { t.workerID = WorkerID(sampleUuid(8)); }},
        {"error", [](WorkTask& t) { t.error = q("boom"); }},
        {"sortIndex", [](WorkTask& t) { t.sortIndex = 3; }},
        {"createdAt", [](WorkTask& t) { t.createdAt = sampleDate(-1); }},
        {"updatedAt", [](WorkTask& t) { t.updatedAt = sampleDate(2); }},
        {"metadata", [](WorkTask& t) { t.metadata = StringMap{{q("jobID"), q("j1")}}; }},
    });
}

TEST(SessionFields, RunsAndLeases)
{
    // The run is built field by field, and what is not assigned here keeps its default. The rows
    // for such fields, for example the executor kind and the verdict, therefore have to choose
    // something other than the default.
    SessionRun run;
    run.id = q("run-1");
    run.sessionID = WorkSessionID(sampleUuid(1));
    run.startedAt = sampleDate();
    checkFieldChanges<SessionRun>(run, {
        {"id", [](SessionRun& r) { r.id = q("run-2"); }},
        {"sessionID", [](SessionRun& r) { r.sessionID = WorkSessionID(sampleUuid(2)); }},
        {"workerID", [](SessionRun& r) { r.workerID = WorkerID(sampleUuid(3)); }},
        {"executorKind", [](SessionRun& r) { r.executorKind = ExecutorKind::deterministic; }},
        {"startedAt", [](SessionRun& r) { r.startedAt = sampleDate(1); }},
        {"finishedAt", [](SessionRun& r) { r.finishedAt = sampleDate(60); }},
        {"verdict", [](SessionRun& r) { r.verdict = RunVerdict::failed(); }},
        {"runtime", [](SessionRun& r) { r.runtime = q("mac"); }},
        {"costUSD", [](SessionRun& r) { r.costUSD = 0.75; }},
        {"steps", [](SessionRun& r) { r.steps = {StepCheckpoint{q("plan"), sampleDate(2), q("ok")}}; }},
        {"error", [](SessionRun& r) { r.error = q("boom"); }},
    });

    // The last two arguments are bare numbers, a lifetime of 30 seconds and a priority of 0.
    // Swapping them would still compile, and the rows change them by name to 45 and 1. The renewal
    // date starts absent.
    const SessionLease lease = SessionLease::make(WorkSessionID(sampleUuid(1)), q("mac-1"), sampleDate(), std::nullopt, 30, 0);
    checkFieldChanges<SessionLease>(lease, {
        {"sessionID", [](SessionLease& l) { l.sessionID = WorkSessionID(sampleUuid(2)); }},
        {"holder", [](SessionLease& l) { l.holder = q("box-1"); }},
        {"acquiredAt", [](SessionLease& l) { l.acquiredAt = sampleDate(-1); }},
        {"renewedAt", [](SessionLease& l) { l.renewedAt = sampleDate(10); }},
        {"ttlSeconds", [](SessionLease& l) { l.ttlSeconds = 45; }},
        {"priority", [](SessionLease& l) { l.priority = 1; }},
    });
}

TEST(SessionFields, LaunchIntentsAndCommands)
{
    // Everything starts at its default here, so the rows work only while the chosen values are not
    // defaults. If chat became the default surface, for instance, its row would change nothing.
    const LaunchIntent intent;
    checkFieldChanges<LaunchIntent>(intent, {
        {"sessionID", [](LaunchIntent& i) { i.sessionID = WorkSessionID(sampleUuid(1)); }},
        {"workerID", [](LaunchIntent& i) { i.workerID = WorkerID(sampleUuid(2)); }},
        {"solutionID", [](LaunchIntent& i) { i.solutionID = q("sol"); }},
        {"solutionDisplayName", [](LaunchIntent& i) { i.solutionDisplayName = q("Solution"); }},
        {"contractID", [](LaunchIntent& i) { i.contractID = q("c@1"); }},
        {"runtimePreference", [](LaunchIntent& i) { i.runtimePreference = RuntimePreference::mac(); }},
        {"spawnMetadata", [](LaunchIntent& i) { i.spawnMetadata = {{q("k"), q("v")}}; }},
        {"sourceSurface", [](LaunchIntent& i) { i.sourceSurface = LaunchSurface::chat; }},
    });

    using Action = SessionCommandAction;
    // The action holds one of several cases, each with its own payload. Starting from the case
    // with two strings lets the rows change the key alone, the value alone and then the case
    // itself.
    const SessionCommand command{WorkSessionID(sampleUuid(1)), Action::SetVariable{q("repo"), q("app")}};
    // RemoveVariable keeps the key repo, so the case and the dropped value make the difference,
    // not a new key. Delete has no payload at all, so nothing but the name of the case can tell it
    // from the others.
    checkFieldChanges<SessionCommand>(command, {
        {"sessionID", [](SessionCommand& c) { c.sessionID = WorkSessionID(sampleUuid(2)); }},
        {"the action's key", [](SessionCommand& c) { c.action = Action::SetVariable{q("branch"), q("app")}; }},
        {"the action's value", [](SessionCommand& c) { c.action = Action::SetVariable{q("repo"), q("web")}; }},
        {"the action's case", [](SessionCommand& c) { c.action = Action::RemoveVariable{q("repo")}; }},
        {"a case without payload", [](SessionCommand& c) { c.action = Action::Delete{}; }},
    });
}

TEST(SessionFields, SchedulesAndWorkspaces)
{
    // Only the start date is set at first, so the recurrence and the time zone each go from absent
    // to present.
    checkFieldChanges<TaskSchedule>(TaskSchedule{sampleDate(), std::nullopt, std::nullopt}, {
        {"at", [](TaskSchedule& s) { s.at = sampleDate(60); }},
        {"recurrence", [](TaskSchedule& s) { s.recurrence = ScheduleSpec::daily(9, 0); }},
        {"timeZoneID", [](TaskSchedule& s) { s.timeZoneID = q("Europe/Paris"); }},
    });

    WorkspaceLease lease;
    lease.sessionID = WorkSessionID(sampleUuid(1));
    lease.host = q("mac-local");
    // The realization has two rows because one of its kinds carries a lease name with it and the
    // other is made without an argument. The worktree path is just text here; no folder is
    // created.
    checkFieldChanges<WorkspaceLease>(lease, {
        {"sessionID", [](WorkspaceLease& l) { l.sessionID = WorkSessionID(sampleUuid(2)); }},
        {"host", [](WorkspaceLease& l) { l.host = q("box-1"); }},
        {"realization", [](WorkspaceLease& l) { l.realization = WorkspaceRealization::gitWorktree(); }},
        {"realization's lease", [](WorkspaceLease& l) { l.realization = WorkspaceRealization::burrowkit(q("lease-1")); }},
        {"repo", [](WorkspaceLease& l) { l.repo = q("quillmar/app"); }},
        {"branch", [](WorkspaceLease& l) { l.branch = q("main"); }},
        {"worktreePath", [](WorkspaceLease& l) { l.worktreePath = q("/tmp/wt"); }},
    });
}

} // namespace
