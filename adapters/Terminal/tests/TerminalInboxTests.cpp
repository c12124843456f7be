// The terminal inbox and the file-name rules of staged files, against real folders, links and
// FIFOs in a temporary folder (the test program's XDG folders lie inside one too).

#include "adapters/Terminal/TerminalInbox.h"

#include "protocol/Messages/TerminalMessages.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::terminal::tests {
namespace {

using namespace Qt::StringLiterals;

// Checks the file-name helpers and then whole TerminalInbox transfers on a real file system,
// looking at the results with lstat and plain reads. A transfer runs through beginFile, appendFile
// calls and finishFile, tied together by one QUuid. Its bytes gather in a partial file under
// scratch() and reach the staging folder at the finish, which returns the path as the agent sees
// it. sendThrough() runs that whole path, while partialOf() names the partial file so that a test
// can watch it come and go. WorkerFolders supplies a worker folder with the staging folder inside
// it.
TEST(TerminalInboxTest, SafeFileNameKeepsOnlyASafeLastComponent)
{
    // Leading dots go, and a name with nothing left becomes "dropped-file". Other refused
    // characters turn into one underscore each: in "my file (1).pdf" the second space and the
    // bracket give two in a row, hence "my_file__1_.pdf".
    const struct {
        QString sent;
        QString safe;
    } cases[] = {
        {u"report.pdf"_qs, u"report.pdf"_qs},
        {u"a/b/c.txt"_qs, u"c.txt"_qs},
        {u"../../etc/passwd"_qs, u"passwd"_qs},
        {u"../x.txt"_qs, u"x.txt"_qs},
        {u"dir/"_qs, u"dir"_qs},
        {u".env"_qs, u"env"_qs},
        {u"...hidden"_qs, u"hidden"_qs},
        {u"..."_qs, u"dropped-file"_qs},
        {u""_qs, u"dropped-file"_qs},
        {u"my file (1).pdf"_qs, u"my_file__1_.pdf"_qs},
        // A precomposed and a decomposed accented letter are one character each.
        {u"caf\u00e9.txt"_qs, u"caf_.txt"_qs},
        {u"cafe\u0301.txt"_qs, u"caf_.txt"_qs},
        {u"_contract.json"_qs, u"_contract.json"_qs},
    };
    for (const auto& row : cases)
        EXPECT_EQ(TerminalInbox::safeFileName(row.sent), row.safe) << row.sent.toStdString();
}

TEST(TerminalInboxTest, UniqueDestinationNumbersBeforeTheLastExtension)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Only the last extension moves behind the number, so a taken "x.tar.gz" gives "x.tar-1.gz".
    const struct {
        QString name;
        QStringList taken;
        QString expected;
    } cases[] = {
        {u"x"_qs, {}, u"x"_qs},
        {u"x"_qs, {u"x"_qs}, u"x-1"_qs},
        {u"x"_qs, {u"x"_qs, u"x-1"_qs}, u"x-2"_qs},
        {u"report.pdf"_qs, {u"report.pdf"_qs}, u"report-1.pdf"_qs},
        {u"x.tar.gz"_qs, {u"x.tar.gz"_qs}, u"x.tar-1.gz"_qs},
    };
    int round = 0;
    for (const auto& row : cases) {
        // A new folder for each row keeps the files of earlier rows from counting as taken.
        const QString dir = folder.filePath(QString::number(round++));
        ASSERT_TRUE(QDir().mkpath(dir));
        for (const QString& taken : row.taken) {
            QFile file(dir + u'/' + taken);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        // Asked before createUniqueDestination, since this call only names a path and that one
        // creates the file. In the other order a free "x" would come back here as "x-1".
        EXPECT_EQ(TerminalInbox::uniqueDestination(dir, row.name), dir + u'/' + row.expected)
            << row.name.toStdString();
        const TerminalInbox::Destination created = TerminalInbox::createUniqueDestination(dir, row.name);
        EXPECT_EQ(created.path, dir + u'/' + row.expected);
        // The file comes back already open, so the name is claimed by the time the caller learns
        // it.
        EXPECT_TRUE(created.file && created.file->isOpen());
    }

    // A dangling link counts as taken.
    const QString linked = folder.filePath(u"linked"_qs);
    ASSERT_TRUE(QDir().mkpath(linked));
    // A check that followed the link would find no target and call "a.txt" free.
    ASSERT_TRUE(QFile::link(folder.filePath(u"nowhere"_qs), linked + u"/a.txt"));
    EXPECT_EQ(TerminalInbox::uniqueDestination(linked, u"a.txt"_qs), linked + u"/a-1.txt");
    // The missing target must not have been created through the link.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(u"nowhere"_qs)));
}

TEST(TerminalInboxTest, TwoWritersAtOnceGetTwoFiles)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr int kWriters = 8;
    // Sized before the threads start, so each writes only its own element and the vector needs no
    // lock.
    std::vector<QString> paths(kWriters);
    std::vector<std::thread> writers;
    for (int index = 0; index < kWriters; ++index) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        writers.emplace_back([&, index] {
            TerminalInbox::Destination destination = TerminalInbox::createUniqueDestination(folder.path(), u"a.txt"_qs);
            destination.file->write(QByteArray::number(index));
            destination.file->close();
            paths[index] = destination.path;
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    // Eight different paths alone don't show that no bytes were lost, so the contents are compared
    // too: the digits 0 to 7 must all be there.
    QSet<QString> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), kWriters);
    QSet<QByteArray> contents;
    for (const QString& path : paths) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        contents.insert(file.readAll());
    }
    EXPECT_EQ(contents.size(), kWriters);
}

