// The attach step's edges with a scripted agent over a started runtime: versions, names,
// placements, metadata, reattach ids, rebinds, failing starts and the limit on attached
// workers.

#include "AttachFixture.h"

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using quillmar::tests::waitUntil;

// Each test drives attaches through the fixture's launch() and then reads what the hub kept: the
// registry record, the adapter entry, the status line and the recorded calls.
class LaunchAdapterTest : public ::testing::Test, protected AttachFixture {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use a
    // hub that failed to start.
    void SetUp() override { ASSERT_TRUE(startHub()); }

    // Looks the worker up anew at each call, so a test sees what the attach wrote. The result is
    // empty for an unlisted worker; tests that dereference it directly rely on the launch having
    // succeeded.
    std::optional<Worker> registered(const WorkerID& worker) const { return hub->stores().registry()->worker(worker); }
};

// Versions 3 and 4 lie on the two sides of the limit: the first agent attaches, the second is
// turned away with a status line that names the version it asked for.
TEST_F(LaunchAdapterTest, theSDKVersionDecidesWhetherTheAdapterAttaches)
{
    auto current = std::make_shared<ScriptedAgent>(QStringLiteral("Current"));
    current->declared.sdkVersion = 3;
    EXPECT_TRUE(launch(current, {.name = QStringLiteral("A"), .folder = folder.path()}));

    auto newer = std::make_shared<ScriptedAgent>(QStringLiteral("Newer"));
    newer->declared.sdkVersion = 4;
    // Drops what the first launch recorded, so the checks below speak for the refused launch
    // alone.
    calls->clear();
    EXPECT_EQ(launch(newer, {.name = QStringLiteral("B"), .folder = folder.path()}), std::nullopt);
    EXPECT_EQ(hub->statusMessage(), u"Newer needs a newer Quillmar (runtime SDK v4)");
    // The refusal has to come before any side effect: the agent is not started, the one listed
    // worker is still A, nothing is filed into a session and no snapshot goes out.
    EXPECT_TRUE(newer->started.isEmpty());
    EXPECT_EQ(hub->directory().workers().size(), 1);
    EXPECT_FALSE(calls->contains(u"fileWorkerIntoSession B"_s));
    EXPECT_EQ(snapshotsSent(), 0);
}

