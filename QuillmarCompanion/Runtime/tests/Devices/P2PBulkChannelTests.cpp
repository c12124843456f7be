// The runtime's bulk channel to a phone: the phone peer's receiver, advertised under the
// transfer's name, gets the file sealed with the sealer the device link hands over.

#include "QuillmarCompanion/Runtime/Devices/P2PBulkChannel.h"

#include "QuillmarNetworking/tests/support/LoopbackDiscovery.h"
#include "QuillmarNetworking/tests/support/PhonePeer.h"

#include "protocol/Crypto/X25519.h"

#include "models/Foundation/Clock.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace quillmar::runtime {
namespace {

QByteArray readAll(const QString& path)
{
    // A file that can't be opened reads as empty, so a missing download fails the final comparison
    // with the non-empty original.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(P2PBulkChannel, SendsTheFileToThePhonesReceiverSealedForIt)
{
    QTemporaryDir dir;
    ManualClock clock;
    quillmar::testing::LoopbackDiscovery names;
    const auto macKey = crypto::X25519PrivateKey::generate();
    const auto phoneAgreement = crypto::X25519PrivateKey::generate();
    const QString salt = QStringLiteral("quillmar-bulk-test");
    // Each side combines its own private key with the other's public key under one salt, so the
    // phone can open what the Mac seals.
    const auto macSealer = link::PayloadSealer::initAgreementKeys(macKey, phoneAgreement.publicKey(), salt);
    const auto phoneSealer = link::PayloadSealer::initAgreementKeys(phoneAgreement, macKey.publicKey(), salt);

    // 2,097,161 bytes: nine more than two whole mebibytes, so the length is no multiple of 1 MiB.
    // The loop below overwrites every uninitialized byte.
    QByteArray original(2 * 1'048'576 + 9, Qt::Uninitialized);
    // The fixed seed gives the same contents on every run.
    QRandomGenerator random(5);
    for (char& byte : original)
        byte = char(random.bounded(256));
    const QString source = dir.filePath(QStringLiteral("movie.mov"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(original);
    // Closing flushes the buffered bytes before the sender opens the file by its path.
    file.close();

    const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const auto phoneKey = std::make_shared<quillmar::testing::RawSigningKeyProvider>(QByteArray(32, 'p'));
    quillmar::testing::PhonePeer phone(DeviceID::random(), phoneKey, 0, clock);
    auto receiving = phone.receiveBulk(name, phoneSealer, dir.filePath(QStringLiteral("received")), original.size(),
                                       names.discovery(), QHostAddress(QHostAddress::LocalHost));

    P2PBulkChannel channel(clock, names.discovery());
    IBulkSender& sender = channel;
    // Captures the sealer by value, so the function doesn't refer back to the local variable after
    // it is moved into send.
    IBulkSender::SealFunction seal = [macSealer](const QByteArray& piece) { return macSealer.sealData(piece); };
    const auto limit = std::chrono::seconds(60);
    // The send is awaited before the receiver's result, and each wait has its own 60 seconds.
    const P2PBulkOutcome sent = quillmar::tests::runWithin(sender.send(name, std::move(seal), source), limit);
    EXPECT_EQ(sent, P2PBulkOutcome::completed(original.size()));
    EXPECT_EQ(quillmar::tests::runWithin(std::move(receiving), limit), P2PBulkOutcome::completed(original.size()));
    // Matching byte counts alone would not show altered contents, so the bytes are compared too.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("received"))), original);
}

} // namespace
} // namespace quillmar::runtime
