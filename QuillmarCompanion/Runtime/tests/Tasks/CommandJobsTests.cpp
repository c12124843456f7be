// The command jobs of a composed runtime over its real session store: where a job runs and
// what its task, runtime note, run record, artifacts and summary then say, with real commands
// (scripts written here) run by the job runner on this computer and, for the cloud sandbox,
// the real cloud runner against the bridge's https fake. And the approval a contract's command
// needs before it first runs here, asked and answered through the runtime's approval path,
// and asked again by the next start when the program stopped before its answer.

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Ports/ICatalogMirrorFactory.h"
#include "QuillmarCompanion/Runtime/Ports/ICredentialVault.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Tasks/CommandJobs.h"
#include "QuillmarCompanion/Runtime/Tasks/TaskService.h"

#include "QuillmarCore/Tasks/TaskRefusal.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "models/Sessions/Commands/ExecutionSummary.h"

#include "CloudBridgeTesting.h"
#include "CloudflareBridgeFake.h"
#include "EventWait.h"
#include "HubFixture.h"
#include "StartupFixture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "support/RecordingCatalogMirror.h"
#include "support/RecordingCredentialVault.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <list>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// Expected start of the runtime note while a job runs on this computer. The tests append to it
// whatever the job adds, such as " (no cloud runtime is connected.)" after a fallback or " 40% —
// Rendering" after a stage line, and compare the whole text.
const QString kHere = u"Running on this computer\u2026"_s;
// Both refusal texts come from TaskRefusal, so the tests follow its wording. A refused job and one
// awaiting approval have the same waiting status; only this error text tells them apart.
const QString kRefused = tasks::TaskRefusal::of(tasks::TaskRefusal::Kind::deterministicNeedsCloud).sentence();
const QString kAwaitsApproval = tasks::TaskRefusal::of(tasks::TaskRefusal::Kind::commandAwaitsApproval).sentence();
// The fake bridge is built with these bytes and the vault hands out the same text as the API key,
// so both uses must stay the same.
const QByteArray kBridgeKey = "cmdjobs-bridge-key-51f0";

// A contract whose command is `sh -c <script> sh <args…>`; its outputs, when named, are file slots.
JobContract shContract(const QString& id, const QString& script, const QStringList& args,
                       const QStringList& outputs = {}, std::optional<qint64> estimate = std::nullopt)
{
    // Id, label and filename are all the given name, so a test can name an output and look for the
    // same file in the outbox. With no names the contract has no slots, and the job falls back to
    // report.md.
    QList<JobContract::Slot> slots;
    for (const QString& name : outputs) {
        JobContract::Slot slot;
        slot.id = name;
        slot.label = name;
        slot.kind = JobContract::SlotKind::file;
        slot.filename = name;
        slots.append(slot);
    }
    // Without a number the contract has no estimate at all, rather than an estimate with empty
    // seconds.
    std::optional<JobContract::Estimate> estimated;
    if (estimate)
        estimated = JobContract::Estimate{.seconds = estimate, .costUSD = std::nullopt};
    // The "sh" after the script becomes $0, so the first of args is $1. For args {in} and {out}
    // the script reads the input from $1 and the output path from $2.
    return JobContract(id, id, {}, slots, {}, {}, estimated,
                       JobExecutor::deterministic(u"sh"_s, QStringList{u"-c"_s, script, u"sh"_s} + args), false,
                       std::nullopt, false, {});
}

