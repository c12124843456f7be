/*
 * Runs the folder watcher against a real temporary directory and checks which files turn into
 * events and which into status lines. The fixture puts the watched inbox and the spool side by
 * side under one temporary root, and a shared recorder collects what the watcher emits. A test
 * arms a watcher, changes the folder, waits until the recorder holds the expected result, then
 * often waits a little longer to catch duplicates. Whether a file is written before or after
 * arming matters, because files already present at that moment don't fire unless they change.
 */
#include "QuillmarCompanion/AutomationSources/FolderWatcher.h"

#include "EventWait.h"
#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"
#include "WatcherTestSupport.h"
#include "models/Foundation/Clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;
using namespace Qt::StringLiterals;
using namespace quillmar::automationsources;
using namespace quillmar::automationsources::testing;

namespace {

// Real inotify on a temporary folder, on the system clock, with a settle shorter than the
// watcher's own: a file fires 1.2 to 2.4 s after its last change; every wait allows 8 s.
constexpr double kSettleSeconds = 1.2;
// The settle in milliseconds, 1200, from which the waits that must outlast it are derived.
constexpr int kSettleMs = int(kSettleSeconds * 1000);
constexpr int kFireWithinMs = 8000;

class FolderWatcherTest : public ::testing::Test {
protected:
    // The spool sits beside the inbox, not inside it, so spooled copies don't show up as new files
    // in the watched folder.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_folder = m_root.filePath(QStringLiteral("inbox"));
        ASSERT_TRUE(QDir().mkpath(m_folder));
        m_spool = std::make_unique<AttachmentSpool>(m_root.filePath(QStringLiteral("spool")), SystemClock::shared());
    }

    std::unique_ptr<FolderWatcher> armed(const QString& folder)
    {
        // Dereferences the spool, so SetUp must have run. Tests keep the returned watcher in a
        // local, which is destroyed before the fixture's spool and reports.
        auto watcher = std::make_unique<FolderWatcher>(folder, FolderWatcher::eventSourceFor(folder), *m_spool,
                                                       m_reports.emitter(), m_reports.status(), SystemClock::shared());
        // Set before arming, so the short settle already applies when the first listing runs.
        watcher->setSettleSeconds(kSettleSeconds);
        watcher->arm();
        // Lets the first listing run before the test changes the folder.
        tests::waitUntil([] { return false; }, 100);
        return watcher;
    }

    void write(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
    {
        // Each call opens, writes and closes through the local QFile. Plain WriteOnly truncates,
        // so growing a file needs Append. A failed open only returns from this helper; the calling
        // test carries on with the failure recorded.
        QFile file(path);
        ASSERT_TRUE(file.open(mode));
        file.write(bytes);
    }

    // Lets a settled file's late second event show up, if there were one.
    void quietPeriod() { tests::waitUntil([] { return false; }, kSettleMs + 500); }

    // Declared first and so destroyed last: the directory is deleted only after the spool and the
    // reports are gone.
    QTemporaryDir m_root;
    QString m_folder;
    std::unique_ptr<AttachmentSpool> m_spool;
    Reports m_reports;
};

TEST_F(FolderWatcherTest, NewFilesFireOnceSettledAndEarlierOnesNever)
{
    // Present before arming and not touched again, so it must not appear among the events.
    write(m_folder + u"/already-here.txt", "old");
    ASSERT_TRUE(QDir().mkpath(m_folder + u"/sub"));
    auto watcher = armed(m_folder);

    // Written in three pieces, well within the settle apart, into a new file; a hidden file and
    // a subfolder alongside.
    const QString growing = m_folder + u"/notes:today.txt";
    write(growing, "one ");
    tests::waitUntil([] { return false; }, 200);
    write(growing, "two ", QIODevice::Append);
    write(m_folder + u"/.hidden", "h");
    ASSERT_TRUE(QDir().mkpath(m_folder + u"/sub2"));
    tests::waitUntil([] { return false; }, 200);
    write(growing, "three", QIODevice::Append);

    ASSERT_TRUE(tests::waitUntil([&] { return !m_reports.events.isEmpty(); }, kFireWithinMs));
    quietPeriod();
    // Three writes about 200 ms apart stay inside the 1200 ms settle, so they have to merge into
    // one event.
    ASSERT_EQ(m_reports.events.size(), 1);
    const AutomationEvent& event = m_reports.events.first();
    EXPECT_EQ(event.type, u"fs.file.added");
    EXPECT_EQ(event.source, u"fs://" + m_folder);
    EXPECT_EQ(event.subject, std::optional<QString>(QStringLiteral("notes:today.txt")));
    ASSERT_EQ(event.attachments.size(), 1);
    const EventAttachment& attachment = event.attachments.first();
    // The colon survives in the subject and in the event data, but becomes an underscore in the
    // attachment name.
    EXPECT_EQ(attachment.name, u"notes_today.txt");
    // 4 + 4 + 5 bytes from the three writes; a smaller number would mean the copy was taken before
    // the file had settled.
    EXPECT_EQ(attachment.bytes, 13);
    EXPECT_TRUE(attachment.spoolPath.startsWith(m_spool->dir() + u'/'));
    QFile copy(attachment.spoolPath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), "one two three");
    EXPECT_EQ(event.data, JSONValue(JSONValue::Object{{u"path"_s, JSONValue(growing)},
                                                      {u"name"_s, JSONValue(u"notes:today.txt")},
                                                      {u"bytes"_s, JSONValue(13.0)}}));
    // The hidden file and the subfolders are passed over silently, unlike the links and pipes
    // tested further down.
    EXPECT_TRUE(m_reports.lines.isEmpty()) << m_reports.lines.join(u'|').toStdString();
}

