// Every member of the session records counts for equality, hashing and the JSON form.

#include "models/Sessions/Commands/ExecutionSummary.h"
#include "models/Sessions/Commands/LaunchIntent.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/Journal/AdoptionRecords.h"
#include "models/Sessions/Journal/JournalOrdinalIntegrity.h"
#include "models/Sessions/Journal/SessionJournalEntry.h"
#include "models/Sessions/Journal/SessionTenure.h"
#include "models/Sessions/SessionLease.h"
#include "models/Sessions/SessionPlan.h"
#include "models/Sessions/SessionResume.h"
#include "models/Sessions/SessionRun.h"
#include "models/Sessions/SessionVariableDirective.h"
#include "models/Sessions/SpawnAttachment.h"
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

TEST(SessionFields, WorkSession)
{
    const WorkSession sample = WorkSession::make(WorkSessionID(sampleUuid(1)), q("Invoices"), DeviceID(sampleUuid(2)),
                                                 sampleDate(), sampleDate(1), WorkSessionStatus::active, std::nullopt,
                                                 {}, {}, {}, std::nullopt, std::nullopt);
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
    const WorkTask sample = WorkTask::make(WorkTaskID(sampleUuid(1)), WorkSessionID(sampleUuid(2)), std::nullopt,
                                           q("Draft"), std::nullopt, {}, std::nullopt, WorkTaskStatus::draft,
                                           std::nullopt, {}, {}, std::nullopt, std::nullopt, std::nullopt, {},
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, sampleDate(),
                                           sampleDate(1), std::nullopt);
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
    const SessionCommand command{WorkSessionID(sampleUuid(1)), Action::SetVariable{q("repo"), q("app")}};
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
    checkFieldChanges<TaskSchedule>(TaskSchedule{sampleDate(), std::nullopt, std::nullopt}, {
        {"at", [](TaskSchedule& s) { s.at = sampleDate(60); }},
        {"recurrence", [](TaskSchedule& s) { s.recurrence = ScheduleSpec::daily(9, 0); }},
        {"timeZoneID", [](TaskSchedule& s) { s.timeZoneID = q("Europe/Paris"); }},
    });

    WorkspaceLease lease;
    lease.sessionID = WorkSessionID(sampleUuid(1));
    lease.host = q("mac-local");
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

TEST(SessionFields, PlansAndTheirSteps)
{
    PlannedStep step;
    step.id = q("draft");
    step.name = q("Draft");
    step.recipe.id = q("writer");
    step.recipe.section = RecipeSection::web;
    step.recipe.role = q("Writer");
    step.recipe.tagline = q("Writes drafts");
    checkFieldChanges<PlannedStep>(step, {
        {"id", [](PlannedStep& s) { s.id = q("review"); }},
        {"name", [](PlannedStep& s) { s.name = q("Review"); }},
        {"recipe", [](PlannedStep& s) { s.recipe.role = q("Editor"); }},
        {"contract", [](PlannedStep& s) {
             JobContract contract;
             contract.id = q("disk-report@1");
             contract.name = q("Disk report");
             s.contract = contract;
         }},
        {"prompt", [](PlannedStep& s) { s.prompt = q("Write the draft"); }},
        {"mcpServers", [](PlannedStep& s) {
             MCPServer server;
             server.id = q("files");
             server.name = q("Files");
             server.blurb = q("Reads files");
             s.mcpServers = {server};
         }},
        {"skills", [](PlannedStep& s) {
             Skill skill;
             skill.id = q("tdd");
             skill.name = q("Test first");
             s.skills = {skill};
         }},
        {"connectorIDs", [](PlannedStep& s) { s.connectorIDs = {q("github")}; }},
        {"forwardOutputs", [](PlannedStep& s) { s.forwardOutputs = false; }},
    });

    checkFieldChanges<SessionPlan>(SessionPlan{{step}, 0, std::nullopt}, {
        {"steps", [](SessionPlan& p) { p.steps.append(p.steps.first()); }},
        {"a step's prompt", [](SessionPlan& p) { p.steps[0].prompt = q("Go"); }},
        {"cursor", [](SessionPlan& p) { p.cursor = 1; }},
        {"name", [](SessionPlan& p) { p.name = q("Launch plan"); }},
        {"a cursor before the first step", [](SessionPlan& p) { p.cursor = -1; }},
    });
}

TEST(SessionFields, ResumeRecordsHaveNoJson)
{
    SessionResume resume;
    resume.runtime = q("claude-code");
    checkFieldChanges<SessionResume>(resume, {
        {"recipeID", [](SessionResume& r) { r.recipeID = q("web"); }},
        {"runtime", [](SessionResume& r) { r.runtime = q("codex"); }},
        {"backend", [](SessionResume& r) { r.backend = q("openrouter"); }},
        {"image", [](SessionResume& r) { r.image = q("quillmar/agent:web"); }},
        {"cpus", [](SessionResume& r) { r.cpus = 4; }},
        {"memory", [](SessionResume& r) { r.memory = q("8g"); }},
        {"solutionID", [](SessionResume& r) { r.solutionID = q("dev"); }},
        {"prompt", [](SessionResume& r) { r.prompt = q("Fix the build"); }},
        {"displayName", [](SessionResume& r) { r.displayName = q("Ada"); }},
    });
}

TEST(SessionFields, JournalRecords)
{
    checkFieldChanges<SessionTenure>(SessionTenure{sampleUuid(1), sampleUuid(2), std::nullopt, sampleDate(), SessionTenure::Entry::genesis}, {
        {"id", [](SessionTenure& t) { t.id = sampleUuid(3); }},
        {"authority", [](SessionTenure& t) { t.authority = sampleUuid(3); }},
        {"predecessor", [](SessionTenure& t) { t.predecessor = sampleUuid(4); }},
        {"startedAt", [](SessionTenure& t) { t.startedAt = sampleDate(1); }},
        {"entry", [](SessionTenure& t) { t.entry = SessionTenure::Entry::rootEndorsed; }},
    });

    const SessionJournalEntry entry{sampleUuid(1), sampleUuid(2), 1, sampleDate(), sampleUuid(3), SessionJournalEntry::Kind::run, QByteArray("{}")};
    checkFieldChanges<SessionJournalEntry>(entry, {
        {"id", [](SessionJournalEntry& e) { e.id = sampleUuid(4); }},
        {"tenure", [](SessionJournalEntry& e) { e.tenure = sampleUuid(4); }},
        {"ordinal", [](SessionJournalEntry& e) { e.ordinal = 2; }},
        {"at", [](SessionJournalEntry& e) { e.at = sampleDate(1); }},
        {"authority", [](SessionJournalEntry& e) { e.authority = sampleUuid(4); }},
        {"kind", [](SessionJournalEntry& e) { e.kind = SessionJournalEntry::Kind::moved; }},
        {"body", [](SessionJournalEntry& e) { e.body.clear(); }},
        {"an ordinal beyond the exact range of a double", [](SessionJournalEntry& e) { e.ordinal = (quint64(1) << 53) + 1; }},
        {"a body that is not text", [](SessionJournalEntry& e) { e.body = QByteArray("\0\xff\x01", 3); }},
        {"a millisecond later", [](SessionJournalEntry& e) { e.at = e.at.addingSeconds(0.001); }},
    });
    checkFieldChanges<SessionJournalEntry::Slot>(entry.slot(), {
        {"tenure", [](SessionJournalEntry::Slot& s) { s.tenure = sampleUuid(4); }},
        {"ordinal", [](SessionJournalEntry::Slot& s) { s.ordinal = 2; }},
    });
    checkFieldChanges<SessionJournalCursor>(SessionJournalCursor::start(), {
        {"afterTenure", [](SessionJournalCursor& c) { c.afterTenure = sampleUuid(1); }},
        {"afterOrdinal", [](SessionJournalCursor& c) { c.afterOrdinal = 5; }},
    });

    checkFieldChanges<AdoptionRecord>(AdoptionRecord{WorkerID(sampleUuid(1)), q("Ada"), q("native")}, {
        {"workerID", [](AdoptionRecord& r) { r.workerID = WorkerID(sampleUuid(2)); }},
        {"workerName", [](AdoptionRecord& r) { r.workerName = q("Grace"); }},
        {"runtime", [](AdoptionRecord& r) { r.runtime = q("external"); }},
    });
    checkFieldChanges<ReleaseRecord>(ReleaseRecord{WorkerID(sampleUuid(1)), q("done")}, {
        {"workerID", [](ReleaseRecord& r) { r.workerID = WorkerID(sampleUuid(2)); }},
        {"reason", [](ReleaseRecord& r) { r.reason = q("moved"); }},
    });

    using Violation = JournalOrdinalIntegrity::Violation;
    checkFieldChanges<Violation>(Violation::duplicateSlot(sampleUuid(1), 3), {
        {"kind", [](Violation& v) { v = Violation::notDense(v.tenure, v.ordinal); }},
        {"tenure", [](Violation& v) { v.tenure = sampleUuid(2); }},
        {"ordinal", [](Violation& v) { v.ordinal = 4; }},
    });
}

TEST(SessionFields, SummariesAttachmentsAndDirectives)
{
    checkFieldChanges<ExecutionSummary>(ExecutionSummary{RuntimePreference::mac(), RuntimePreference::automatic(), std::nullopt, std::nullopt, WorkspaceSource::none}, {
        {"runtime", [](ExecutionSummary& e) { e.runtime = RuntimePreference::cloud(q("box")); }},
        {"statedRuntime", [](ExecutionSummary& e) { e.statedRuntime = RuntimePreference::container(); }},
        {"fallbackReason", [](ExecutionSummary& e) { e.fallbackReason = q("the box was asleep"); }},
        {"launchLatency", [](ExecutionSummary& e) { e.launchLatency = 2.5; }},
        {"workspaceSource", [](ExecutionSummary& e) { e.workspaceSource = WorkspaceSource::remoteMounted; }},
    });
    checkFieldChanges<SpawnAttachment>(SpawnAttachment{q("photo.jpg"), QByteArray("\xff\xd8", 2)}, {
        {"name", [](SpawnAttachment& a) { a.name = q("scan.jpg"); }},
        {"data", [](SpawnAttachment& a) { a.data.append('\0'); }},
    });
    checkFieldChanges<SessionVariableDirective>(SessionVariableDirective{q("client"), q("Acme")}, {
        {"key", [](SessionVariableDirective& d) { d.key = q("owner"); }},
        {"value", [](SessionVariableDirective& d) { d.value = q("Globex"); }},
    });
}

} // namespace
