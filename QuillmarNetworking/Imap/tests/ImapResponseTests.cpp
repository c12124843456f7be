/*
 * Pins down how raw IMAP server bytes become typed responses. Bytes go into an ImapResponseReader
 * through feed(), next() hands out a unit once a whole response has arrived, and ImapResponse
 * reads that unit into kind, tag, code and values. The tests cover literals split across feeds,
 * literals over the size limit, quoting and status codes. The last one shows that input can be
 * refused at each of these stages.
 */
#include "QuillmarNetworking/Imap/ImapResponse.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace quillmar::imap;

namespace {

// Throws when no response is whole yet, so a test fails with a message instead of reading an empty
// optional. Each call consumes one response, so the order of calls is the order on the wire.
ImapResponse only(ImapResponseReader& reader)
{
    std::optional<ImapResponseUnit> unit = reader.next();
    if (!unit)
        throw std::runtime_error("no whole response");
    return ImapResponse(std::move(*unit));
}

} // namespace

TEST(ImapResponseReaderTest, JoinsLiteralsAcrossFeedsAndReadsFetchItems)
{
    ImapResponseReader reader(1024);
    const QByteArray stream = "* 3 FETCH (UID 41 RFC822.SIZE 12 BODY[] {12}\r\nhello\r\nworld FLAGS (\\Seen) X NIL)\r\n"
                              "Q1 OK [READ-WRITE] done\r\n";
    // One byte at a time: no response is whole before its last byte.
    std::optional<ImapResponseUnit> first;
    qsizetype at = 0;
    // The increment runs before the condition is checked again, so at ends one past the byte that
    // completed the response. The later feed of mid(at) therefore starts exactly at Q1.
    for (; at < stream.size() && !first; ++at) {
        reader.feed(stream.mid(at, 1));
        first = reader.next();
    }
    ASSERT_TRUE(first);
    const ImapResponse fetch(std::move(*first));
    EXPECT_EQ(fetch.kind(), ImapResponse::Kind::untagged);
    EXPECT_EQ(fetch.number(), 3);
    EXPECT_EQ(fetch.name(), "FETCH");
    const QList<ImapValue> values = fetch.values();
    ASSERT_EQ(values.size(), 1);
    const QList<ImapValue>& items = values.first().items;
    // Names and values are counted alike, and the nested flag list is a single item: UID, 41,
    // RFC822.SIZE, 12, BODY[], the literal, FLAGS, the list, X and NIL.
    ASSERT_EQ(items.size(), 10);
    EXPECT_EQ(items.at(1).number(), 41);
    EXPECT_EQ(items.at(4).text, "BODY[]");
    EXPECT_EQ(items.at(5).text, "hello\r\nworld");
    EXPECT_EQ(items.at(7).items.first().text, "\\Seen");
    EXPECT_EQ(items.at(9).kind, ImapValue::Kind::nil);

    reader.feed(stream.mid(at));
    const ImapResponse done = only(reader);
    EXPECT_EQ(done.kind(), ImapResponse::Kind::tagged);
    EXPECT_EQ(done.tag(), "Q1");
    EXPECT_EQ(done.code(), "READ-WRITE");
    EXPECT_EQ(done.statusText(), u"OK [READ-WRITE] done");
}

TEST(ImapResponseReaderTest, DropsALiteralOverTheLimitAndStaysInStep)
{
    ImapResponseReader reader(8);
    // With a limit of 8, the 20-byte body loses its text but keeps its announced size. Its bytes
    // must still be skipped by count, or the second response would not be found.
    reader.feed("* 1 FETCH (BODY[] {20}\r\n" + QByteArray(20, 'x') + ")\r\n* 2 FETCH (BODY[] {3}\r\nabc)\r\n");
    const QList<ImapValue> big = only(reader).values();
    EXPECT_TRUE(big.first().items.at(1).dropped);
    EXPECT_EQ(big.first().items.at(1).announced, 20);
    EXPECT_TRUE(big.first().items.at(1).text.isEmpty());
    const QList<ImapValue> small = only(reader).values();
    EXPECT_FALSE(small.first().items.at(1).dropped);
    EXPECT_EQ(small.first().items.at(1).text, "abc");
}

TEST(ImapResponseReaderTest, ReadsQuotedStringsAndStatusCodes)
{
    ImapResponseReader reader(1024);
    // The first response ends in a bare LF, which must end a response just as CRLF does.
    reader.feed("* STATUS \"Work \\\"A\\\"\" (UIDNEXT 5 UIDVALIDITY 7)\n* OK [UIDNEXT 12] Predicted\r\n+ go ahead\r\n");
    const ImapResponse status = only(reader);
    EXPECT_EQ(status.values().first().text, "Work \"A\"");
    EXPECT_EQ(status.values().at(1).items.at(3).number(), 7);
    const ImapResponse ok = only(reader);
    EXPECT_EQ(ok.code(), "UIDNEXT");
    EXPECT_EQ(ok.codeArgument(), "12");
    EXPECT_EQ(only(reader).kind(), ImapResponse::Kind::continuation);
    EXPECT_FALSE(reader.inResponse());
}

TEST(ImapResponseReaderTest, RefusesWhatCannotBeRead)
{
    ImapResponseReader endless(64, 32);
    // 40 bytes without a line end stay below the first argument, 64, but pass the second, 32, so
    // next() throws while the line is still incomplete.
    endless.feed(QByteArray(40, 'a'));
    EXPECT_THROW((void)endless.next(), ImapError);

    const QList<QByteArray> malformed{
        "* 1 FETCH (UID 4\r\n",            // a list without its end
        "* 1 FETCH UID 4)\r\n",            // an end without its start
        "* 1 FETCH (BODY[] \"open)\r\n",   // a quoted string without its end
        "* 1 FETCH (A {x})\r\n",            // a brace that is no literal
    };
    for (const QByteArray& bytes : malformed) {
        ImapResponseReader reader(64);
        reader.feed(bytes);
        // The reader still delivers these lines as whole units; the error comes only when values()
        // parses them.
        const std::optional<ImapResponseUnit> unit = reader.next();
        ASSERT_TRUE(unit) << bytes.constData();
        EXPECT_THROW((void)ImapResponse(*unit).values(), ImapError) << bytes.constData();
    }
    // Endless empty literals would grow one response without bound.
    ImapResponseReader many(64);
    QByteArray literals = "* 1 FETCH (";
    for (int i = 0; i < 2000; ++i)
        literals += "X {0}\r\n";
    many.feed(literals);
    EXPECT_THROW((void)many.next(), ImapError);

    ImapResponseReader empty(64);
    empty.feed("\r\n");
    EXPECT_THROW((void)ImapResponse(*empty.next()), ImapError);
}
