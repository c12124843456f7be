/*
 * Exercises the base layer against the real system: thrown errors, the logging name, both clocks,
 * paths and file modes, the defaults store and the heap. The path and defaults tests work on real
 * files, some in folders made for one test, others under the home folder or the private temporary
 * folder, which several tests share. A test that moves or alters a shared folder therefore has to
 * put it back before it ends. The defaults tests open the same file more than once, so that a
 * value read back has come from disk and not from the memory of the object that set it.
 */
#include "models/Foundation/Allocator.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"
#include "models/Foundation/Logging.h"
#include "models/Foundation/Paths.h"
#include "models/Foundation/RegularFile.h"
#include "models/Foundation/DefaultsFileRead.h"
#include "models/Foundation/UserDefaults.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>
#include <stdexcept>

#include <malloc.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace quillmar;

namespace {

// The value is given explicitly because the error test compares the raw code with the number 7.
enum class SampleCode { broken = 7 };
class SampleError : public ErrorWithCode<SampleCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

QUILLMAR_LOGGING_CATEGORY(lcSample, QUILLMAR_LOG_CORE, "sample")

TEST(Error, CarriesCodeAndSentence)
{
    try {
        throw SampleError(SampleCode::broken, QStringLiteral("The thing broke. Nothing was changed."));
    } catch (const Error& error) {
        // Through the untyped base the code is a plain number; only the derived type gives back
        // the enum.
        EXPECT_EQ(error.rawCode(), 7);
        EXPECT_EQ(error.message(), QStringLiteral("The thing broke. Nothing was changed."));
        // Compares the characters; comparing two char pointers with EXPECT_EQ would compare
        // addresses.
        EXPECT_STREQ(error.what(), "The thing broke. Nothing was changed.");
        // A cast to a reference throws std::bad_cast when the type does not match, so this also
        // shows that catching by base reference kept the thrown object's own type.
        EXPECT_EQ(dynamic_cast<const SampleError&>(error).code(), SampleCode::broken);
    }
}


TEST(Error, DescribeFailureReadsEveryKindOfThrownValue)
{
    // An exception_ptr carries any thrown value, so an int and no value at all fit in the same
    // table. The null pointer needs its own row: rethrowing a null exception_ptr is undefined, so
    // it has to be told apart before a rethrow. In the UTF-8 row the space after the last escape
    // matters, since a hex digit there would be read as part of it.
    const struct {
        const char* name;
        std::exception_ptr failure;
        QString text;
    } cases[] = {
        {"own error", std::make_exception_ptr(SampleError(SampleCode::broken, QStringLiteral("Tür klemmt."))),
         QStringLiteral("Tür klemmt.")},
        {"standard exception, UTF-8", std::make_exception_ptr(std::runtime_error("caf\xc3\xa9 closed")),
         QStringLiteral("café closed")},
        {"not an exception", std::make_exception_ptr(42), QStringLiteral("an unknown error")},
        {"nothing", std::exception_ptr(), QStringLiteral("an unknown error")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeFailure(c.failure), c.text) << c.name;
}
TEST(Logging, CategoryNameJoinsSubsystemAndCategory)
{
    EXPECT_STREQ(lcSample().categoryName(), "com.quillmar.core.sample");
}

TEST(Clock, ManualClockMovesOnlyWhenTold)
{
    // Wall time starts where it is told, the continuous clock at zero: after 2.5 seconds they
    // stand at 1002.5 s and 2500 ms.
    ManualClock clock(Date::fromUnixSeconds(1000));
    EXPECT_EQ(clock.now(), Date::fromUnixSeconds(1000));
    clock.advanceSeconds(2.5);
    EXPECT_EQ(clock.now(), Date::fromUnixSeconds(1002.5));
    EXPECT_EQ(clock.continuousNow(), std::chrono::milliseconds(2500));
    // A jump backwards, from 1002.5 to 5, is the case that would upset code measuring durations by
    // wall time.
    clock.set(Date::fromUnixSeconds(5));
    EXPECT_EQ(clock.now(), Date::fromUnixSeconds(5));
    EXPECT_EQ(clock.continuousNow(), std::chrono::milliseconds(2500)) << "setting wall time leaves the continuous clock";
}

TEST(Clock, SystemClockIsCloseToQtAndContinuousClockAdvances)
{
    const SystemClock& clock = SystemClock::shared();
    const double qtNow = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    // Five seconds of slack cover a slow machine between the two readings; the check is for the
    // right epoch and unit, not for precision.
    EXPECT_NEAR(clock.now().unixSeconds(), qtNow, 5.0);
    const auto a = clock.continuousNow();
    const auto b = clock.continuousNow();
    EXPECT_GT(a.count(), 0);
    // Equality is allowed because two readings in a row can fall on the same tick.
    EXPECT_GE(b, a);
}

TEST(Paths, ApplicationSupportIsTheTestHomesDataFolder)
{
    const QString home = QDir::homePath();
    EXPECT_TRUE(paths::applicationSupport().startsWith(home)) << paths::applicationSupport().toStdString();
    EXPECT_EQ(paths::inApplicationSupport(u"QuillmarCompanion"), paths::applicationSupport() + u"/QuillmarCompanion");
    EXPECT_TRUE(paths::appGroupContainer().endsWith(u"/7RMQ4ZTB9W.group.com.dallowmere.quillmar"));
}

TEST(Paths, PrivateTemporaryFolderIsOwnedAndClosed)
{
    // The first call has to leave the folder in place, since the mode is changed directly on disk
    // next.
    const QString folder = paths::privateTemporaryFolder();
    ASSERT_TRUE(QDir(folder).exists());
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // This second call does the narrowing that is checked below, so it must stay between the chmod
    // and the lstat.
    EXPECT_EQ(paths::privateTemporaryFolder(), folder);
    struct stat info {};
    // lstat reports on the name itself; stat would follow a link and show the mode of whatever it
    // points to.
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: a folder's 040700 becomes
    // 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "a widened mode is narrowed again";

    const QString path = paths::temporaryPath(u"quillmar-test-");
    EXPECT_TRUE(path.startsWith(folder + u"/quillmar-test-"));
    // The same prefix twice must give two names, so callers can share a prefix without colliding.
    EXPECT_NE(path, paths::temporaryPath(u"quillmar-test-"));
}

TEST(Paths, PrivateTemporaryFolderRefusesALink)
{
    // The real folder is moved aside and a link to it takes its name. The link leads to a
    // perfectly good folder, so the refusal can only come from its being a link.
    const QString folder = paths::privateTemporaryFolder();
    const QString moved = folder + u".real";
    ASSERT_TRUE(QDir().rename(folder, moved));
    ASSERT_TRUE(QFile::link(moved, folder));
    EXPECT_THROW((void)paths::privateTemporaryFolder(), PathError);
    // Removes the link, not the folder behind it. The name must be free before the folder is moved
    // back, and the tests that use this folder later in the same run depend on that. EXPECT_THROW
    // does not end the test, so this runs even when the check fails.
    QFile::remove(folder);
    QDir().rename(moved, folder);
}

TEST(Paths, ExclusiveFileIsPrivateAndNeverReplacesOrFollows)
{
    const QString folder = paths::privateTemporaryFolder();
    const QString path = folder + u"/secret";
    {
        // The inner scope destroys the file object, which closes the file before its mode is read.
        auto file = paths::createExclusiveFile(path);
        ASSERT_TRUE(file->isOpen());
        file->write("token");
    }
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_THROW((void)paths::createExclusiveFile(path), PathError) << "an existing file is not replaced";

    // The target is never created, so the link dangles. An ordinary create would follow it and
    // make the file at the far end, which the last check rules out.
    const QString target = folder + u"/target";
    const QString link = folder + u"/link";
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_THROW((void)paths::createExclusiveFile(link), PathError) << "a dangling link is not followed";
    EXPECT_FALSE(QFile::exists(target));
}

TEST(Paths, OnlyARegularFileReachedWithoutALinkIsRead)
{
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("file"));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("bytes");
    out.close();
    const QString empty = folder.filePath(QStringLiteral("empty"));
    // Opening for writing creates the file; the temporary object closes it at the end of the
    // statement.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString link = folder.filePath(QStringLiteral("link"));
    // The link points to the very file that reads well below, so its refusal is due to the link
    // alone.
    ASSERT_TRUE(QFile::link(file, link));
    const QString fifo = folder.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    EXPECT_EQ(paths::readRegularFile(file), QByteArray("bytes"));
    // An empty file gives an empty array and not nullopt: an optional without a value never equals
    // a value, so this tells "empty" from "refused".
    EXPECT_EQ(paths::readRegularFile(empty), QByteArray());
    // A FIFO with no writer would block an ordinary read for good.
    for (const QString& refused : {link, fifo, folder.path(), folder.filePath(QStringLiteral("missing"))})
        EXPECT_EQ(paths::readRegularFile(refused), std::nullopt) << refused.toStdString();
}

// Beneath a folder: a link anywhere on the way, a step out of the folder, a FIFO or a folder
// is refused; a regular file comes back open for reading.
TEST(Paths, BeneathAFolderNoLinkOnTheWayIsFollowed)
{
    QTemporaryDir root;
    QTemporaryDir outside;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("in/deep")));
    QFile file(root.filePath(QStringLiteral("in/deep/clip")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("inside");
    file.close();
    // It bears the same name as the inner file, so in/away/clip would really open something if the
    // folder link were followed.
    QFile secret(outside.filePath(QStringLiteral("clip")));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.close();
    // Two links for two places: this one stands in the middle of a path, the next one at its end.
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath(QStringLiteral("in/away"))));
    ASSERT_TRUE(QFile::link(secret.fileName(), root.filePath(QStringLiteral("in/link"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(root.filePath(QStringLiteral("in/fifo"))).constData(), 0600), 0);

    // The result is a plain descriptor, with -1 for a refusal; 0 is a valid descriptor, hence the
    // test for at least 0 before it is wrapped.
    const int opened = paths::openRegularFileBeneath(root.path(), QStringLiteral("in/deep/clip"));
    ASSERT_GE(opened, 0);
    const paths::Descriptor held(opened);
    EXPECT_EQ(paths::readRegularDescriptor(held.fd()), QByteArray("inside"));
    // in/../in/deep/clip names the same file that opened above and never leaves the root in
    // effect, yet it is refused: a step upwards is not resolved, it is turned down. A leading
    // slash and an empty path are refused as well.
    for (const QString& refused : {u"in/away/clip"_qs, u"in/link"_qs, u"in/fifo"_qs, u"in/deep"_qs, u"in/../in/deep/clip"_qs,
                                   u"/in/deep/clip"_qs, QString(), u"in/missing"_qs})
        EXPECT_EQ(paths::openRegularFileBeneath(root.path(), refused), -1) << refused.toStdString();
}

TEST(UserDefaults, TypedReadsTakeTheCallersDefault)
{
    const QString file = QDir::homePath() + u"/defaults-test.ini";
    {
        // The inner scope ends this object's life before the file is opened again, so the later
        // reads depend on what was written. The first reads need a file that does not hold these
        // keys yet.
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.contains(QStringLiteral("companion.listenPort")));
        EXPECT_EQ(defaults.intValue(QStringLiteral("companion.listenPort"), 7420), 7420);
        EXPECT_TRUE(defaults.boolValue(QStringLiteral("companion.sandboxes"), true));
        // string() tells a missing key by nullopt, whereas the typed reads hide it behind the
        // caller's default.
        EXPECT_EQ(defaults.string(QStringLiteral("companion.name")), std::nullopt);

        defaults.setInt(QStringLiteral("companion.listenPort"), 9000);
        defaults.setBool(QStringLiteral("companion.sandboxes"), false);
        defaults.setString(QStringLiteral("companion.name"), QStringLiteral("desk/one"));
        // 0.1 has no exact binary form, and it is compared exactly after reopening, so the text in
        // the file must keep enough digits to give the same double.
        defaults.setDouble(QStringLiteral("companion.ratio"), 0.1);
        defaults.setString(QStringLiteral("companion.bad"), QStringLiteral("not a number"));
        defaults.setStringList(QStringLiteral("companion.list"), {QStringLiteral("a"), QStringLiteral("b")});
    }
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.intValue(QStringLiteral("companion.listenPort"), 7420), 9000);
    EXPECT_FALSE(reopened.boolValue(QStringLiteral("companion.sandboxes"), true));
    EXPECT_EQ(reopened.stringValue(QStringLiteral("companion.name")), QStringLiteral("desk/one"));
    EXPECT_EQ(reopened.doubleValue(QStringLiteral("companion.ratio"), 0), 0.1);
    EXPECT_EQ(reopened.intValue(QStringLiteral("companion.bad"), 3), 3) << "wrong form reads as the default";
    EXPECT_EQ(reopened.stringList(QStringLiteral("companion.list")), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    reopened.remove(QStringLiteral("companion.listenPort"));
    EXPECT_FALSE(reopened.contains(QStringLiteral("companion.listenPort")));
}

