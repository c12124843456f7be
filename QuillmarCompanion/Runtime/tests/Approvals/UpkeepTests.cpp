// The runtime's own upkeep over a started runtime with real stores: audit retention over a
// real event store (the chain verified after every prune), the chain verification body, the
// reclamation of workspace folders over the real session store and real folders, and the four
// loops' cadence on the manual clock. Crews and the hand-off are recording fakes.

#include "RemovalFixture.h"
#include "SessionFixture.h"

#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Ports/IHandoff.h"

#include "QuillmarCore/Database/Database.h"
#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/WorkspaceReclaimer.h"

#include "QtPrinters.h"
#include "support/RecordingHandoff.h"
#include "support/RecordingStartupUpkeep.h"
#include "support/HostOwnerFakes.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QRegularExpression>

#include <sys/time.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
using std::chrono::seconds;

// A double, so fractional ages work too: 30 * kDay is 2,592,000 seconds and 0.01 * kDay is 864.
constexpr double kDay = 86400;

// Sets the modification time of the entry and of everything below it (links themselves).
void ageTree(const QString& path, Date at)
{
    // Access and modification time get the same whole second; the cast drops any fraction of the
    // date.
    const timeval times[2] = {{static_cast<time_t>(at.unixSeconds()), 0}, {static_cast<time_t>(at.unixSeconds()), 0}};
    // Hidden brings in folders such as .git, and System brings in links whose target is gone.
    // Without FollowSymlinks the walk lists a linked folder but does not enter it, so files
    // outside the tree keep their times.
    QDirIterator entries(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    // lutimes stamps a link itself rather than its target. Adding an entry later renews the time
    // of the folder that holds it, so a tree must be aged after its last write.
    while (entries.hasNext())
        ::lutimes(QFile::encodeName(entries.next()).constData(), times);
    ::lutimes(QFile::encodeName(path).constData(), times);
}

// Creates the missing parent folders and replaces an existing file. A failed ASSERT returns from
// this helper only, so the calling test carries on with the failure recorded.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Ties the recording fakes, the log capture and the real stores to one manual clock. A test seeds
// files first if the start must find them, then calls start(), and only after that uses `hub`.
struct UpkeepFixture : RemovalFixture {
    std::shared_ptr<RecordingSquads> squads = std::make_shared<RecordingSquads>(calls);
    // Each usage-limit check with the time it was given and what `probe` saw then.
    std::shared_ptr<RecordingHandoff> handoff = std::make_shared<RecordingHandoff>(calls);
    // Gathers lines from the whole life of the fixture, the start included, so tests clear it
    // before they compare what a single pass logged.
    RuntimeLogCapture log;

    UpkeepFixture()
    {
        // The capture copies the base fixture's hook before this assignment replaces it; calling
        // adjustEnvironment by name inside the lambda would call the lambda itself.
        adjustEnvironment = [this, removal = adjustEnvironment](Environment& environment) {
            removal(environment);
            // With no upkeep owner put in, the runtime's own loops run, which the loop tests and
            // the failed prune test depend on. It comes after removal(), so that the base hook
            // cannot overwrite it.
            environment.startup.owners.upkeep = nullptr;
            environment.squads = squads;
            environment.crewApprovalWaiters = std::make_shared<NoCrewWaiters>();
            environment.handoff = handoff;
        };
    }

    // Composes and starts the runtime, keeping what its first passes did in the call log.
    bool start()
    {
        // The fixture holds the runtime, so a test can end it early with hub.reset().
        hub = composeStartup();
        return startAndSettle(*hub);
    }

    // The same file the started runtime opens, so events seeded here before the start are the ones
    // its first retention pass finds.
    [[nodiscard]] QString eventStorePath() const { return dataFolder() + u"/quillmar.sqlite"_s; }
    [[nodiscard]] QString workspaces() const { return folder.filePath(u"support/Quillmar/Workspaces"_s); }
    // Counts back from the manual clock, so the result moves when a test advances it. A negative
    // count lies ahead: daysAgo(-3) is three days from now.
    [[nodiscard]] Date daysAgo(double days) const { return clock.now().addingSeconds(-days * kDay); }

    // `count` events a minute apart from `first`.
    static void appendEvents(const eventstore::EventStore& store, int count, Date first)
    {
        // One worker for the whole batch. Each append is finished before the next begins, so the
        // events enter the chain in the order of their dates: `first`, then 60 seconds later, and
        // so on.
        const WorkerID worker = WorkerID::random();
        for (int i = 0; i < count; ++i)
            runWithin(store.append(WorkerEvent{QUuid::createUuid(), worker, std::nullopt,
                                               WorkerEventKind::progress(0.5, u"step"_s), first.addingSeconds(60.0 * i), 0}));
    }

    // The event store file as the program finds it at its start.
    void seedEventStore(int oldCount, double oldDays, int newCount)
    {
        // The runtime has not started yet, so nothing else has made the folder.
        QDir().mkpath(dataFolder());
        const eventstore::EventStore store = runWithin(eventstore::EventStore::open(eventStorePath()));
        // The old events go in first and form the head of the chain. Pruning them leaves an
        // unbroken tail, which is why the tests can expect intact(newCount) afterwards.
        appendEvents(store, oldCount, daysAgo(oldDays));
        appendEvents(store, newCount, daysAgo(1));
        // Closed before the runtime opens the same file.
        store.close();
    }

    [[nodiscard]] qint64 storedEventCount() const
    {
        // Asks whichever store the runtime holds at the moment, so after setStore it counts the
        // new one. A runtime without a store must not be asked, because the optional is
        // dereferenced.
        return runWithin(hub->stores().store()->storageCounts()).events;
    }

    // A workspace folder with files, its every entry last written `ageDays` ago.
    QString workspace(const WorkSessionID& session, double ageDays)
    {
        const QString path = workspaces() + u'/' + session.description();
        // The two files come to 1000 + 24 = 1024 bytes, the size the reclamation report is
        // expected to show for each such folder.
        writeFile(path + u"/work/notes.md"_s, QByteArray(1000, 'n'));
        writeFile(path + u"/.git/HEAD"_s, QByteArray(24, 'g'));
        // Last, because writing the files has just given them and their folders the present time.
        ageTree(path, daysAgo(ageDays));
        return path;
    }

    // A session the manager lists, or deleted `deletedDaysAgo` days ago.
    WorkSessionID session(sessions::SessionManager& manager, std::optional<double> deletedDaysAgo = std::nullopt)
    {
        // A fresh random id matches no existing session, so this call creates one.
        const WorkSession made =
            manager.sessionOrCreate(WorkSessionID::random(), u"Case"_s, identity->id, std::nullopt, {}, clock.now());
        if (deletedDaysAgo) {
            // deleteSession takes no date and stamps the deletion from the clock, so the clock is
            // set to the wanted moment and put back afterwards. With 40 the session counts as
            // deleted 40 days ago while the test still runs at `now`.
            const Date now = clock.now();
            clock.set(daysAgo(*deletedDaysAgo));
            // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
            // value; the clock is then restored even on failure.
            EXPECT_TRUE(manager.deleteSession(made.id));
            clock.set(now);
        }
        return made.id;
    }

    // The lines of the reclamation pass alone; the start-up sweep logs under "workspace: ", which
    // this prefix does not match.
    QStringList gcLines() const { return log.lines.filter(u"workspace-gc: "_s); }
};

// --- Audit retention and verification.

class RetentionTest : public ::testing::Test, protected UpkeepFixture {};

// Runs the prune body directly for each stored setting, first checking the number of days the
// setting comes to and then that the prune cuts exactly there.
TEST_F(RetentionTest, thePassPrunesWhatIsOlderThanTheEffectiveDaysAndTheChainStillVerifies)
{
    ASSERT_TRUE(start());
    ApprovalService& approvals = hub->approvals();
    struct Case {
        std::optional<QString> setting;
        int days;
    };
    // An absent, non-positive or unreadable setting falls back to 183 days. A positive one below
    // 30 is raised to 30, so 1 and 7 both give 30, while 30 and 45 stand as stored.
    const QList<Case> cases{{std::nullopt, 183}, {u"-5"_s, 183}, {u"0"_s, 183},     {u"1"_s, 30},
                            {u"7"_s, 30},        {u"30"_s, 30},  {u"45"_s, 45},     {u"a month"_s, 183}};
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting.value_or(u"absent"_s).toStdString());
        // The defaults outlive a case, so an absent setting has to be removed or the value of the
        // case before would still apply.
        if (c.setting)
            defaults->setString(ApprovalService::kEventRetentionDaysKey.toString(), *c.setting);
        else
            defaults->remove(ApprovalService::kEventRetentionDaysKey.toString());
        EXPECT_EQ(ApprovalService::effectiveRetentionDays(*defaults), c.days);
        // A store of its own for each case: two events just past the period, one just inside.
        const eventstore::EventStore store = runWithin(
            eventstore::EventStore::open(folder.filePath(u"retention-%1.sqlite"_s.arg(++index))));
        // 0.01 day is 14.4 minutes. The second event is a minute younger than the first, so both
        // still lie beyond the limit, and the third lies 14.4 minutes inside it.
        appendEvents(store, 2, daysAgo(c.days + 0.01));
        appendEvents(store, 1, daysAgo(c.days - 0.01));
        // The running runtime switches to this store, and the prune below works on it instead of
        // the file opened at the start.
        hub->stores().setStore(store);
        // The check after the second prune compares the whole log, so lines from the start or an
        // earlier case must not remain.
        log.lines.clear();

        runWithin(approvals.pruneExpiredEvents());

        // One of three events is left, and the chain verifies from its anchor although its first
        // two links are gone.
        EXPECT_EQ(runWithin(store.storageCounts()).events, 1);
        EXPECT_EQ(runWithin(store.verifyChain()), eventstore::ChainVerification::intact(1));
        EXPECT_EQ(log.lines.filter(u"[Retention]"_s),
                  QStringList{u"info [Retention] pruned 2 events older than %1d (chain anchored)"_s.arg(c.days)});
        // Nothing more to prune: nothing said.
        log.lines.clear();
        runWithin(approvals.pruneExpiredEvents());
        EXPECT_EQ(log.lines, QStringList{});
        EXPECT_EQ(runWithin(approvals.auditChainVerification()), eventstore::ChainVerification::intact(1));
    }
}

