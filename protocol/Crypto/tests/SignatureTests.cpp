/*
 * Holds signing to a fixed published answer and to the openssl program, and verifying to published
 * vectors and to inputs broken by hand. A key from a fixed seed allows exact bytes to be compared;
 * with a generated key only the signature's length and the verdicts are checked. Each test builds
 * its own state, so they can run in any order.
 */
#include "protocol/Crypto/Ed25519.h"
#include "protocol/Crypto/SecureBytes.h"

#include "OpensslVerify.h"
#include "TestVectors.h"

#include <gmock/gmock.h>

namespace quillmar::crypto {
namespace {

using tests::caseName;
using tests::hex;

TEST(SecureBytes, CopiesAreDeepAndCompareByContent)
{
    const SecureBytes original(QByteArrayView("secret key bytes"));
    SecureBytes copy = original;
    EXPECT_NE(copy.data(), original.data());
    EXPECT_TRUE(copy == original);
    // Flipping one bit must break the equality and leave the original alone; with a shared buffer
    // both would change and still compare equal.
    copy.data()[0] ^= 1;
    EXPECT_FALSE(copy == original);
    EXPECT_EQ(original.view(), QByteArrayView("secret key bytes"));

    SecureBytes moved = std::move(copy);
    EXPECT_EQ(copy.size(), 0); // NOLINT(bugprone-use-after-move): a moved-from value is empty
    EXPECT_EQ(moved.size(), 16);
    EXPECT_EQ(SecureBytes(4).view(), QByteArrayView(QByteArray(4, '\0')));
}

// RFC 8032, section 7.1, test 1 (empty message).
TEST(Ed25519, SignsTheRfcKnownAnswer)
{
    const auto key = Ed25519PrivateKey::fromRaw(
        QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    EXPECT_EQ(key.publicKey().toHex(), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Ed25519 signing uses no random input, so the same key and message give the same 64 bytes and
    // the whole signature can be compared.
    EXPECT_EQ(key.sign({}).toHex(),
              "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
}

TEST(Ed25519, RefusesKeysAndSignaturesOfTheWrongLength)
{
    for (const qsizetype size : {0, 31, 33, 64})
        EXPECT_THROW((void)Ed25519PrivateKey::fromRaw(QByteArray(size, 'k')), CryptoError) << size;

    const auto key = Ed25519PrivateKey::generate();
    const QByteArray message("message");
    const QByteArray signature = key.sign(message);
    // An ASSERT, because the bad inputs below are cut from this signature: left(63) is one byte
    // short only if it has 64, and the added zero makes 65.
    ASSERT_EQ(signature.size(), 64);
    EXPECT_TRUE(verifyEd25519(key.publicKey(), message, signature));
    EXPECT_FALSE(verifyEd25519(key.publicKey(), "messagf", signature));
    EXPECT_FALSE(verifyEd25519(Ed25519PrivateKey::generate().publicKey(), message, signature));
    for (const QByteArray& bad : QList<QByteArray>{QByteArray(), signature.left(63), signature + '\0', QByteArray(64, '\0')})
        EXPECT_FALSE(verifyEd25519(key.publicKey(), message, bad)) << bad.size();
    // A public key of the wrong length gives a plain false, while a private key of the wrong
    // length throws.
    EXPECT_FALSE(verifyEd25519(key.publicKey().left(31), message, signature));
}

// Every case of the published verification tests: valid signatures verify, every invalid one
// (S >= L, bad encodings, truncated or padded signatures) is refused.
TEST(Ed25519, AgreesWithEveryWycheproofVerificationCase)
{
    for (const QString& file : {QStringLiteral("ed25519-wycheproof.json"), QStringLiteral("full/wycheproof/ed25519_test.json")}) {
        const int count = tests::forEachWycheproofTest(file, [](const QJsonObject& group, const QJsonObject& test) {
            // Any result word other than "valid" means the signature must be refused.
            const bool valid = test.value(u"result").toString() == u"valid";
            const QByteArray publicKey = hex(group.value(u"publicKey").toObject().value(u"pk"));
            EXPECT_EQ(verifyEd25519(publicKey, hex(test.value(u"msg")), hex(test.value(u"sig"))), valid) << caseName(test);
        });
        // A file that parses to nothing would visit no case and so check nothing; the fixed counts
        // turn that into a failure.
        EXPECT_EQ(count, file.startsWith(u"full") ? 151 : 28);
    }
}

// The openssl program, reading the key from a PEM file of its own, accepts our signature.
TEST(Ed25519, OpensslProgramVerifiesOurSignature)
{
    const auto key = Ed25519PrivateKey::generate();
    const QByteArray message("{\"id\":\"7B0C\",\"sequence\":1}");
    EXPECT_TRUE(tests::opensslVerifiesEd25519(key.publicKey(), message, key.sign(message)));
}

} // namespace
} // namespace quillmar::crypto
