// The replay ring's cuts, size changes and replay, and the command marks read from OSC 133.

#include "adapters/Terminal/TerminalCommandMark.h"
#include "adapters/Terminal/TerminalReplayRing.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quillmar::terminal::tests {
namespace {

using Mark = TerminalCommandMark;

// Feeds chunks into TerminalReplayRing to check which bytes it keeps, and parses mark payloads
// from plain strings, with no ring involved. The ring looks at its newest bytes up to the
// capacity; once older ones have to go, the kept text starts after the first line feed in that
// window, or at the window's start when it has none. A changed size empties a ring that holds
// output, and replay() puts an escape sequence before what is kept.
TEST(TerminalReplayRingTest, CutsAtTheFirstLineFeedOfTheNewestBytes)
{
    // With a capacity of 10, "xxab\nABCDEFG" has 12 bytes, so the window is "ab\nABCDEFG" and the
    // cut after its line feed leaves "ABCDEFG". If the line feed is the window's last byte,
    // nothing is left. Exactly 10 bytes need no cut, so a line feed among them is kept.
    const struct {
        const char* name;
        QList<QByteArray> chunks;
        QByteArray kept;
    } cases[] = {
        {"12 bytes without a line feed", {"abcdefghijkl"}, "cdefghijkl"},
        {"the same in small chunks", {"abcd", "efgh", "ijkl"}, "cdefghijkl"},
        {"a line feed third of the last ten", {"xxab\nABCDEFG"}, "ABCDEFG"},
        {"across chunks", {"xxab", "\nABCDEFG"}, "ABCDEFG"},
        {"only line feed is the last byte", {"abcdefghijk\n"}, ""},
        {"an earlier line feed outside the window", {"a\nbcdefghijkl"}, "cdefghijkl"},
        {"fits without a cut", {"ab\ncd", "efghi"}, "ab\ncdefghi"},
        {"exactly the capacity", {"abcd\nefghi"}, "abcd\nefghi"},
        {"exactly the capacity after bytes", {"z", "abcd\nefghi"}, "efghi"},
        {"a line feed at the window's start", {"xx\nabcdefghi"}, "abcdefghi"},
        {"empty chunks change nothing", {"", "abc", ""}, "abc"},
        {"a large chunk", {"old", QByteArray(100, 'y') + "tail\nend"}, "end"},
        {"then more after a cut without line feeds", {"abcdefghijkl", "m\nn"}, "n"},
    };
    for (const auto& row : cases) {
        TerminalReplayRing ring(10);
        for (const QByteArray& chunk : row.chunks)
            ring.append(chunk);
        EXPECT_EQ(ring.bytes(), row.kept) << row.name;
        EXPECT_EQ(ring.isEmpty(), row.kept.isEmpty()) << row.name;
    }
}

TEST(TerminalReplayRingTest, GeometryChangesThrowKeptOutputAway)
{
    TerminalReplayRing ring(64);
    ring.updateGeometry(80, 24);
    EXPECT_EQ(ring.geometry(), (TerminalReplayRing::Geometry{80, 24}));
    ring.append("prompt$ ");
    // Setting the same size again is not a change and keeps the output.
    ring.updateGeometry(80, 24);
    EXPECT_EQ(ring.bytes(), "prompt$ ");
    EXPECT_EQ(ring.invalidations(), 0);

    ring.updateGeometry(120, 40);
    EXPECT_TRUE(ring.isEmpty());
    EXPECT_EQ(ring.invalidations(), 1);
    EXPECT_EQ(ring.geometry(), (TerminalReplayRing::Geometry{120, 40}));

    // A new size on an empty ring is stored without counting.
    ring.updateGeometry(100, 30);
    EXPECT_EQ(ring.invalidations(), 1);
    EXPECT_EQ(ring.geometry(), (TerminalReplayRing::Geometry{100, 30}));

    // The first size keeps what was there.
    TerminalReplayRing fresh(64);
    // Output may arrive before any size is known; with no earlier size to differ from, it stays.
    fresh.append("kept");
    fresh.updateGeometry(80, 24);
    EXPECT_EQ(fresh.bytes(), "kept");
    EXPECT_EQ(fresh.invalidations(), 0);
    EXPECT_EQ(TerminalReplayRing(8, TerminalReplayRing::Geometry{1, 2}).geometry(), (TerminalReplayRing::Geometry{1, 2}));
}

TEST(TerminalReplayRingTest, ReplayBeginsWithAStringTerminator)
{
    TerminalReplayRing ring(32);
    // An empty ring replays nothing at all, not even the terminator.
    EXPECT_TRUE(ring.replay().isEmpty());
    ring.append("line one\n");
    // ESC and a backslash end a control string that the receiving terminal may still be inside;
    // without them it could swallow the replayed text as part of that string.
    EXPECT_EQ(ring.replay(), QByteArray("\x1b\\line one\n"));
}

TEST(TerminalReplayRingTest, CapacityBelowOneIsRefused)
{
    EXPECT_THROW(TerminalReplayRing(0), std::invalid_argument);
    EXPECT_THROW(TerminalReplayRing(-5), std::invalid_argument);
    TerminalReplayRing one(1);
    one.append("ab");
    EXPECT_EQ(one.bytes(), "b");
    // The window is now this one line feed, and the cut falls after it, so the ring is empty.
    one.append("\n");
    EXPECT_TRUE(one.isEmpty());
}

TEST(TerminalReplayRingTest, LongRunsKeepTheNewestLinesWithinCapacity)
{
    // Many appends, so the buffer is compacted and reused many times over.
    TerminalReplayRing ring(1000);
    QByteArray all;
    for (int i = 0; i < 5000; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + (i % 7 == 0 ? "" : "\n");
        ring.append(line);
        all += line;
        ASSERT_LE(ring.bytes().size(), 1000);
        // The kept bytes must be the very end of all that was sent, checked after each append so
        // that a slip while compacting shows at once.
        ASSERT_TRUE(all.endsWith(ring.bytes().toByteArray()));
    }
    ASSERT_FALSE(ring.isEmpty());
    // The byte just before the kept ones is a line feed, so the text starts at the beginning of a
    // line.
    EXPECT_EQ(all.at(all.size() - ring.bytes().size() - 1), '\n');
}

TEST(TerminalCommandMarkTest, ParsesTheFourMarks)
{
    // The letter must stand alone before the first semicolon, with blanks around it ignored, so
    // "AB" and "a" give no mark. Only D reads a number. One that is malformed, signed with a plus
    // or too large for an integer still gives the commandEnd mark, but without an exit code.
    const struct {
        QString payload;
        std::optional<Mark> mark;
    } cases[] = {
        {u"A"_qs, Mark{Mark::Kind::promptStart, std::nullopt}},
        {u"A;cl=m;aid=1"_qs, Mark{Mark::Kind::promptStart, std::nullopt}},
        {u" B\t"_qs, Mark{Mark::Kind::promptEnd, std::nullopt}},
        {u"C"_qs, Mark{Mark::Kind::commandStart, std::nullopt}},
        {u"D;0"_qs, Mark{Mark::Kind::commandEnd, 0}},
        {u"D;-1"_qs, Mark{Mark::Kind::commandEnd, -1}},
        {u"D; 127 ;extra"_qs, Mark{Mark::Kind::commandEnd, 127}},
        {u"D;+1"_qs, Mark{Mark::Kind::commandEnd, std::nullopt}},
        {u"D;x"_qs, Mark{Mark::Kind::commandEnd, std::nullopt}},
        {u"D;"_qs, Mark{Mark::Kind::commandEnd, std::nullopt}},
        {u"D"_qs, Mark{Mark::Kind::commandEnd, std::nullopt}},
        {u"D;1-2"_qs, Mark{Mark::Kind::commandEnd, std::nullopt}},
        {u"D;99999999999999999999"_qs, Mark{Mark::Kind::commandEnd, std::nullopt}},
        {QString(), std::nullopt},
        {u"  "_qs, std::nullopt},
        {u"a"_qs, std::nullopt},
        {u"E"_qs, std::nullopt},
        {u"AB"_qs, std::nullopt},
    };
    for (const auto& row : cases)
        EXPECT_EQ(Mark::parse(row.payload), row.mark) << row.payload.toStdString();
}

} // namespace
} // namespace quillmar::terminal::tests