// The failing pass is the loop's own first one, so the trigger has to be in the file before the
// runtime starts.
TEST_F(RetentionTest, aFailedPruneIsLoggedWithItsReasonAndTheLoopPrunesADayLater)
{
    // Three events older than the default 183 days and two recent ones, five in all.
    seedEventStore(3, 200, 2);
    {
        const database::Database side = database::Database::open(eventStorePath());
        // A second connection to the same file adds a trigger that aborts each deletion from the
        // events table with a known text, which the log line must then carry.
        side.write([](database::WriteTransaction& tx) {
            tx.execute(u"CREATE TRIGGER keep_events BEFORE DELETE ON events "
                       u"BEGIN SELECT RAISE(ABORT, 'the audit log is read-only'); END");
        });
    }
    ASSERT_TRUE(start());
    // The first pass runs beside the rest of the start-up and may not be finished when start()
    // returns.
    ASSERT_TRUE(waitUntil([&] { return !log.lines.filter(u"retention: "_s).isEmpty(); }));

    const QStringList failed = log.lines.filter(u"retention: "_s);
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.front().startsWith(u"critical retention: the events older than 183 days could not be pruned: "_s));
    EXPECT_TRUE(failed.front().contains(u"the audit log is read-only"_s)) << failed.front().toStdString();
    EXPECT_EQ(log.lines.filter(u"[Retention]"_s), QStringList{});
    // The aborted deletion leaves all five events in place and the chain unbroken; a partly
    // applied prune would show in either check.
    EXPECT_EQ(storedEventCount(), 5);
    EXPECT_EQ(runWithin(hub->stores().store()->verifyChain()), eventstore::ChainVerification::intact(5));

    {
        const database::Database side = database::Database::open(eventStorePath());
        side.write([](database::WriteTransaction& tx) { tx.execute(u"DROP TRIGGER keep_events"); });
    }
    // One second short of a day after the failed pass. The short real wait gives a loop that woke
    // too early the time to show itself.
    clock.advance(seconds(86399));
    QTest::qWait(50);
    EXPECT_EQ(storedEventCount(), 5) << "no pass before the day is up";
    // Completes the 86,400 seconds. A failed pass does not end the loop; it sleeps the usual day
    // and tries again, now without the trigger.
    clock.advance(seconds(1));
    ASSERT_TRUE(waitUntil([&] { return !log.lines.filter(u"[Retention]"_s).isEmpty(); }));
    EXPECT_EQ(log.lines.filter(u"[Retention]"_s),
              QStringList{u"info [Retention] pruned 3 events older than 183d (chain anchored)"_s});
    // 5 - 3 = 2 events, both from the recent batch.
    EXPECT_EQ(storedEventCount(), 2);
    EXPECT_EQ(runWithin(hub->stores().store()->verifyChain()), eventstore::ChainVerification::intact(2));
}

