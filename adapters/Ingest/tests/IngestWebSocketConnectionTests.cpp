#include "adapters/Ingest/IngestWebSocketConnection.h"

#include "adapters/Ingest/tests/SocketPair.h"
#include "protocol/IngestFrames/IngestServerFrame.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace quillmar;
using namespace quillmar::ingest;
using namespace quillmar::ingest::tests;
using namespace quillmar::testing;
using Ws = IngestWebSocketConnection;

namespace {

// A connection with no socket, fed bytes as reads would hand them over.
struct Fed {
    explicit Fed(qsizetype cap = 64) : connection(Ws::create(nullptr, cap))
    {
        connection->onMessage = [this](const QByteArray& message, Ws::Opcode) { messages.push_back(message); };
        connection->onClose = [this] { ++closes; };
    }
    std::shared_ptr<Ws> connection;
    QList<QByteArray> messages;
    int closes = 0;
};

TEST(IngestWebSocket, HandshakeAnswersRfcSampleKey)
{
    EXPECT_EQ(Ws::handshakeResponse("dGhlIHNhbXBsZSBub25jZQ=="),
              QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n"));
}

TEST(IngestWebSocket, LengthFieldsGrowAtTheirBoundsAndReadBack)
{
    const struct {
        qsizetype payload;
        qsizetype header;
    } cases[] = {{0, 2}, {125, 2}, {126, 4}, {65'535, 4}, {65'536, 10}};
    for (const auto& c : cases) {
        const QByteArray payload(c.payload, 'p');
        const QByteArray frame = Ws::encodeFrame(Ws::Opcode::text, payload);
        EXPECT_EQ(frame.size(), c.header + c.payload) << c.payload;
        EXPECT_EQ(quint8(frame[0]), 0x81) << c.payload;
        EXPECT_EQ(quint8(frame[1]) & 0x80, 0) << "never masked";
        const auto read = Ws::parseFrame(frame);
        ASSERT_TRUE(read) << c.payload;
        EXPECT_TRUE(read->fin);
        EXPECT_EQ(read->payload, payload);
        EXPECT_EQ(read->length, frame.size());
        EXPECT_FALSE(Ws::parseFrame(QByteArrayView(frame).chopped(1))) << c.payload;
    }
}

TEST(IngestWebSocket, ClientFrameFormsReadTheSame)
{
    const QByteArray payload = "{\"type\":\"ping\"}";
    // The codec reads every form; the connection only what RFC 6455 lets a client send.
    const struct {
        const char* name;
        QByteArray frame;
        bool accepted;
    } cases[] = {
        {"masked", textFrame(payload), true},
        {"short length in the long form", clientFrame(0x81, payload, true, true), true},
        {"unmasked", textFrame(payload, false), false},
        {"reserved bits set", clientFrame(0xF1, payload), false},
    };
    for (const auto& c : cases) {
        const auto frame = Ws::parseFrame(c.frame);
        ASSERT_TRUE(frame) << c.name;
        EXPECT_EQ(frame->opcode, 0x1) << c.name;
        EXPECT_EQ(frame->payload, payload) << c.name;
        Fed fed;
        fed.connection->receive(c.frame);
        EXPECT_EQ(fed.messages, c.accepted ? QList<QByteArray>{payload} : QList<QByteArray>{}) << c.name;
        EXPECT_EQ(fed.connection->isClosed(), !c.accepted) << c.name;
    }
    // A 64-bit length with its top bit set never completes.
    QByteArray huge("\x81\x7f\x80\x00\x00\x00\x00\x00\x00\x01x", 11);
    EXPECT_FALSE(Ws::parseFrame(huge));
}

TEST(IngestWebSocket, MessagesAssembleAcrossFramesAndReadsSplitAtEveryByte)
{
    const QByteArray stream = clientFrame(0x01, "frag") + clientFrame(0x89, "hi") + clientFrame(0x00, "men")
        + clientFrame(0x8A, "pong") + clientFrame(0x80, "ted") + textFrame("whole") + clientFrame(0x82, "bin");
    const QList<QByteArray> expected{"fragmented", "whole", "bin"};
    for (qsizetype split = 1; split < stream.size(); ++split) {
        Fed fed;
        fed.connection->receive(QByteArrayView(stream).first(split));
        fed.connection->receive(QByteArrayView(stream).sliced(split));
        EXPECT_EQ(fed.messages, expected) << "split at " << split;
        EXPECT_EQ(fed.closes, 0);
        EXPECT_EQ(fed.connection->bufferedBytes(), 0);
    }
    Fed bytewise;
    for (char byte : stream)
        bytewise.connection->receive(QByteArrayView(&byte, 1));
    EXPECT_EQ(bytewise.messages, expected);

    // A large payload is read into a buffer of its own: split inside its header, just after
    // it, at odd places of the payload and before its last byte, with a frame behind it.
    QByteArray large(70'000, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
        large[i] = char('a' + i % 23);
    const QByteArray big = textFrame(large) + clientFrame(0x89, "p") + textFrame("tail");
    for (const qsizetype split : {qsizetype(3), qsizetype(14), qsizetype(15), qsizetype(4097), qsizetype(70'013)}) {
        Fed fed(100'000);
        fed.connection->receive(QByteArrayView(big).first(split));
        fed.connection->receive(QByteArrayView(big).sliced(split, 5));
        fed.connection->receive(QByteArrayView(big).sliced(split + 5));
        EXPECT_EQ(fed.messages, (QList<QByteArray>{large, "tail"})) << "split at " << split;
        EXPECT_EQ(fed.connection->bufferedBytes(), 0);
    }
}

TEST(IngestWebSocket, AMessageKeptByItsReceiverIsNotWrittenOverByTheNext)
{
    // Whole messages of every length form, back to back in one read; the receiver deep-copies
    // each and keeps the QByteArray of only the second.
    const QList<QByteArray> payloads{"first", QByteArray(300, 'k'), "x", QByteArray(), QByteArray(20'000, 'y'),
                                     QByteArray(125, 'z'), "last"};
    QByteArray stream;
    for (const QByteArray& payload : payloads)
        stream += textFrame(payload);
    auto connection = Ws::create(nullptr, 64 * 1024);
    QList<QByteArray> copies;
    QByteArray kept;
    connection->onMessage = [&](const QByteArray& message, Ws::Opcode) {
        copies.push_back(QByteArray(message.constData(), message.size()));
        if (copies.size() == 2)
            kept = message;
    };
    connection->receive(stream);
    EXPECT_EQ(copies, payloads);
    EXPECT_EQ(kept, payloads[1]);
}

TEST(IngestWebSocket, EveryPayloadLengthReadsBackByteForByte)
{
    // Back to back in one read, then each one split off from the rest: every length up to past
    // the short payloads' inline unmasking, so each word, block and overlapping tail meets the
    // key at each of its four turns. Binary, as the bytes are not text.
    QList<QByteArray> payloads;
    QByteArray stream;
    for (qsizetype size = 0; size <= 1100; ++size) {
        QByteArray payload(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            payload[i] = char(i * 7 + size);
        stream += clientFrame(0x82, payload);
        payloads.push_back(payload);
    }
    Fed together(2048);
    together.connection->receive(stream);
    EXPECT_EQ(together.messages, payloads);
    Fed apart(2048);
    for (const QByteArray& payload : payloads) {
        const QByteArray frame = clientFrame(0x82, payload);
        apart.connection->receive(QByteArrayView(frame).first(frame.size() / 2));
        apart.connection->receive(QByteArrayView(frame).sliced(frame.size() / 2));
    }
    EXPECT_EQ(apart.messages, payloads);
    EXPECT_EQ(apart.closes, 0);
}

TEST(IngestWebSocket, TextIsUtf8AsRfc3629HasItWhereverItIsSplit)
{
    const struct {
        const char* name;
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"ASCII longer than a word", "plain ASCII text, thirty-two bytes", true},
        {"every length of sequence", "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", true},
        {"the lowest three-byte form", "\xe0\xa0\x80", true},
        {"an overlong two-byte form", "\xc1\xbf", false},
        {"an overlong three-byte form", "\xe0\x9f\xbf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"a lead byte past F4", "\xf5\x80\x80\x80", false},
        {"a lone continuation byte", "abcdefgh\x80", false},
        {"a sequence cut short by ASCII", "\xe2\x82" "a", false},
        {"a sequence cut short by the end", "ok\xf0\x9f\x98", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ws::isValidUtf8(c.bytes), c.valid) << c.name;
        // Fed a byte at a time, as fragments may bring it.
        Ws::Utf8Stream stream;
        bool fed = true;
        for (const char byte : c.bytes)
            fed = fed && stream.feed(QByteArrayView(&byte, 1));
        EXPECT_EQ(fed && stream.atBoundary(), c.valid) << c.name;
    }
}

TEST(IngestWebSocket, FramesThatEndTheConnectionAtTheirHeader)
{
    QList<std::pair<QString, QByteArray>> cases;
    for (quint8 opcode : {0x3, 0x4, 0x5, 0x6, 0x7, 0xB, 0xC, 0xD, 0xE, 0xF})
        cases.push_back({QStringLiteral("opcode %1").arg(opcode), clientFrame(0x80 | opcode, "x")});
    cases.push_back({QStringLiteral("ping over 125 bytes"), clientFrame(0x89, QByteArray(126, 'p')).first(8)});
    cases.push_back({QStringLiteral("close"), clientFrame(0x88, "")});
    cases.push_back({QStringLiteral("close with a payload"), clientFrame(0x88, "\x03\xe8" "bye")});
    for (const auto& [name, bytes] : cases) {
        Fed fed;
        fed.connection->receive(QByteArray(bytes + textFrame("after")));
        EXPECT_TRUE(fed.connection->isClosed()) << name.toStdString();
        EXPECT_EQ(fed.closes, 1) << name.toStdString();
        EXPECT_TRUE(fed.messages.isEmpty()) << name.toStdString();
        fed.connection->receive(textFrame("later"));
        EXPECT_TRUE(fed.messages.isEmpty()) << name.toStdString();
    }
}

TEST(IngestWebSocket, ProtocolErrorsGetTheCloseCode1002ThenTheEnd)
{
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"an unmasked text frame", textFrame("x", false)},
        {"an unmasked ping", clientFrame(0x89, "p", false)},
        {"RSV1 without an extension", clientFrame(0xC1, "x")},
        {"RSV3 on a continuation", clientFrame(0x01, "a") + clientFrame(0x90, "b")},
        {"a continuation with nothing to continue", clientFrame(0x80, "orphan")},
        {"a ping with FIN clear", clientFrame(0x09, "p")},
        {"a close with FIN clear", clientFrame(0x08, "")},
        {"a text frame inside an unfinished message", clientFrame(0x01, "half") + textFrame("new")},
        {"a binary frame inside an unfinished message", clientFrame(0x02, "half") + clientFrame(0x82, "new")},
        {"an unknown opcode", clientFrame(0x83, "x")},
        {"a ping over 125 bytes", clientFrame(0x89, QByteArray(126, 'p')).first(8)},
        {"a 64-bit length with its top bit", QByteArray("\x81\xff\x80\x00\x00\x00\x00\x00\x00\x01\x37\xfa\x21\x3d", 14)},
    };
    for (const auto& c : cases) {
        SocketPair pair;
        pair.client.write(c.bytes + textFrame("after"));
        ASSERT_TRUE(pair.waitServerClosed()) << c.name;
        EXPECT_EQ(pair.received, QByteArray("\x88\x02\x03\xea", 4)) << c.name;
        EXPECT_EQ(pair.closes, 1) << c.name;
        EXPECT_TRUE(pair.messages.isEmpty()) << c.name;
    }
}

TEST(IngestWebSocket, OversizedMessagesAreRefusedOnTheirHeader)
{
    const qsizetype cap = 64;
    const struct {
        const char* name;
        QByteArray bytes;
        bool refused;
    } cases[] = {
        {"exactly the cap", textFrame(QByteArray(cap, 'a')), false},
        {"exactly the cap in fragments", clientFrame(0x01, QByteArray(40, 'a')) + clientFrame(0x80, QByteArray(24, 'b')), false},
        {"one over, header only", textFrame(QByteArray(cap + 1, 'a')).first(8), true},
        {"running total one over, second header only",
         clientFrame(0x01, QByteArray(40, 'a')) + clientFrame(0x80, QByteArray(25, 'b')).first(6), true},
    };
    for (const auto& c : cases) {
        Fed fed(cap);
        fed.connection->receive(c.bytes);
        EXPECT_EQ(fed.connection->isClosed(), c.refused) << c.name;
        EXPECT_EQ(fed.closes, c.refused ? 1 : 0) << c.name;
        EXPECT_EQ(fed.messages.size(), c.refused ? 0 : 1) << c.name;
        if (!c.refused) {
            EXPECT_EQ(fed.messages.front().size(), cap) << c.name;
        }
    }
}

TEST(IngestWebSocket, PingIsAnsweredWithItsPayloadAndPongIgnored)
{
    SocketPair pair;
    pair.client.write(clientFrame(0x8A, "ignored") + clientFrame(0x89, "are you there"));
    const QByteArray pong = Ws::encodeFrame(Ws::Opcode::pong, "are you there");
    ASSERT_TRUE(pair.receive(pong.size()));
    EXPECT_EQ(pair.received, pong);
    EXPECT_TRUE(pair.messages.isEmpty());
    EXPECT_FALSE(pair.connection->isClosed());
}

TEST(IngestWebSocket, TheCapGetsTheErrorFrameThenTheEnd)
{
    const qsizetype cap = Ws::kGatewayMessageBytes;
    SocketPair pair;
    pair.client.write(textFrame(QByteArray(cap, 'a')));
    ASSERT_TRUE(waitUntil([&] { return pair.messages.size() == 1; }));
    EXPECT_EQ(pair.messages.front().size(), cap);

    pair.client.write(textFrame(QByteArray(cap + 1, 'a')));
    ASSERT_TRUE(pair.waitServerClosed());
    EXPECT_EQ(pair.closes, 1);
    EXPECT_EQ(pair.messages.size(), 1);
    const auto frame = Ws::parseFrame(pair.received);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, 0x1);
    const QJsonObject error = QJsonDocument::fromJson(frame->payload).object();
    EXPECT_EQ(error.value(u"type").toString(), QStringLiteral("error"));
    EXPECT_EQ(error.value(u"code").toString(), QStringLiteral("frameTooLarge"));
    EXPECT_EQ(error.value(u"message").toString(), QStringLiteral("WS message exceeds 256 KiB; closing (fail-closed)."));
    // Then the close frame of a message too big, and nothing after it.
    const auto close = Ws::parseFrame(pair.received.mid(frame->length));
    ASSERT_TRUE(close);
    EXPECT_EQ(close->opcode, 0x8);
    EXPECT_EQ(close->payload.left(2), QByteArray("\x03\xf1", 2));
    EXPECT_EQ(frame->length + close->length, pair.received.size());
}

TEST(IngestWebSocket, TheClientsCloseIsAnsweredWithItsCodeAndClosesOnce)
{
    SocketPair pair;
    pair.client.write(clientFrame(0x88, "\x03\xe8"));
    ASSERT_TRUE(pair.waitServerClosed());
    EXPECT_EQ(pair.received, QByteArray("\x88\x02\x03\xe8", 4));
    EXPECT_EQ(pair.closes, 1);
    pair.connection->abort();
    pair.connection->close();
    EXPECT_EQ(pair.closes, 1);
}

TEST(IngestWebSocket, CloseTwiceSendsOneCloseFrameAndNoOnClose)
{
    SocketPair pair;
    pair.connection->send(Ws::encodeFrame(Ws::Opcode::text, "bye"));
    pair.connection->close();
    pair.connection->close();
    pair.connection->send(Ws::encodeFrame(Ws::Opcode::text, "dropped"));
    ASSERT_TRUE(pair.waitServerClosed());
    EXPECT_EQ(pair.received, Ws::encodeFrame(Ws::Opcode::text, "bye") + QByteArray("\x88\x00", 2));
    EXPECT_EQ(pair.closes, 0);
}

TEST(IngestWebSocket, APeerThatReadsNothingIsGivenUp)
{
    SocketPair pair;
    const QByteArray frame = Ws::encodeFrame(Ws::Opcode::text, QByteArray(64 * 1024, 'x'));
    for (int i = 0; i < 80 && !pair.connection->isClosed(); ++i)
        pair.connection->send(frame);
    EXPECT_TRUE(pair.connection->isClosed());
    EXPECT_EQ(pair.closes, 1);
}

TEST(IngestWebSocket, TheEndOfTheStreamClosesOnce)
{
    SocketPair pair;
    pair.client.write(textFrame("last words"));
    pair.client.disconnectFromHost();
    ASSERT_TRUE(waitUntil([&] { return pair.closes == 1; }));
    EXPECT_EQ(pair.messages, QList<QByteArray>{"last words"});
}

} // namespace