TEST_F(FolderWatcherTest, AnEarlierFileChangedAfterArmingBecomesACandidate)
{
    write(m_folder + u"/untouched.txt", "a");
    write(m_folder + u"/edited.txt", "b");
    auto watcher = armed(m_folder);
    // Let the modification time pass the arm time on file systems with coarse stamps.
    tests::waitUntil([] { return false; }, 1100);
    // Appending leaves "bb, edited" in the file. Only the subject is checked, so the content
    // doesn't matter here.
    write(m_folder + u"/edited.txt", "b, edited", QIODevice::Append);
    write(m_folder + u"/new.txt", "c");

    ASSERT_TRUE(tests::waitUntil([&] { return m_reports.events.size() == 2; }, kFireWithinMs));
    quietPeriod();
    // Both files settle at about the same time, so the order of their events isn't fixed.
    QStringList subjects = m_reports.subjects();
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{u"edited.txt"_s, u"new.txt"_s}));
}

TEST_F(FolderWatcherTest, RenamedInFiresOnceAndVanishedFilesNever)
{
    auto watcher = armed(m_folder);
    // Staged outside the inbox but under the same root, so the rename moves a finished file in
    // without any write happening in the watched folder.
    const QString staging = m_root.filePath(QStringLiteral("staging.pdf"));
    write(staging, "%PDF");
    write(m_folder + u"/short-lived.txt", "gone soon");
    ASSERT_TRUE(QFile::rename(staging, m_folder + u"/invoice.pdf"));
    tests::waitUntil([] { return false; }, 500);
    // Removed about 500 ms after it was written, well before the 1200 ms settle could let it fire.
    ASSERT_TRUE(QFile::remove(m_folder + u"/short-lived.txt"));

    ASSERT_TRUE(tests::waitUntil([&] { return !m_reports.events.isEmpty(); }, kFireWithinMs));
    quietPeriod();
    ASSERT_EQ(m_reports.subjects(), QStringList{u"invoice.pdf"_s});
    EXPECT_EQ(m_reports.events.first().attachments.value(0).contentType,
              std::optional<QString>(QStringLiteral("application/pdf")));

    // The same name arriving again never fires while this watcher lives.
    ASSERT_TRUE(QFile::remove(m_folder + u"/invoice.pdf"));
    write(m_folder + u"/invoice.pdf", "%PDF again");
    // 2 * 1200 + 500 = 2900 ms, past the 2.4 s by which a settled file would have fired.
    tests::waitUntil([] { return false; }, 2 * kSettleMs + 500);
    EXPECT_EQ(m_reports.events.size(), 1);
}

TEST_F(FolderWatcherTest, LinksAndFifosAreSkippedWithALine)
{
    // Lies outside the inbox. Following the link to it would copy its content into the spool,
    // which the empty spool check at the end rules out.
    const QString secret = m_root.filePath(QStringLiteral("id_ed25519"));
    write(secret, "PRIVATE KEY");
    auto watcher = armed(m_folder);
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(m_folder + u"/key.txt").constData()),
              0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(m_folder + u"/pipe").constData(), 0600), 0);

    ASSERT_TRUE(tests::waitUntil([&] { return m_reports.lines.size() == 2; }, kFireWithinMs));
    // The link and the pipe may be reported in either order.
    m_reports.lines.sort();
    EXPECT_EQ(m_reports.lines,
              (QStringList{u"Couldn't spool key.txt from " + m_folder + u": not a regular file. Skipping.",
                           u"Couldn't spool pipe from " + m_folder + u": not a regular file. Skipping."}));
    EXPECT_TRUE(m_reports.events.isEmpty());
    EXPECT_TRUE(QDir(m_spool->dir()).isEmpty());
}

TEST_F(FolderWatcherTest, AMissingOrRemovedFolderIsTold)
{
    const QString missing = m_root.filePath(QStringLiteral("nowhere"));
    auto inert = armed(missing);
    EXPECT_FALSE(inert->isWatching());
    EXPECT_EQ(m_reports.lines, QStringList{u"Couldn't watch folder " + missing + u" (open failed). Skipping."});

    // Without this the wait below would end at once on the line left by the missing folder.
    m_reports.lines.clear();
    auto watcher = armed(m_folder);
    ASSERT_TRUE(QDir(m_folder).removeRecursively());
    ASSERT_TRUE(tests::waitUntil([&] { return !m_reports.lines.isEmpty(); }, kFireWithinMs));
    EXPECT_EQ(m_reports.lines, QStringList{u"Stopped watching " + m_folder
                                           + u"; the folder may have been removed. It will re-arm if it reappears."});
    EXPECT_FALSE(watcher->isWatching());

    // A stop by the owner is silent.
    ASSERT_TRUE(QDir().mkpath(m_folder));
    m_reports.lines.clear();
    auto stopped = armed(m_folder);
    // Stopped before the folder goes away, so the removal that produced a line above must now
    // produce none.
    stopped->stop();
    ASSERT_TRUE(QDir(m_folder).removeRecursively());
    tests::waitUntil([] { return false; }, 300);
    EXPECT_TRUE(m_reports.lines.isEmpty());
}

} // namespace