TEST(TerminalInboxTest, AMissingFolderIsAnErrorNotALoop)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // A failure to create the file must not be taken for a name in use; trying "a-1.txt",
    // "a-2.txt" and so on would never end in a folder that doesn't exist.
    EXPECT_ANY_THROW((void)TerminalInbox::createUniqueDestination(folder.filePath(u"missing"_qs), u"a.txt"_qs));
}

// ---- the inbox ----

bool isThere(const QString& path)
{
    struct stat info {};
    // lstat looks at the link itself, so a dangling link counts as there.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Gives the permission bits without the file type, or -1 for a path that isn't there, which equals
// no expected mode. A link is not followed.
int modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

// Returns void because ASSERT_TRUE needs it. A failed open leaves only this function, and the
// calling test goes on.
void putFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// A file that can't be opened gives "(missing)" rather than nothing, so it can't pass for an empty
// file.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Hidden and System bring in dot files, FIFOs and dangling links, so a leftover of these kinds
// shows up in an exact comparison.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// Folders get a "/" at the end, so one list of strings checks names, order and kind together.
QStringList namesOf(const QList<TerminalTreeEntry>& entries)
{
    QStringList names;
    for (const TerminalTreeEntry& entry : entries)
        names.append(entry.name + (entry.isDirectory ? u"/" : u""));
    return names;
}

// Repeats the inbox's own naming: the id in capitals without braces. If that naming changed,
// checks that a partial file is gone would pass for nothing, so some tests first check that it is
// there.
QString partialOf(const TerminalInbox& inbox, QUuid transfer)
{
    return inbox.scratch() + u'/' + transfer.toString(QUuid::WithoutBraces).toUpper();
}

// Begins, appends each chunk and finishes one transfer.
std::optional<QString> sendThrough(TerminalInbox& inbox, const QString& name, const QList<QByteArray>& chunks,
                                   qint64 limit = 1 << 20)
{
    // A new id for each call keeps transfers apart. The result is empty both when the begin is
    // refused and when the finish fails; appendFile reports nothing here, so a chunk over the
    // limit shows only at the finish.
    const QUuid transfer = QUuid::createUuid();
    if (!inbox.beginFile(transfer, name))
        return std::nullopt;
    for (const QByteArray& chunk : chunks)
        inbox.appendFile(transfer, chunk, limit);
    return inbox.finishFile(transfer);
}

// One worker's folders: its own folder (the root of listings) and its inbox in it.
struct WorkerFolders {
    explicit WorkerFolders(const QString& base) : worker(base + u"/worker"), staging(worker + u"/quillmar-inbox")
    {
        // Only the worker's folder is made. The staging folder is left to the inbox, so that a
        // test can see whether it was created.
        QDir().mkpath(worker);
    }
    // The agent folder is the prefix of the paths the inbox returns, while the files themselves
    // land in staging. The last value marks the location as not ephemeral.
    [[nodiscard]] TerminalInbox::Location location(const QString& agentDir = u"quillmar-inbox"_qs) const
    {
        return {staging, agentDir, false};
    }
    // Must stay declared before staging, which is built from it: members are initialised in the
    // order of their declaration.
    QString worker;
    QString staging;
};

class TerminalInboxObjectTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
};

