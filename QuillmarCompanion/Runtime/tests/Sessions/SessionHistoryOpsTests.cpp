// What the session panes ask of the hub, over the real session manager and store file and real
// git repositories in the case workspaces: the history timeline, restoring a case's files
// while no worker of it is attached, the memory preference as the views and the conversations
// read it, and the two tracker syncs with a recording tracker.

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"

#include "SessionFixture.h"
#include "support/RecordingTrackerSync.h"

#include "QtPrinters.h"
#include "TestGit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;
namespace history = sessionstore::SessionHistory;

class SessionHistoryOpsTest : public ::testing::Test, protected SessionFixture {
protected:
    void SetUp() override
    {
        Environment environment = sessionEnvironment();
        environment.trackerSync = tracker;
        runtime = composeRuntime(std::move(environment));
        tracker->service = &service();
        tracker->attemptAt = [this] { return m_now; };
        tracker->answer = u"Add a GitHub token in Settings to sync this plan with its tracker."_s;
        openStores();
    }

    SessionService& service() const { return runtime->sessionService(); }

    QString workFolder(const WorkSessionID& session) const
    {
        return service().historyReader(session)->workspace().workFolder();
    }

    static QString git(const QString& folder, const QStringList& arguments, qint64 time = 1'700'000'000)
    {
        return quillmar::tests::testGit(folder, arguments, time);
    }

    // One commit at the time, in the case's work tree; its hash.
    QString commitIn(const WorkSessionID& session, const QString& subject, qint64 time)
    {
        const QString folder = workFolder(session);
        if (!QFileInfo::exists(folder + u"/.git")) {
            EXPECT_TRUE(QDir().mkpath(folder));
            git(folder, {u"init"_s, u"-q"_s});
        }
        QFile file(folder + u"/notes.txt");
        EXPECT_TRUE(file.open(QIODevice::Append));
        file.write(subject.toUtf8() + "\n");
        file.close();
        git(folder, {u"add"_s, u"-A"_s}, time);
        git(folder, {u"commit"_s, u"-q"_s, u"-m"_s, subject}, time);
        return git(folder, {u"rev-parse"_s, u"HEAD"_s});
    }

    void finishedRun(const WorkSessionID& session, const QString& id, double startedAt)
    {
        clock.set(Date::fromUnixSeconds(startedAt));
        sessions->startRun(session, std::nullopt, ExecutorKind::agent, u"container"_s, id, clock.now());
        sessions->finishRun(id, RunVerdict::succeeded(), std::nullopt, std::nullopt, clock.now());
    }

    static QStringList ids(const QList<history::Entry>& entries)
    {
        QStringList result;
        for (const history::Entry& entry : entries)
            result.append(entry.id());
        return result;
    }

    // Records each sync and the case's attempt; the first `holdMilliseconds` of a sync pass
    // before it answers.
    std::shared_ptr<RecordingTrackerSync> tracker = std::make_shared<RecordingTrackerSync>();
    Date m_now = Date::fromUnixSeconds(1'800'000'000);
};

TEST_F(SessionHistoryOpsTest, TheTimelineMergesRunsAndCommitsAndNeedsOnlyWhatThereIs)
{
    const WorkSession session = openSession();
    // Neither runs nor commits.
    EXPECT_EQ(ids(runWithin(service().sessionHistory(session.id))), QStringList{});
    // Runs alone: no work folder, so no git at all.
    finishedRun(session.id, u"r1"_s, 1'700'000'050);
    finishedRun(session.id, u"r2"_s, 1'700'000'150);
    EXPECT_EQ(ids(runWithin(service().sessionHistory(session.id))), (QStringList{u"run-r2"_s, u"run-r1"_s}));
    // With commits, one timeline newest first.
    const QString first = commitIn(session.id, u"first"_s, 1'700'000'000);
    const QString second = commitIn(session.id, u"second"_s, 1'700'000'100);
    EXPECT_EQ(ids(runWithin(service().sessionHistory(session.id))),
              (QStringList{u"run-r2"_s, u"commit-"_s + second, u"run-r1"_s, u"commit-"_s + first}));

    // Without a session manager there is no history and no reader.
    stores().setSessions(nullptr);
    EXPECT_EQ(ids(runWithin(service().sessionHistory(session.id))), QStringList{});
    EXPECT_FALSE(service().historyReader(session.id));
}

TEST_F(SessionHistoryOpsTest, AnAttachedWorkerHoldsTheWorkspaceUntilItIsRemoved)
{
    const Worker worker = makeWorker(u"ada"_s);
    const WorkSession session =
        sessions->sessionOrCreate(WorkSessionID::random(), u"Case"_s, identity->id, std::nullopt, {worker.id}, clock.now());
    const QString sha = commitIn(session.id, u"first"_s, 1'700'000'000);
    commitIn(session.id, u"second"_s, 1'700'000'100);
    fleet().editAdapters([&](FleetService::Adapters& adapters) {
        adapters.insert(worker.id, AttachedRuntime{std::make_shared<StubAgent>()});
    });
    EXPECT_FALSE(service().canRestoreWorkspace(session.id));
    EXPECT_EQ(runWithin(service().restoreWorkspace(session.id, sha)), std::nullopt);
    EXPECT_EQ(status().statusMessage(), std::nullopt);

    fleet().editAdapters([&](FleetService::Adapters& adapters) { adapters.remove(worker.id); });
    EXPECT_TRUE(service().canRestoreWorkspace(session.id));
    // A case without workers may be restored; one the manager does not know may not.
    EXPECT_TRUE(service().canRestoreWorkspace(openSession().id));
    EXPECT_FALSE(service().canRestoreWorkspace(WorkSessionID::random()));
}

TEST_F(SessionHistoryOpsTest, RestoringChecksTheCommitAndNamesEachBranchOnTheStatusLine)
{
    const WorkSession session = openSession();
    const QString sha = commitIn(session.id, u"first"_s, 1'700'000'000);
    commitIn(session.id, u"second"_s, 1'700'000'100);
    for (const QString& bad : QStringList{sha.left(6), sha + u"0", u"g"_s + sha.mid(1, 9)}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(runWithin(service().restoreWorkspace(session.id, bad)), std::nullopt);
        EXPECT_EQ(status().statusMessage(), std::nullopt);
    }
    const QString base = u"quillmar-restore/"_s + sha.left(7);
    RuntimeLogCapture log;
    EXPECT_EQ(runWithin(service().restoreWorkspace(session.id, sha)), base);
    EXPECT_EQ(status().statusMessage(), u"Restored this case's files onto "_s + base);
    EXPECT_EQ(runWithin(service().restoreWorkspace(session.id, sha)), base + u"-2");
    EXPECT_EQ(status().statusMessage(), u"Restored this case's files onto "_s + base + u"-2");
    EXPECT_EQ(log.lines.filter(u"workspace restored onto"_s),
              (QStringList{u"info workspace restored onto "_s + base, u"info workspace restored onto "_s + base + u"-2"}));
}

TEST_F(SessionHistoryOpsTest, TheMemoryPreferenceIsKeptInTheCaseAndReadBackEverywhere)
{
    const WorkSession session = openSession();
    Worker worker = makeWorker(u"ada"_s);
    worker.metadata = StringMap{{u"sessionID"_s, session.id.description()}};
    IMemoryPolicy& policy = service();
    EXPECT_EQ(runWithin(policy.memoryPreference(worker)), MemoryPreference::both);

    runWithin(service().setMemoryPreference(MemoryPreference::solution, session.id));
    EXPECT_EQ(sessions->session(session.id)->metadata->value(u"memory"_s), u"solution"_s);
    EXPECT_TRUE(calls->contains(u"snapshot v"_s + QString::number(broadcaster->snapshots.last().version)));
    const auto shown = std::find_if(fleet().workSessions().cbegin(), fleet().workSessions().cend(),
                                    [&](const WorkSession& listed) { return listed.id == session.id; });
    ASSERT_NE(shown, fleet().workSessions().cend());
    EXPECT_EQ(memoryPreferenceFrom(shown->metadata), MemoryPreference::solution);
    EXPECT_EQ(runWithin(policy.memoryPreference(worker)), MemoryPreference::solution);

    // "both" writes to the case's own notebook; an unknown case changes nothing and sends nothing.
    runWithin(service().setMemoryPreference(MemoryPreference::both, session.id));
    EXPECT_EQ(policy.writeScope(u"sol"_s, session.id.description(), runWithin(policy.memoryPreference(worker))),
              MemoryScope::session(session.id.description()));
    calls->clear();
    runWithin(service().setMemoryPreference(MemoryPreference::off, WorkSessionID::random()));
    EXPECT_EQ(*calls, QStringList{});
}

TEST_F(SessionHistoryOpsTest, QuietSyncsWaitAMinuteAfterAnAttemptAndUserSyncsNeverOverlap)
{
    const WorkSession session = openSession();
    runWithin(service().syncTrackerIfDue(session.id, m_now));
    ASSERT_EQ(tracker->syncs.size(), 1);
    runWithin(service().syncTrackerIfDue(session.id, m_now.addingSeconds(59)));
    EXPECT_EQ(tracker->syncs.size(), 1);
    runWithin(service().syncTrackerIfDue(session.id, m_now.addingSeconds(60)));
    EXPECT_EQ(tracker->syncs.size(), 2);
    EXPECT_FALSE(service().isSyncingTracker());

    // A user's sync while theirs still runs answers nothing at once; the flag stays up until
    // the first one ends.
    tracker->holdMilliseconds = 200;
    QCoro::Task<std::optional<QString>> first = service().syncTracker(session.id);
    EXPECT_TRUE(service().isSyncingTracker());
    EXPECT_EQ(runWithin(service().syncTracker(session.id)), std::nullopt);
    EXPECT_TRUE(service().isSyncingTracker());
    EXPECT_EQ(tracker->syncs.size(), 3);
    EXPECT_EQ(runWithin(std::move(first)), tracker->answer);
    EXPECT_FALSE(service().isSyncingTracker());
}

} // namespace
} // namespace quillmar::runtime::tests
