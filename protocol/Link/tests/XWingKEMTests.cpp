/*
 * These tests run the link's key encapsulation from both ends: one side makes an ephemeral key
 * pair, the other encapsulates to its public key, and decapsulation must give back the same
 * secret. Root key derivation is then checked for its dependence on the transcript hash, its label
 * and its output length. Keys, secrets and hashes are mostly fresh random bytes, so the checks on
 * them compare sizes and relations rather than fixed values.
 */
#include "protocol/Link/XWingKEM.h"

#include "protocol/Crypto/CryptoError.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/tests/CryptoMatchers.h"

#include <gmock/gmock.h>

#include <bit>

namespace quillmar::link {
namespace {

using crypto::CryptoError;
using crypto::CryptoErrorCode;
using crypto::SecureBytes;
using crypto::tests::ThrowsCryptoError;

TEST(XWingKEM, BothSidesReachTheSameSecretAndRootKey)
{
    const auto phone = XWingKEM::EphemeralKeyPair::generate();
    ASSERT_EQ(phone.publicKeyData().size(), XWingKEM::kPublicKeySize);
    const auto first = XWingKEM::encapsulate(phone.publicKeyData());
    const auto second = XWingKEM::encapsulate(phone.publicKeyData());
    EXPECT_EQ(first.ciphertext.size(), XWingKEM::kCiphertextSize);
    EXPECT_EQ(first.sharedSecret.size(), XWingKEM::kSharedSecretSize);
    // Encapsulation is randomised: two calls for one public key must share neither ciphertext nor
    // secret.
    EXPECT_NE(first.ciphertext, second.ciphertext);
    EXPECT_FALSE(first.sharedSecret == second.sharedSecret);

    const SecureBytes received = phone.decapsulate(first.ciphertext);
    EXPECT_TRUE(received == first.sharedSecret);
    const QByteArray transcriptHash = crypto::SecureRandom::bytes(32);
    EXPECT_TRUE(XWingKEM::derivePairwiseRootKey(received.view(), transcriptHash)
                == XWingKEM::derivePairwiseRootKey(first.sharedSecret.view(), transcriptHash));
}

TEST(XWingKEM, RootKeysOfTranscriptsOneByteApartAreUnrelated)
{
    const QByteArray secret = crypto::SecureRandom::bytes(32);
    QByteArray hash = crypto::SecureRandom::bytes(32);
    const SecureBytes key = XWingKEM::derivePairwiseRootKey(secret, hash);
    // Flips one bit of the last byte. The secret stays the same, so the change of key comes from
    // the hash alone.
    hash[31] = static_cast<char>(hash[31] ^ 0x01);
    const SecureBytes other = XWingKEM::derivePairwiseRootKey(secret, hash);
    ASSERT_EQ(key.size(), 32);
    ASSERT_EQ(other.size(), 32);
    // About half of the 256 bits differ between unrelated keys.
    int differing = 0;
    for (qsizetype i = 0; i < 32; ++i)
        differing += std::popcount(static_cast<unsigned>(key.data()[i] ^ other.data()[i]));
    // For 256 independent bits the expected count is 128 with a standard deviation of 8, so both
    // bounds lie eight deviations away and chance failures are negligible.
    EXPECT_GT(differing, 64);
    EXPECT_LT(differing, 192);

    EXPECT_EQ(XWingKEM::pairwiseLabel(), QByteArrayView("quillmar-pairwise-v2"));
    EXPECT_EQ(XWingKEM::pairwiseLabel().size(), 20);
    // Any lengths, none included.
    EXPECT_EQ(XWingKEM::derivePairwiseRootKey({}, {}).size(), 32);
    EXPECT_EQ(XWingKEM::derivePairwiseRootKey(QByteArray(1000, 's'), QByteArray(300, 'h')).size(), 32);
}

TEST(XWingKEM, MalformedInputsFailWithoutResult)
{
    const auto phone = XWingKEM::EphemeralKeyPair::generate();
    // One byte short of the 1216 of an X-Wing public key: 1184 for ML-KEM-768 and 32 for X25519.
    EXPECT_THAT([&] { (void)XWingKEM::encapsulate(phone.publicKeyData().left(1215)); }, ThrowsCryptoError(CryptoErrorCode::badKey));
    EXPECT_THAT([&] { (void)XWingKEM::encapsulate({}); }, ThrowsCryptoError(CryptoErrorCode::badKey));
    const auto sent = XWingKEM::encapsulate(phone.publicKeyData());
    // Likewise one byte short of 1120, which is 1088 for ML-KEM-768 plus 32 for X25519.
    EXPECT_THAT([&] { (void)phone.decapsulate(sent.ciphertext.left(1119)); }, ThrowsCryptoError(CryptoErrorCode::badCiphertext));

    EXPECT_EQ(XWingKEM::Unavailable().description(),
              QStringLiteral("X-Wing (ML-KEM-768 + X25519) is unavailable on this platform"));
}

} // namespace
} // namespace quillmar::link
