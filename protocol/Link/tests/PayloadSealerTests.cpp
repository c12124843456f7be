/*
 * Exercises PayloadSealer from its factories through sealing and opening to the log. A payload is
 * encoded as JSON, encrypted into a box and carried as a SealedCase, and opening reverses those
 * steps, so failures can come from the box or from decoding. The key-schedule tests open a
 * sealer's boxes with a second sealer or with the crypto layer's own functions, so a change to key
 * derivation or associated data shows up even when a sealer still agrees with itself. Keys are
 * mostly random per run, so expectations rest on sizes, equality and error codes rather than on
 * fixed ciphertext.
 */
#include "protocol/Link/PayloadSealer.h"

#include "protocol/Crypto/SealedBox.h"
#include "protocol/Crypto/SealingKeys.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Crypto/tests/CryptoMatchers.h"
#include "protocol/Crypto/tests/WholeLogCapture.h"
#include "protocol/Link/ProtocolError.h"
#include "protocol/Messages/Payload.h"

#include "CodingMatchers.h"
#include "ProtocolMatchers.h"
#include "TestPayloads.h"

#include <gmock/gmock.h>

namespace quillmar::link {
namespace {

using crypto::CryptoErrorCode;
using crypto::SecureRandom;
using crypto::X25519PrivateKey;
using crypto::tests::ThrowsCryptoError;
using quillmar::tests::ThrowsDecodingError;
using tests::ThrowsProtocolError;
using tests::screenshot;
using ::testing::HasSubstr;
using ::testing::Not;

const QString kSalt = QStringLiteral("relay-token-1");

// The payload must already hold a SealedCase, because the result of as() is dereferenced
// unchecked.
QByteArray boxOf(const Payload& sealed) { return sealed.as<Payload::SealedCase>()->ciphertext; }

// Members are initialised in declaration order and publicKey is computed from privateKey, so
// privateKey has to stay first.
struct Side {
    QByteArray privateKey = SecureRandom::bytes(32);
    QByteArray publicKey = X25519PrivateKey::fromRaw(privateKey).publicKey().rawRepresentation();
};

TEST(PayloadSealer, SealsAndOpensPayloads)
{
    const PayloadSealer sealer = PayloadSealer::initSymmetricKey(SecureRandom::bytes(32));
    EXPECT_EQ(sealer.suite(), CryptoSuite::classic);
    EXPECT_EQ(sealer.associatedData(), std::nullopt);

    const Payload plain = screenshot(QStringLiteral("Screen 1"));
    const Payload first = sealer.seal(plain);
    const Payload second = sealer.seal(plain);
    // Stops the test here if sealing produced another case, before boxOf dereferences it.
    ASSERT_TRUE(first.as<Payload::SealedCase>());
    // The same payload under the same key gives a different box each time, so equal ciphertexts
    // can't reveal repeated messages.
    EXPECT_NE(first, second);
    EXPECT_EQ(boxOf(first).size(), encodeJson(plain).size() + 28);
    EXPECT_EQ(sealer.open(first), plain);
    EXPECT_EQ(sealer.open(second), plain);
    // A plain payload passes any sealer untouched.
    EXPECT_EQ(PayloadSealer::initXWing("secret", kSalt, "hash").open(plain), plain);

    // Sealing doesn't nest: a payload that is already sealed is refused rather than wrapped a
    // second time.
    EXPECT_THAT([&] { (void)sealer.seal(first); }, ThrowsProtocolError(ProtocolErrorCode::alreadySealed));
    EXPECT_THAT([&] { (void)sealer.seal(Payload::UnsupportedCase{QStringLiteral("bell")}); }, ::testing::Throws<EncodingError>());

    // What a newer peer sealed opens as `unsupported`; bytes that are no payload fail to decode.
    EXPECT_EQ(sealer.open(Payload::SealedCase{sealer.sealData("{\"bell\":{\"loud\":true}}")}),
              Payload(Payload::UnsupportedCase{QStringLiteral("bell")}));
    // Unlike "bell", this case name is known, so its missing field is an error and doesn't turn
    // into `unsupported`.
    EXPECT_THAT([&] { (void)sealer.open(Payload::SealedCase{sealer.sealData("{\"screenshotRequest\":{}}")}); },
                ThrowsDecodingError(DecodingErrorKind::keyNotFound));
    EXPECT_THAT([&] { (void)sealer.open(Payload::SealedCase{sealer.sealData("not json")}); },
                ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
}

TEST(PayloadSealer, BoxesAndTheirFaults)
{
    const PayloadSealer sealer = PayloadSealer::initXWing("root key", kSalt, "transcript");
    // Empty plaintext is valid and comes back empty; its box is just the 28 bytes of overhead.
    EXPECT_EQ(sealer.openData(sealer.sealData({})), QByteArray());
    // 3 bytes of text plus 28 of overhead.
    EXPECT_EQ(sealer.sealData("abc").size(), 31);
    // One byte below the smallest possible box, so the length is reported and not a failed
    // authentication.
    EXPECT_THAT([&] { (void)sealer.openData(QByteArray(27, 'b')); }, ThrowsCryptoError(CryptoErrorCode::boxTooShort));
    EXPECT_THAT([&] { (void)sealer.open(Payload::SealedCase{QByteArray(27, 'b')}); },
                ThrowsCryptoError(CryptoErrorCode::boxTooShort));

    const QByteArray box = sealer.sealData("sealed words");
    // Flips one bit in each byte in turn, over 12 + 28 = 40 positions, so no part of the box,
    // overhead included, may go unauthenticated.
    for (qsizetype i = 0; i < box.size(); ++i) {
        QByteArray changed = box;
        changed[i] = static_cast<char>(changed[i] ^ 0x40);
        EXPECT_THAT([&] { (void)sealer.openData(changed); }, ThrowsCryptoError(CryptoErrorCode::authenticationFailed)) << i;
    }
}

TEST(PayloadSealer, KeySchedules)
{
    // The two sides of a classic pair, same salt: each opens the other's boxes.
    const Side mac;
    const Side phone;
    // Each side combines its own private key with the other's public key. The two sides use
    // different factories, raw bytes here and typed keys below, which must derive the same key.
    const auto macSealer = PayloadSealer::initClassic(mac.privateKey, phone.publicKey, kSalt);
    const auto phoneSealer = PayloadSealer::initAgreementKeys(X25519PrivateKey::fromRaw(phone.privateKey),
                                                              crypto::X25519PublicKey::fromRaw(mac.publicKey), kSalt);
    EXPECT_EQ(phoneSealer.openData(macSealer.sealData("hello")), "hello");
    EXPECT_EQ(macSealer.openData(phoneSealer.sealData("hello")), "hello");
    // A different salt goes unnoticed at construction; it yields another key, which shows only
    // when a box is opened.
    EXPECT_THAT([&] { (void)PayloadSealer::initClassic(phone.privateKey, mac.publicKey, QStringLiteral("other")).openData(macSealer.sealData("hello")); },
                ThrowsCryptoError(CryptoErrorCode::authenticationFailed));
    // The key is the classic schedule's.
    EXPECT_EQ(crypto::box::open(crypto::sealing::classicKey(mac.privateKey, phone.publicKey, kSalt).view(),
                                macSealer.sealData("hello")),
              "hello");

    // X-Wing: the context is bound through the associated data.
    const QByteArray secret = SecureRandom::bytes(32);
    const QByteArray hash = SecureRandom::bytes(32);
    const auto xwing = PayloadSealer::initXWing(secret, kSalt, hash);
    EXPECT_EQ(xwing.suite(), CryptoSuite::xwing);
    ASSERT_TRUE(xwing.associatedData());
    // A 14-byte prefix followed by the 32-byte hash.
    EXPECT_EQ(xwing.associatedData()->size(), 46);
    // The explicit length is needed because the literal contains a zero byte, where a
    // length-counting constructor would stop after 12.
    EXPECT_EQ(xwing.associatedData()->left(14), QByteArray("quillmar-aad\x00\x02", 14));
    EXPECT_EQ(xwing.associatedData()->mid(14), hash);
    EXPECT_EQ(PayloadSealer::initXWing(secret, kSalt, hash).openData(xwing.sealData("hi")), "hi");
    EXPECT_EQ(crypto::box::open(crypto::sealing::xwingKey(secret, kSalt).view(), xwing.sealData("hi"),
                                crypto::sealing::xwingAssociatedData(hash)),
              "hi");
    QByteArray otherHash = hash;
    // Writing through the index detaches the copy, so `hash` keeps its value and the two differ by
    // one bit.
    otherHash[0] = static_cast<char>(otherHash[0] ^ 1);
    EXPECT_THAT([&] { (void)PayloadSealer::initXWing(secret, kSalt, otherHash).openData(xwing.sealData("hi")); },
                ThrowsCryptoError(CryptoErrorCode::authenticationFailed));

    // A raw-key sealer holding the X-Wing key still differs in its associated data.
    const auto sameKey = PayloadSealer::initSymmetricKey(crypto::sealing::xwingKey(secret, kSalt).view());
    // Checked in both directions: a box made without associated data must fail where it is
    // expected, and the reverse.
    EXPECT_THAT([&] { (void)xwing.openData(sameKey.sealData("hi")); }, ThrowsCryptoError(CryptoErrorCode::authenticationFailed));
    EXPECT_THAT([&] { (void)sameKey.openData(xwing.sealData("hi")); }, ThrowsCryptoError(CryptoErrorCode::authenticationFailed));
}

TEST(PayloadSealer, RefusesBadKeys)
{
    // Empty, and one byte either side of the required 32.
    for (const qsizetype size : {0, 31, 33})
        EXPECT_THAT([&] { (void)PayloadSealer::initSymmetricKey(QByteArray(size, 'k')); },
                    ThrowsProtocolError(ProtocolErrorCode::badKeyLength))
            << size;
    const Side side;
    // A wrong length here surfaces as a CryptoError, whereas initSymmetricKey reports a
    // ProtocolError.
    EXPECT_THAT([&] { (void)PayloadSealer::initClassic(side.privateKey.left(31), side.publicKey, kSalt); },
                ThrowsCryptoError(CryptoErrorCode::badKey));
    EXPECT_THAT([&] { (void)PayloadSealer::initClassic(side.privateKey, side.publicKey.left(31), kSalt); },
                ThrowsCryptoError(CryptoErrorCode::badKey));
    // A low-order peer key (here the point of order 1) would give the all-zero secret.
    QByteArray lowOrder(32, '\0');
    lowOrder[0] = 1;
    // The key has the right length, so it passes the length check and is refused at the agreement
    // step.
    EXPECT_THAT([&] { (void)PayloadSealer::initClassic(side.privateKey, lowOrder, kSalt); },
                ThrowsCryptoError(CryptoErrorCode::agreementFailed));
}

TEST(PayloadSealer, NoKeyOrPlaintextReachesTheLog)
{
    // Held in an optional so that capturing can end before the checks below run; the text has to
    // be copied out before the reset.
    std::optional<crypto::tests::WholeLogCapture> capture(std::in_place);
    const QByteArray key = QByteArray::fromHex("8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677");
    const QString words = QStringLiteral("plaintext-for-the-log-check");
    const auto sealer = PayloadSealer::initSymmetricKey(key);
    const Payload sealed = sealer.seal(screenshot(words));
    EXPECT_EQ(sealer.open(sealed), screenshot(words));
    // Opening with the wrong key runs while the log is captured, so the failure path is covered
    // too.
    EXPECT_THROW((void)PayloadSealer::initSymmetricKey(SecureRandom::bytes(32)).open(sealed), crypto::CryptoError);
    const std::string log = capture->text().toStdString();
    capture.reset();

    // Looks for both secrets as hex, as base64 and raw. The key contains zero bytes, which
    // toStdString keeps, so the raw search covers its full length.
    for (const QByteArray& secret : {key, words.toUtf8()})
        for (const QByteArray& form : {secret.toHex(), secret.toBase64(), secret})
            EXPECT_THAT(log, Not(HasSubstr(form.toStdString())));
}

} // namespace
} // namespace quillmar::link