TEST_F(RetentionTest, aDatabaseBrokenUnderTheStoreVerifiesAsAMissingAnchorWithItsReasonLogged)
{
    ASSERT_TRUE(start());
    appendEvents(*hub->stores().store(), 3, daysAgo(1));
    // Compared with the count in the store rather than a fixed 3, so the check holds whatever else
    // the store contains.
    EXPECT_EQ(runWithin(hub->approvals().auditChainVerification()).statusLine(),
              u"Audit log intact \u2014 %1 chained events"_s.arg(storedEventCount()));
    {
        // Drops the table through another connection while the runtime still has its store open,
        // so the next verification fails with a database error.
        const database::Database side = database::Database::open(eventStorePath());
        side.write([](database::WriteTransaction& tx) { tx.execute(u"DROP TABLE events"); });
    }
    log.lines.clear();

    const eventstore::ChainVerification verified = runWithin(hub->approvals().auditChainVerification());

    // The error does not reach the caller: it becomes the missing-anchor result, and its reason
    // goes to the log as a critical line.
    EXPECT_EQ(verified, eventstore::ChainVerification::missingAnchor());
    const QStringList logged = log.lines.filter(u"audit: the chain could not be verified: "_s);
    ASSERT_EQ(logged.size(), 1);
    EXPECT_TRUE(logged.front().startsWith(u"critical "_s));
    // The reason is the database's own message, which names the table it could not find.
    EXPECT_TRUE(logged.front().contains(u"events"_s)) << logged.front().toStdString();

    // Having no store at all gives the same result as a store that cannot be read.
    hub->stores().setStore(std::nullopt);
    EXPECT_EQ(runWithin(hub->approvals().auditChainVerification()), eventstore::ChainVerification::missingAnchor());
}

// --- Workspace reclamation.

class ReclamationTest : public ::testing::Test, protected UpkeepFixture {
protected:
    ReclamationTest()
    {
        // The loop's own first pass may still be gathering facts when the test begins, and
        // would then sweep the test's sessions beside the test's own pass.
        adjustEnvironment = [upkeep = adjustEnvironment](Environment& environment) {
            // The earlier hook has to run first: it sets the upkeep owner to null and would undo
            // the replacement made below.
            upkeep(environment);
            // Loops that end at their first pass: the test runs each pass itself.
            environment.startup.owners.upkeep = std::make_shared<RecordingStartupUpkeep>();
        };
    }

    void SetUp() override
    {
        // A failed ASSERT in SetUp keeps the test body from running, so the tests may use `hub`
        // and `manager` without checking them.
        ASSERT_TRUE(start());
        manager = hub->stores().sessions();
        ASSERT_TRUE(manager);
        // What the start itself recorded must not count towards a test's own pass.
        calls->clear();
        log.lines.clear();
    }

    SessionService& sessions() const { return hub->sessionService(); }

    // Runs one pass to its end. The records are cleared first, so later checks see this pass
    // alone; the limit is 30 seconds because the pass walks and deletes real folders.
    void reclaim()
    {
        calls->clear();
        log.lines.clear();
        runWithin(sessions().reclaimWorkspaces(), seconds(30));
    }

    std::shared_ptr<sessions::SessionManager> manager;
};

TEST_F(ReclamationTest, theSettingsReadAsTheirDefaultsUnlessStoredInRange)
{
    struct Case {
        std::optional<QString> enabled;
        std::optional<QString> days;
        WorkspaceReclamationSettings settings;
    };
    // The days default to 30 and never go below 7: -5 and "a week" give 30, 3 gives 7, and 8 and
    // 45 stand. The switch reads "0" as off and "1" as on, and an unreadable "maybe" leaves it on.
    const QList<Case> cases{
        {std::nullopt, std::nullopt, {true, 30 * kDay}}, {u"false"_s, u"-5"_s, {false, 30 * kDay}},
        {u"true"_s, u"3"_s, {true, 7 * kDay}},           {u"maybe"_s, u"45"_s, {true, 45 * kDay}},
        {u"0"_s, u"8"_s, {false, 8 * kDay}},             {u"1"_s, u"a week"_s, {true, 30 * kDay}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enabled.value_or(u"absent"_s).toStdString() + " / " + c.days.value_or(u"absent"_s).toStdString());
        // Each case writes or removes both keys, since a value left by the case before would
        // otherwise decide the result.
        for (const auto& [key, value] : {std::pair{SessionService::kWorkspaceReclamationKey, c.enabled},
                                         std::pair{SessionService::kWorkspaceReclamationTTLDaysKey, c.days}}) {
            if (value)
                defaults->setString(key.toString(), *value);
            else
                defaults->remove(key.toString());
        }
        EXPECT_EQ(sessions().workspaceReclamationSettings(), c.settings);
        EXPECT_EQ(sessions().workspaceReclamationEnabled(), c.settings.enabled);
    }
}