// Runs each request through a full attach on the same hub and compares the stored record, the
// folder step and the inbox and outbox with the row. Workers of earlier rows stay attached, so the
// rows use different names.
TEST_F(LaunchAdapterTest, namesPlacementsAndMetadataOfNewWorkers)
{
    struct Case {
        const char* name;
        AttachRequest request;
        AgentProvider provider;
        // The worker's display name and the metadata values looked at (none: no key).
        QString displayName;
        // An empty optional demands that the key is absent, which is stricter than an empty value.
        std::optional<QString> backend;
        std::optional<QString> containerName;
        // True when at least one of the two handoff keys must be there; the check does not tell
        // which one.
        bool handoffKeys;
        bool folderPrepared;
    };
    // A container name in the caller's metadata takes precedence: "Boxed" is stored with box-7.
    // Without one, a request that has a backend uses its own name.
    const StringMap withContainer{{QStringLiteral("containerName"), QStringLiteral("box-7")}};
    const StringMap withBackend{{QStringLiteral("backend"), QStringLiteral("remote:cloud")}};
    // The first row separates the two names: the worker is shown as "Shown", while its container
    // name comes from the request, "Req". In the third row the metadata's remote:cloud is stored
    // although the request says docker:local. Without any backend, neither key is written. The
    // external provider gets no handoff keys and no prepared folder.
    const QList<Case> cases{
        {"preferred name", {.name = u"Req"_s, .folder = folder.path(), .backend = u"docker:local"_s, .preferredName = u"Shown"_s},
         AgentProvider::claudeCode, u"Shown"_s, u"docker:local"_s, u"Req"_s, true, true},
        {"container name given", {.name = u"Boxed"_s, .folder = folder.path(), .backend = u"sandbox:local"_s, .extraMetadata = withContainer},
         AgentProvider::claudeCode, u"Boxed"_s, u"sandbox:local"_s, u"box-7"_s, true, true},
        {"extra backend wins, the argument places", {.name = u"Moved"_s, .folder = folder.path(), .backend = u"docker:local"_s, .extraMetadata = withBackend},
         AgentProvider::claudeCode, u"Moved"_s, u"remote:cloud"_s, u"Moved"_s, true, true},
        {"no placement", {.name = u"Plain"_s, .folder = folder.path()}, AgentProvider::claudeCode, u"Plain"_s,
         std::nullopt, std::nullopt, true, true},
        {"external", {.name = u"Outside"_s, .folder = folder.path(), .backend = u"remote:cloud"_s},
         AgentProvider::external, u"Outside"_s, u"remote:cloud"_s, u"Outside"_s, false, false},
        {"empty name", {.name = QString(), .folder = folder.path()}, AgentProvider::claudeCode, QString(), std::nullopt,
         std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls->clear();
        // Inbox and outbox wait under the request's name because no worker ID exists yet. They
        // must be set before the launch, which moves them to the new ID; the checks below look
        // them up by that ID.
        hub->launch().setPendingInbox(c.request.name, u"/inbox/" + c.request.name);
        hub->launch().setPendingOutbox(c.request.name, u"/outbox/" + c.request.name);
        const auto adapter = std::make_shared<ScriptedAgent>(QStringLiteral("Scripted"), c.provider);

        const auto id = launch(adapter, c.request);

        ASSERT_TRUE(id);
        const std::optional<Worker> worker = registered(*id);
        ASSERT_TRUE(worker);
        EXPECT_EQ(worker->name, c.displayName);
        const StringMap metadata = worker->metadata.value_or(StringMap());
        // value() gives an empty string for a missing key, so contains() is asked first to keep
        // "no key" apart from "empty value".
        EXPECT_EQ(metadata.contains(u"backend"_s) ? std::optional(metadata.value(u"backend"_s)) : std::nullopt, c.backend);
        EXPECT_EQ(metadata.contains(u"containerName"_s) ? std::optional(metadata.value(u"containerName"_s)) : std::nullopt,
                  c.containerName);
        if (c.containerName) {
            // The container name must lead back to this worker, since the index is what finds a
            // worker again by its container.
            EXPECT_EQ(hub->fleet().reattachIndex()->lookup(*c.containerName), id);
        }
        EXPECT_EQ(metadata.contains(u"handoffUnfunded"_s) || metadata.contains(u"handoffCandidates"_s), c.handoffKeys);
        // Folder preparation is recorded with the display name, filing into a session with the
        // request's name. In the first row these are "Shown" and "Req", so mixing them up fails
        // here.
        EXPECT_EQ(calls->contains(u"prepareWorkerFolder " + c.displayName + u" " + QFileInfo(folder.path()).fileName()),
                  c.folderPrepared);
        EXPECT_TRUE(calls->contains(u"fileWorkerIntoSession " + c.request.name));
        EXPECT_EQ(hub->directory().inboxByID().value(*id), u"/inbox/" + c.request.name);
        EXPECT_EQ(hub->directory().outboxByID().value(*id), u"/outbox/" + c.request.name);
        EXPECT_EQ(hub->fleet().adapters().value(*id).lifecycle, RuntimeLifecycle::connected);
        // A name is reserved only while its launch is under way; one left behind would stay taken
        // for later workers.
        EXPECT_TRUE(hub->fleet().reservedWorkerNames().isEmpty());
    }
}

// Both launches are created before either is waited for, so the second has to take account of a
// name whose worker may not be registered yet.
TEST_F(LaunchAdapterTest, twoLaunchesOfOneNameWhileTheFirstStartsGetDistinctNames)
{
    auto first = hub->launchAdapter(std::make_shared<ScriptedAgent>(), {.name = u"Zedaz"_s, .folder = folder.path()});
    auto second = hub->launchAdapter(std::make_shared<ScriptedAgent>(), {.name = u"Zedaz"_s, .folder = folder.path()});
    const auto a = runWithin(std::move(first));
    const auto b = runWithin(std::move(second));
    ASSERT_TRUE(a && b);
    // Compared as a set, because the test leaves open which of the two launches gets the plain
    // name and which gets "Zedaz 2".
    EXPECT_EQ((QSet<QString>{registered(*a)->name, registered(*b)->name}), (QSet<QString>{u"Zedaz"_s, u"Zedaz 2"_s}));
}

// A reattach ID without a listed worker is no error: the launch makes a new worker and gives it
// the wanted ID instead of one of its own.
TEST_F(LaunchAdapterTest, anUnlistedReattachIDGoesToANewWorker)
{
    const WorkerID wanted = WorkerID::random();
    const auto id = launch(std::make_shared<ScriptedAgent>(), {.name = u"Back"_s, .folder = folder.path(), .reattachID = wanted});
    EXPECT_EQ(id, wanted);
    EXPECT_TRUE(listed(wanted));
}

// The worker is listed before its agent starts, so a failed start has to undo that: the list
// returns to its former size, the adapter entry goes, and a snapshot without the worker is sent.
TEST_F(LaunchAdapterTest, aFailingStartTakesTheWorkerOutAgainAndTellsThePhones)
{
    auto adapter = std::make_shared<ScriptedAgent>(QStringLiteral("Scripted"));
    // The newline and the escape character test the cleaning of the status line. Only those two
    // characters are removed there; "[31m" is printable and stays. settleStart still receives the
    // reason unchanged.
    adapter->failure = QStringLiteral("the program is gone\n\x1b[31mred");
    const auto before = hub->directory().workers().size();

    EXPECT_EQ(launch(adapter, {.name = u"Doomed"_s, .folder = folder.path()}), std::nullopt);

    EXPECT_EQ(hub->statusMessage(), u"Couldn't start Scripted worker: the program is gone[31mred");
    EXPECT_TRUE(calls->contains(u"settleStart Doomed failed: the program is gone\n\x1b[31mred"_s));
    EXPECT_EQ(hub->directory().workers().size(), before);
    EXPECT_TRUE(hub->fleet().adapters().isEmpty());
    EXPECT_EQ(snapshotsSent(), 1);
    // A fatal check, because last() must not be called on an empty list.
    ASSERT_FALSE(broadcaster->snapshots.isEmpty());
    EXPECT_TRUE(broadcaster->snapshots.last().workers.isEmpty());
}

// A missing program is settled as "missing" and not as "failed", with a reason that names the
// program and the ways to install it. The status line carries the same reason after its prefix.
TEST_F(LaunchAdapterTest, aMissingProgramIsNamedWithHowToInstallItAndItsSessionIsWithdrawn)
{
    auto adapter = std::make_shared<ScriptedAgent>(QStringLiteral("Claude Code"));
    adapter->programMissing = true;
    EXPECT_EQ(launch(adapter, {.name = u"Newcomer"_s, .folder = folder.path()}), std::nullopt);

    const QString reason = u"\"claude\" isn't installed. Run scripts/install-deps in the companion's checkout, or "
                           u"\"npm install -g @anthropic-ai/claude-code\"."_s;
    EXPECT_EQ(hub->statusMessage(), u"Couldn't start Claude Code worker: " + reason);
    EXPECT_TRUE(calls->contains(u"settleStart Newcomer missing: " + reason));
    EXPECT_TRUE(hub->directory().workers().isEmpty());

    // Clears the record so that the next check can only be met by the second launch: one failed
    // start does not keep a later worker from being settled as started.
    calls->clear();
    ASSERT_TRUE(launch(std::make_shared<ScriptedAgent>(), {.name = u"Fine"_s, .folder = folder.path()}));
    EXPECT_TRUE(calls->contains(u"settleStart Fine started"_s));
}

// The unsupported version is only a way to get a status line that begins with the agent's name.
// With 300 letters of name, the first 200 characters are all "n" and the rest of the message is
// cut off.
TEST_F(LaunchAdapterTest, statusLinesAreCutTo200CharactersWithoutControlCharacters)
{
    auto adapter = std::make_shared<ScriptedAgent>(QString(300, u'n'));
    adapter->declared.sdkVersion = 9;
    EXPECT_EQ(launch(adapter, {.name = u"Long"_s, .folder = folder.path()}), std::nullopt);
    EXPECT_EQ(hub->statusMessage(), QString(200, u'n'));
}

// Reattaching to a listed worker swaps the adapter and leaves the record alone. The rows share two
// workers and one run, so their order matters: checkpoints add up from row to row.
TEST_F(LaunchAdapterTest, aRebindKeepsTheRecordAddsOneCheckpointToTheOpenRunAndDeliversTheQueue)
{
    const auto id = launch(std::make_shared<ScriptedAgent>(), {.name = u"Keeper"_s, .folder = folder.path()});
    ASSERT_TRUE(id);
    const auto other = launch(std::make_shared<ScriptedAgent>(), {.name = u"Loner"_s, .folder = folder.path()});
    ASSERT_TRUE(other);
    const std::shared_ptr<sessions::SessionManager> sessions = hub->stores().sessions();
    // Opens a run for Keeper only. Loner has none, which makes it the row where a rebind has
    // nowhere to put a checkpoint.
    sessions->startRun(WorkSessionID::random(), *id, ExecutorKind::deterministic, u"Scripted"_s, u"run-1"_s, clock.now());
    struct Case {
        const char* name;
        WorkerID worker;
        std::optional<QString> failure;
        // A failed start does not remove a rebound worker, unlike a new one. It stays attached and
        // its lifecycle remains registered instead of connected.
        RuntimeLifecycle lifecycle;
        // Total over the open run, not per rebind: the failed start adds the first, the successful
        // one the second. Without an open run the count is 0.
        qsizetype checkpoints;
    };
    const QList<Case> cases{
        {"open run, start fails", *id, u"no agent"_s, RuntimeLifecycle::registered, 1},
        {"open run, started", *id, std::nullopt, RuntimeLifecycle::connected, 2},
        {"no open run", *other, std::nullopt, RuntimeLifecycle::connected, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls->clear();
        RuntimeLogCapture log;
        // Copied before the rebind, so that the name and role can be compared with what was stored
        // earlier.
        const Worker before = *registered(c.worker);
        auto adapter = std::make_shared<ScriptedAgent>();
        adapter->failure = c.failure;

        // Name, role and backend differ from the record on purpose: a rebind must ignore them, and
        // the checks below look for each of them.
        const auto bound = launch(adapter, {.name = u"Ignored"_s, .role = u"ignored"_s, .folder = folder.path(),
                                            .backend = u"docker:local"_s, .reattachID = c.worker});

        EXPECT_EQ(bound, c.worker);
        const AttachedRuntime attached = hub->fleet().adapters().value(c.worker);
        EXPECT_EQ(attached.lifecycle, c.lifecycle);
        // The new agent replaces the old one even in the row where its start fails.
        EXPECT_EQ(attached.adapter->agent(), adapter);
        EXPECT_EQ(registered(c.worker)->name, before.name);
        EXPECT_EQ(registered(c.worker)->role, before.role);
        EXPECT_FALSE(registered(c.worker)->metadata.value_or(StringMap()).contains(u"backend"_s));
        std::optional<SessionRun> run = sessions->openRun(c.worker);
        // Each step adds 1 only if both its name and its note match, so other steps of the run do
        // not disturb the count.
        qsizetype checkpoints = 0;
        if (run) {
            for (const StepCheckpoint& step : std::as_const(run->steps))
                checkpoints += step.step == u"recovery:reattached" && step.note == u"runtime reconnected";
        }
        EXPECT_EQ(checkpoints, c.checkpoints);
        EXPECT_TRUE(log.lines.contains(u"info reattach: " + before.name + u" reconnected \u2014 adapter rebound, run resumed"))
            << log.lines.join(u'\n').toStdString();
        // Queued prompts are taken up after each rebind, the failed start included.
        EXPECT_TRUE(calls->contains(u"deliverNextQueuedPrompt " + c.worker.description()));
        EXPECT_EQ(snapshotsSent(), 1);
        EXPECT_FALSE(calls->contains(u"fileWorkerIntoSession Ignored"_s));
        // A rebound agent that started has its events recorded: it gets a pump of its own.
        if (c.lifecycle == RuntimeLifecycle::connected) {
            // Counted just before the event is sent, so that the expected growth by one belongs to
            // this event. The wait allows for events being stored later than they are emitted.
            const qsizetype stored = storedKinds(c.worker).size();
            adapter->emitFor(c.worker, WorkerEventKind::progress(0.5, std::nullopt));
            EXPECT_TRUE(waitUntil([&] { return storedKinds(c.worker).size() == stored + 1; }))
                << storedKinds(c.worker).join(u' ').toStdString();
        }
    }
}

// A pending run is tied to its worker by name alone. The attach must mark the record with the
// run's IDs, answer the waiting dispatch once and clear the pending entries, whether or not the
// start succeeds.
TEST_F(LaunchAdapterTest, aWorkerRegisteringForAnAutomationRunIsMarkedAndAnswersTheDispatch)
{
    AutomationService& automation = hub->automation();
    // runID collides with a mark of the run and must be overwritten with run-1; recipeID does not
    // collide and must survive.
    const StringMap callers{{u"runID"_s, u"caller's"_s}, {u"recipeID"_s, u"recipe-7"_s}};
    struct Case {
        const char* name;
        std::optional<QString> failure;
        std::optional<StringMap> extraMetadata;
    };
    const QList<Case> cases{
        {"attached, the run's marks win", std::nullopt, callers},
        {"attached, no metadata of the caller's", std::nullopt, std::nullopt},
        {"the start fails", u"no agent"_s, callers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index comes from its address in the list, which works because c is a reference
        // into it. The names are report-0a2b3, report-1a2b3 and report-2a2b3.
        const QString name = u"report-" + QString::number(&c - cases.data()) + u"a2b3";
        QStringList answers;
        // Both the pending run and the continuation have to be in place before the launch, which
        // finds them under the worker's name.
        automation.recordPendingAutomation(name, PendingAutomationRun{u"auto-1"_s, u"run-1"_s});
        automation.storeAutomationContinuation(
            name, std::make_shared<AutomationSpawnContinuation>([&answers](AutomationSpawnContinuation::Answer answer) {
                // The answer holds either a worker ID or an error. Collecting the answers in a
                // list lets the checks below catch a second answer as well as a missing one.
                if (const auto* id = std::get_if<WorkerID>(&answer))
                    answers.append(u"worker " + id->description());
                else
                    answers.append(u"error " + std::get<AutomationEngineError>(answer).message());
            }));
        auto adapter = std::make_shared<ScriptedAgent>();
        adapter->failure = c.failure;

        const auto id = launch(adapter, {.name = name, .folder = folder.path(), .extraMetadata = c.extraMetadata});

        EXPECT_FALSE(automation.pendingAutomationByName().contains(name));
        EXPECT_FALSE(automation.pendingAutomationWorkerID().contains(name));
        if (c.failure) {
            EXPECT_EQ(id, std::nullopt);
            // The dispatch gets the automation's own error text, not the agent's "no agent".
            EXPECT_EQ(answers, QStringList{u"error automation worker was not attached"_s});
            continue;
        }
        ASSERT_TRUE(id);
        EXPECT_EQ(answers, QStringList{u"worker " + id->description()});
        const StringMap metadata = registered(*id)->metadata.value_or(StringMap());
        EXPECT_EQ(metadata.value(u"automationID"_s), u"auto-1"_s);
        EXPECT_EQ(metadata.value(u"runID"_s), u"run-1"_s);
        EXPECT_EQ(metadata.contains(u"recipeID"_s), c.extraMetadata.has_value());
    }
    // A later worker under a name whose run was answered is an ordinary worker.
    const auto again = launch(std::make_shared<ScriptedAgent>(), {.name = u"report-0a2b3"_s, .folder = folder.path()});
    ASSERT_TRUE(again);
    EXPECT_FALSE(registered(*again)->metadata.value_or(StringMap()).contains(u"automationID"_s));
}

// The limit counts attached workers. It is checked before the agent starts, so a refused one
// leaves no trace except the status line, which states the limit.
TEST_F(LaunchAdapterTest, beyondTheLimitANewWorkerIsRefused)
{
    defaults->setInt(WorkerAttach::kMaxAttachedWorkersKey.toString(), 2);
    EXPECT_TRUE(launch(std::make_shared<ScriptedAgent>(), {.name = u"One"_s, .folder = folder.path()}));
    EXPECT_TRUE(launch(std::make_shared<ScriptedAgent>(), {.name = u"Two"_s, .folder = folder.path()}));
    auto third = std::make_shared<ScriptedAgent>();

    EXPECT_EQ(launch(third, {.name = u"Three"_s, .folder = folder.path()}), std::nullopt);

    EXPECT_EQ(hub->statusMessage(), u"Too many workers are running on this computer (2) \u2014 stop one first.");
    EXPECT_TRUE(third->started.isEmpty());
    EXPECT_EQ(hub->directory().workers().size(), 2);
    // A stopped worker frees its place.
    runWithin(hub->stopAndRemoveWorker(hub->fleet().adapters().keys().first()));
    // The refused name is free again too: the same request succeeds as soon as one worker is gone.
    EXPECT_TRUE(launch(std::make_shared<ScriptedAgent>(), {.name = u"Three"_s, .folder = folder.path()}));
}

} // namespace
} // namespace quillmar::runtime::tests
