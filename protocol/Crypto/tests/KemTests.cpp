/*
 * Tests ML-KEM-768 and X-Wing against published vectors, then with fresh keys for properties that
 * vectors cannot show. Vector tests use the derandomised functions, whose seeds come from the
 * file, so keys, ciphertexts and secrets can be compared byte for byte. Most of them read a short
 * file and a full one and check the number of cases, so that missing vectors do not pass
 * unnoticed. A recurring distinction is that input of the wrong form throws, while a well-formed
 * but altered ML-KEM ciphertext yields a different secret without an error.
 */
#include "protocol/Crypto/MlKem768.h"
#include "protocol/Crypto/MlKem768Derandomized.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/Sha3.h"
#include "protocol/Crypto/XWing.h"
#include "protocol/Crypto/XWingDerandomized.h"

#include "CryptoMatchers.h"
#include "TestVectors.h"

#include <QJsonArray>

#include <gmock/gmock.h>

namespace quillmar::crypto {
namespace {

using tests::caseName;
using tests::hex;
using tests::ThrowsCryptoError;

// Turns a secret into an ordinary byte array, so that a failed comparison can print it as hex.
QByteArray plain(const SecureBytes& bytes) { return bytes.toByteArray(); }

// Returns the tests of the first group with the given function. When there is none it records a
// failure and returns an empty array, so a caller's loop simply does not run.
QJsonArray acvpGroup(const QString& file, const QString& function)
{
    // A group without a "function" field counts as "keyGen", through the default given to
    // toString.
    for (const QJsonValue& group : tests::loadVectors(file).object().value(u"testGroups").toArray())
        if (group.toObject().value(u"function").toString(QStringLiteral("keyGen")) == function)
            return group.toObject().value(u"tests").toArray();
    ADD_FAILURE() << "no group " << function.toStdString();
    return {};
}

// ---- ML-KEM-768 ----

TEST(MlKem768, AcvpKeyGeneration)
{
    for (const QString& file : {QStringLiteral("mlkem768-acvp-keygen.json"), QStringLiteral("full/acvp/mlkem768-acvp-keygen-full.json")}) {
        const QJsonArray cases = acvpGroup(file, QStringLiteral("keyGen"));
        EXPECT_EQ(cases.size(), file.startsWith(u"full") ? 25 : 4);
        for (const QJsonValue& value : cases) {
            const QJsonObject test = value.toObject();
            // With d and z given, key generation is deterministic, so both halves of the pair can
            // be compared with the file.
            const auto pair = mlkem768::generate(hex(test.value(u"d")), hex(test.value(u"z")));
            EXPECT_EQ(pair.encapsulationKey.toHex(), hex(test.value(u"ek")).toHex()) << caseName(test);
            EXPECT_EQ(plain(pair.decapsulationKey).toHex(), hex(test.value(u"dk")).toHex()) << caseName(test);
        }
    }
}

TEST(MlKem768, AcvpEncapsulationAndDecapsulation)
{
    for (const QString& file :
         {QStringLiteral("mlkem768-acvp-encapdecap.json"), QStringLiteral("full/acvp/mlkem768-acvp-encapdecap-full.json")}) {
        const bool full = file.startsWith(u"full");
        const QJsonArray encapsulations = acvpGroup(file, QStringLiteral("encapsulation"));
        EXPECT_EQ(encapsulations.size(), full ? 25 : 4);
        for (const QJsonValue& value : encapsulations) {
            const QJsonObject test = value.toObject();
            // m takes the place of the random message, which fixes both the ciphertext and the
            // shared secret.
            const auto result = mlkem768::encapsulate(hex(test.value(u"ek")), hex(test.value(u"m")));
            EXPECT_EQ(result.ciphertext.toHex(), hex(test.value(u"c")).toHex()) << caseName(test);
            EXPECT_EQ(plain(result.sharedSecret).toHex(), hex(test.value(u"k")).toHex()) << caseName(test);
        }
        // Implicit rejections among them: the result is the published SHAKE256(z ‖ c) value.
        const QJsonArray decapsulations = acvpGroup(file, QStringLiteral("decapsulation"));
        EXPECT_EQ(decapsulations.size(), full ? 10 : 6);
        for (const QJsonValue& value : decapsulations) {
            const QJsonObject test = value.toObject();
            // No case is singled out for rejection, because decapsulate does not report one: a
            // rejected ciphertext also returns 32 bytes, which must equal the published k.
            EXPECT_EQ(plain(mlkem768::decapsulate(hex(test.value(u"dk")), hex(test.value(u"c")))).toHex(),
                      hex(test.value(u"k")).toHex())
                << caseName(test);
        }
        // The key-check groups are looked up in the full file only; acvpGroup would record a
        // failure for a file that lacks them.
        if (!full)
            continue;
        for (const QJsonValue& value : acvpGroup(file, QStringLiteral("decapsulationKeyCheck"))) {
            const QJsonObject test = value.toObject();
            // testPassed is the expected verdict on the key, so the check is tested for what it
            // refuses as well as for what it accepts.
            EXPECT_EQ(mlkem768::isValidDecapsulationKey(hex(test.value(u"dk"))), test.value(u"testPassed").toBool()) << caseName(test);
        }
        for (const QJsonValue& value : acvpGroup(file, QStringLiteral("encapsulationKeyCheck"))) {
            const QJsonObject test = value.toObject();
            EXPECT_EQ(mlkem768::isValidEncapsulationKey(hex(test.value(u"ek"))), test.value(u"testPassed").toBool()) << caseName(test);
        }
    }
}

// Key generation from seeds, then decapsulation: strcmp, flipped and random ciphertexts
// (implicit rejection), frequent-rejection matrices, and refused lengths.
TEST(MlKem768, WycheproofDecapsulation)
{
    for (const QString& file : {QStringLiteral("mlkem768-wycheproof-decaps.json"), QStringLiteral("full/wycheproof/mlkem_768_test.json")}) {
        const int count = tests::forEachWycheproofTest(file, [](const QJsonObject&, const QJsonObject& test) {
            const QByteArray seed = hex(test.value(u"seed"));
            const QByteArray ciphertext = hex(test.value(u"c"));
            const bool valid = test.value(u"result").toString() == u"valid";
            // A seed of the wrong length is split in the same way as a good one: 63 bytes become
            // 32 and 31, 65 become 32 and 33. generate must then refuse the part that is not 32
            // bytes.
            if (seed.size() != 64) {
                EXPECT_FALSE(valid);
                EXPECT_THAT([&] { (void)mlkem768::generate(seed.left(32), seed.mid(32)); },
                            ThrowsCryptoError(CryptoErrorCode::badLength))
                    << caseName(test);
                return;
            }
            const auto pair = mlkem768::generate(seed.left(32), seed.mid(32));
            // Compared for valid and refused cases alike, since in both the seed is good and only
            // the ciphertext may be at fault.
            EXPECT_EQ(pair.encapsulationKey.toHex(), hex(test.value(u"ek")).toHex()) << caseName(test);
            if (valid) {
                EXPECT_EQ(plain(mlkem768::decapsulate(pair.decapsulationKey.view(), ciphertext)).toHex(), hex(test.value(u"K")).toHex())
                    << caseName(test);
            } else {
                // Altered ciphertexts of the right length count as valid here, with the
                // implicit-rejection secret as K. What remains must therefore have the wrong
                // length, and this line confirms it before badCiphertext is expected.
                EXPECT_NE(ciphertext.size(), mlkem768::kCiphertextSize) << caseName(test);
                EXPECT_THAT([&] { (void)mlkem768::decapsulate(pair.decapsulationKey.view(), ciphertext); },
                            ThrowsCryptoError(CryptoErrorCode::badCiphertext))
                    << caseName(test);
            }
        });
        EXPECT_EQ(count, file.startsWith(u"full") ? 193 : 11);
    }
}

// Encapsulation: every key with a coefficient >= q, or of the wrong length, is refused.
TEST(MlKem768, WycheproofEncapsulation)
{
    for (const QString& file :
         {QStringLiteral("mlkem768-wycheproof-encaps.json"), QStringLiteral("full/wycheproof/mlkem_768_encaps_test.json")}) {
        int refused = 0;
        const int count = tests::forEachWycheproofTest(file, [&](const QJsonObject&, const QJsonObject& test) {
            const QByteArray ek = hex(test.value(u"ek"));
            const QByteArray m = hex(test.value(u"m"));
            if (test.value(u"result").toString() == u"valid") {
                const auto result = mlkem768::encapsulate(ek, m);
                EXPECT_EQ(result.ciphertext.toHex(), hex(test.value(u"c")).toHex()) << caseName(test);
                EXPECT_EQ(plain(result.sharedSecret).toHex(), hex(test.value(u"K")).toHex()) << caseName(test);
            } else {
                // The refusal is checked twice, through the exception and through the validity
                // function, so that the two cannot drift apart.
                EXPECT_THAT([&] { (void)mlkem768::encapsulate(ek, m); }, ThrowsCryptoError(CryptoErrorCode::badKey)) << caseName(test);
                EXPECT_FALSE(mlkem768::isValidEncapsulationKey(ek)) << caseName(test);
                ++refused;
            }
        });
        EXPECT_EQ(count, file.startsWith(u"full") ? 265 : 21);
        // Counting the refusals shows that both branches ran: 265 − 132 = 133 accepted keys in the
        // full file and 21 − 17 = 4 in the short one.
        EXPECT_EQ(refused, file.startsWith(u"full") ? 132 : 17);
    }
}

TEST(MlKem768, WycheproofKeyGenerationFromSeeds)
{
    const int count = tests::forEachWycheproofTest(QStringLiteral("full/wycheproof/mlkem_768_keygen_seed_test.json"),
                                                   [](const QJsonObject&, const QJsonObject& test) {
                                                       const QByteArray seed = hex(test.value(u"seed"));
                                                       // Bytes 0 to 31 of the seed are d and 32 to 63 are
                                                       // z, the order in which generate takes them.
                                                       const auto pair = mlkem768::generate(seed.left(32), seed.mid(32));
                                                       EXPECT_EQ(pair.encapsulationKey.toHex(), hex(test.value(u"ek")).toHex());
                                                       EXPECT_EQ(plain(pair.decapsulationKey).toHex(), hex(test.value(u"dk")).toHex())
                                                           << caseName(test);
                                                   });
    EXPECT_EQ(count, 100);
}

// Decapsulation of an expanded key with the key checks: wrong lengths and a corrupted
// embedded key or hash are refused; the re-encryption comparison covers the last bytes.
TEST(MlKem768, WycheproofSemiExpandedDecapsulation)
{
    const int count = tests::forEachWycheproofTest(
        QStringLiteral("full/wycheproof/mlkem_768_semi_expanded_decaps_test.json"), [](const QJsonObject&, const QJsonObject& test) {
            const QByteArray dk = hex(test.value(u"dk"));
            const QByteArray c = hex(test.value(u"c"));
            // The refused cases differ in what is wrong with them, so any CryptoError is accepted
            // and no particular code is demanded.
            if (test.value(u"result").toString() == u"valid")
                EXPECT_EQ(plain(mlkem768::decapsulate(dk, c)).toHex(), hex(test.value(u"K")).toHex()) << caseName(test);
            else
                EXPECT_THROW((void)mlkem768::decapsulate(dk, c), CryptoError) << caseName(test);
        });
    EXPECT_EQ(count, 9);
}

TEST(MlKem768, RandomRoundTripAndImplicitRejection)
{
    const auto pair = mlkem768::generate();
    // Two encapsulations to one key must differ in ciphertext and in secret, as each draws its own
    // randomness.
    const auto first = mlkem768::encapsulate(pair.encapsulationKey);
    const auto second = mlkem768::encapsulate(pair.encapsulationKey);
    EXPECT_NE(first.ciphertext, second.ciphertext);
    EXPECT_FALSE(first.sharedSecret == second.sharedSecret);
    EXPECT_TRUE(mlkem768::decapsulate(pair.decapsulationKey.view(), first.ciphertext) == first.sharedSecret);

    QByteArray changed = first.ciphertext;
    // Flips the top bit of the last byte of the 1088-byte ciphertext, so a comparison that stopped
    // short of the end would miss the change.
    changed[1087] = static_cast<char>(changed[1087] ^ 0x80);
    // Does not throw: the sender's secret is replaced by one derived from z and the ciphertext.
    const SecureBytes rejected = mlkem768::decapsulate(pair.decapsulationKey.view(), changed);
    EXPECT_FALSE(rejected == first.sharedSecret);
    // K̄ = SHAKE256(z ‖ c, 32), z being the last 32 bytes of the decapsulation key.
    QByteArray expected(32, '\0');
    const QByteArrayView z = pair.decapsulationKey.view().last(32);
    // Recomputes that value independently. The hash takes the changed ciphertext, not the
    // original, because the rejection secret depends on what was received.
    sha3::hash(sha3::Function::shake256,
               {{reinterpret_cast<const std::uint8_t*>(z.data()), 32},
                {reinterpret_cast<const std::uint8_t*>(changed.constData()), static_cast<std::size_t>(changed.size())}},
               reinterpret_cast<std::uint8_t*>(expected.data()), 32);
    EXPECT_EQ(plain(rejected), expected);
}

// ---- X-Wing ----

TEST(XWing, DraftVectors)
{
    for (const QString& file : {QStringLiteral("xwing-draft06.json"), QStringLiteral("full/xwing/test-vectors.json")}) {
        const QJsonArray cases = tests::loadVectors(file).array();
        // Stops the test when cases are missing; otherwise the loop could pass without comparing
        // anything.
        ASSERT_EQ(cases.size(), 3);
        for (const QJsonValue& value : cases) {
            const QJsonObject test = value.toObject();
            const SecureBytes privateKey(hex(test.value(u"sk")));
            // The files give the private key under two names. They must agree, since an X-Wing
            // private key is the seed itself.
            EXPECT_EQ(hex(test.value(u"seed")), hex(test.value(u"sk")));
            EXPECT_EQ(xwing::publicKey(privateKey).toHex(), hex(test.value(u"pk")).toHex());
            // The two-argument overload takes the 64 bytes of randomness from the file, which
            // makes the ciphertext reproducible.
            const auto encapsulation = xwing::encapsulate(hex(test.value(u"pk")), hex(test.value(u"eseed")));
            EXPECT_EQ(encapsulation.ciphertext.toHex(), hex(test.value(u"ct")).toHex());
            EXPECT_EQ(plain(encapsulation.sharedSecret).toHex(), hex(test.value(u"ss")).toHex());
            // Decapsulates the published ciphertext and not the one just computed, so this result
            // does not depend on encapsulate being right.
            EXPECT_EQ(plain(xwing::decapsulate(privateKey, hex(test.value(u"ct")))).toHex(), hex(test.value(u"ss")).toHex());
        }
    }
    const QJsonArray example = tests::loadVectors(QStringLiteral("full/xwing/xwing-x509-example-keygen.json")).array();
    // Must stop the test on failure, because element 0 is read next.
    ASSERT_EQ(example.size(), 1);
    // This file is used for key generation only: its private key must expand to the given public
    // key.
    EXPECT_EQ(xwing::publicKey(SecureBytes(hex(example[0].toObject().value(u"sk")))).toHex(),
              hex(example[0].toObject().value(u"pk")).toHex());
}

TEST(XWing, RoundTripAndRefusals)
{
    const auto pair = xwing::generate();
    // An ASSERT because the altered keys further down are cut from this one at fixed offsets.
    ASSERT_EQ(pair.publicKey.size(), 1216);
    const auto first = xwing::encapsulate(pair.publicKey);
    const auto second = xwing::encapsulate(pair.publicKey);
    EXPECT_EQ(first.ciphertext.size(), 1120);
    EXPECT_EQ(first.sharedSecret.size(), 32);
    EXPECT_NE(first.ciphertext, second.ciphertext);
    EXPECT_FALSE(first.sharedSecret == second.sharedSecret);
    EXPECT_TRUE(xwing::decapsulate(pair.privateKey, first.ciphertext) == first.sharedSecret);
    // The first ciphertext has been opened already; opening the second shows that the key pair can
    // be reused and that each ciphertext leads to its own secret.
    EXPECT_TRUE(xwing::decapsulate(pair.privateKey, second.ciphertext) == second.sharedSecret);

    // A random ciphertext of the right length (with a usable X25519 half) matches nothing.
    QByteArray random = SecureRandom::bytes(1088) + first.ciphertext.last(32);
    EXPECT_FALSE(xwing::decapsulate(pair.privateKey, random) == first.sharedSecret);

    // left() returns the whole array when asked for more than it has. So 1215 drops the last byte,
    // while 1217 keeps all 1216 and gets one 'x' appended; 0 gives an empty key.
    for (const qsizetype size : {0, 1215, 1217})
        EXPECT_THAT([&] { (void)xwing::encapsulate(QByteArray(pair.publicKey.left(size) + QByteArray(std::max<qsizetype>(0, size - 1216), 'x'))); },
                    ThrowsCryptoError(CryptoErrorCode::badKey))
            << size;
    // The same pattern around 1120 bytes: empty, one byte short and one byte too long.
    for (const qsizetype size : {0, 1119, 1121})
        EXPECT_THAT([&] { (void)xwing::decapsulate(pair.privateKey, QByteArray(first.ciphertext.left(size) + QByteArray(std::max<qsizetype>(0, size - 1120), 'x'))); },
                    ThrowsCryptoError(CryptoErrorCode::badCiphertext))
            << size;
    // The ciphertext is intact and passes its length check, which comes first, so the 31-byte
    // private key is what gets refused.
    EXPECT_THAT([&] { (void)xwing::decapsulate(SecureBytes(31), first.ciphertext); }, ThrowsCryptoError(CryptoErrorCode::badKey));

    // An ML-KEM half with a coefficient >= q (0xFFF in the first 12 bits).
    QByteArray unreduced = pair.publicKey;
    // Coefficients are packed as 12 bits, low bits first: byte 0 gives the lower 8 and the low
    // half of byte 1 the upper 4. Setting these gives 0xFFF = 4095, above the largest allowed
    // value, 3328. The OR leaves the high half of byte 1 alone, as it belongs to the second
    // coefficient.
    unreduced[0] = '\xff';
    unreduced[1] = static_cast<char>(unreduced[1] | 0x0f);
    EXPECT_THAT([&] { (void)xwing::encapsulate(unreduced); }, ThrowsCryptoError(CryptoErrorCode::badKey));

    // A low-order X25519 half: no encapsulation to it, no decapsulation of it.
    const QByteArray lowOrder = pair.publicKey.left(1184) + QByteArray(32, '\0');
    // The ML-KEM half is unchanged and passes its key check, so the error comes from the X25519
    // agreement.
    EXPECT_THAT([&] { (void)xwing::encapsulate(lowOrder); }, ThrowsCryptoError(CryptoErrorCode::agreementFailed));
    const QByteArray lowOrderCiphertext = first.ciphertext.left(1088) + QByteArray(32, '\0');
    // Unlike a changed ML-KEM half, this one is reported: the length is right and ML-KEM
    // decapsulates normally, then deriveX25519 throws because the result would be all zeros.
    EXPECT_THAT([&] { (void)xwing::decapsulate(pair.privateKey, lowOrderCiphertext); }, ThrowsCryptoError(CryptoErrorCode::agreementFailed));
}

} // namespace
} // namespace quillmar::crypto
