// The Tossbin end to end: the real program with --headless --pair under a private keyring
// and, where scripts/with-avahi could start one, a private avahi-daemon; a phone pairs on the
// local WebSocket link and sends a file inline, which lands in the Tossbin folder with a new
// catalogue and a receipt; the phone then pulls it back, over the bulk channel when the
// daemon is there (inline otherwise), and once it confirms the file is gone from the computer
// and the catalogue is empty.

#include "PairingLaunch.h"

#include "QuillmarNetworking/P2PBulkTransport/BulkDiscovery.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"

#include "EventWait.h"
#include "PrivateKeyring.h"

#include <QRandomGenerator>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

constexpr std::chrono::milliseconds kWait{15'000};

class TossbinProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    void send(PhonePairing& phone, const Payload& payload)
    {
        runOwned(phone.peer().send(phone.sealer()->seal(payload)), kWait);
    }
    // The next opened payload of the case `Case` (others are passed over); none in time.
    template <typename Case>
    std::optional<Case> next(PhonePairing& phone, int limit = 40)
    {
        for (int n = 0; n < limit; ++n) {
            const std::optional<Payload> payload = phone.nextOpened();
            if (!payload)
                return std::nullopt;
            if (const auto* found = payload->as<Case>())
                return *found;
            seen.append(textView(payload->caseName()).toString());
        }
        return std::nullopt;
    }

    ProgramHome home;
    QStringList seen;
};

TEST_F(TossbinProgram, aFileFromThePhoneLandsIsPulledBackAndLeavesOnceThePhoneHasIt)
{
    const bool avahi = qEnvironmentVariable("QUILLMAR_AVAHI") == u"available";
    PairingRun running = launchWithPairingLink(home);
    ASSERT_TRUE(running.program && running.port != 0);
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));
    // The catch-up of the bound link ends with the automations.
    ASSERT_TRUE(next<Payload::AutomationsCase>(phone)) << seen.join(u", ").toStdString();

    // 600 KiB, so the pull may take the bulk channel.
    QByteArray bytes(600 * 1024, Qt::Uninitialized);
    QRandomGenerator random(11);
    for (char& byte : bytes)
        byte = char(random.bounded(256));
    const QUuid phoneItem = QUuid::createUuid();
    const QUuid transfer = QUuid::createUuid();
    send(phone, Payload::TossbinFileBeginMessageCase{TossbinFileBegin{
                    .transferID = transfer, .itemID = phoneItem, .filename = u"../trip photo.jpg"_qs,
                    .totalBytes = bytes.size()}});
    send(phone, Payload::TossbinFileChunkCase{.transferID = transfer, .data = bytes});
    send(phone, Payload::TossbinFileEndCase{.transferID = transfer, .cancelled = false});

    const std::optional<Payload::TossbinCatalogCase> catalog = next<Payload::TossbinCatalogCase>(phone);
    ASSERT_TRUE(catalog) << seen.join(u", ").toStdString();
    ASSERT_EQ(catalog->items.size(), 1);
    const TossbinItem stored = catalog->items.first();
    EXPECT_TRUE(catalog->fromMac);
    EXPECT_EQ(stored.name, u"trip photo.jpg"_qs);
    EXPECT_EQ(stored.size, bytes.size());
    const std::optional<Payload::TossbinReceivedCase> receipt = next<Payload::TossbinReceivedCase>(phone);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->itemID, phoneItem);
    const QString file = home.path(u"data/Quillmar/Tossbin/trip photo.jpg"_qs);
    QFile landed(file);
    ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
    EXPECT_EQ(landed.readAll(), bytes);
    landed.close();

    send(phone, Payload::TossbinPullCase{.itemID = stored.id});
    QByteArray pulled;
    if (avahi) {
        SCOPED_TRACE("the pull over the bulk channel");
        const std::optional<Payload::TossbinP2POfferCase> offer = next<Payload::TossbinP2POfferCase>(phone);
        ASSERT_TRUE(offer) << seen.join(u", ").toStdString();
        EXPECT_EQ(offer->itemID, stored.id);
        EXPECT_EQ(offer->size, bytes.size());
        const QString destination = home.path(u"phone-copy"_qs);
        const bulk::P2PBulkOutcome outcome =
            runOwned(phone.peer().receiveBulk(offer->transferID.toString(QUuid::WithoutBraces).toUpper(),
                                              *phone.sealer(), destination, offer->size),
                     kWait);
        ASSERT_EQ(outcome, bulk::P2PBulkOutcome::completed(bytes.size())) << outcome.reason.toStdString();
        QFile copy(destination);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
        pulled = copy.readAll();
    } else {
        SCOPED_TRACE("the pull inline, with no daemon to find the phone's receiver");
        const std::optional<Payload::TossbinFileBeginMessageCase> begin =
            next<Payload::TossbinFileBeginMessageCase>(phone);
        ASSERT_TRUE(begin) << seen.join(u", ").toStdString();
        EXPECT_EQ(begin->_0.itemID, stored.id);
        while (const std::optional<Payload> payload = phone.nextOpened()) {
            if (const auto* chunk = payload->as<Payload::TossbinFileChunkCase>())
                pulled += chunk->data;
            if (const auto* end = payload->as<Payload::TossbinFileEndCase>()) {
                EXPECT_FALSE(end->cancelled);
                break;
            }
        }
    }
    EXPECT_EQ(pulled, bytes);
    // Still on the computer until the phone says it holds it.
    EXPECT_TRUE(QFileInfo::exists(file));

    send(phone, Payload::TossbinReceivedCase{.itemID = stored.id});
    const std::optional<Payload::TossbinCatalogCase> after = next<Payload::TossbinCatalogCase>(phone);
    ASSERT_TRUE(after) << seen.join(u", ").toStdString();
    EXPECT_TRUE(after->items.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(file));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0);
}

} // namespace
} // namespace quillmar::companion::tests