TEST_F(TerminalInboxObjectTest, TheInboxsEdgesHold)
{
    ASSERT_TRUE(dir.isValid());
    const struct {
        const char* name;
        std::function<void(const WorkerFolders&)> check;
    } cases[] = {
        {"no location: nothing is taken or created, the folder still lists",
         [](const WorkerFolders& f) {
             putFile(f.worker + u"/notes.txt", "n");
             // Without a location beginFile and importFile refuse, yet listings need only the
             // worker's folder and go on working.
             TerminalInbox inbox(std::nullopt, f.worker);
             EXPECT_FALSE(inbox.beginFile(QUuid::createUuid(), u"a.txt"_qs));
             EXPECT_FALSE(isThere(inbox.scratch()));
             EXPECT_EQ(inbox.importFile(f.worker + u"/notes.txt"), std::nullopt);
             EXPECT_FALSE(isThere(f.staging));
             EXPECT_EQ(namesOf(inbox.listDirectory(QString())), QStringList(u"notes.txt"_qs));
         }},
        {"the limit exactly completes; one byte more drops the transfer and its partial file",
         [](const WorkerFolders& f) {
             TerminalInbox inbox(f.location(), f.worker);
             // The limit counts the whole transfer and not one chunk: 4 + 4 bytes reach 8 and
             // still pass.
             EXPECT_EQ(sendThrough(inbox, u"whole.bin"_qs, {"1234"_ba, "5678"_ba}, 8), u"quillmar-inbox/whole.bin"_qs);
             EXPECT_EQ(bytesOf(f.staging + u"/whole.bin"), "12345678"_ba);
             const QUuid over = QUuid::createUuid();
             ASSERT_TRUE(inbox.beginFile(over, u"over.bin"_qs));
             inbox.appendFile(over, "1234"_ba, 8);
             EXPECT_TRUE(isThere(partialOf(inbox, over)));
             // 4 + 5 makes 9 bytes against a limit of 8, so the partial file goes at once, before
             // any finish.
             inbox.appendFile(over, "56789"_ba, 8);
             EXPECT_FALSE(isThere(partialOf(inbox, over)));
             // One more byte would fit a fresh transfer, but a dropped one must not start again
             // under the same id.
             inbox.appendFile(over, "x"_ba, 8);
             EXPECT_EQ(inbox.finishFile(over), std::nullopt);
             EXPECT_EQ(entriesOf(f.staging), QStringList(u"whole.bin"_qs));
         }},
        {"chunks, finishes and cancels of unknown transfers do nothing",
         [](const WorkerFolders& f) {
             TerminalInbox inbox(f.location(), f.worker);
             const QUuid unknown = QUuid::createUuid();
             // A chunk without a begin must not create a partial file.
             inbox.appendFile(unknown, "data"_ba, 1 << 20);
             inbox.cancelFile(unknown);
             EXPECT_EQ(inbox.finishFile(unknown), std::nullopt);
             EXPECT_FALSE(isThere(f.staging));
             EXPECT_FALSE(isThere(partialOf(inbox, unknown)));
         }},
        {"a second begin of one transfer restarts it empty",
         [](const WorkerFolders& f) {
             TerminalInbox inbox(f.location(), f.worker);
             const QUuid transfer = QUuid::createUuid();
             ASSERT_TRUE(inbox.beginFile(transfer, u"a.txt"_qs));
             inbox.appendFile(transfer, "old old old"_ba, 1 << 20);
             ASSERT_TRUE(inbox.beginFile(transfer, u"b.txt"_qs));
             inbox.appendFile(transfer, "new"_ba, 1 << 20);
             // Name and bytes both come from the second begin; nothing of "a.txt" or the eleven
             // old bytes remains.
             EXPECT_EQ(inbox.finishFile(transfer), u"quillmar-inbox/b.txt"_qs);
             EXPECT_EQ(bytesOf(f.staging + u"/b.txt"), "new"_ba);
         }},
        {"a name already there gets the next number and the file there stays",
         [](const WorkerFolders& f) {
             TerminalInbox inbox(f.location(), f.worker);
             EXPECT_EQ(sendThrough(inbox, u"report.pdf"_qs, {"one"_ba}), u"quillmar-inbox/report.pdf"_qs);
             // The path is first reduced to "report.pdf", and only then found taken and numbered.
             EXPECT_EQ(sendThrough(inbox, u"../report.pdf"_qs, {"two"_ba}), u"quillmar-inbox/report-1.pdf"_qs);
             EXPECT_EQ(sendThrough(inbox, u"Makefile"_qs, {"m"_ba}), u"quillmar-inbox/Makefile"_qs);
             EXPECT_EQ(sendThrough(inbox, u"Makefile"_qs, {"m"_ba}), u"quillmar-inbox/Makefile-1"_qs);
             EXPECT_EQ(bytesOf(f.staging + u"/report.pdf"), "one"_ba);
             EXPECT_EQ(bytesOf(f.staging + u"/report-1.pdf"), "two"_ba);
         }},
        {"an agent folder ending in \"/\" gets no second one; an import is typed alike",
         [](const WorkerFolders& f) {
             TerminalInbox inbox(f.location(u"/inbox/"_qs), f.worker);
             EXPECT_EQ(sendThrough(inbox, u"a b.txt"_qs, {"x"_ba}), u"/inbox/a_b.txt"_qs);
             putFile(f.worker + u"/.env", "secret-free");
             // The import follows the same name rules as a transfer, so ".env" arrives as "env".
             // It is a copy: the source is still there afterwards.
             EXPECT_EQ(inbox.importFile(f.worker + u"/.env"), u"/inbox/env"_qs);
             EXPECT_EQ(bytesOf(f.staging + u"/env"), "secret-free"_ba);
             EXPECT_EQ(bytesOf(f.worker + u"/.env"), "secret-free"_ba);
             EXPECT_EQ(inbox.importFile(f.worker + u"/missing"), std::nullopt);
             // The worker's folder itself is refused, as only files are imported.
             EXPECT_EQ(inbox.importFile(f.worker), std::nullopt);
         }},
        {"listings: the root by any name, nothing outside it or of a file, folders first by name",
         [](const WorkerFolders& f) {
             // Making "sub/deeper" makes "sub" as well, which has to exist before "sub/inner.txt"
             // is written below.
             for (const char* folder : {"cherry", "Apricot", "sub/deeper"})
                 QDir().mkpath(f.worker + u'/' + QString::fromLatin1(folder));
             // Each file holds five bytes, the size expected of "inner.txt" further down.
             // ".DS_Store" is put here to show that listings leave it out, while ".hidden" is
             // listed.
             for (const char* file : {"apple", "Banana", ".DS_Store", ".hidden", "sub/inner.txt"})
                 putFile(f.worker + u'/' + QString::fromLatin1(file), "12345");
             TerminalInbox inbox(std::nullopt, f.worker + u'/');
             // Names sort without regard to case within folders and within files: by plain
             // character codes "Banana" would come before "apple".
             const QStringList root{u"Apricot/"_qs, u"cherry/"_qs, u"sub/"_qs,
                                    u".hidden"_qs,  u"apple"_qs,   u"Banana"_qs};
             for (const QString& path : {QString(), u"."_qs, u"/"_qs, u"sub/.."_qs})
                 EXPECT_EQ(namesOf(inbox.listDirectory(path)), root) << path.toStdString();
             // The last path holds a null character; cut off there it would read "..", so it must
             // be refused whole.
             for (const QString& path : {u"../"_qs, u"sub/../../x"_qs, u"apple"_qs, u"missing"_qs, u"..\0x"_qs})
                 EXPECT_TRUE(inbox.listDirectory(path).isEmpty()) << path.toStdString();
             // The leading "/" means the worker's folder and not the file system's root. A folder
             // has size 0.
             EXPECT_EQ(inbox.listDirectory(u"/sub/"_qs),
                       (QList<TerminalTreeEntry>{{u"deeper"_qs, true, 0}, {u"inner.txt"_qs, false, 5}}));
             EXPECT_TRUE(TerminalInbox(f.location(), std::nullopt).listDirectory(QString()).isEmpty());
         }},
        {"removeAll with an ephemeral location leaves no staging, scratch or partial file",
         [](const WorkerFolders& f) {
             // Placed under the terminal-inbox folder on purpose, because removeAll leaves an
             // ephemeral staging folder alone anywhere else. The random last part keeps runs
             // apart.
             const QString staging = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                                     + u"/Quillmar/terminal-inbox/" + QUuid::createUuid().toString(QUuid::WithoutBraces);
             // A link the box left in its inbox is deleted, not followed.
             putFile(f.worker + u"/keep.txt", "keep");
             TerminalInbox inbox(TerminalInbox::Location{staging, u"/inbox"_qs, true}, f.worker);
             EXPECT_EQ(sendThrough(inbox, u"placed.txt"_qs, {"p"_ba}), u"/inbox/placed.txt"_qs);
             ASSERT_TRUE(QFile::link(f.worker, staging + u"/worker-link"));
             const QUuid open = QUuid::createUuid();
             // Left unfinished so that removeAll meets an open transfer; its partial file must go,
             // and a later finish must return nothing.
             ASSERT_TRUE(inbox.beginFile(open, u"open.txt"_qs));
             inbox.appendFile(open, "partial"_ba, 1 << 20);
             ASSERT_TRUE(isThere(partialOf(inbox, open)));
             inbox.removeAll();
             EXPECT_FALSE(isThere(staging));
             EXPECT_FALSE(isThere(inbox.scratch()));
             EXPECT_EQ(inbox.finishFile(open), std::nullopt);
             EXPECT_EQ(bytesOf(f.worker + u"/keep.txt"), "keep"_ba);
         }},
    };
    // The row's number names its base folder, so no case sees files of another.
    int round = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.check(WorkerFolders(dir.filePath(QString::number(round++))));
    }
}