// Every deleted session and its folder here is past the 30-day limit, so a folder that stays does
// so because of its one distinguishing fact: a live session, a holder, or a failed removal.
TEST_F(ReclamationTest, onlyUnheldFoldersOfLongDeletedSessionsGoAndTheirLinksLeadNowhere)
{
    const WorkSessionID live = session(*manager);
    const WorkSessionID gone = session(*manager, 40);
    const WorkSessionID leased = session(*manager, 40);
    const WorkSessionID named = session(*manager, 40);
    const WorkSessionID running = session(*manager, 40);
    const WorkSessionID linked = session(*manager, 40);
    const WorkSessionID stuck = session(*manager, 40);
    // `linked` is missing here because its folder gets a link below and has to be aged once more
    // after that.
    for (const WorkSessionID& id : {live, gone, leased, named, running, stuck})
        workspace(id, 35);
    // A folder holding a link to a folder outside, whose file must survive the removal.
    const QString outside = folder.filePath(u"outside"_s);
    writeFile(outside + u"/precious.txt"_s, "keep me");
    const QString linkedPath = workspace(linked, 35);
    ASSERT_TRUE(QFile::link(outside, linkedPath + u"/work/outside"_s));
    // Making the link renewed the time of the work folder, which would count as a recent write and
    // keep the workspace.
    ageTree(linkedPath, daysAgo(35));
    // What is no session's: a hidden folder, a plain file and a folder of another name.
    QDir().mkpath(workspaces() + u"/.trash"_s);
    writeFile(workspaces() + u"/stray.txt"_s, "x");
    QDir().mkpath(workspaces() + u"/notes"_s);
    // As old as the others, so its name alone is the reason it is kept.
    ageTree(workspaces() + u"/notes"_s, daysAgo(35));
    // Held: a lease, a listed worker, an open run.
    ASSERT_TRUE(runWithin(manager->acquireLease(leased, u"other-mac"_s, 3600, 0, clock.now())));
    // The worker names the session in its metadata, which is enough to hold the folder even though
    // the session is deleted.
    list(workerWith(u"Named"_s, {{u"sessionID"_s, named.description()}}));
    // The run is never finished, so it is still open when the pass looks.
    manager->startRun(running, std::nullopt, ExecutorKind::deterministic, u"Scripted"_s, u"run-1"_s, clock.now());
    // One removal fails (root may remove anything, so the failure is the remover's).
    sessions().ports().removeWorkspace = [stuck](const QString& root, const QString& name) -> std::optional<QString> {
        // Only this one folder is refused; the others go through the real remover, so their
        // disappearance is real.
        if (name == stuck.description())
            return u"Device or resource busy"_s;
        return sessions::WorkspaceReclaimer::removeWorkspace(root, name);
    };

    reclaim();

    for (const WorkSessionID& id : {live, leased, named, running, stuck}) {
        SCOPED_TRACE(id.description().toStdString());
        EXPECT_TRUE(QFileInfo::exists(workspaces() + u'/' + id.description()));
    }
    EXPECT_FALSE(QFileInfo::exists(workspaces() + u'/' + gone.description()));
    EXPECT_FALSE(QFileInfo::exists(linkedPath));
    // The removal took the link away without following it.
    EXPECT_TRUE(QFileInfo::exists(outside + u"/precious.txt"_s));
    EXPECT_TRUE(QFileInfo::exists(workspaces() + u"/notes"_s));

    const QString withheld = u"info workspace-gc: withheld %1 \u2014 a worker, run, or lease is holding it"_s;
    const QString deleted = u"the session was deleted more than 30 days ago and nothing has written here since"_s;
    // Builds a report line as the pass words it: verb, folder name, size, reason. The linked
    // workspace is expected at 1024 bytes as well, so the file behind its link is not counted.
    const auto lineOf = [&](const QString& verb, const WorkSessionID& id, qint64 bytes, const QString& why) -> QString {
        return u"info workspace-gc: "_s + verb + u' ' + id.description() + u" \u00B7 "_s
               + sessions::WorkspaceReclamation::formatBytes(bytes) + u" \u00B7 "_s + why;
    };
    QStringList expected{withheld.arg(leased.description()), withheld.arg(named.description()),
                         withheld.arg(running.description())};
    // Both sides are sorted, so the check does not depend on the order in which held folders are
    // reported.
    expected.sort();
    QStringList withheldLines = gcLines().filter(u"withheld"_s);
    withheldLines.sort();
    EXPECT_EQ(withheldLines, expected);
    QStringList report = gcLines();
    // Leaves only the decision lines, whose order is then checked. The hidden folder and the plain
    // file have no line among them: the pass does not consider them.
    report.removeIf([](const QString& line) { return line.contains(u"withheld"_s) || line.contains(u"could not"_s); });
    // `stuck` appears as "reclaim" too, because the report gives the decision and the failed
    // removal is logged separately.
    QList<std::pair<QString, QString>> decided{{gone.description(), lineOf(u"reclaim"_s, gone, 1024, deleted)},
                                               {linked.description(), lineOf(u"reclaim"_s, linked, 1024, deleted)},
                                               {live.description(), lineOf(u"keep"_s, live, 1024, u"the session still exists"_s)},
                                               {stuck.description(), lineOf(u"reclaim"_s, stuck, 1024, deleted)},
                                               {u"notes"_s, u"info workspace-gc: keep notes \u00B7 0 bytes \u00B7 not a session directory"_s}};
    // Sorting pairs puts the lines in order of folder name, the order the report must follow;
    // "notes" comes after the ids, whose digits and hexadecimal letters sort before "n".
    std::sort(decided.begin(), decided.end());
    QStringList inOrder;
    for (const auto& entry : decided)
        inOrder.append(entry.second);
    EXPECT_EQ(report, inOrder);
    EXPECT_EQ(gcLines().filter(u"could not remove"_s),
              QStringList{u"info workspace-gc: could not remove "_s + stuck.description() + u": Device or resource busy"_s});
    // Only `gone` and `linked` were really removed, 2 x 1024 bytes, or 2 KB; the folder that
    // failed is in neither figure.
    EXPECT_EQ(hub->status().statusMessage(), u"Reclaimed 2 workspaces \u00B7 2 KB"_s);
    // The crew sweep covers sessions that still exist, so the deleted ones are absent even where
    // their folders remain.
    EXPECT_EQ(calls->filter(u"sweepMemberWorkspaces"_s), QStringList{u"sweepMemberWorkspaces "_s + live.description()});
    // One snapshot for the whole pass, not one for each removed folder.
    EXPECT_EQ(calls->filter(u"snapshot v"_s).size(), 1);
}