// Another program's write is read again only when the file reads as whole; one cut short
// keeps the values read last.
TEST(UserDefaults, AReloadTakesOnlyAWholeFile)
{
    // A whole text has complete lines: the fourth row stops without a line end, the fifth has a
    // key without an equals sign, the sixth a section without its closing bracket. An empty text
    // counts as cut short too, while comments, blank lines and CRLF ends are accepted.
    for (const auto& [text, whole] : std::initializer_list<std::pair<QByteArray, bool>>{
             {"[General]\ncompanion.name=desk\n", true},
             {"; a comment\n\n[General]\r\ncompanion.a=1\r\n# another\n", true},
             {"", false},
             {"[General]\ncompanion.name=de", false},
             {"[General]\ncompanion.na\n", false},
             {"[Gene\ncompanion.name=desk\n", false}})
        EXPECT_EQ(defaultsFileReadsAsWhole(text), whole) << text.toStdString();

    const QString file = QDir::homePath() + u"/defaults-reload.ini";
    UserDefaults defaults(file);
    defaults.setString(QStringLiteral("companion.name"), QStringLiteral("first"));
    // Puts the first value on disk before another writer replaces the file.
    defaults.sync();
    // Stands for the other program. QSaveFile writes to a temporary file and renames it at commit,
    // so the defaults file changes in one step. An ASSERT in here leaves only the lambda, not the
    // test.
    const auto writeElsewhere = [&](const QByteArray& text) {
        QSaveFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(text);
        ASSERT_TRUE(out.commit());
    };
    writeElsewhere("[General]\ncompanion.name=second\n");
    EXPECT_TRUE(reloadDefaultsFile(defaults));
    EXPECT_EQ(defaults.string(QStringLiteral("companion.name")), QStringLiteral("second"));
    // Cut off in the middle of the value: were it accepted, the name would read "thi".
    writeElsewhere("[General]\ncompanion.name=thi");
    EXPECT_FALSE(reloadDefaultsFile(defaults));
    EXPECT_EQ(defaults.string(QStringLiteral("companion.name")), QStringLiteral("second"));
    // A missing file is accepted although an empty one is not: absence is a state of its own, not
    // a write caught halfway.
    QFile::remove(file);
    EXPECT_TRUE(reloadDefaultsFile(defaults)) << "a file that is gone reads as whole";
}