TEST_F(TerminalInboxObjectTest, NoLinkInTheWorkersFolderIsFollowed)
{
    ASSERT_TRUE(dir.isValid());
    const WorkerFolders f(dir.path());
    const QString elsewhere = dir.filePath(u"elsewhere"_qs);
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    putFile(elsewhere + u"/theirs.txt", "theirs");

    // The inbox is a link to another folder: nothing lands there, the partial file goes.
    ASSERT_TRUE(QFile::link(elsewhere, f.staging));
    TerminalInbox inbox(f.location(), f.worker);
    const QUuid transfer = QUuid::createUuid();
    // The begin succeeds because it writes only to the scratch folder; the link is met, and
    // refused, at the finish.
    ASSERT_TRUE(inbox.beginFile(transfer, u"theirs.txt"_qs));
    inbox.appendFile(transfer, "mine"_ba, 1 << 20);
    EXPECT_EQ(inbox.finishFile(transfer), std::nullopt);
    EXPECT_FALSE(isThere(partialOf(inbox, transfer)));
    putFile(f.worker + u"/local.txt", "l");
    EXPECT_EQ(inbox.importFile(f.worker + u"/local.txt"), std::nullopt);
    // The transfer has the same name as the file there, so both an overwrite and a numbered
    // "theirs-1.txt" would show in these two checks.
    EXPECT_EQ(entriesOf(elsewhere), QStringList(u"theirs.txt"_qs));
    EXPECT_EQ(bytesOf(elsewhere + u"/theirs.txt"), "theirs"_ba);

    // A link to "/" and a FIFO are listed as files; nothing is listed through either, and
    // the FIFO holds nothing up.
    ASSERT_TRUE(QFile::link(u"/"_qs, f.worker + u"/root"));
    // Opening a FIFO for reading normally waits for a writer, so a listing that opened this one
    // would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(f.worker + u"/pipe").constData(), 0600), 0);
    const QList<TerminalTreeEntry> listed = inbox.listDirectory(QString());
    EXPECT_TRUE(listed.contains(TerminalTreeEntry{u"root"_qs, false, 0}));
    EXPECT_TRUE(listed.contains(TerminalTreeEntry{u"pipe"_qs, false, 0}));
    EXPECT_TRUE(listed.contains(TerminalTreeEntry{u"quillmar-inbox"_qs, false, 0}));
    // "root/etc" has the link in the middle of the path, so checking only the last component would
    // not be enough.
    for (const QString& path : {u"root"_qs, u"root/etc"_qs, u"pipe"_qs, u"quillmar-inbox"_qs})
        EXPECT_TRUE(inbox.listDirectory(path).isEmpty()) << path.toStdString();

    // The root itself may be reached through a link of the user's: only below it are links
    // refused.
    const QString linkedRoot = dir.filePath(u"linked-worker"_qs);
    ASSERT_TRUE(QFile::link(f.worker, linkedRoot));
    EXPECT_EQ(TerminalInbox(std::nullopt, linkedRoot).listDirectory(QString()).size(), listed.size());
}

