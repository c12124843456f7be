// The real program's first upkeep passes over seeded files: the audit log's events older than
// the retention period go behind an anchor, and the workspace folder of a session deleted 40
// days ago is removed, while a live session's folder stays.

#include "CompanionProgram.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "models/Foundation/Clock.h"
#include "models/Workers/WorkerEvent.h"

#include "PrivateKeyring.h"

#include <QTest>

#include <sys/time.h>

namespace quillmar::companion::tests {
namespace {

using quillmar::tests::runTask;

class UpkeepProgram : public quillmar::tests::PrivateKeyringTest {};

constexpr double kDay = 86400;

// Gives every event of one call the same random worker and spaces them a minute apart from
// `first`, each append run to its end before the next. Five events span only four minutes, so a
// batch falls wholly on one side of a cutoff counted in days.
void appendEvents(const eventstore::EventStore& store, int count, Date first)
{
    const WorkerID worker = WorkerID::random();
    for (int i = 0; i < count; ++i)
        runTask(store.append(WorkerEvent{QUuid::createUuid(), worker, std::nullopt,
                                         WorkerEventKind::progress(0.5, QStringLiteral("step")),
                                         first.addingSeconds(60.0 * i), 0}));
}

TEST_F(UpkeepProgram, oldEventsAndALongDeletedSessionsFolderAreGoneAfterTheFirstPasses)
{
    ProgramHome home;
    QDir().mkpath(home.dataFolder());
    const SystemClock clock;
    // One reading of the clock serves for every age below, so the seeded times keep their exact
    // distances from each other.
    const Date now = clock.now();
    const QString eventsPath = home.dataFolder() + u'/' + eventstore::EventStore::kFileName;
    {
        const eventstore::EventStore store = runTask(eventstore::EventStore::open(eventsPath));
        // 200 days is beyond the 183-day retention, so these five are to be pruned; the three from
        // a day ago are to stay.
        appendEvents(store, 5, now.addingSeconds(-200 * kDay));
        appendEvents(store, 3, now.addingSeconds(-kDay));
        // Closed before the program starts and opens the same file.
        store.close();
    }
    WorkSessionID live;
    WorkSessionID gone;
    {
        // The deletion is stamped by the manager's clock, set 40 days back.
        const auto deletedClock = std::make_shared<ManualClock>(now.addingSeconds(-40 * kDay));
        const std::shared_ptr<sessions::SessionManager> manager =
            runTask(sessions::SessionManager::open(home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName,
                                                   QUuid::createUuid(), deletedClock));
        live = manager->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Live"), DeviceID::random(),
                                        std::nullopt, {}, now).id;
        gone = manager->sessionOrCreate(WorkSessionID::random(), QStringLiteral("Gone"), DeviceID::random(),
                                        std::nullopt, {}, now).id;
        // Only this session is deleted. Its stamp of 40 days ago is past the 30 days named in the
        // expected log line, although the session itself was created with `now`.
        ASSERT_TRUE(manager->deleteSession(gone));
        // The program reads the sessions from disk, so the deletion has to be written out before
        // the manager goes.
        ASSERT_EQ(runTask(manager->flushPending()), 0);
    }
    const QString workspaces = home.path(QStringLiteral("data/Quillmar/Workspaces/"));
    // Both folders get the same content and the same age, which leaves the deletion as the only
    // difference between them.
    for (const WorkSessionID& id : {live, gone}) {
        const QString root = workspaces + id.description();
        writeFile(root + u"/work/notes.md", QByteArray(2048, 'n'));
        // A fresh write would count as recent use. 35 days is later than the deletion but still
        // more than 30 days back.
        const auto old = static_cast<time_t>(now.unixSeconds() - 35 * kDay);
        const timeval times[2] = {{old, 0}, {old, 0}};
        // The folders are aged as well as the file, and only after the write, because creating an
        // entry renews its parent folder's modification time.
        for (const QString& entry : QStringList{root + u"/work/notes.md", root + u"/work", root})
            ASSERT_EQ(::utimes(QFile::encodeName(entry).constData(), times), 0) << entry.toStdString();
    }

    QProcessEnvironment environment = home.environment();
    // The test follows the passes through the log, so this category's info lines must be switched
    // on.
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
    Program program(environment, {QStringLiteral("--headless")});
    ASSERT_TRUE(program.waitForLine(kReady, milliseconds(120000))) << program.errors().toStdString();
    QString log;
    // Both first passes run at once, beside the rest of the start-up.
    const bool passed = QTest::qWaitFor(
        [&] {
            log += program.errors();
            // Either pass may finish first, so the wait needs both lines.
            return log.contains(u"[Retention] pruned") && log.contains(u"workspace-gc: reclaim");
        },
        10000);
    // The program is stopped before `passed` is asserted, so a failure still ends it in order and
    // prints the log up to its exit.
    program.signal(SIGTERM);
    EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(120000)));
    EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    log += program.errors();
    ASSERT_TRUE(passed) << log.toStdString();

    EXPECT_TRUE(log.contains(u"[Retention] pruned 5 events older than 183d (chain anchored)")) << log.toStdString();
    EXPECT_TRUE(log.contains(u"workspace-gc: reclaim " + gone.description() + u" \u00B7 2 KB \u00B7 the session was "
                             u"deleted more than 30 days ago and nothing has written here since"))
        << log.toStdString();
    // A start-up line saying something is "not present yet" may not name any of these three upkeep
    // jobs.
    for (const QString& line : log.split(u'\n')) {
        if (!line.contains(u"not present yet"))
            continue;
        EXPECT_FALSE(line.contains(u"audit retention") || line.contains(u"workspace reclamation")
                     || line.contains(u"maintenance"))
            << line.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(workspaces + gone.description()));
    EXPECT_TRUE(QFileInfo::exists(workspaces + live.description() + u"/work/notes.md"));

    expectStoresReopen(home);
    const eventstore::EventStore store = runTask(eventstore::EventStore::open(eventsPath));
    const QList<WorkerEvent> kept = runTask(store.recentEvents(100));
    for (const WorkerEvent& event : kept)
        EXPECT_GT(event.timestamp, now.addingSeconds(-183 * kDay));
    // A lower bound: the three recent events must survive, and further events in the store do no
    // harm.
    EXPECT_GE(kept.size(), 3);
    // The chain must still verify with its five oldest seeded events gone, which is what the
    // anchor is for.
    EXPECT_TRUE(runTask(store.verifyChain()).isIntact());
    store.close();
}

} // namespace
} // namespace quillmar::companion::tests
