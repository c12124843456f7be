// The rule for handing a run's files to a worker on a machine without a shared disk.

#include "QuillmarCompanion/Runtime/Support/RemoteInboxDelivery.h"

#include <gtest/gtest.h>

namespace quillmar::runtime::tests {
namespace {

using namespace RemoteInboxDelivery;

// These tests cover the decision whether a run's files can be sent as text to a machine without a
// shared disk. verdict takes the named contents and a byte limit, and either refuses with a worded
// reason or returns a map from inbox path to text. The tests check the total size, the UTF-8
// requirement, the cleaning of file names that builds the paths, and the size wording. The filler
// made here is plain ASCII, one byte per character, so size alone decides the outcome where it is
// used.
QByteArray textOf(qint64 size)
{
    return QByteArray(size, 'a');
}

// The limit applies to the sum of all files, not to each one.
TEST(RemoteInboxDelivery, SizeLimitCountsTheTotalAndWordsTheReason)
{
    const QString oneFile = QStringLiteral(
        "the file this run carries (292 KB) can only reach a box on this computer \u2014 over 256 KB needs a shared disk, "
        "which a remote machine doesn't have");
    // 300,000 / 1024 is about 292.97, and the text shows 292 because sizes are rounded down.
    EXPECT_EQ(verdict({{QStringLiteral("big.txt"), textOf(300'000)}}, byteLimit), Verdict::cannot(oneFile));
    // Each file fits on its own, but 150,000 + 150,000 gives the same total of 300,000. The reason
    // differs only in the plural.
    EXPECT_EQ(verdict({{QStringLiteral("a.txt"), textOf(150'000)}, {QStringLiteral("b.txt"), textOf(150'000)}},
                      byteLimit)
                  .reason,
              QString(oneFile).replace(QStringLiteral("the file this"), QStringLiteral("the files this")));

    // Exactly the limit goes; one byte over does not.
    const Verdict atLimit = verdict({{QStringLiteral("a.txt"), textOf(byteLimit - 10)},
                                     {QStringLiteral("b.txt"), textOf(10)}},
                                    byteLimit);
    EXPECT_EQ(atLimit.kind, Verdict::Kind::deliver);
    EXPECT_EQ(atLimit.files.size(), 2);
    EXPECT_EQ(verdict({{QStringLiteral("a.txt"), textOf(byteLimit + 1)}}, byteLimit).kind, Verdict::Kind::cannot);

    // Nothing to send is a delivery with an empty map, not a refusal.
    EXPECT_EQ(verdict({}, byteLimit), Verdict::deliver({}));
}

// One file that isn't text refuses the whole set, including the readable files beside it.
TEST(RemoteInboxDelivery, OnlyUtf8TextTravelsAndTheFirstOtherFileIsNamed)
{
    // The length is given because the data contains zero bytes, where a plain C string would end.
    // The first byte, 0x89, can't start a UTF-8 character.
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0", 10);
    const Verdict verdictOfMixed = verdict({{QStringLiteral("notes.txt"), "plain"},
                                            {QStringLiteral("photos/shot.png"), png},
                                            {QStringLiteral("also.bin"), QByteArray("\xff\xfe", 2)}},
                                           byteLimit);
    // Names shot.png rather than also.bin because it comes first, and shows the name as given,
    // folder included.
    EXPECT_EQ(verdictOfMixed, Verdict::cannot(QStringLiteral(
                                  "photos/shot.png isn't text, and only text can be sent to a machine with no shared disk")));
    // A truncated multi-byte sequence is not text either; a complete one is.
    EXPECT_EQ(verdict({{QStringLiteral("cut.txt"), QByteArray("caf\xc3", 4)}}, byteLimit).kind, Verdict::Kind::cannot);
    const Verdict accented = verdict({{QStringLiteral("caf\u00e9.txt"), QByteArray("caf\xc3\xa9", 5)}}, byteLimit);
    // The bytes C3 A9 decode to one character, so five bytes arrive as four characters under the
    // inbox path.
    EXPECT_EQ(accented.files.value(QStringLiteral("/app/inbox/caf\u00e9.txt")), QStringLiteral("caf\u00e9"));
}

TEST(RemoteInboxDelivery, SafeNamesAndReplacement)
{
    struct Case {
        QString name;
        QString safe;
    };
    // Only the last path part is kept, and a trailing slash doesn't leave it empty. Backslashes
    // and colons become dashes rather than separators. A run of replaced characters gives a single
    // dash, as with \r\n. Names with nothing left but dots or dashes fall back to "attachment".
    const std::vector<Case> cases = {
        {QStringLiteral("../notes.txt"), QStringLiteral("notes.txt")},
        {QStringLiteral("a:b.txt"), QStringLiteral("a-b.txt")},
        {QStringLiteral("..."), QStringLiteral("attachment")},
        {QStringLiteral("---"), QStringLiteral("attachment")},
        {QString(), QStringLiteral("attachment")},
        {QStringLiteral("dir/"), QStringLiteral("dir")},
        {QStringLiteral("a\\b.txt"), QStringLiteral("a-b.txt")},
        {QStringLiteral("two\r\nlines\u2028x"), QStringLiteral("two-lines-x")},
        {QStringLiteral(" \tpadded.md\t "), QStringLiteral("padded.md")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(safeFileName(c.name), c.safe);
    }

    // Dropping the folders makes both names report.txt, so they share one inbox path and the later
    // file wins.
    const Verdict same = verdict({{QStringLiteral("one/report.txt"), "first"},
                                  {QStringLiteral("two/report.txt"), "second"}},
                                 byteLimit);
    EXPECT_EQ(same, Verdict::deliver({{QStringLiteral("/app/inbox/report.txt"), QStringLiteral("second")}}));
}

// Below 1024 the size is given in bytes, from there on in whole KB rounded down, so 2047 is still
// 1 KB.
TEST(RemoteInboxDelivery, SizeText)
{
    EXPECT_EQ(sizeText(1023), QStringLiteral("1023 bytes"));
    EXPECT_EQ(sizeText(1024), QStringLiteral("1 KB"));
    EXPECT_EQ(sizeText(2047), QStringLiteral("1 KB"));
    EXPECT_EQ(sizeText(0), QStringLiteral("0 bytes"));
}

} // namespace
} // namespace quillmar::runtime::tests