TEST_F(TerminalInboxObjectTest, ItsFoldersArePrivateAndItsCleanUpsFollowNoLink)
{
    ASSERT_TRUE(dir.isValid());
    const WorkerFolders f(dir.path());
    // An empty ".partial" an earlier inbox left goes; a full one, or a link in its place, stays.
    QDir().mkpath(f.staging + u"/.partial");
    {
        // Building and destroying an inbox is enough for the clean-up; no transfer is needed.
        const TerminalInbox first(f.location(), f.worker);
    }
    EXPECT_FALSE(isThere(f.staging + u"/.partial"));
    // The link's target is an empty folder, so a clean-up that followed the link would see just
    // what it is meant to remove.
    QDir().mkpath(dir.filePath(u"empty"_qs));
    ASSERT_TRUE(QFile::link(dir.filePath(u"empty"_qs), f.staging + u"/.partial"));
    TerminalInbox inbox(f.location(), f.worker);
    EXPECT_TRUE(QFileInfo(f.staging + u"/.partial").isSymLink());
    EXPECT_TRUE(isThere(dir.filePath(u"empty"_qs)));

    const QUuid transfer = QUuid::createUuid();
    ASSERT_TRUE(inbox.beginFile(transfer, u"a.txt"_qs));
    // Only the owner may enter the scratch folder or read the partial file, and the finished file
    // below keeps 0600.
    EXPECT_EQ(modeOf(inbox.scratch()), 0700);
    EXPECT_EQ(modeOf(partialOf(inbox, transfer)), 0600);
    ASSERT_TRUE(inbox.finishFile(transfer));
    EXPECT_EQ(modeOf(f.staging + u"/a.txt"), 0600);

    // Not ephemeral, or ephemeral but outside the terminal-inbox folder: the staging folder
    // stays.
    inbox.removeAll();
    EXPECT_TRUE(isThere(f.staging + u"/a.txt"));
    TerminalInbox stray(TerminalInbox::Location{f.staging, u"/inbox"_qs, true}, f.worker);
    // The id was finished in the other inbox, so this begin starts a new transfer here and leaves
    // a scratch folder for removeAll to clear.
    ASSERT_TRUE(stray.beginFile(transfer, u"b.txt"_qs));
    stray.removeAll();
    EXPECT_TRUE(isThere(f.staging + u"/a.txt"));
    // The scratch folder goes even when the staging folder has to stay.
    EXPECT_FALSE(isThere(stray.scratch()));
}