// Work that the jobs hand to the launch port is collected in a list rather than left to itself, so
// a test decides when to wait for it with drainLaunched(). One session serves a whole test, so
// outbox files and run records of earlier cases are still there in later ones.
struct CommandJobsFixture : ::testing::Test, HubFixture {
    void SetUp() override
    {
        Environment environment = hubEnvironment();
        // Set before the environment is moved into the runtime. The vault starts without the
        // sandbox settings, so a job that asks for the cloud falls back to this computer until a
        // test inserts them.
        environment.credentialVault = vault;
        runtime = composeRuntime(std::move(environment));
        openStores();
        // Hands out the shared shelf itself, so a contract shelved after SetUp is found by the
        // next job.
        jobs().ports().catalog = [this] { return shelf; };
        // A QCoro task begins when its coroutine is called, so one arriving here may already be
        // under way. The list keeps its handle until drainLaunched() waits for its end.
        jobs().ports().launch = [this](QString, QCoro::Task<void> task) { launched.push_back(std::move(task)); };
        session = sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, DeviceID::random(), std::nullopt, {},
                                            clock.now())
                      .id;
    }

    // The command jobs the runtime composed: the ones the approval decisions reach.
    CommandJobs& jobs() const
    {
        // The approvals service knows the jobs only as its gateway interface. Casting that
        // reference back gives the very instance that receives the answers, so the ports set in
        // SetUp and the approvals read by isApproved() belong to the same object.
        auto* composed = dynamic_cast<CommandJobs*>(&runtime->approvals().ports().bridgeGateway.get());
        EXPECT_NE(composed, nullptr);
        return *composed;
    }
    // Inserting under an id that is already there replaces the contract, which is how a test makes
    // the catalog change a command.
    void shelve(const JobContract& contract) { shelf->contracts.insert(contract.id, contract); }
    // The contract's command as if the user had approved it here once.
    void approve(const JobContract& contract)
    {
        shelve(contract);
        // The approval is earned by a real asking task and a real answer, not written into the
        // settings, so it passes through the same path as a user's yes. The task leaves no run
        // record, and runs().first() later belongs to the job under test.
        WorkTask task = makeTask(contract.id);
        runWithin(jobs().runCommandJob(task, session, clock.now()));
        ASSERT_FALSE(broadcaster->approvalRequests.isEmpty());
        // The asking task is taken off the wait, so the answer starts no run of it.
        (void)sessions->setTaskStatus(task.id, WorkTaskStatus::draft, std::nullopt, clock.now());
        runWithin(runtime->approvals().decideApproval(broadcaster->approvalRequests.last().id, true));
        drainLaunched();
        // An approval covers one contract id together with the hash of its command, so both must
        // match here.
        ASSERT_TRUE(jobs().isApproved(contract.id, CommandJobs::commandHash(*contract.executor.asDeterministic())));
    }
    WorkTask makeTask(const QString& contractID, const QStringList& attachments = {},
                      std::optional<QString> runtimeText = std::nullopt)
    {
        // The job finds its contract through this id. The runtime key is added only when a text is
        // given, so a task without one states no runtime.
        StringMap metadata{{u"contractID"_s, contractID}};
        if (runtimeText)
            metadata.insert(u"runtime"_s, *runtimeText);
        const WorkTaskID id = WorkTaskID::random();
        // The task's own executor is a bare "sh" without arguments. The command that runs comes
        // from the shelved contract, as the arguments the tests see in its output show.
        EXPECT_TRUE(sessions->createTask(id, session, std::nullopt, u"Render"_s, std::nullopt, attachments,
                                         JobExecutor::deterministic(u"sh"_s, {}), WorkTaskStatus::queued, std::nullopt,
                                         std::nullopt, metadata, clock.now()));
        // This is a copy as of now, still queued. Later status, note and artifacts must be read
        // again with current().
        return *sessions->task(id);
    }
    void drainLaunched()
    {
        // The finished entry is removed only after its run, and work launched meanwhile is
        // appended behind it, so the loop also waits for jobs that other jobs started.
        while (!launched.empty()) {
            runWithin(std::move(launched.front()), std::chrono::seconds(20));
            launched.pop_front();
        }
    }
    workspaces::SessionWorkspace workspace() const
    {
        // Has to name the same support folder as the runtime's, or the helpers below would look at
        // files no job reads or writes.
        return workspaces::SessionWorkspace::make(session, folder.filePath(u"support"_s));
    }
    void stageInbox(const QString& name, const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(workspace().inboxFolder()));
        // The file object closes when the helper returns, so the bytes are on disk before a job is
        // started.
        QFile file(workspace().inboxFolder() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray outbox(const QString& name) const
    {
        QFile file(workspace().outboxFolder() + u'/' + name);
        // The marker keeps a file that was never written apart from one that is empty.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    // At most ten, and the tests take first() as the run that just ended, so they count on the
    // newest coming first.
    QList<SessionRun> runs() const { return runWithin(sessions->recentRuns(session, 10)); }
    WorkTask current(const WorkTaskID& id) const { return *sessions->task(id); }

    std::shared_ptr<RecordingCredentialVault> vault = std::make_shared<RecordingCredentialVault>();
    std::shared_ptr<RecordingCatalogMirror> shelf = std::make_shared<RecordingCatalogMirror>();
    // A list because tasks can only be moved, and because appending during a drain leaves the
    // entry at the front where it is.
    std::list<QCoro::Task<void>> launched;
    WorkSessionID session;
};

// Each case approves its command, holds it at the go file to read the note and status in mid-run,
// then releases it and checks everything the finished job left behind.
TEST_F(CommandJobsFixture, AJobOnThisComputerRecordsItsRunInputsPlaceholdersAndOutputs)
{
    // The command waits (at most 5 s) until the test has seen its start note, then writes its
    // arguments, one a line, and the inputs it was given into {out}.
    const QString go = folder.filePath(u"go"_s);
    // $6 is the go file, polled 100 times at 0.05 s, hence the 5 seconds. The redirection creates
    // no folder, so outbox is made first. With an empty inbox cat fails on the unmatched pattern;
    // "|| :" keeps that from becoming the script's exit status and failing the job.
    const QString script = u"i=0; while [ ! -e \"$6\" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
                           u"mkdir -p outbox; { printf '%s\\n' \"$1\" \"$2\" \"$3\" \"$4\" \"$5\"; "
                           u"cat inbox/* 2>/dev/null || :; } > \"$2\""_s;
    // One argument for each placeholder rule: {in} is the first attachment or "inbox" without any,
    // {out} the first output's path, {store} is replaced even inside a word (x{store}y gives
    // xoutboxy), {ingestedAt} is the clock's time in UTC, and the unknown {nope} stays as written.
    const QStringList args{u"{in}"_s, u"{out}"_s, u"x{store}y"_s, u"{ingestedAt}"_s, u"{nope}"_s, go};
    const struct {
        const char* name;
        QStringList outputs;
        // The second case gives one attachment with the "inbox/" prefix and one without; both must
        // be staged, so its checkpoint counts 2 inputs.
        QStringList attachments;
        std::optional<QString> runtime;
        QByteArray written;
        QString checkpoint;
        QString note;
        // Set only where the task asked for something it did not get. "docker" and "container" run
        // here without a reason, "cloud" without settings gives one.
        std::optional<QString> reason;
    } cases[] = {
        {"no inputs, the default output", {}, {}, std::nullopt,
         "inbox\noutbox/report.md\nxoutboxy\n2026-01-02T03:04:05Z\n{nope}\n", u"no inputs"_s, kHere, std::nullopt},
        {"two attachments, a named output", {u"summary.txt"_s}, {u"inbox/a.txt"_s, u"b.txt"_s}, u"docker"_s,
         "inbox/a.txt\noutbox/summary.txt\nxoutboxy\n2026-01-02T03:04:05Z\n{nope}\nA\nB\n", u"staged 2 input(s)"_s, kHere,
         std::nullopt},
        {"cloud without the sandbox settings", {}, {}, u"cloud"_s,
         "inbox\noutbox/report.md\nxoutboxy\n2026-01-02T03:04:05Z\n{nope}\n", u"no inputs"_s,
         kHere + u" (no cloud runtime is connected.)", CommandJobs::kNoCloud},
        {"a container runs here without a reason", {}, {}, u"container"_s,
         "inbox\noutbox/report.md\nxoutboxy\n2026-01-02T03:04:05Z\n{nope}\n", u"no inputs"_s, kHere, std::nullopt},
    };
    // Both files lie in the session's inbox during all the cases, yet A and B appear only in the
    // second one's output: a command sees the attachments of its own task, not the whole inbox.
    stageInbox(u"a.txt"_s, "A\n");
    stageInbox(u"b.txt"_s, "B\n");
    // 1767323045 is 2026-01-02T03:04:05Z, the time each case expects in place of {ingestedAt}.
    clock.set(Date::fromUnixSeconds(1767323045));
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three cases share the same command, so each needs its own contract id, job-1 to job-4.
        // Under a repeated id the command would already be approved, and approve() would run it
        // instead of getting a question to answer.
        const JobContract contract = shContract(u"job-" + QString::number(++number), script, args, c.outputs);
        approve(contract);
        const QString output = c.outputs.value(0, u"report.md"_s);
        // The cases share one outbox, and three of them write report.md. Without the removal a
        // leftover could pass for this run's output.
        QFile::remove(workspace().outboxFolder() + u'/' + output);
        const WorkTask task = makeTask(contract.id, c.attachments, c.runtime);
        // Counted after approve(), whose own question must not be taken for one asked by the job
        // below.
        const qsizetype requests = broadcaster->approvalRequests.size();
        const qsizetype snapshots = broadcaster->snapshots.size();

        // The go file of the case before would let the command finish at once, perhaps before its
        // note was seen, so it goes before the start.
        QFile::remove(go);
        // The job is under way from this call on. Holding the task instead of waiting for it
        // leaves room to look at the state in between.
        QCoro::Task<void> running = jobs().runCommandJob(task, session, clock.now());
        EXPECT_TRUE(waitUntil([&] { return current(task.id).runtimeNote() == c.note; }))
            << current(task.id).runtimeNote().value_or(u"(none)"_s).toStdString();
        EXPECT_EQ(current(task.id).status, WorkTaskStatus::running);
        // Opening for writing creates the empty file, and its existence alone ends the script's
        // wait.
        QFile started(go);
        ASSERT_TRUE(started.open(QIODevice::WriteOnly));
        started.close();
        runWithin(std::move(running), std::chrono::seconds(20));

        EXPECT_EQ(broadcaster->approvalRequests.size(), requests) << "an approved command asks nothing";
        const WorkTask done = current(task.id);
        EXPECT_EQ(done.status, WorkTaskStatus::done) << done.error.value_or(QString()).toStdString();
        EXPECT_EQ(done.artifacts, QList<QString>{u"outbox/" + output});
        EXPECT_EQ(outbox(output), c.written);
        const std::optional<ExecutionSummary> summary = executionSummary(done);
        ASSERT_TRUE(summary);
        // Where it ran and what the task asked for are kept apart: the "cloud" case has mac here,
        // while statedRuntime still holds the cloud preference.
        EXPECT_EQ(summary->runtime, RuntimePreference::mac());
        EXPECT_EQ(summary->statedRuntime, done.runtimePreference());
        EXPECT_EQ(summary->fallbackReason, c.reason);
        EXPECT_EQ(summary->launchLatency, 0.0);
        EXPECT_EQ(summary->workspaceSource, WorkspaceSource::none);
        // The asking task in approve() made no run, so the newest record is this case's own.
        const SessionRun run = runs().first();
        EXPECT_EQ(run.runtime, u"mac"_s);
        EXPECT_EQ(run.executorKind, ExecutorKind::deterministic);
        EXPECT_EQ(run.verdict, RunVerdict::succeeded());
        QStringList steps;
        for (const StepCheckpoint& step : run.steps)
            steps.append(step.step + u'=' + step.note.value_or(u"-"_s));
        // Only the first three steps and their order are fixed; further ones may follow. The first
        // case reads trigger=-, dispatch=no inputs, artifacts=outbox/report.md, where "-" stands
        // for a step without a note.
        EXPECT_EQ(steps.mid(0, 3), (QStringList{u"trigger=-"_s, u"dispatch="_s + c.checkpoint,
                                                u"artifacts=outbox/"_s + output}));
        // The start and the end were each sent to the phones.
        EXPECT_GE(broadcaster->snapshots.size(), snapshots + 2);
    }
}