// Setting what the file holds already writes nothing: the file is not replaced (a save puts a
// new file in place); a changed value of any form is written and reads back.
TEST(UserDefaults, SettingWhatTheFileHoldsWritesNothing)
{
    const QString file = QDir::homePath() + u"/defaults-unchanged.ini";
    // The inode number tells whether the file was replaced; comparing contents could not show a
    // rewrite of equal values. -1 stands for a file that cannot be examined.
    const auto fileIdentity = [&file] {
        struct stat status{};
        return ::stat(QFile::encodeName(file).constData(), &status) == 0 ? static_cast<qint64>(status.st_ino) : -1;
    };
    // One value of each stored form, with the port as the only one that varies, so a form that
    // fails to compare equal to its stored text shows up as a rewrite.
    const auto setAll = [](UserDefaults& defaults, qint64 port) {
        defaults.setInt(QStringLiteral("companion.listenPort"), port);
        defaults.setBool(QStringLiteral("companion.sandboxes"), false);
        defaults.setString(QStringLiteral("companion.name"), QStringLiteral("desk"));
        defaults.setDouble(QStringLiteral("companion.ratio"), 0.1);
        defaults.setStringList(QStringLiteral("companion.list"), {QStringLiteral("a"), QStringLiteral("b")});
        defaults.setData(QStringLiteral("companion.blob"), QByteArray("\x01\x02", 2));
    };
    {
        UserDefaults defaults(file);
        setAll(defaults, 9000);
        defaults.sync();
    }
    const qint64 written = fileIdentity();
    ASSERT_GE(written, 0);
    {
        // A fresh object has to compare with what it loaded from the file, not with values it was
        // itself given earlier.
        UserDefaults defaults(file);
        setAll(defaults, 9000);
        defaults.sync();
    }
    EXPECT_EQ(fileIdentity(), written) << "the same values were written again";
    {
        UserDefaults defaults(file);
        // One changed value, 9000 to 9001, is enough to have the file replaced.
        setAll(defaults, 9001);
        defaults.sync();
    }
    EXPECT_NE(fileIdentity(), written);
    UserDefaults reopened(file);
    EXPECT_EQ(reopened.intValue(QStringLiteral("companion.listenPort"), 0), 9001);
    EXPECT_EQ(reopened.data(QStringLiteral("companion.blob")), QByteArray("\x01\x02", 2));
}