TEST_F(ReclamationTest, aPassWithNothingToReclaimSaysNothingButSweepsEveryLiveSessionsCrew)
{
    // `second` never gets a folder, yet its crew must still be swept: the member sweep follows the
    // sessions, not the folders on disk.
    const WorkSessionID first = session(*manager);
    const WorkSessionID second = session(*manager);
    const WorkSessionID recent = session(*manager, 10);
    // A deletion dated three days ahead, as after a clock was set back, must not pass for a long
    // expired one.
    const WorkSessionID future = session(*manager, -3);
    for (const WorkSessionID& id : {first, recent, future})
        workspace(id, 60);
    hub->status().setStatusMessage(u"As before"_s);

    // The second pass must be as quiet as the first, with the sweeps repeated in full.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        reclaim();
        // Keep lines are logged only when a pass has something to reclaim, so three kept folders
        // produce no lines here.
        EXPECT_EQ(gcLines(), QStringList{});
        QStringList swept = calls->filter(u"sweepMemberWorkspaces"_s);
        swept.sort();
        QStringList expected{u"sweepMemberWorkspaces "_s + first.description(),
                             u"sweepMemberWorkspaces "_s + second.description()};
        expected.sort();
        EXPECT_EQ(swept, expected);
        EXPECT_EQ(hub->status().statusMessage(), u"As before"_s);
        // Nothing changed, so no new snapshot goes out.
        EXPECT_EQ(calls->filter(u"snapshot v"_s), QStringList{});
    }
    for (const WorkSessionID& id : {first, recent, future})
        EXPECT_TRUE(QFileInfo::exists(workspaces() + u'/' + id.description()));

    // Reclamation off: the same folder of a long deleted session stays.
    const WorkSessionID old = session(*manager, 90);
    // Deleted 90 days ago and untouched for 60, so only the switch can keep this folder.
    workspace(old, 60);
    defaults->setBool(SessionService::kWorkspaceReclamationKey.toString(), false);
    reclaim();
    EXPECT_TRUE(QFileInfo::exists(workspaces() + u'/' + old.description()));
    EXPECT_EQ(gcLines(), QStringList{});
    // Removing the key brings back the default, which is on. The next pass deletes the folder
    // without a restart, so the setting is read anew at each pass.
    defaults->remove(SessionService::kWorkspaceReclamationKey.toString());
    reclaim();
    EXPECT_FALSE(QFileInfo::exists(workspaces() + u'/' + old.description()));
}

// --- The start-up sweep of the Workspaces folder.

class WorkspaceSweepTest : public ReclamationTest {
protected:
    // Runs the start-up sweep by itself, with the records cleared first as in reclaim().
    void sweep()
    {
        calls->clear();
        log.lines.clear();
        runWithin(sessions().sweepWorkspaces(), seconds(30));
    }
    // The leading space and the colon keep out the "workspace-gc: " lines of the reclamation pass.
    QStringList sweepLines() const { return log.lines.filter(u" workspace: "_s); }
    [[nodiscard]] QString at(const QString& name) const { return workspaces() + u'/' + name; }
};

