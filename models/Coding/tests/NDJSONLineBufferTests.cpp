/*
 * Feeds byte pieces to an NDJSONLineBuffer and compares the lines from each append, then the rest
 * from finish. A table covers how lines are cut, trimmed and decoded; a second test covers the
 * limit on unfinished bytes, which append reports by throwing while it keeps those bytes.
 */
#include "models/Coding/NDJSONLineBuffer.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QList>

using namespace quillmar;

namespace {

QString utf8Text(const char* utf8) { return QString::fromUtf8(utf8); }

// One stream fed in pieces: the lines each piece gives, then what finish gives.
struct StreamCase {
    const char* name;
    QList<QByteArray> pieces;
    // Needs one entry for each piece, empty where the piece ends no line, because the loop indexes
    // it by piece number.
    QList<QStringList> lines;
    std::optional<QString> finished;
};

TEST(NDJSONLineBuffer, StreamsCutIntoTheirLines)
{
    // Only one carriage return goes with the line feed, so "two\r\r\n" gives "two\r". The literal
    // "a\xff" "b" is split because an unbroken \xffb would be read as a single hex escape.
    const StreamCase cases[] = {
        {"an object split over three pieces",
         {"{\"id\":", "\"a\",\"ok\"", ":true}\n"},
         {{}, {}, {utf8Text("{\"id\":\"a\",\"ok\":true}")}},
         std::nullopt},
        {"two whole lines and half a third",
         {"{\"a\":1}\n{\"b\":2}\n{\"c\""},
         {{utf8Text("{\"a\":1}"), utf8Text("{\"b\":2}")}},
         utf8Text("{\"c\"")},
        {"carriage return before the line feed",
         {"one\r\ntwo\r\r\n"},
         {{utf8Text("one"), utf8Text("two\r")}},
         std::nullopt},
        {"a carriage return alone ends nothing",
         {"a\rb\n"},
         {{utf8Text("a\rb")}},
         std::nullopt},
        {"blank lines are skipped, surrounding spaces kept",
         {"\n \t \n\u00a0\u2003\r\n  x  \n"},
         {{utf8Text("  x  ")}},
         std::nullopt},
        {"invalid UTF-8 becomes the replacement character",
         {"a\xff" "b\xc3\n\xff"},
         {{utf8Text("a\uFFFDb\uFFFD")}},
         utf8Text("\uFFFD")},
        {"a line feed in its own piece ends the pending line",
         {"abc", "\n"},
         {{}, {utf8Text("abc")}},
         std::nullopt},
        {"finish trims the unterminated rest",
         {"  {\"x\":1} \t"},
         {{}},
         utf8Text("{\"x\":1}")},
        {"a blank rest finishes as none",
         {"{}\n", " \r\n\t"},
         {{utf8Text("{}")}, {}},
         std::nullopt},
        {"no bytes change nothing",
         {"ab", "", "c\n"},
         {{}, {}, {utf8Text("abc")}},
         std::nullopt},
    };
    for (const StreamCase& item : cases) {
        SCOPED_TRACE(item.name);
        NDJSONLineBuffer buffer;
        for (qsizetype i = 0; i < item.pieces.size(); ++i)
            EXPECT_EQ(buffer.append(item.pieces[i]), item.lines[i]) << "piece " << i;
        EXPECT_EQ(buffer.finish(), item.finished);
        // The first finish must empty the buffer, so a second one has nothing to give.
        EXPECT_TRUE(buffer.pending().isEmpty());
        EXPECT_EQ(buffer.finish(), std::nullopt);
    }
}

TEST(NDJSONLineBuffer, AnUnfinishedLineIsBoundedAtFourMebibytes)
{
    NDJSONLineBuffer buffer;
    // Exactly 4,194,304 pending bytes are still accepted; the limit is passed by one more.
    EXPECT_EQ(buffer.append(QByteArray(NDJSONLineBuffer::maxPendingBytes, 'x')), QStringList());
    try {
        // The line this piece finishes first is dropped with the failure.
        buffer.append(QByteArray(QByteArray("\n{}\n") + QByteArray(NDJSONLineBuffer::maxPendingBytes + 1, 'y')));
        ADD_FAILURE() << "no failure";
    } catch (const NDJSONLineBuffer::Failure& failure) {
        EXPECT_EQ(failure, NDJSONLineBuffer::Failure::lineTooLong(4'194'305));
    }
    // Only the run of y is left: the line of x and the {} were cut off before the limit was
    // checked.
    EXPECT_EQ(buffer.pending().size(), 4'194'305);

    NDJSONLineBuffer exact;
    EXPECT_EQ(exact.append(QByteArray(NDJSONLineBuffer::maxPendingBytes, 'x')), QStringList());
    try {
        // The limit counts bytes gathered over several calls, so one byte is enough here.
        exact.append("x");
        ADD_FAILURE() << "no failure";
    } catch (const NDJSONLineBuffer::Failure& failure) {
        EXPECT_EQ(failure.bytes(), 4'194'305);
    }
    // A later call still holds those bytes: its line feed ends the long line.
    const QStringList lines = exact.append("\n");
    // Stops the test before lines[0] could be read from an empty list.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].size(), 4'194'305);
}

} // namespace
