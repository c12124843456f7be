// Tossbin transfers: inline sends in 2 MiB chunks with their progress, cancel and read
// failures; inline arrivals with their names, limit, cancels, planted links and write
// failures; the fast road both ways against the phone's real bulk ends over loopback.

#include "TossbinFixture.h"

#include "QuillmarNetworking/tests/support/LoopbackDiscovery.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"

#include <QFileInfo>
#include <QRandomGenerator>

#include <csignal>

#include <sys/resource.h>

namespace quillmar::runtime::tests {
namespace {

constexpr qint64 kMiB = 1'048'576;

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

class TossbinSend : public TossbinFixture {
protected:
    TossbinItem placed(const QString& name, const QByteArray& bytes)
    {
        write(inFolder(name), bytes);
        centre->rescan();
        return item(name);
    }
    void sendInline(const TossbinItem& sending)
    {
        runWithin(centre->sendInline(inFolder(sending.name), sending), std::chrono::seconds(30));
    }
    // The bytes of every chunk sent, joined.
    [[nodiscard]] QByteArray chunkBytes() const
    {
        QByteArray all;
        for (const Payload& payload : sent)
            if (const auto* chunk = payload.as<Payload::TossbinFileChunkCase>())
                all += chunk->data;
        return all;
    }
};

TEST_F(TossbinSend, aFileGoesInChunksOfTwoMebibytesWithItsProgress)
{
    const struct {
        const char* what;
        qint64 size;
        QStringList messages;
        QList<double> fractions;
    } cases[] = {
        {"empty", 0, {u"begin f.bin 0"_s, u"end"_s}, {}},
        {"exactly one chunk", 2 * kMiB, {u"begin f.bin 2097152"_s, u"chunk 2097152"_s, u"end"_s}, {1.0}},
        {"five mebibytes",
         5 * kMiB,
         {u"begin f.bin 5242880"_s, u"chunk 2097152"_s, u"chunk 2097152"_s, u"chunk 1048576"_s, u"end"_s},
         {0.4, 0.8, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sent.clear();
        const QByteArray bytes = randomBytes(c.size, 7);
        const TossbinItem sending = placed(u"f.bin"_s, bytes);
        QList<double> fractions;
        const auto watch = QObject::connect(centre.get(), &TossbinCenter::sendingFractionChanged, centre.get(), [&] {
            if (centre->sendingName())
                fractions.append(centre->sendingFraction());
        });
        sendInline(sending);
        QObject::disconnect(watch);
        EXPECT_EQ(sentCases(), c.messages);
        EXPECT_EQ(chunkBytes(), bytes);
        EXPECT_EQ(fractions, c.fractions);
        EXPECT_FALSE(centre->sendingName());
        EXPECT_EQ(centre->sendingFraction(), 0.0);
        // One transfer id throughout.
        const QUuid transfer = sent.first().as<Payload::TossbinFileBeginMessageCase>()->_0.transferID;
        EXPECT_EQ(sent.last().as<Payload::TossbinFileEndCase>()->transferID, transfer);
        EXPECT_EQ(sent.first().as<Payload::TossbinFileBeginMessageCase>()->_0.itemID, sending.id);
        // Nothing is said sent until the phone holds it: the status waits for it.
        EXPECT_EQ(centre->status(), u"Waiting for Dana's phone\u2026"_s);
        EXPECT_TRUE(centre->awaitingReceipt().contains(sending.id));
        runWithin(centre->handlePayload(Payload::TossbinReceivedCase{.itemID = sending.id}));
        EXPECT_EQ(centre->status(), u"Sent f.bin to Dana's phone"_s);
        EXPECT_FALSE(centre->awaitingReceipt().contains(sending.id));
    }
}

TEST_F(TossbinSend, aCancelEndsTheSendAfterTheChunkInFlightAndTheNextSendIsWhole)
{
    const TossbinItem sending = placed(u"movie.mov"_s, randomBytes(5 * kMiB, 3));
    onSend = [&](const Payload& payload) {
        if (payload.as<Payload::TossbinFileChunkCase>())
            centre->cancelSend();
    };
    sendInline(sending);
    EXPECT_EQ(sentCases(), (QStringList{u"begin movie.mov 5242880"_s, u"chunk 2097152"_s, u"end cancelled"_s}));
    EXPECT_EQ(centre->status(), u"Canceled movie.mov"_s);
    EXPECT_FALSE(centre->cancelRequested());
    EXPECT_FALSE(centre->sendingName());

    sent.clear();
    onSend = {};
    sendInline(sending);
    EXPECT_EQ(sentCases().last(), u"end"_s);
    EXPECT_EQ(sent.size(), 5);
}

TEST_F(TossbinSend, aFileThatShrinksOrCannotBeOpenedIsNeverSentAsWhole)
{
    const TossbinItem sending = placed(u"log.txt"_s, randomBytes(5 * kMiB, 4));
    // Truncated under the send after its first chunk: the reads come up short.
    onSend = [&](const Payload& payload) {
        if (payload.as<Payload::TossbinFileChunkCase>()) {
            ASSERT_TRUE(QFile::resize(inFolder(u"log.txt"_s), kMiB));
        }
    };
    sendInline(sending);
    EXPECT_EQ(sentCases(), (QStringList{u"begin log.txt 5242880"_s, u"chunk 2097152"_s, u"end cancelled"_s}));
    EXPECT_EQ(centre->status(), u"Couldn\u2019t read log.txt"_s);
    EXPECT_FALSE(centre->sendingName());

    // Missing, or a link planted under the item's name: nothing is sent.
    onSend = {};
    sent.clear();
    const QString outside = source(u"id_ed25519"_s, "private key");
    ASSERT_TRUE(QFile::remove(inFolder(u"log.txt"_s)));
    sendInline(sending);
    ASSERT_TRUE(QFile::link(outside, inFolder(u"log.txt"_s)));
    sendInline(sending);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(centre->status(), u"Couldn\u2019t read log.txt"_s);
}

TEST_F(TossbinSend, deliveryTriesTheFastRoadFirstAndFallsBackInline)
{
    const TossbinItem sending = placed(u"big.bin"_s, randomBytes(kMiB, 5));
    QStringList fastTries;
    bool fastWorks = true;
    centre->setP2PSend([&](const QString& file, const QUuid& id, const QString& name) {
        fastTries.append(QFileInfo(file).fileName() + u' ' + name + u' ' + (id == sending.id ? u"id"_s : u"?"_s));
        return answered(fastWorks);
    });
    runWithin(centre->deliver(inFolder(sending.name), sending));
    EXPECT_EQ(fastTries, QStringList{u"big.bin big.bin id"_s});
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(centre->status(), u"Waiting for Dana's phone\u2026"_s);
    runWithin(centre->handlePayload(Payload::TossbinReceivedCase{.itemID = sending.id}));
    EXPECT_EQ(centre->status(), u"Sent big.bin to Dana's phone (fast)"_s);

    const TossbinItem again = placed(u"big.bin"_s, randomBytes(kMiB, 5));
    sent.clear();
    fastWorks = false;
    runWithin(centre->deliver(inFolder(again.name), again));
    EXPECT_EQ(fastTries.size(), 2);
    EXPECT_EQ(sentCases(), (QStringList{u"begin big.bin 1048576"_s, u"chunk 1048576"_s, u"end"_s}));
    runWithin(centre->handlePayload(Payload::TossbinReceivedCase{.itemID = again.id}));
    EXPECT_EQ(centre->status(), u"Sent big.bin to Dana's phone"_s);
}

// A send needs a paired device: with none, nothing leaves and the status says where to pair
// one; a receipt for an item never sent (or already acknowledged) says nothing.
TEST_F(TossbinSend, withNoPairedDeviceNothingIsSentAndAStrayReceiptSaysNothing)
{
    const TossbinItem sending = placed(u"notes.txt"_s, "notes");
    centre->setPairedDevices([] { return QStringList(); });
    centre->sendToPhone(sending);
    EXPECT_EQ(centre->status(), u"No phone is paired \u2014 pair one in Settings"_s);
    EXPECT_EQ(centre->tasks().kept(), 0U);
    EXPECT_TRUE(sent.isEmpty());

    centre->setPairedDevices([] { return QStringList{u"Pixel"_s, u"Tablet"_s}; });
    sendInline(sending);
    runWithin(centre->handlePayload(Payload::TossbinReceivedCase{.itemID = QUuid::createUuid()}));
    EXPECT_EQ(centre->status(), u"Waiting for your paired devices\u2026"_s);
    runWithin(centre->handlePayload(Payload::TossbinReceivedCase{.itemID = sending.id}));
    EXPECT_EQ(centre->status(), u"Sent notes.txt to your paired devices"_s);
}

// A paired phone that is not connected is sent nothing, and says so; one that takes the file
// and never confirms it is waited for, then said not to have confirmed, and its late receipt
// says nothing sent.
TEST_F(TossbinSend, anOfflineOrSilentPhoneIsSaidSo)
{
    const TossbinItem sending = placed(u"notes.txt"_s, "notes");
    centre->setPairedDevices([] { return QStringList{u"Pixel test"_s}; });
    bool connected = false;
    centre->setConnected([&connected] { return connected; });
    centre->sendToPhone(sending);
    EXPECT_EQ(centre->status(), u"Pixel test isn't connected"_s);
    EXPECT_EQ(centre->tasks().kept(), 0U);
    EXPECT_TRUE(sent.isEmpty());

    connected = true;
    sendInline(sending);
    EXPECT_EQ(centre->status(), u"Waiting for Pixel test\u2026"_s);
    // The wait outlasts the status's usual few seconds.
    clock.advance(TossbinCenter::kStatusDisplayTime + std::chrono::seconds(1));
    drainEvents();
    EXPECT_EQ(centre->status(), u"Waiting for Pixel test\u2026"_s);
    clock.advance(TossbinCenter::kReceiptWait);
    drainEvents();
    EXPECT_EQ(centre->status(), u"Pixel test didn't confirm"_s);
    EXPECT_FALSE(centre->awaitingReceipt().contains(sending.id));
    runWithin(centre->handlePayload(Payload::TossbinReceivedCase{.itemID = sending.id}));
    EXPECT_EQ(centre->status(), u"Pixel test didn't confirm"_s);
}

TEST_F(TossbinSend, aPullFromThePhoneSendsAComputerItemInlineAndNothingForAnyOtherId)
{
    const TossbinItem here = placed(u"here.txt"_s, "here");
    runWithin(centre->handlePayload(Payload::TossbinPullCase{.itemID = QUuid::createUuid()}));
    EXPECT_TRUE(sent.isEmpty());
    runWithin(centre->handlePayload(Payload::TossbinPullCase{.itemID = here.id}));
    EXPECT_TRUE(waitUntil([&] { return !sent.isEmpty() && sentCases().last() == u"end"; }, 60000));
    EXPECT_EQ(sentCases(), (QStringList{u"begin here.txt 4"_s, u"chunk 4"_s, u"end"_s}));

    sent.clear();
    const TossbinItem phoneItem{QUuid::createUuid(), u"phone.txt"_s, 3, clock.now(), false};
    runWithin(centre->requestPull(phoneItem));
    EXPECT_EQ(sentCases(), QStringList{u"pull "_s + phoneItem.id.toString(QUuid::WithoutBraces)});
}

class TossbinArrival : public TossbinFixture {
protected:
    QUuid begin(const QString& filename, QUuid item = QUuid::createUuid())
    {
        const QUuid transfer = QUuid::createUuid();
        beginWith(transfer, filename, item);
        return transfer;
    }
    void beginWith(const QUuid& transfer, const QString& filename, const QUuid& item)
    {
        runWithin(centre->handlePayload(Payload::TossbinFileBeginMessageCase{
            TossbinFileBegin{.transferID = transfer, .itemID = item, .filename = filename, .totalBytes = 0}}));
    }
    void chunk(const QUuid& transfer, const QByteArray& bytes)
    {
        runWithin(centre->handlePayload(Payload::TossbinFileChunkCase{.transferID = transfer, .data = bytes}));
    }
    void end(const QUuid& transfer, bool cancelled = false)
    {
        runWithin(centre->handlePayload(Payload::TossbinFileEndCase{.transferID = transfer, .cancelled = cancelled}));
    }
    [[nodiscard]] static QString receipt(const QUuid& item) { return u"received "_s + item.toString(QUuid::WithoutBraces); }
};

TEST_F(TossbinArrival, anArrivalIsStoredUnderASafeFreeNameAndAcknowledged)
{
    write(inFolder(u"photo.jpg"_s), "already here");
    const struct {
        QString filename;
        QString stored;
    } cases[] = {
        {u"../photo.jpg"_s, u"photo-1.jpg"_s},
        {u"../photo.jpg"_s, u"photo-2.jpg"_s},
        {u""_s, u"file"_s},
        {u"..."_s, u"file-1"_s},
        {u"R\u00e9sum\u00e9 final.pdf"_s, u"R_sum_ final.pdf"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toStdString());
        sent.clear();
        const QUuid item = QUuid::createUuid();
        const QUuid transfer = begin(c.filename, item);
        const QByteArray bytes = randomBytes(3 * kMiB + 11, 9);
        chunk(transfer, bytes.left(2 * kMiB));
        chunk(transfer, bytes.mid(2 * kMiB));
        EXPECT_EQ(partialFiles(), QStringList{transfer.toString(QUuid::WithoutBraces).toUpper()});
        end(transfer);
        EXPECT_EQ(read(inFolder(c.stored)), bytes);
        EXPECT_EQ(QFileInfo(inFolder(c.stored)).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
        EXPECT_TRUE(partialFiles().isEmpty());
        ASSERT_EQ(sent.size(), 2);
        EXPECT_TRUE(sentCases().first().startsWith(u"catalog["));
        EXPECT_TRUE(sentCases().first().contains(c.stored));
        EXPECT_EQ(sentCases().last(), receipt(item));
    }
    EXPECT_EQ(read(inFolder(u"photo.jpg"_s)), "already here");
    // An inline arrival shows no status and no progress.
    EXPECT_FALSE(centre->status());
    EXPECT_FALSE(centre->sendingName());
}

TEST_F(TossbinArrival, cancelledRepeatedAndUnknownTransfersLeaveNothingBehind)
{
    // Cancelled: no file, no partial file, no receipt.
    const QUuid cancelled = begin(u"gone.txt"_s);
    chunk(cancelled, "half");
    end(cancelled, true);
    // Chunks and ends of transfers never begun, and of the cancelled one.
    chunk(QUuid::createUuid(), "stray");
    end(QUuid::createUuid());
    chunk(cancelled, "late");
    end(cancelled);
    EXPECT_TRUE(centre->macItems().isEmpty());
    EXPECT_TRUE(partialFiles().isEmpty());
    EXPECT_TRUE(sent.isEmpty());

    // A begin repeated under the same id starts again, empty.
    const QUuid transfer = QUuid::createUuid();
    const QUuid item = QUuid::createUuid();
    beginWith(transfer, u"first.txt"_s, item);
    chunk(transfer, "from the first begin ");
    beginWith(transfer, u"second.txt"_s, item);
    chunk(transfer, "second");
    end(transfer);
    EXPECT_EQ(names(), QStringList{u"second.txt"_s});
    EXPECT_EQ(read(inFolder(u"second.txt"_s)), "second");
}

TEST_F(TossbinArrival, anArrivalUpToTheLimitIsStoredAndOneByteMoreIsDropped)
{
    // The limit made small so the boundary fits in a test; the arithmetic is the same.
    makeCentre(10);
    const QUuid exact = begin(u"exact.bin"_s);
    chunk(exact, "12345");
    chunk(exact, "67890");
    end(exact);
    EXPECT_EQ(read(inFolder(u"exact.bin"_s)), "1234567890");

    sent.clear();
    const QUuid over = begin(u"over.bin"_s);
    chunk(over, "12345");
    chunk(over, "678901");
    EXPECT_TRUE(partialFiles().isEmpty());
    EXPECT_EQ(centre->status(), u"Transfer too large \u2014 canceled over.bin"_s);
    chunk(over, "x");
    end(over);
    EXPECT_EQ(names(), QStringList{u"exact.bin"_s});
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_EQ(TossbinCenter::kMaximumArrivalBytes, qint64(4) * 1024 * 1024 * 1024);
}

TEST_F(TossbinArrival, aLinkPlantedAsThePartialFileIsRefusedAndNotFollowed)
{
    const QString outside = source(u"authorized_keys"_s, "original");
    const QUuid transfer = QUuid::createUuid();
    const QString partial = QDir(centre->partialDir()).filePath(transfer.toString(QUuid::WithoutBraces).toUpper());
    ASSERT_TRUE(QFile::link(outside, partial));
    beginWith(transfer, u"keys.txt"_s, QUuid::createUuid());
    chunk(transfer, "attacker's key");
    end(transfer);
    EXPECT_EQ(read(outside), "original");
    EXPECT_TRUE(centre->macItems().isEmpty());
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(TossbinArrival, aWriteThatFailsDropsTheArrivalWithoutAReceipt)
{
    // Files may grow to 1 MiB in this process for the length of the case.
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = before;
    limited.rlim_cur = static_cast<rlim_t>(kMiB);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QUuid transfer = begin(u"large.bin"_s);
    chunk(transfer, randomBytes(2 * kMiB, 1));
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);

    EXPECT_TRUE(partialFiles().isEmpty());
    end(transfer);
    EXPECT_TRUE(centre->macItems().isEmpty());
    EXPECT_TRUE(sent.isEmpty());
}

// The phone's bulk sender against the centre's receiver, found through a loopback table.
class TossbinFast : public TossbinFixture {
protected:
    TossbinFast()
    {
        centre.reset();
        centre = std::make_unique<TossbinCenter>(TossbinCenter::Deps{
            .clock = clock,
            .folder = dir.filePath(u"Tossbin"_s),
            .discovery = names.discovery(),
            .listenAddress = QHostAddress(QHostAddress::LocalHost),
        });
        centre->setSendPayload([this](Payload payload) {
            record(std::move(payload));
            return finished();
        });
    }

    // Sends `bytes` from the phone under a new transfer; the outcome the phone saw.
    bulk::P2PBulkOutcome sendFromPhone(const QString& offeredName, const QByteArray& bytes, qint64 offeredSize,
                                       const QUuid& item)
    {
        const QString file = source(u"phone-copy"_s, bytes);
        const QUuid transfer = QUuid::createUuid();
        auto receiving = centre->receivePeerToPeer(
            transfer, item, offeredName, offeredSize, [this](const QByteArray& piece) { return macSealer.openData(piece); });
        const bulk::P2PBulkOutcome outcome = runWithin(
            phone.sendBulk(transfer.toString(QUuid::WithoutBraces).toUpper(), phoneSealer, file, names.discovery()),
            std::chrono::seconds(30));
        runWithin(std::move(receiving), std::chrono::seconds(30));
        return outcome;
    }

    quillmar::testing::LoopbackDiscovery names;
    crypto::X25519PrivateKey macKey = crypto::X25519PrivateKey::generate();
    crypto::X25519PrivateKey phoneKey = crypto::X25519PrivateKey::generate();
    link::PayloadSealer macSealer =
        link::PayloadSealer::initAgreementKeys(macKey, phoneKey.publicKey(), u"quillmar-bulk-test"_s);
    link::PayloadSealer phoneSealer =
        link::PayloadSealer::initAgreementKeys(phoneKey, macKey.publicKey(), u"quillmar-bulk-test"_s);
    quillmar::testing::PhonePeer phone{DeviceID::random(),
                                       std::make_shared<quillmar::testing::RawSigningKeyProvider>(QByteArray(32, 'p')),
                                       0, clock};
};

TEST_F(TossbinFast, aFastArrivalIsStoredUnderItsSafeNameAndAcknowledged)
{
    write(inFolder(u"clip.mov"_s), "older");
    const QByteArray bytes = randomBytes(3 * kMiB + 5, 2);
    const QUuid item = QUuid::createUuid();
    const bulk::P2PBulkOutcome outcome = sendFromPhone(u"../clip.mov"_s, bytes, bytes.size(), item);
    EXPECT_EQ(outcome, bulk::P2PBulkOutcome::completed(bytes.size()));
    EXPECT_EQ(read(inFolder(u"clip-1.mov"_s)), bytes);
    EXPECT_EQ(read(inFolder(u"clip.mov"_s)), "older");
    EXPECT_TRUE(partialFiles().isEmpty());
    const QStringList messages = sentCases();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages.first().startsWith(u"catalog[") && messages.first().contains(u"clip-1.mov"));
    EXPECT_EQ(messages.last(), u"received "_s + item.toString(QUuid::WithoutBraces));
    EXPECT_EQ(centre->status(), u"Received ../clip.mov (fast)"_s);
    EXPECT_FALSE(centre->sendingName());
}

TEST_F(TossbinFast, anArrivalOfAnotherSizeThanOfferedIsDroppedQuietly)
{
    const QByteArray bytes = randomBytes(kMiB, 8);
    sendFromPhone(u"short.bin"_s, bytes, bytes.size() + 1, QUuid::createUuid());
    EXPECT_TRUE(centre->macItems().isEmpty());
    EXPECT_TRUE(partialFiles().isEmpty());
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_FALSE(centre->status());
    EXPECT_FALSE(centre->sendingName());
}

} // namespace
} // namespace quillmar::runtime::tests
