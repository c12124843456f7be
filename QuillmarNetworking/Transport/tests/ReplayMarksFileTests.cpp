/*
 * Checks the replay marks store against real files: round trips through save and load, the JSON
 * text made by encode and read by decode, and input or paths it must refuse. Each test works in
 * its own QTemporaryDir, so nothing carries over between them. Saves are tasks that runWithin
 * drives to their end, and a failed save still completes, telling of the failure through the
 * storageWarning signal.
 */
#include "QuillmarNetworking/Transport/ReplayMarksFile.h"

#include "protocol/Link/ReplayGuard.h"

#include "TaskWait.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <limits>

namespace quillmar::transport {
namespace {

using quillmar::tests::runWithin;

// Only the first sender takes `sequence`, so two calls with different numbers compare unequal. The
// second sender stays at 7 with its two dates 5 ms apart, so swapped dates or lost milliseconds
// would break an equality check.
QHash<DeviceID, link::SenderMark> someMarks(quint64 sequence)
{
    const Date at = Date::fromUnixMilliseconds(1'765'000'000'123);
    return {{*DeviceID::fromString(u"11111111-1111-4111-8111-111111111111"), link::SenderMark{sequence, at, at}},
            {*DeviceID::fromString(u"22222222-2222-4222-8222-222222222222"),
             link::SenderMark{7, at.addingMilliseconds(5), at}}};
}

TEST(ReplayMarksFile, WritesOwnerOnlyAndReadsBackWhatItWrote)
{
    QTemporaryDir dir;
    ReplayMarksFile file(dir.filePath(QStringLiteral("device-replay-marks.json")));
    // Before the first save there is no file, and load answers with an empty set.
    EXPECT_TRUE(file.load().isEmpty());

    // Saves handed in while a write runs are taken by the next write; the last one wins.
    auto first = file.save(someMarks(1));
    // The first two tasks are kept unawaited so that three saves overlap. They are awaited after
    // the third, since every caller's task has to finish even when a later save replaced its
    // marks.
    auto second = file.save(someMarks(2));
    runWithin(file.save(someMarks(3)));
    runWithin(std::move(first));
    runWithin(std::move(second));
    EXPECT_EQ(file.load(), someMarks(3));
    const QFileDevice::Permissions mode = QFile::permissions(file.path());
    EXPECT_TRUE(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_FALSE(mode & others);
}

TEST(ReplayMarksFile, MarksPastTheSignedRangeAndWithoutAFloorReadBack)
{
    const Date at = Date::fromUnixMilliseconds(1'765'000'000'123);
    // The first mark's last date is distantPast, which must come back as the same value. The
    // second sequence is 2^63, one more than a signed 64-bit integer holds.
    const QHash<DeviceID, link::SenderMark> marks = {
        {*DeviceID::fromString(u"11111111-1111-4111-8111-111111111111"),
         link::SenderMark{std::numeric_limits<quint64>::max(), at, Date::distantPast()}},
        {*DeviceID::fromString(u"22222222-2222-4222-8222-222222222222"), link::SenderMark{9223372036854775808ull, at, at}}};
    const QByteArray text = ReplayMarksFile::encode(marks);
    // The digits must stand in the text as a plain number. 2^64 - 1 has no exact double, so a
    // detour through floating point would change it.
    EXPECT_TRUE(text.contains("\"sequence\":18446744073709551615")) << text.constData();
    EXPECT_TRUE(text.contains("\"sequence\":9223372036854775808")) << text.constData();
    EXPECT_EQ(ReplayMarksFile::decode(text), marks);

    QTemporaryDir dir;
    ReplayMarksFile file(dir.filePath(QStringLiteral("device-replay-marks.json")));
    runWithin(file.save(marks));
    EXPECT_EQ(file.load(), marks);
}

TEST(ReplayMarksFile, UnreadableFilesGiveNoMarks)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("marks.json"));
    // In turn: no JSON, an array where an object belongs, a key that is no device id, and a good
    // id with a negative sequence.
    for (const QByteArray& text : {QByteArray("not json"), QByteArray("[]"), QByteArray(R"({"nope":{}})"),
                                   QByteArray(R"({"11111111-1111-4111-8111-111111111111":{"sequence":-1}})")}) {
        SCOPED_TRACE(text.toStdString());
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
        out.close();
        EXPECT_TRUE(ReplayMarksFile(path).load().isEmpty());
    }
}

// A link planted in place of the file is neither written through nor read: the write is
// refused with its line and the link's target keeps what it held.
TEST(ReplayMarksFile, ALinkInPlaceOfTheFileIsRefused)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("elsewhere.json"));
    {
        QFile out(target);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The inner scope closes the file, so the 40 is on disk before the link is made. The later
        // save tries 41, which tells the two apart.
        out.write(ReplayMarksFile::encode(someMarks(40)));
    }
    const QString path = dir.filePath(QStringLiteral("marks.json"));
    ASSERT_TRUE(QFile::link(target, path));
    ReplayMarksFile file(path);
    QStringList warnings;
    QObject::connect(&file, &ReplayMarksFile::storageWarning, &file, [&](const QString& line) { warnings.append(line); });
    EXPECT_TRUE(file.load().isEmpty());
    runWithin(file.save(someMarks(41)));
    // One line in total for the refused load and the refused save.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QStringLiteral("symbolic link"))) << warnings[0].toStdString();
    EXPECT_TRUE(QFileInfo(path).isSymLink());
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(ReplayMarksFile::decode(kept.readAll()), someMarks(40));
}

TEST(ReplayMarksFile, AFailedWriteWarnsOnceAndLetsTheCallerGoOn)
{
    QTemporaryDir dir;
    // The parent folder is not created, so both saves fail, yet one warning is expected for the
    // two.
    ReplayMarksFile file(dir.filePath(QStringLiteral("missing-folder/marks.json")));
    int warnings = 0;
    QObject::connect(&file, &ReplayMarksFile::storageWarning, &file, [&] { ++warnings; });
    runWithin(file.save(someMarks(1)));
    runWithin(file.save(someMarks(2)));
    EXPECT_EQ(warnings, 1);
    EXPECT_TRUE(file.load().isEmpty());
}

} // namespace
} // namespace quillmar::transport