// A folder named by a session id belongs to one of three groups: a live session, a deleted one, or
// an orphan the manager has no record of. Each id made with WorkSessionID::random() below is an
// orphan, since no session is created for it.
TEST_F(WorkspaceSweepTest, orphansWithWorkAreRestoredEmptyOnesGoAndDeletedSessionsAreOnlyTallied)
{
    const WorkSessionID live = session(*manager);
    QDir().mkpath(at(live.description()));
    const WorkSessionID named = WorkSessionID::random();
    writeFile(at(named.description()) + u"/outbox/drafts/report.md"_s, "# Report");
    // The contract supplies the name and solution of the restored session, here "Audit
    // (recovered)" and "sol-7".
    writeFile(at(named.description()) + u"/inbox/_contract.json"_s,
              R"({"definition": {"name": "Audit"}, "solution": "sol-7"})");
    const WorkSessionID unnamed = WorkSessionID::random();
    writeFile(at(unnamed.description()) + u"/outbox/a.txt"_s, "a");
    // Valid JSON but not an object, so there is no name to take and the restored session gets the
    // general one, without a solution.
    writeFile(at(unnamed.description()) + u"/inbox/_contract.json"_s, "[1, 2]");
    // Unpushed commits in a work tree, nothing in the outbox.
    const WorkSessionID gitTree = WorkSessionID::random();
    writeFile(at(gitTree.description()) + u"/repo/.git/HEAD"_s, "ref: refs/heads/main\n");
    writeFile(at(gitTree.description()) + u"/outbox/.hidden"_s, "h");
    // Files of the worker's own in a work tree that is no repository; and one holding only
    // folders that are rebuilt wherever a case lands.
    const WorkSessionID plainTree = WorkSessionID::random();
    writeFile(at(plainTree.description()) + u"/work/notes.txt"_s, "draft");
    const WorkSessionID rebuildable = WorkSessionID::random();
    writeFile(at(rebuildable.description()) + u"/work/node_modules/a.js"_s, "x");
    const WorkSessionID empty = WorkSessionID::random();
    QDir().mkpath(at(empty.description()) + u"/outbox"_s);
    const WorkSessionID lower = WorkSessionID::random();
    // The folder's name is the id in lower case. It must still be recognised as an id, and removed
    // under the name it has on disk, while the log shows the usual form.
    QDir().mkpath(at(lower.description().toLower()));
    const WorkSessionID stuck = WorkSessionID::random();
    QDir().mkpath(at(stuck.description()) + u"/inbox"_s);
    // Holds a file in an outbox, but its folder name is no session id, so the sweep neither
    // restores nor removes it.
    writeFile(at(u"notes/outbox/x.md"_s), "x");
    const WorkSessionID asFile = WorkSessionID::random();
    // The name is an id but the entry is a plain file, which the sweep leaves alone.
    writeFile(at(asFile.description()), "not a folder");
    const WorkSessionID holding = session(*manager, 1);
    // Three files, one of them in a subfolder, so the tally of 3 shows that deliverables are
    // counted at any depth.
    for (const QString& file : {u"a"_s, u"b/c"_s, u"d"_s})
        writeFile(at(holding.description()) + u"/outbox/"_s + file, "x");
    const WorkSessionID awaiting = session(*manager, 1);
    QDir().mkpath(at(awaiting.description()));
    // An empty orphan would normally go; the refusal shows that it is then left out of the
    // cleaned-up count.
    sessions().ports().removeWorkspace = [stuck](const QString& root, const QString& name) -> std::optional<QString> {
        if (name == stuck.description())
            return u"Device or resource busy"_s;
        return sessions::WorkspaceReclaimer::removeWorkspace(root, name);
    };

    sweep();

    struct Restored {
        WorkSessionID id;
        QString name;
        std::optional<QString> solution;
    };
    for (const Restored& r : {Restored{named, u"Audit (recovered)"_s, u"sol-7"_s},
                              Restored{unnamed, u"Recovered work"_s, std::nullopt},
                              Restored{gitTree, u"Recovered work"_s, std::nullopt},
                              Restored{plainTree, u"Recovered work"_s, std::nullopt}}) {
        SCOPED_TRACE(r.name.toStdString());
        const std::optional<WorkSession> made = manager->session(r.id);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->name, r.name);
        EXPECT_EQ(made->owner, identity->id);
        EXPECT_EQ(made->solutionID, r.solution);
        // Restored sessions come back archived rather than active, with their folders left in
        // place.
        EXPECT_EQ(made->status, WorkSessionStatus::archived);
        EXPECT_TRUE(QFileInfo::exists(at(r.id.description())));
    }
    EXPECT_FALSE(QFileInfo::exists(at(empty.description())));
    EXPECT_FALSE(QFileInfo::exists(at(rebuildable.description())));
    EXPECT_FALSE(QFileInfo::exists(at(lower.description().toLower())));
    for (const QString& kept : {live.description(), stuck.description(), u"notes/outbox/x.md"_s, asFile.description(),
                                holding.description(), awaiting.description()})
        EXPECT_TRUE(QFileInfo::exists(at(kept))) << kept.toStdString();
    // None of these may become a session: neither the empty orphans nor the deleted sessions, even
    // the one with deliverables.
    for (const WorkSessionID& id : {empty, stuck, holding, awaiting})
        EXPECT_FALSE(manager->session(id)) << id.description().toStdString();

    const QStringList lines = sweepLines();
    EXPECT_EQ(lines.filter(u"adopted orphaned"_s).size(), 4);
    QStringList swept = lines.filter(u"swept orphan"_s);
    QStringList expectedSwept{u"info workspace: swept orphan "_s + empty.description() + u" \u2014 no session, no deliverables"_s,
                              u"info workspace: swept orphan "_s + rebuildable.description() + u" \u2014 no session, no deliverables"_s,
                              u"info workspace: swept orphan "_s + lower.description() + u" \u2014 no session, no deliverables"_s};
    swept.sort();
    expectedSwept.sort();
    EXPECT_EQ(swept, expectedSwept);
    EXPECT_EQ(lines.filter(u"could not remove orphan "_s + stuck.description() + u": Device or resource busy"_s).size(), 1);
    // The two deleted sessions are split by what they hold: `holding` has the 3 files, `awaiting`
    // has none and is left to the reclamation pass.
    EXPECT_EQ(lines.filter(u"tombstoned"_s),
              QStringList{u"info workspace: 2 tombstoned \u2014 1 hold 3 deliverables (kept indefinitely, see Outbox), "
                          u"1 awaiting reclamation"_s});
    // Four were restored, and `empty`, `rebuildable` and `lower` were cleaned up; `stuck` counts
    // in neither number.
    EXPECT_EQ(hub->status().statusMessage(), u"Workspaces: restored 4, cleaned up 3."_s);
    // Seven folders changed hands, but the sweep ends with a single snapshot.
    EXPECT_EQ(calls->filter(u"snapshot v"_s).size(), 1);
}