// Saves held: the changes of several turns of the event loop reach the file together at the
// release, and the automatic saves come back after it.
TEST(UserDefaults, HeldSavesReachTheFileInOneSaveAtTheRelease)
{
    const QString file = QDir::homePath() + u"/defaults-held.ini";
    // Reads the file on its own, past the defaults object, so it shows what has reached the disk.
    // A file that cannot be opened reads as empty.
    const auto text = [&file] {
        QFile read(file);
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    };
    UserDefaults defaults(file);
    defaults.setInt(QStringLiteral("companion.first"), 1);
    // Delivers the queued events at once, which plays the part of the event loop's next turn
    // without running a loop.
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(text().contains("first=1")) << "a change is saved in the next turn";

    defaults.holdSaves();
    defaults.setInt(QStringLiteral("companion.listenPort"), 9000);
    // Two separate turns pass during the hold; without it, each of them would have saved.
    QCoreApplication::sendPostedEvents();
    defaults.setString(QStringLiteral("companion.policyRules"), QStringLiteral("abc"));
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(text().contains("listenPort")) << "nothing is saved while saves are held";
    defaults.releaseSaves();
    // No events are delivered between the release and this check, so the release itself must write
    // the file before it returns.
    EXPECT_TRUE(text().contains("listenPort=9000"));
    EXPECT_TRUE(text().contains("policyRules=abc"));

    defaults.setInt(QStringLiteral("companion.listenPort"), 9001);
    // Shows that the hold ended with the release: this change needs no further call to be saved.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(text().contains("listenPort=9001"));
}

