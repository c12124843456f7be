// Readiness told to the browser-capture handler: both values written together, only when one
// differs, into a suite file of the user's own, and never over a file that is not INI.

#include "QuillmarCore/Capture/CaptureReadiness.h"

#include "QuillmarCore/Capture/tests/CaptureTestHome.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>

using namespace quillmar;
using namespace quillmar::tests;
using namespace Qt::StringLiterals;

namespace {

// Each test starts with no suite file, because the home is a new temporary folder. The checks for
// a rewrite depend on order: publish, ageSuite(), stamp(), publish again, then compare.
class CaptureReadinessTest : public ::testing::Test {
protected:
    CaptureTestHome home;

    // Inode and modification time: a rewrite changes one of them, since the time is first
    // set back by an hour and QSettings replaces the file.
    struct Stamp {
        ino_t inode = 0;
        qint64 seconds = 0;
        QByteArray bytes;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    };
    // Uses EXPECT because ASSERT needs a function that returns void. When the file is missing, the
    // failure is recorded and the stamp comes back with zeros and no bytes.
    Stamp stamp() const
    {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(home.suite()).constData(), &info), 0);
        return {info.st_ino, qint64(info.st_mtim.tv_sec), CaptureTestHome::readAll(home.suite())};
    }
    // Stamps compare whole seconds, so a rewrite in the same second as the first write could
    // otherwise pass unseen. A file written at 10:00:05 is set to 09:00:05, and a rewrite then
    // moves it by about an hour.
    void ageSuite() const
    {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(home.suite()).constData(), &info), 0);
        const timespec times[2] = {{info.st_atim.tv_sec - 3600, 0}, {info.st_mtim.tv_sec - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(home.suite()).constData(), times, 0), 0);
    }
    // What another process opening the suite reads.
    std::pair<QVariant, QVariant> readBack() const
    {
        QSettings other(home.suite(), QSettings::IniFormat);
        return {other.value(CaptureReadiness::readyKey.toString()), other.value(CaptureReadiness::reasonKey.toString())};
    }
};

TEST_F(CaptureReadinessTest, publishingTheSameValuesAgainWritesNothing)
{
    CaptureReadiness::publish(true, u""_s);

    EXPECT_EQ(CaptureTestHome::modeOf(home.suite()), 0600);
    auto [ready, reason] = readBack();
    EXPECT_EQ(ready.toBool(), true);
    EXPECT_EQ(reason.toString(), u""_s);
    // A missing key also reads as an empty string; only isValid() shows that the empty reason was
    // really stored.
    EXPECT_TRUE(reason.isValid());

    ageSuite();
    const Stamp before = stamp();
    CaptureReadiness::publish(true, u""_s);
    EXPECT_EQ(stamp(), before);
}

TEST_F(CaptureReadinessTest, aChangedReasonAloneWritesBothValues)
{
    const QString off = u"Browser capture is off. Turn it on in Quillmar's settings."_s;
    CaptureReadiness::publish(false, off);
    ageSuite();
    const Stamp before = stamp();

    CaptureReadiness::publish(false, u"Another sentence."_s);

    EXPECT_NE(stamp(), before);
    auto [ready, reason] = readBack();
    // Compared as text, since toBool() would give false for a missing key as well.
    EXPECT_EQ(ready.toString(), u"false"_s);
    EXPECT_EQ(reason.toString(), u"Another sentence."_s);
    EXPECT_EQ(CaptureTestHome::modeOf(home.suite()), 0600);
}

TEST_F(CaptureReadinessTest, aStoredValueThatIsNoBooleanIsReplaced)
{
    ASSERT_TRUE(CaptureContainer::containerFolder());
    {
        // The inner scope matters: QSettings writes its pending values when it is destroyed, which
        // has to happen before publish() reads the file.
        QSettings other(home.suite(), QSettings::IniFormat);
        // QVariant turns a string such as "maybe" into true. A comparison through toBool() would
        // find true and an empty reason already stored and would leave "maybe" in place.
        other.setValue(CaptureReadiness::readyKey.toString(), u"maybe"_s);
        other.setValue(CaptureReadiness::reasonKey.toString(), u""_s);
    }
    CaptureReadiness::publish(true, u""_s);
    EXPECT_EQ(readBack().first.toString(), u"true"_s);
}

TEST_F(CaptureReadinessTest, aSuiteThatCannotBeOpenedIsLeftAsItIs)
{
    ASSERT_TRUE(CaptureContainer::containerFolder());
    // The section header lacks its closing bracket, which QSettings reports as a format error. The
    // stored false differs from the true published below, so equal values cannot be why the file
    // stays untouched.
    const QByteArray notIni = "[General\nquillmar.captureReady=false\n";
    {
        QFile suite(home.suite());
        ASSERT_TRUE(suite.open(QIODevice::WriteOnly));
        suite.write(notIni);
    }
    CaptureReadiness::publish(true, u""_s);
    EXPECT_EQ(CaptureTestHome::readAll(home.suite()), notIni);

    home.removeContainer();
    CaptureReadiness::publish(true, u""_s);
    EXPECT_FALSE(QFile::exists(home.root() + u"/data-file/"_s + CaptureContainer::kAppGroupIdentifier));
}

} // namespace