TEST_F(WorkspaceSweepTest, deletedSessionsAloneSetNoStatusAndOneDeliverableIsSingular)
{
    const WorkSessionID deleted = session(*manager, 1);
    writeFile(at(deleted.description()) + u"/outbox/only.md"_s, "x");
    hub->status().setStatusMessage(u"As before"_s);

    sweep();

    // One file gives "1 deliverable", and the zero for the other group is still written out.
    EXPECT_EQ(sweepLines(), QStringList{u"info workspace: 1 tombstoned \u2014 1 hold 1 deliverable (kept indefinitely, "
                                        u"see Outbox), 0 awaiting reclamation"_s});
    // Tallying deleted sessions changes nothing, so the status line and the snapshot stay as they
    // were.
    EXPECT_EQ(hub->status().statusMessage(), u"As before"_s);
    EXPECT_EQ(calls->filter(u"snapshot v"_s), QStringList{});
    EXPECT_TRUE(QFileInfo::exists(at(deleted.description())));
}

// --- The loops on the manual clock.

class UpkeepLoopTest : public ::testing::Test, protected UpkeepFixture {
protected:
    // Seeds what the first passes at start find: old and new events, and the folder of a
    // session deleted 40 days before beside a live one.
    void seedStores()
    {
        seedEventStore(4, 200, 3);
        // A clock of its own, 40 days back, stamps the deletion below; the fixture's clock stays
        // at the present for everything else.
        auto seedClock = std::make_shared<ManualClock>(daysAgo(40));
        const auto store = runWithin(sessionstore::SessionStore::open(
            dataFolder() + u'/' + sessionstore::SessionStore::kFileName,
            QUuid::fromString(u"00000000-0000-4000-8000-0000000000aa"_s)));
        const auto seeding = runWithin(sessions::SessionManager::create(store, seedClock));
        live = seeding->sessionOrCreate(WorkSessionID::random(), u"Live"_s, identity->id, std::nullopt, {}, clock.now()).id;
        gone = seeding->sessionOrCreate(WorkSessionID::random(), u"Gone"_s, identity->id, std::nullopt, {}, clock.now()).id;
        ASSERT_TRUE(seeding->deleteSession(gone));
        // Deletions are written later, so the pending writes must be flushed, with none left over,
        // before the store is closed; otherwise the started runtime might still find the session
        // undeleted.
        EXPECT_EQ(runWithin(seeding->flushPending()), 0);
        store.close();
        workspace(gone, 35);
        workspace(live, 35);
    }

    WorkSessionID live;
    WorkSessionID gone;
    // Stays off through the start, so a command run then cannot move the clock and upset the
    // timings measured later.
    bool slowCensus = false;
};

TEST_F(UpkeepLoopTest, retentionAndReclamationRunAtOnceAndTheMaintenancePassesComeAfterFiveMinutes)
{
    // Before start(), since the first passes read these files at once.
    seedStores();
    // Once the runtime runs, the census of the maintenance pass's hygiene sweep takes seven
    // seconds of the clock.
    adjustEnvironment = [this, upkeep = adjustEnvironment](Environment& environment) {
        upkeep(environment);
        // Replaces real command runs: each one is recorded and answered at once with an empty
        // result, so no container engine is needed.
        environment.engineRunner = process::CommandRunner(
            [this](QString executable, QStringList arguments, double, async::CancellationToken) {
                calls->append(u"run "_s + QFileInfo(executable).fileName() + u' ' + arguments.join(u' '));
                // The clock moves during the call itself, before the result is handed back, so
                // whatever reads the time after the census sees it 7 seconds later for each
                // command.
                if (slowCensus)
                    clock.advance(seconds(7));
                return []() -> QCoro::Task<process::CommandResult> { co_return process::CommandResult{}; }();
            });
    };
    ASSERT_TRUE(start());
    // Both first passes run beside the rest of the start-up; the reclamation removes the
    // deleted case's folder after its member sweeps.
    const QString goneFolder = workspaces() + u'/' + gone.description();
    // The two passes run side by side and may finish in either order, so the wait covers a result
    // of each.
    ASSERT_TRUE(waitUntil([&] {
        return !log.lines.filter(u"[Retention]"_s).isEmpty() && !calls->filter(u"sweepMemberWorkspaces"_s).isEmpty() &&
               !QFileInfo::exists(goneFolder);
    }));

    EXPECT_EQ(storedEventCount(), 3);
    EXPECT_EQ(runWithin(hub->stores().store()->verifyChain()), eventstore::ChainVerification::intact(3));
    EXPECT_EQ(log.lines.filter(u"[Retention]"_s),
              QStringList{u"info [Retention] pruned 4 events older than 183d (chain anchored)"_s});
    EXPECT_TRUE(QFileInfo::exists(workspaces() + u'/' + live.description()));
    // The session deleted 40 days ago gets no crew sweep, only the removal of its folder.
    EXPECT_EQ(calls->filter(u"sweepMemberWorkspaces"_s), QStringList{u"sweepMemberWorkspaces "_s + live.description()});
    // The maintenance pass has not run yet; unlike the other two loops it begins with a wait.
    EXPECT_EQ(calls->filter(u"checkUsageLimitResets"_s), QStringList{});
    EXPECT_EQ(log.lines.filter(QRegularExpression(u"(audit retention|workspace reclamation|maintenance).*not present yet"_s)),
              QStringList{});

    // A step quiet for an hour, which the hygiene sweep puts back to waiting.
    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    const WorkSession work = manager->sessionOrCreate(WorkSessionID::random(), u"Work"_s, identity->id, std::nullopt, {},
                                                      clock.now());
    // Native: the census cannot find it gone, so it is judged quiet.
    Worker quiet = workerWith(u"Quiet"_s, {});
    // 1.0 / 24 of a day is one hour, the same age as the step's creation and claim below.
    quiet.lastEventAt = daysAgo(1.0 / 24);
    list(quiet);
    const WorkTaskID step = WorkTaskID::random();
    ASSERT_TRUE(manager->createTask(step, work.id, std::nullopt, u"Step"_s, std::nullopt, {}, std::nullopt,
                                    WorkTaskStatus::queued, std::nullopt, std::nullopt, std::nullopt, daysAgo(1.0 / 24)));
    // Claiming ties the step to the quiet worker, so it is no longer waiting and the sweep has
    // something to put back.
    ASSERT_TRUE(manager->claimDispatchedTask(step, quiet.id, daysAgo(1.0 / 24)));
    // The census asks the container engine, so one has to be set for a "run docker" call to happen
    // at all.
    hub->sandbox().setDockerEngine(
        sandbox::ContainerEngineStatus{sandbox::ContainerEngine::docker, u"/usr/bin/docker"_s});
    // Read at the moment of the usage-limit check, so "waiting" in its record proves that the
    // hygiene sweep had already finished its work.
    handoff->probe = [&] { return rawValue(manager->task(step)->status); };
    slowCensus = true;
    calls->clear();

    // 299 of the 300 seconds; neither the check nor any command may have run.
    clock.advance(seconds(299));
    QTest::qWait(50);
    EXPECT_EQ(calls->filter(u"checkUsageLimitResets"_s), QStringList{});
    EXPECT_EQ(calls->filter(u"run "_s), QStringList{});
    // Worked out before the last second is added, because the census will push the clock on during
    // the pass.
    const Date passStart = clock.now().addingSeconds(1);
    clock.advance(seconds(1));
    ASSERT_TRUE(waitUntil([&] { return !calls->filter(u"checkUsageLimitResets"_s).isEmpty(); }));

    // The sweep took the time before its census; the check took it again afterwards.
    EXPECT_EQ(manager->task(step)->updatedAt, passStart);
    const QStringList checked = calls->filter(u"checkUsageLimitResets"_s);
    ASSERT_EQ(checked.size(), 1);
    // Each docker command took 7 seconds, so two of them would make 14; the expected time follows
    // the number of calls actually made.
    const double censusSeconds = 7.0 * double(calls->filter(u"run docker"_s).size());
    EXPECT_GE(censusSeconds, 7);
    // The check's time is the start of the pass plus the census. Had the pass read the clock once
    // for both steps, this would show passStart itself.
    EXPECT_EQ(checked.front(), u"checkUsageLimitResets @%1 waiting"_s.arg(passStart.unixSeconds() + censusSeconds, 0, 'f', 0));
}