// A file size limit the test sets for itself, SIGXFSZ ignored so a write past it fails rather
// than ending the process; both put back after.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        // Ignored before the limit is lowered and restored after it is raised again, so no write
        // can meet the low limit while the signal still ends the process.
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_saved;
        // Only the soft limit changes. The hard one stays, which lets the destructor raise the
        // soft limit again without privileges.
        limit.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }
    // False when the limit could not be set. The tests must check it, or the writes would succeed
    // and prove nothing.
    [[nodiscard]] bool isSet() const { return m_set; }

private:
    rlimit m_saved{};
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

TEST_F(TerminalInboxObjectTest, AFailedWriteFailsTheTransfer)
{
    ASSERT_TRUE(dir.isValid());
    const WorkerFolders f(dir.path());
    TerminalInbox inbox(f.location(), f.worker);
    const QUuid transfer = QUuid::createUuid();
    {
        // The limit holds for the whole process, so its block is kept small. It ends before
        // finishFile, so the finish has to fail because of the earlier write and not because of a
        // limit still in force.
        const FileSizeLimit limit(4096);
        ASSERT_TRUE(limit.isSet());
        ASSERT_TRUE(inbox.beginFile(transfer, u"truncated.bin"_qs));
        inbox.appendFile(transfer, QByteArray(3000, 'a'), 1 << 20);
        // 3000 + 3000 bytes pass the 4096 the system allows but stay far below the transfer's own
        // limit of 1048576, so only the failed write can drop the transfer.
        inbox.appendFile(transfer, QByteArray(3000, 'b'), 1 << 20);
        // A small chunk after the failure must not bring the transfer back with a gap in it.
        inbox.appendFile(transfer, QByteArray(10, 'c'), 1 << 20);
    }
    EXPECT_EQ(inbox.finishFile(transfer), std::nullopt);
    EXPECT_FALSE(isThere(partialOf(inbox, transfer)));
    EXPECT_FALSE(isThere(f.staging + u"/truncated.bin"));
    // The inbox goes on taking whole files.
    EXPECT_EQ(sendThrough(inbox, u"whole.bin"_qs, {QByteArray(6000, 'w')}), u"quillmar-inbox/whole.bin"_qs);
}

