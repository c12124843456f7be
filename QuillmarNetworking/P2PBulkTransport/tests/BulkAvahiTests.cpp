// The bulk transfer found through a private avahi-daemon: the receiver's advert, the sender's
// browse and the resolved address, with real files, sealers and sockets.

#include "QuillmarNetworking/P2PBulkTransport/P2PBulkReceiver.h"
#include "QuillmarNetworking/P2PBulkTransport/P2PBulkSender.h"

#include "models/Foundation/Clock.h"

#include "BulkFixture.h"
#include "PrivateAvahi.h"

#include <QTcpServer>

namespace quillmar::bulk::tests {
namespace {

const QString kType = QString::fromLatin1(P2PBulk::kServiceType);

// Each test gets its own folder, key pair and clock. The clock moves only when a test advances it,
// so the transfer's timeouts can't fire by themselves, however slow the daemon is.
class BulkAvahiTest : public quillmar::tests::PrivateAvahiTest {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    ManualClock clock;
    PairedSealers keys = PairedSealers::make();
};

TEST_F(BulkAvahiTest, TheSenderFindsTheAdvertisedTransferAndMovesTheFile)
{
    const QString name = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    // Two full chunks and 3 bytes more: three data frames, the last one short, then the end frame.
    const QByteArray original = randomBytes(2 * 1'048'576 + 3);
    writeAll(path(QStringLiteral("source")), original);

    P2PBulkReceiver receiver(name, openWith(keys.mac), clock);
    // The task runs at once up to its first suspension, so the listener and advert are started
    // before anything awaits it. Passing the size also makes the receiver check the total.
    auto receiving = receiver.receive(path(QStringLiteral("destination")), original.size());
    const auto advert = quillmar::tests::awaitBrowsed(kType, name, [](const auto& service) { return service.port != 0; });
    ASSERT_TRUE(advert);
    // An advert without TXT data may be listed with no entries or with a single empty one.
    EXPECT_TRUE(advert->txt.isEmpty() || advert->txt == QStringList{QString()});

    P2PBulkSender sender(name, sealWith(keys.phone), clock);
    EXPECT_EQ(runWithin(sender.send(path(QStringLiteral("source"))), kTransferLimit),
              P2PBulkOutcome::completed(original.size()));
    EXPECT_EQ(runWithin(std::move(receiving), kTransferLimit), P2PBulkOutcome::completed(original.size()));
    EXPECT_EQ(readAll(path(QStringLiteral("destination"))), original);
    // The advert goes with the transfer.
    EXPECT_TRUE(waitUntil([&] { return quillmar::tests::browseWithAvahi(kType).isEmpty(); }, 60000));
}

TEST_F(BulkAvahiTest, ANameDifferingOnlyInLetterCaseIsNotTheTransfer)
{
    // A real listener, so that a wrong match would show up as a pending connection at the end.
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost));
    const QString name = QStringLiteral("0e984725-c51c-4bf4-9960-e1c80e27aba0");
    quillmar::tests::AvahiPublisher other(name, kType, listener.serverPort());
    ASSERT_TRUE(other.established()) << other.output().toStdString();

    writeAll(path(QStringLiteral("source")), "a few bytes");
    // Same letters in upper case: DNS-SD itself compares names without regard to case, so the
    // sender has to tell them apart.
    P2PBulkSender sender(name.toUpper(), sealWith(keys.phone), clock);
    auto sending = sender.send(path(QStringLiteral("source")));
    // The browse has time to see the other service before the clock moves.
    waitUntil([] { return false; }, 1000);
    // Fires the discovery timer, the source of "notReady".
    clock.advance(P2PBulk::kDiscoveryTimeout);
    EXPECT_EQ(runWithin(std::move(sending)), P2PBulkOutcome::failed(QStringLiteral("notReady")));
    EXPECT_FALSE(listener.hasPendingConnections());
}

// Without a daemon the browse ends at once, and the send with it, on the browse's reason.
TEST(NoAvahiDaemon, TheSendFailsWithTheBrowsesReason)
{
    ManualClock clock;
    QTemporaryDir dir;
    writeAll(dir.filePath(QStringLiteral("source")), "a few bytes");
    // The sealer passes chunks through unchanged; the send ends in discovery, before it would be
    // called.
    P2PBulkSender sender(QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0"), [](const QByteArray& chunk) { return chunk; },
                         clock);
    const P2PBulkOutcome outcome = runWithin(sender.send(dir.filePath(QStringLiteral("source"))));
    EXPECT_FALSE(outcome.isCompleted());
    EXPECT_FALSE(outcome.reason.isEmpty());
    // The clock never moves here, so the discovery timeout can't be what ended the send.
    EXPECT_NE(outcome.reason, QStringLiteral("notReady"));
}

} // namespace
} // namespace quillmar::bulk::tests