TEST_F(UpkeepLoopTest, retentionEndsForGoodWithoutAnEventStoreAndReclamationWaitsADayWithoutSessions)
{
    ASSERT_TRUE(start());
    // The first passes run at once but finish on the stores' threads: a clock moved before a
    // loop has gone back to sleep would leave it waiting a day past the move.
    QTest::qWait(500);
    // The manager is kept so that it can be put back later, after the runtime has been left
    // without it.
    const std::optional<eventstore::EventStore> store = hub->stores().store();
    const std::shared_ptr<sessions::SessionManager> manager = hub->stores().sessions();
    hub->stores().setStore(std::nullopt);
    hub->stores().setSessions(nullptr);
    // Made through the kept manager while the runtime has none, so a sweep naming it can come only
    // after the manager is back.
    const WorkSessionID live = session(*manager);
    calls->clear();

    // Both loops wake with nothing to work on. Retention ends and says so, while reclamation skips
    // the pass and sleeps for another day.
    clock.advance(seconds(86400));
    ASSERT_TRUE(waitUntil([&] { return !log.lines.filter(u"the audit retention loop has ended"_s).isEmpty(); }));
    EXPECT_EQ(calls->filter(u"sweepMemberWorkspaces"_s), QStringList{});

    // Both back, the store with old events only: reclamation's next pass is a day after the
    // empty one; retention stays ended.
    const eventstore::EventStore old = runWithin(eventstore::EventStore::open(folder.filePath(u"old.sqlite"_s)));
    // 400 days is far past the 183-day default, so a retention loop still alive would prune both
    // events.
    appendEvents(old, 2, daysAgo(400));
    hub->stores().setStore(old);
    hub->stores().setSessions(manager);
    // Counted from the empty pass: putting the sessions back does not wake the loop early.
    clock.advance(seconds(86399));
    QTest::qWait(50);
    EXPECT_EQ(calls->filter(u"sweepMemberWorkspaces"_s), QStringList{});
    clock.advance(seconds(1));
    ASSERT_TRUE(waitUntil([&] { return !calls->filter(u"sweepMemberWorkspaces"_s).isEmpty(); }));
    EXPECT_EQ(calls->filter(u"sweepMemberWorkspaces"_s), QStringList{u"sweepMemberWorkspaces "_s + live.description()});
    // Both old events are still there a day later, so the ended loop did not take up the returned
    // store.
    EXPECT_EQ(storedEventCount(), 2);
    EXPECT_EQ(log.lines.filter(u"[Retention]"_s), QStringList{});
    Q_UNUSED(store);
}

TEST_F(UpkeepLoopTest, aReleasedRuntimeEndsEveryLoop)
{
    ASSERT_TRUE(start());
    // Gives a surviving reclamation loop a crew to sweep, so that silence below means the loop is
    // gone.
    const WorkSessionID live = session(*hub->stores().sessions());
    Q_UNUSED(live);
    // The records are cleared after the release, so anything logged while the runtime shuts down
    // does not count.
    hub.reset();
    calls->clear();
    log.lines.clear();

    // Two full days pass every loop's next wake-up, the five-minute one included; a loop still
    // waiting on the clock would leave a trace in the records.
    for (int day = 0; day < 2; ++day) {
        clock.advance(seconds(86400));
        QTest::qWait(50);
    }

    EXPECT_EQ(calls->filter(u"sweepMemberWorkspaces"_s), QStringList{});
    EXPECT_EQ(calls->filter(u"checkUsageLimitResets"_s), QStringList{});
    EXPECT_EQ(log.lines.filter(u"[Retention]"_s), QStringList{});
}

} // namespace
} // namespace quillmar::runtime::tests