TEST_F(CommandJobsFixture, TheTimeLimitHereIsTheEstimateWhenAboveTenMinutes)
{
    // The limit is the larger of 600 seconds and the estimate: 120 is raised to 600, 1800 stays,
    // and 600 checks the border. No estimate counts as the minimum.
    const struct {
        std::optional<qint64> estimate;
        double limit;
    } cases[] = {{std::nullopt, 600}, {120, 600}, {600, 600}, {1800, 1800}};
    for (const auto& c : cases)
        EXPECT_EQ(CommandJobs::macTimeLimit(shContract(u"j"_s, u"true"_s, {}, {}, c.estimate)), c.limit)
            << c.estimate.value_or(-1);
}

TEST_F(CommandJobsFixture, AFailedJobKeepsTheOutputItSavedAndACancelledOneNothing)
{
    // The script exits with 0 but writes only one of its two named outputs, so it is the missing
    // b.md, not the exit status, that fails the job.
    const JobContract partial = shContract(u"partial"_s, u"mkdir -p outbox; echo one > outbox/a.md"_s, {},
                                           {u"a.md"_s, u"b.md"_s});
    approve(partial);
    const WorkTask failing = makeTask(partial.id);
    runWithin(jobs().runCommandJob(failing, session, clock.now()), std::chrono::seconds(20));
    const WorkTask failed = current(failing.id);
    EXPECT_EQ(failed.status, WorkTaskStatus::failed);
    EXPECT_EQ(failed.error, u"The run finished but b.md was never produced."_s);
    EXPECT_EQ(failed.runtimeNote(), std::nullopt);
    // The output that was produced stays attached to the failed task, and the run's artifacts step
    // below names it too.
    EXPECT_EQ(failed.artifacts, QList<QString>{u"outbox/a.md"_s});
    SessionRun run = runs().first();
    EXPECT_EQ(run.verdict, RunVerdict::failed());
    EXPECT_EQ(run.error, failed.error);
    // Stops the test before at(2) would read past a shorter list.
    ASSERT_GE(run.steps.size(), 3);
    EXPECT_EQ(run.steps.at(2).step, u"artifacts"_s);
    EXPECT_EQ(run.steps.at(2).note, u"outbox/a.md"_s);

    // The output is written before the sleep, so the empty artifacts further down show that a
    // cancelled job drops even a file it had finished. "exec" lets sleep take over the shell's
    // process, so ending that one process ends the command and leaves no child behind.
    const JobContract slow = shContract(
        u"slow"_s, u"mkdir -p outbox; echo x > outbox/report.md; echo '@@STAGE 40 Rendering'; exec sleep 30"_s, {});
    approve(slow);
    const WorkTask sleeping = makeTask(slow.id);
    QCoro::Task<void> running = jobs().runCommandJob(sleeping, session, clock.now());
    // Reached through the session service's own port, so the list of running jobs read here
    // belongs to the object that the cancel command works with.
    auto* macJobs = dynamic_cast<TaskService*>(&runtime->sessionService().ports().macJobs.get());
    ASSERT_NE(macJobs, nullptr);
    // The cancel must meet a command that is really running, not one still being prepared.
    ASSERT_TRUE(waitUntil([&] { return macJobs->runningMacJobs().contains(sleeping.id); }));
    // The job's stage line is the task's progress.
    EXPECT_TRUE(waitUntil([&] { return current(sleeping.id).runtimeNote() == kHere + u" 40% \u2014 Rendering"; }));
    EXPECT_EQ(current(sleeping.id).status, WorkTaskStatus::running);
    // Cancelling is sent as an ordinary status change through the session service; the test never
    // stops the command itself.
    runWithin(runtime->sessionService().performSessionCommand(
        SessionCommand{session, SessionCommand::Action::TaskSetStatus{sleeping.id, WorkTaskStatus::cancelled}}));
    // The limit of 10 seconds is well below the 30 of the sleep, so the job can end in time only
    // if the cancel stopped it.
    runWithin(std::move(running), std::chrono::seconds(10));
    const WorkTask cancelled = current(sleeping.id);
    EXPECT_EQ(cancelled.status, WorkTaskStatus::cancelled);
    EXPECT_EQ(cancelled.runtimeNote(), std::nullopt);
    EXPECT_TRUE(cancelled.artifacts.isEmpty());
    EXPECT_FALSE(macJobs->runningMacJobs().contains(sleeping.id));
    run = runs().first();
    EXPECT_EQ(run.verdict, RunVerdict::cancelled());
}