TEST_F(TerminalInboxObjectTest, AcrossFileSystemsTheFileIsCopiedIntoAClaimedName)
{
    ASSERT_TRUE(dir.isValid());
    // The scratch folder on another file system than the staging folder, so no rename works.
    QTemporaryDir other(u"/dev/shm/quillmar-inbox-test-XXXXXX"_qs);
    // A rename works only within one file system, so the device numbers must differ; otherwise the
    // copy would not be reached and the test is skipped.
    struct stat here {}, there {};
    if (!other.isValid() || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0
        || ::stat(QFile::encodeName(other.path()).constData(), &there) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    // Set only while the inbox is built, which is when it picks its scratch folder; the check
    // below makes sure it landed on the other file system.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(other.path()));
    const WorkerFolders f(dir.path());
    TerminalInbox inbox(f.location(), f.worker);
    qputenv("XDG_CACHE_HOME", savedCache);
    ASSERT_TRUE(inbox.scratch().startsWith(other.path()));

    QDir().mkpath(f.staging);
    // The name is already taken, so the copy must claim "a-1.txt" and leave this file as it is.
    putFile(f.staging + u"/a.txt", "first");
    const QUuid transfer = QUuid::createUuid();
    ASSERT_TRUE(inbox.beginFile(transfer, u"a.txt"_qs));
    inbox.appendFile(transfer, "second"_ba, 1 << 20);
    EXPECT_EQ(inbox.finishFile(transfer), u"quillmar-inbox/a-1.txt"_qs);
    EXPECT_EQ(bytesOf(f.staging + u"/a.txt"), "first"_ba);
    EXPECT_EQ(bytesOf(f.staging + u"/a-1.txt"), "second"_ba);
    EXPECT_FALSE(isThere(partialOf(inbox, transfer)));
    inbox.removeAll();
}

} // namespace
} // namespace quillmar::terminal::tests