TEST(UserDefaults, StandardAndAppGroupFilesLiveUnderTheTestHome)
{
    EXPECT_TRUE(UserDefaults::standardFilePath().startsWith(QDir::homePath()));
    EXPECT_TRUE(UserDefaults::appGroupFilePath().startsWith(paths::appGroupContainer()));
}

} // namespace

TEST(Allocator, LargeBlocksStayMappedAfterOneIsFreed)
{
    // Untuned, freeing a mapped 2 MiB block raises the threshold, and the next one comes from
    // the heap, where it stays resident once freed.
    ASSERT_TRUE(memory::tuneAllocator());
    // 2 shifted left by 20 bits is 2,097,152 bytes.
    constexpr std::size_t kBlock = 2u << 20;
    // The volatile pointer keeps the compiler from dropping an allocation whose memory is never
    // used. This first round of malloc and free is what would raise an untuned threshold, so it
    // must come before the baseline is taken.
    void* volatile first = ::malloc(kBlock);
    ASSERT_NE(first, nullptr);
    ::free(first);
    // hblkhd counts the bytes in blocks mapped directly, outside the heap.
    const std::size_t mappedBefore = ::mallinfo2().hblkhd;
    void* volatile second = ::malloc(kBlock);
    ASSERT_NE(second, nullptr);
    // At least, not exactly: a mapping also holds the block's header and is rounded up to whole
    // pages.
    EXPECT_GE(::mallinfo2().hblkhd, mappedBefore + kBlock);
    ::free(second);
    // Back to the exact baseline, so the freed block went to the system and was not kept resident.
    EXPECT_EQ(::mallinfo2().hblkhd, mappedBefore);
}