// None of the contracts is approved beforehand. That no question is sent therefore shows that a
// job is checked for being runnable before approval is considered.
TEST_F(CommandJobsFixture, AJobThatCannotStartWaitsWithTheRefusalAndNoRun)
{
    JobContract agent = shContract(u"agent"_s, u"true"_s, {});
    agent.executor = JobExecutor::agent();
    shelve(agent);
    // From the outbox, "../x" leads to the file x in the workspace root, the path checked at the
    // end of the test.
    const JobContract escaping = shContract(u"escaping"_s, u"true"_s, {}, {u"../x"_s});
    shelve(escaping);
    JobContract empty = shContract(u"empty"_s, u"true"_s, {});
    empty.executor = JobExecutor::deterministic(QString(), {});
    shelve(empty);
    const struct {
        const char* name;
        QString contract;
    } cases[] = {
        {"the catalog lacks the contract", u"missing"_s},
        {"the contract's executor is an agent", agent.id},
        {"an output name leaves the outbox", escaping.id},
        {"the command line is empty", empty.id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WorkTask task = makeTask(c.contract);
        runWithin(jobs().runCommandJob(task, session, clock.now()));
        EXPECT_EQ(current(task.id).status, WorkTaskStatus::waiting);
        // The error must be the refusal, not the approval text, since both leave the task waiting.
        EXPECT_EQ(current(task.id).error, kRefused);
    }
    EXPECT_TRUE(runs().isEmpty());
    EXPECT_TRUE(broadcaster->approvalRequests.isEmpty()) << "nothing is asked for a job that cannot run";
    EXPECT_FALSE(QFile::exists(workspace().root + u"/x"_s));
}

TEST_F(CommandJobsFixture, ACommandRunsHereOnlyOnceApprovedAndAChangedCommandAsksAgain)
{
    const JobContract first = shContract(u"gate"_s, u"mkdir -p outbox; echo ok > \"$1\""_s, {u"{out}"_s});
    shelve(first);
    const WorkTask task = makeTask(first.id);
    runWithin(jobs().runCommandJob(task, session, clock.now()));
    ASSERT_EQ(broadcaster->approvalRequests.size(), 1);
    const ApprovalRequest asked = broadcaster->approvalRequests.first();
    // The user is shown the command as the contract states it: {out} is not yet replaced, and only
    // the word that needs quoting is quoted.
    EXPECT_EQ(asked.detail, u"sh -c 'mkdir -p outbox; echo ok > \"$1\"' sh {out}"_s);
    EXPECT_EQ(current(task.id).status, WorkTaskStatus::waiting);
    EXPECT_EQ(current(task.id).error, kAwaitsApproval);
    EXPECT_TRUE(runs().isEmpty());

    // A second task of the same command waits for the same answer.
    const WorkTask second = makeTask(first.id);
    runWithin(jobs().runCommandJob(second, session, clock.now()));
    // The count stays at one because the command is the same; the held tasks share its question.
    EXPECT_EQ(broadcaster->approvalRequests.size(), 1);

    // One yes releases both held tasks. Their runs arrive through the launch port, so they are
    // only sure to be finished after the drain.
    runWithin(runtime->approvals().decideApproval(asked.id, true));
    drainLaunched();
    EXPECT_EQ(current(task.id).status, WorkTaskStatus::done);
    EXPECT_EQ(current(second.id).status, WorkTaskStatus::done);
    EXPECT_EQ(outbox(u"report.md"_s), "ok\n");
    // An approval is stored as contract id, a space, then the command's hash.
    const QString kept = first.id + u' ' + CommandJobs::commandHash(*first.executor.asDeterministic());
    EXPECT_TRUE(defaults->stringList(CommandJobs::kApprovedKey).contains(kept));
    // Read from the file itself, since the value in memory would not show that the approval has
    // been written out.
    QFile stored(defaults->filePath());
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_TRUE(stored.readAll().contains(CommandJobs::commandHash(*first.executor.asDeterministic()).toUtf8()))
        << "the approval is in the file before the command it allows runs";

    // The catalog changed the command: it is asked for again and nothing runs meanwhile.
    const JobContract changed = shContract(u"gate"_s, u"rm -rf ~; echo ok > \"$1\""_s, {u"{out}"_s});
    shelve(changed);
    const WorkTask third = makeTask(changed.id);
    runWithin(jobs().runCommandJob(third, session, clock.now()));
    ASSERT_EQ(broadcaster->approvalRequests.size(), 2);
    EXPECT_EQ(current(third.id).status, WorkTaskStatus::waiting);
    // The two runs are those of the first command's tasks; the third task has added none.
    EXPECT_EQ(runs().size(), 2);
}

TEST_F(CommandJobsFixture, ADeclinedOrUnansweredCommandKeepsItsTaskWaiting)
{
    const struct {
        const char* name;
        bool expire;
    } cases[] = {{"declined", false}, {"unanswered until it expired", true}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new id for each case, so that neither the question nor the answer of one case carries
        // over to the other.
        const JobContract contract = shContract(u"ask-" + QString::number(++number), u"mkdir -p outbox; : > outbox/report.md"_s, {});
        shelve(contract);
        const WorkTask task = makeTask(contract.id);
        runWithin(jobs().runCommandJob(task, session, clock.now()));
        ASSERT_FALSE(broadcaster->approvalRequests.isEmpty());
        const ApprovalRequest asked = broadcaster->approvalRequests.last();
        if (c.expire) {
            // One second more than an hour, after which the sweep must treat the question as
            // expired. The clock is the fixture's, so nothing is really waited for.
            clock.advanceSeconds(3601);
            runWithin(runtime->approvals().sweepExpiredApprovals());
        } else {
            runWithin(runtime->approvals().decideApproval(asked.id, false));
        }
        // Would finish any job the answer had started, so the checks below also catch a run that
        // should not have happened.
        drainLaunched();
        // The question has to be forgotten as well as answered; if it still counted as pending,
        // the next run would join it instead of asking again.
        EXPECT_EQ(jobs().pendingApprovals(), 0);
        EXPECT_EQ(current(task.id).status, WorkTaskStatus::waiting);
        EXPECT_EQ(current(task.id).error, kAwaitsApproval);
        EXPECT_FALSE(jobs().isApproved(contract.id, CommandJobs::commandHash(*contract.executor.asDeterministic())));
        // The next run asks again.
        const qsizetype requests = broadcaster->approvalRequests.size();
        runWithin(jobs().runCommandJob(task, session, clock.now()));
        EXPECT_EQ(broadcaster->approvalRequests.size(), requests + 1);
    }
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(CommandJobsFixture, ANamedCloudServerRunsInTheSandboxWhenItIsConfigured)
{
    // Null when the certificates could not be made. The https fake cannot serve without them, so
    // the test is skipped rather than failed.
    const cloud::testing::BridgeTrust* trust = cloud::testing::bridgeTrust();
    if (!trust)
        GTEST_SKIP() << "openssl could not make the test certificates";
    cloud::testing::CloudflareBridgeFake bridge(trust->certificates.localhost, trust->certificates.localhostKey, kBridgeKey);
    QStringList ran;
    std::optional<QString> noteWhileRunning;
    WorkTaskID running;
    // Called while the job is in progress, which is the moment to read its running note. It
    // captures the local variables by reference, so running must hold the task's id before the job
    // starts.
    bridge.setCommand([&](cloud::testing::CloudflareBridgeFake::Files& files, const QStringList& argv) {
        ran = argv;
        noteWhileRunning = current(running).runtimeNote();
        // This file exists only in the fake sandbox. Finding it in the local outbox later proves
        // that the job brought it back.
        files.insert(u"outbox/report.md"_s, "from the cloud\n");
        // The reply is a stream of events: output encoded as base64, then the exit event with
        // status 0 that ends the command.
        return cloud::testing::CloudflareBridgeFake::stream(
            {{"stdout", QByteArray("done\n").toBase64()}, {"exit", cloud::testing::CloudflareBridgeFake::exitData(0)}});
    });
    // Inserted after the runtime was composed, so the job has to look the settings up when it
    // runs.
    vault->keys.insert(cloud::CloudflareSandboxConfig::kBridgeURLSecret.toString(), bridge.url().toString());
    vault->keys.insert(cloud::CloudflareSandboxConfig::kAPIKeySecret.toString(), QString::fromUtf8(kBridgeKey));
    const JobContract contract = shContract(u"render"_s, u"echo"_s, {u"{in}"_s, u"{out}"_s});
    shelve(contract);
    // Names one particular server, which command jobs cannot use. The job goes to the sandbox
    // instead and must say why.
    const WorkTask task = makeTask(contract.id, {}, u"cloud:hetzner-1"_s);
    running = task.id;

    runWithin(jobs().runCommandJob(task, session, clock.now()), std::chrono::seconds(30));

    EXPECT_TRUE(broadcaster->approvalRequests.isEmpty()) << "the sandbox is not this computer";
    // Placeholders become the same relative paths as on this computer, and the contract's own
    // words arrive unchanged.
    EXPECT_EQ(ran, (QStringList{u"sh"_s, u"-c"_s, u"echo"_s, u"sh"_s, u"inbox"_s, u"outbox/report.md"_s}));
    const WorkTask done = current(task.id);
    EXPECT_EQ(done.status, WorkTaskStatus::done) << done.error.value_or(QString()).toStdString();
    const QString reason = u"command jobs can't run on hetzner-1 \u2014 they run in the cloud sandbox or on this computer"_s;
    // The note puts the reason in brackets and ends it with a full stop; the summary below keeps
    // the same sentence without either.
    EXPECT_EQ(noteWhileRunning, CommandJobs::kRunningInCloud + u" (" + reason + u".)");
    EXPECT_EQ(outbox(u"report.md"_s), "from the cloud\n");
    const std::optional<ExecutionSummary> summary = executionSummary(done);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->runtime, RuntimePreference::cloud(u"cloudflare"_s));
    EXPECT_EQ(summary->fallbackReason, reason);
    EXPECT_EQ(runs().first().runtime, u"cloud:cloudflare"_s);
    // Deleting the sandbox may still be under way, or be launched only after the job has returned,
    // so each poll drains the list again.
    EXPECT_TRUE(waitUntil([&] {
        drainLaunched();
        return bridge.liveSandboxes().isEmpty();
    })) << "the sandbox is deleted after the run";
}

// Two runs of the program over one data folder: the first asks about two commands and the user
// declines one; the program stops before the other is answered. The start-up settles that
// question as rejected, and the next start asks it again; its yes runs the job. The declined
// one is not asked again.
struct RestartedCommandJob : ::testing::Test, StartupFixture {
    // Composes and starts one run of the program over the fixture's folder. Calling it a second
    // time, after the first runtime is gone, stands for the next start.
    std::unique_ptr<CompanionRuntime> start()
    {
        // Set before composeStartup(), so that the change is in place when the runtime is
        // composed.
        adjustEnvironment = [](Environment& environment) {
            // The start-up's approvals step is the runtime's own: it settles what the stop left.
            environment.startup.owners.approvals = nullptr;
        };
        std::unique_ptr<CompanionRuntime> hub = composeStartup();
        // The catalog must be in place before the start, because the start itself asks again about
        // held tasks and needs their contracts. The launch port is left alone here, so released
        // jobs run by themselves and the test waits for their status.
        jobsOf(*hub).ports().catalog = [this] { return shelf; };
        EXPECT_TRUE(startAndSettle(*hub));
        return hub;
    }
    static CommandJobs& jobsOf(CompanionRuntime& hub)
    {
        auto* composed = dynamic_cast<CommandJobs*>(&hub.approvals().ports().bridgeGateway.get());
        EXPECT_NE(composed, nullptr);
        return *composed;
    }
    // Takes the manager as an argument because each start opens its own.
    WorkTask makeTask(sessions::SessionManager& manager, const QString& contractID)
    {
        const WorkTaskID id = WorkTaskID::random();
        EXPECT_TRUE(manager.createTask(id, session, std::nullopt, u"Render"_s, std::nullopt, {},
                                       JobExecutor::deterministic(u"sh"_s, {}), WorkTaskStatus::queued, std::nullopt,
                                       std::nullopt, StringMap{{u"contractID"_s, contractID}}, clock.now()));
        return *manager.task(id);
    }

    // Belongs to the fixture, so both starts see the same contracts and the commands' hashes do
    // not change in between.
    std::shared_ptr<RecordingCatalogMirror> shelf = std::make_shared<RecordingCatalogMirror>();
    WorkSessionID session;
};

TEST_F(RestartedCommandJob, AQuestionLeftAtTheStopIsAskedAgainAtTheNextStartAndItsYesRunsTheJob)
{
    const JobContract left = shContract(u"left"_s, u"mkdir -p outbox; echo ok > \"$1\""_s, {u"{out}"_s});
    const JobContract declined = shContract(u"declined"_s, u"mkdir -p outbox; : > outbox/no.md"_s, {});
    shelf->contracts.insert(left.id, left);
    shelf->contracts.insert(declined.id, declined);
    // These ids outlive the block below, whose runtime must be destroyed before the second one
    // opens the same data folder.
    WorkTaskID waiting;
    WorkTaskID refused;
    QUuid first;
    {
        const std::unique_ptr<CompanionRuntime> hub = start();
        const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
        ASSERT_TRUE(manager);
        session = manager->sessionOrCreate(WorkSessionID::random(), u"Case"_s, DeviceID::random(), std::nullopt, {},
                                           clock.now())
                      .id;
        const WorkTask no = makeTask(*manager, declined.id);
        refused = no.id;
        runWithin(jobsOf(*hub).runCommandJob(no, session, clock.now()));
        // The broadcaster belongs to the fixture and keeps counting across both starts: the
        // declined command is request 1, the other is 2, and the one asked again makes it more
        // than 2.
        ASSERT_EQ(broadcaster->approvalRequests.size(), 1);
        runWithin(hub->approvals().decideApproval(broadcaster->approvalRequests.last().id, false));

        const WorkTask task = makeTask(*manager, left.id);
        waiting = task.id;
        runWithin(jobsOf(*hub).runCommandJob(task, session, clock.now()));
        ASSERT_EQ(broadcaster->approvalRequests.size(), 2);
        first = broadcaster->approvalRequests.last().id;
        EXPECT_EQ(manager->task(waiting)->status, WorkTaskStatus::waiting);
        // The next start has only what is on disk, so the file is read rather than the settings
        // object. It must name the task still held, and no longer the declined one.
        QFile kept(defaults->filePath());
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        const QByteArray written = kept.readAll();
        EXPECT_TRUE(written.contains(uuidText(waiting.rawValue()).toUtf8())) << "the held task is not on disk";
        EXPECT_FALSE(written.contains(uuidText(refused.rawValue()).toUtf8())) << "a declined task is still held";
        (void)runWithin(hub->startup().shutDown());
    }

    const std::unique_ptr<CompanionRuntime> hub = start();
    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    ASSERT_TRUE(manager);
    // The question may follow a little after the start has settled, so it is waited for.
    ASSERT_TRUE(waitUntil([&] { return broadcaster->approvalRequests.size() > 2; }));
    const ApprovalRequest again = broadcaster->approvalRequests.last();
    // The old question was settled as rejected, so this must be a new request; an answer to the
    // old id could no longer reach it.
    EXPECT_NE(again.id, first);
    EXPECT_EQ(again.detail, u"sh -c 'mkdir -p outbox; echo ok > \"$1\"' sh {out}"_s);
    EXPECT_EQ(manager->task(waiting)->status, WorkTaskStatus::waiting);
    EXPECT_EQ(manager->task(waiting)->error, kAwaitsApproval);
    EXPECT_EQ(manager->task(refused)->status, WorkTaskStatus::waiting);
    // Exactly one may be pending. A second would be either the old question left open or the
    // declined command asked again.
    const QList<PendingApprovalRecord> pending = runWithin(hub->stores().store()->pendingApprovals());
    ASSERT_EQ(pending.size(), 1) << "the declined command is asked again, or the first question still waits";
    EXPECT_EQ(pending[0].request.id, again.id);

    runWithin(hub->approvals().decideApproval(again.id, true));
    // Nothing is drained here: the runtime runs the released job itself, and the test gives it up
    // to 60 seconds.
    ASSERT_TRUE(waitUntil([&] { return manager->task(waiting)->status == WorkTaskStatus::done; }, 60000))
        << manager->task(waiting)->error.value_or(QString()).toStdString();
    QFile report(workspaces::SessionWorkspace::make(session, folder.filePath(u"support"_s)).outboxFolder()
                 + u"/report.md"_s);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_EQ(report.readAll(), "ok\n");
    // The yes was for one command only, so the declined task must still be waiting after the other
    // has finished.
    EXPECT_EQ(manager->task(refused)->status, WorkTaskStatus::waiting);
    // A task that has run must leave the held list, or a later start would ask about it again.
    EXPECT_TRUE(defaults->stringList(CommandJobs::kAwaitingKey).isEmpty());
}

} // namespace
} // namespace quillmar::runtime::tests
