/*
 * Tests X25519, HKDF, the sealed box, the sealing keys and the random source against published
 * vectors, the openssl program and deliberately bad input. Vector tests pass a lambda to
 * forEachWycheproofTest, once for a short file and once for a full one, then compare the returned
 * count with a fixed number. Expected errors are wrapped in a callable, so that the matcher makes
 * the call itself and inspects the code thrown. Tests that draw real randomness compare results
 * with each other instead of with fixed bytes.
 */
#include "protocol/Crypto/Hkdf.h"
#include "protocol/Crypto/SealedBox.h"
#include "protocol/Crypto/SealedBoxNonce.h"
#include "protocol/Crypto/SealingKeys.h"
#include "protocol/Crypto/SecureRandom.h"
#include "protocol/Crypto/SecureRandomSource.h"
#include "protocol/Crypto/X25519.h"

#include "CryptoMatchers.h"
#include "TestVectors.h"
#include "WholeLogCapture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>

namespace quillmar::crypto {
namespace {

using tests::caseName;
using tests::hex;
using tests::ThrowsCryptoError;
using ::testing::HasSubstr;
using ::testing::Not;

// Every X25519 case: valid ones derive the published secret; of the `acceptable` ones, those
// with an all-zero secret (low-order peer keys) are refused and the rest derive normally.
TEST(X25519, AgreesWithEveryWycheproofCase)
{
    for (const QString& file : {QStringLiteral("x25519-wycheproof.json"), QStringLiteral("full/wycheproof/x25519_test.json")}) {
        int refused = 0;
        const int count = tests::forEachWycheproofTest(file, [&](const QJsonObject&, const QJsonObject& test) {
            const auto own = X25519PrivateKey::fromRaw(hex(test.value(u"private")));
            const auto peer = X25519PublicKey::fromRaw(hex(test.value(u"public")));
            const QByteArray shared = hex(test.value(u"shared"));
            // The raw forms feed deriveX25519, which builds its key objects differently from
            // fromRaw and derive; both routes must give the same secret or the same refusal.
            const QByteArray ownRaw = hex(test.value(u"private"));
            const QByteArray peerRaw = hex(test.value(u"public"));
            if (shared == QByteArray(32, '\0')) {
                EXPECT_THAT([&] { (void)own.derive(peer); }, ThrowsCryptoError(CryptoErrorCode::agreementFailed)) << caseName(test);
                EXPECT_THAT([&] { (void)deriveX25519(ownRaw, peerRaw); }, ThrowsCryptoError(CryptoErrorCode::agreementFailed))
                    << caseName(test);
                ++refused;
            } else {
                EXPECT_EQ(own.derive(peer).toByteArray().toHex(), shared.toHex()) << caseName(test);
                EXPECT_EQ(deriveX25519(ownRaw, peerRaw).toByteArray().toHex(), shared.toHex()) << caseName(test);
            }
        });
        // Without the fixed counts, a vector file that was cut short or yielded no cases would let
        // the test pass having checked little or nothing.
        EXPECT_EQ(count, file.startsWith(u"full") ? 518 : 15);
        EXPECT_EQ(refused, file.startsWith(u"full") ? 31 : 2);
    }
}

TEST(X25519, GeneratedPairsAgreeAndBadLengthsAreRefused)
{
    const auto a = X25519PrivateKey::generate();
    const auto b = X25519PrivateKey::generate();
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret.
    EXPECT_TRUE(a.derive(b.publicKey()) == b.derive(a.publicKey()));
    EXPECT_EQ(a.publicKey().rawRepresentation().size(), 32);
    // Empty input, and one byte to either side of the required 32.
    for (const qsizetype size : {0, 31, 33}) {
        EXPECT_THAT([&] { (void)X25519PrivateKey::fromRaw(QByteArray(size, 'k')); }, ThrowsCryptoError(CryptoErrorCode::badKey));
        EXPECT_THAT([&] { (void)X25519PublicKey::fromRaw(QByteArray(size, 'k')); }, ThrowsCryptoError(CryptoErrorCode::badKey));
        // The peer key is valid here, so the refusal can only come from the length of the private
        // key.
        EXPECT_THAT([&] { (void)deriveX25519(QByteArray(size, 'k'), a.publicKey().rawRepresentation()); },
                    ThrowsCryptoError(CryptoErrorCode::badKey));
    }
}

TEST(Hkdf, AgreesWithEveryWycheproofCase)
{
    for (const QString& file : {QStringLiteral("hkdf-sha256-wycheproof.json"), QStringLiteral("full/wycheproof/hkdf_sha256_test.json")}) {
        const int count = tests::forEachWycheproofTest(file, [](const QJsonObject&, const QJsonObject& test) {
            // Kept as a callable because a valid case calls it for its value, while a refused one
            // hands it to the matcher, which has to make the throwing call itself.
            const auto derive = [&] {
                return hkdfSha256(hex(test.value(u"ikm")), hex(test.value(u"salt")), hex(test.value(u"info")),
                                  test.value(u"size").toInt());
            };
            // A case that is not valid must fail for its requested size: HKDF with SHA-256 can
            // give at most 255 × 32 = 8160 bytes.
            if (test.value(u"result").toString() == u"valid")
                EXPECT_EQ(derive().toByteArray().toHex(), hex(test.value(u"okm")).toHex()) << caseName(test);
            else
                EXPECT_THAT(derive, ThrowsCryptoError(CryptoErrorCode::badLength)) << caseName(test);
        });
        EXPECT_EQ(count, file.startsWith(u"full") ? 86 : 9);
    }
}

// ChaCha20-Poly1305 known answers through the box layout nonce ‖ ciphertext ‖ tag.
TEST(SealedBox, AgreesWithEveryWycheproofCase)
{
    for (const QString& file :
         {QStringLiteral("chacha20poly1305-wycheproof.json"), QStringLiteral("full/wycheproof/chacha20_poly1305_test.json")}) {
        const int count = tests::forEachWycheproofTest(file, [](const QJsonObject&, const QJsonObject& test) {
            const QByteArray key = hex(test.value(u"key"));
            const QByteArray nonce = hex(test.value(u"iv"));
            const QByteArray aad = hex(test.value(u"aad"));
            const QByteArray message = hex(test.value(u"msg"));
            const QByteArray sealed = nonce + hex(test.value(u"ct")) + hex(test.value(u"tag"));
            // A nonce of another length cannot form a box, so only sealing is tried. The return
            // ends the lambda for this case, not the loop over the file.
            if (nonce.size() != box::kNonceSize) {
                EXPECT_THAT([&] { (void)box::sealWithNonce(key, nonce, message, aad); }, ThrowsCryptoError(CryptoErrorCode::badLength))
                    << caseName(test);
                return;
            }
            if (test.value(u"result").toString() == u"valid") {
                EXPECT_EQ(box::sealWithNonce(key, nonce, message, aad).toHex(), sealed.toHex()) << caseName(test);
                EXPECT_EQ(box::open(key, sealed, aad).toHex(), message.toHex()) << caseName(test);
            } else {
                // These cases carry a tag or ciphertext that does not fit, so only opening is
                // tested; sealing the message would just produce a correct tag.
                EXPECT_THAT([&] { (void)box::open(key, sealed, aad); }, ThrowsCryptoError(CryptoErrorCode::authenticationFailed))
                    << caseName(test);
            }
        });
        EXPECT_EQ(count, file.startsWith(u"full") ? 325 : 15);
    }
}

TEST(SealedBox, FreshNoncesAndEveryRefusal)
{
    const QByteArray key = SecureRandom::bytes(32);
    const QByteArray plaintext("the plain payload");
    const QByteArray first = box::seal(key, plaintext);
    const QByteArray second = box::seal(key, plaintext);
    // Key and plaintext are the same, so the boxes can differ only through their nonces.
    EXPECT_NE(first, second);
    // 12 bytes of nonce and 16 of tag surround the ciphertext, which is as long as the plaintext:
    // 17 + 28 = 45.
    EXPECT_EQ(first.size(), plaintext.size() + 28);
    EXPECT_EQ(box::open(key, first), plaintext);
    EXPECT_EQ(box::open(key, second), plaintext);

    // One byte less than nonce and tag together, so this is refused for its length before
    // authentication can matter.
    EXPECT_THAT([&] { (void)box::open(key, first.left(27)); }, ThrowsCryptoError(CryptoErrorCode::boxTooShort));
    // An empty message gives a box of exactly 28 bytes, the shortest that must still open.
    EXPECT_EQ(box::open(key, box::seal(key, {})), QByteArray());
    EXPECT_EQ(box::seal(key, {}).size(), 28);
    // Flips the lowest bit of one byte at a time. In this 45-byte box, positions 0 to 11 hit the
    // nonce, 12 to 28 the ciphertext and 29 to 44 the tag; each change must fail authentication.
    for (qsizetype at = 0; at < first.size(); ++at) {
        QByteArray changed = first;
        changed[at] = static_cast<char>(changed[at] ^ 0x01);
        EXPECT_THAT([&] { (void)box::open(key, changed); }, ThrowsCryptoError(CryptoErrorCode::authenticationFailed)) << at;
    }
    EXPECT_THAT([&] { (void)box::open(SecureRandom::bytes(32), first); }, ThrowsCryptoError(CryptoErrorCode::authenticationFailed));

    // The same key with and without associated data, and with other associated data.
    const QByteArray withData = box::seal(key, plaintext, sealing::xwingAssociatedData("transcript-a"));
    EXPECT_EQ(box::open(key, withData, sealing::xwingAssociatedData("transcript-a")), plaintext);
    EXPECT_THAT([&] { (void)box::open(key, withData, sealing::xwingAssociatedData("transcript-b")); },
                ThrowsCryptoError(CryptoErrorCode::authenticationFailed));
    // Associated data is not stored in the box, so a mismatch shows only as a failed tag. It must
    // fail both ways: data given for a box sealed without it, and data left out for a box sealed
    // with it.
    EXPECT_THAT([&] { (void)box::open(key, first, sealing::xwingAssociatedData("transcript-a")); },
                ThrowsCryptoError(CryptoErrorCode::authenticationFailed));
    EXPECT_THAT([&] { (void)box::open(key, withData); }, ThrowsCryptoError(CryptoErrorCode::authenticationFailed));
    for (const qsizetype size : {31, 33})
        EXPECT_THAT([&] { (void)box::seal(QByteArray(size, 'k'), plaintext); }, ThrowsCryptoError(CryptoErrorCode::badKey));
}

// Nonces come from a pool the generator refills: none repeats across refills, and a forked
// child draws none its parent will hand out.
TEST(SealedBox, NoncesRepeatNeitherAcrossRefillsNorInAForkedChild)
{
    const QByteArray key = SecureRandom::bytes(32);
    QSet<QByteArray> nonces;
    // The set drops duplicates, so a size of 1000 means that all the nonces, the first 12 bytes of
    // each box, were different.
    for (int index = 0; index < 1000; ++index)
        nonces.insert(box::seal(key, "m").left(box::kNonceSize));
    EXPECT_EQ(nonces.size(), 1000);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    // The loop above has already drawn nonces, so the child starts with a copy of the parent's
    // pool state. If it went on from that copy, its next nonce would equal the parent's next one.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through the pipe and its exit status alone. It leaves with _exit,
        // which skips exit handlers and the flushing of stdio buffers inherited from the parent,
        // so no test output appears twice.
        const QByteArray nonce = box::seal(key, "child").left(box::kNonceSize);
        ::_exit(::write(pipe[1], nonce.constData(), box::kNonceSize) == box::kNonceSize ? 0 : 1);
    }
    ::close(pipe[1]);
    // The plaintexts differ but do not affect the comparison, which looks only at the nonce in
    // front.
    const QByteArray parentNonce = box::seal(key, "parent").left(box::kNonceSize);
    QByteArray childNonce(box::kNonceSize, '\0');
    // Twelve bytes are well under PIPE_BUF, so they are written in one piece and a single read
    // gets them. The parent has closed its write end, so a child that dies early causes a short
    // read here and not a hang.
    EXPECT_EQ(::read(pipe[0], childNonce.data(), box::kNonceSize), box::kNonceSize);
    ::close(pipe[0]);
    int status = 0;
    // Collects the child, so that no zombie is left, and fetches the status that tells whether its
    // write was complete.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(childNonce, parentNonce);
}

TEST(SealingKeys, LabelsAndAssociatedDataBytes)
{
    // The label is the info input of HKDF, as the next test shows, so changing one byte of it
    // would change the derived keys.
    EXPECT_EQ(sealing::classicLabel(), QByteArrayView("quillmar-relay-v1"));
    EXPECT_EQ(sealing::classicLabel().size(), 17);
    EXPECT_EQ(sealing::xwingLabel().size(), 17);
    EXPECT_EQ(sealing::associatedDataLabel().size(), 12);
    const QByteArray context(32, '\xab');
    const QByteArray data = sealing::xwingAssociatedData(context);
    // 12 bytes of label, 2 fixed bytes and the 32-byte context.
    ASSERT_EQ(data.size(), 46);
    EXPECT_EQ(data.left(12), "quillmar-aad");
    EXPECT_EQ(data.mid(12, 2), QByteArray::fromHex("0002"));
    EXPECT_EQ(data.mid(14), context);
    // An empty context is accepted and leaves just the 14-byte prefix.
    EXPECT_EQ(sealing::xwingAssociatedData({}).size(), 14);
}

// HKDF-SHA256 computed independently by the openssl program.
QByteArray opensslHkdf(QByteArrayView key, QByteArrayView salt, QByteArrayView info)
{
    QProcess openssl;
    // The arguments go to the program as a list, without a shell, and the inputs as hex, so
    // arbitrary bytes need no quoting.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"), QStringLiteral("-kdfopt"),
                   QStringLiteral("digest:SHA256"), QStringLiteral("-kdfopt"),
                   QStringLiteral("hexkey:") + QString::fromLatin1(key.toByteArray().toHex()), QStringLiteral("-kdfopt"),
                   QStringLiteral("hexsalt:") + QString::fromLatin1(salt.toByteArray().toHex()), QStringLiteral("-kdfopt"),
                   QStringLiteral("hexinfo:") + QString::fromLatin1(info.toByteArray().toHex()), QStringLiteral("HKDF")});
    // waitForFinished is also false when the program could not be started or ran for more than 30
    // seconds. The failure is recorded here, and the empty result then fails the caller's
    // comparison too.
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0) {
        ADD_FAILURE() << openssl.readAllStandardError().toStdString();
        return {};
    }
    // The program prints byte pairs separated by colons and ends with a newline; both are removed
    // before decoding.
    return QByteArray::fromHex(openssl.readAllStandardOutput().trimmed().replace(':', ""));
}

TEST(SealingKeys, KeySchedulesMatchTheOpensslProgram)
{
    // Wycheproof X25519 tcId 1: its private and public keys and their published secret.
    const QByteArray own = QByteArray::fromHex("c8a9d5a91091ad851c668b0736c1c9a02936c0d3ad62670858088047ba057475");
    const QByteArray peer = QByteArray::fromHex("504a36999f489cd2fdbc08baff3d88fa00569ba986cba22548ffde80f9806829");
    const QByteArray shared = QByteArray::fromHex("436a2c040cf45fea9b29a0cb81b1f41458f863d0d61b453d0a982720d6d61320");
    // The ø makes the encoding matter: these 11 characters are 12 bytes in UTF-8, and a salt
    // converted as Latin-1 would give another key.
    const QString salt = QStringLiteral("relay-tøken");

    // classicKey starts from the two raw keys, the reference from the published shared secret, so
    // a match confirms both the agreement and the HKDF step.
    EXPECT_EQ(sealing::classicKey(own, peer, salt).toByteArray().toHex(),
              opensslHkdf(shared, salt.toUtf8(), "quillmar-relay-v1").toHex());
    // xwingKey is given the 32-byte root directly, so this compares the HKDF step alone; any fixed
    // root would do.
    const QByteArray root = QByteArray::fromHex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    EXPECT_EQ(sealing::xwingKey(root, salt).toByteArray().toHex(), opensslHkdf(root, salt.toUtf8(), "quillmar-relay-v2").toHex());

    // In each call one key is a byte short and the other is intact, so both length checks are
    // exercised.
    EXPECT_THAT([&] { (void)sealing::classicKey(own.left(31), peer, salt); }, ThrowsCryptoError(CryptoErrorCode::badKey));
    EXPECT_THAT([&] { (void)sealing::classicKey(own, peer.left(31), salt); }, ThrowsCryptoError(CryptoErrorCode::badKey));
    // Wycheproof tcId 32: a low-order peer key.
    EXPECT_THAT([&] { (void)sealing::classicKey(own, QByteArray(32, '\0'), salt); }, ThrowsCryptoError(CryptoErrorCode::agreementFailed));
}

TEST(SealingKeys, BothSidesOfAPairAgreeOnlyWithTheSameSalt)
{
    const auto phone = X25519PrivateKey::generate();
    const auto mac = X25519PrivateKey::generate();
    // Here the keys are passed as objects, not raw bytes. The two sides swap roles, each giving
    // its own private key and the other's public key.
    const SecureBytes macKey = sealing::classicKey(mac, phone.publicKey(), QStringLiteral("salt"));
    EXPECT_TRUE(macKey == sealing::classicKey(phone, mac.publicKey(), QStringLiteral("salt")));
    EXPECT_FALSE(macKey == sealing::classicKey(phone, mac.publicKey(), QStringLiteral("other salt")));
    // Sealed with one side's key and opened with the key the other side derives for itself.
    const QByteArray sealed = box::seal(macKey.view(), "hello");
    EXPECT_EQ(box::open(sealing::classicKey(phone, mac.publicKey(), QStringLiteral("salt")).view(), sealed), "hello");
}

TEST(SecureRandom, TokensAreBase64UrlWithoutPadding)
{
    const QString token = SecureRandom::token(32);
    // Base64 carries 6 bits per character: 32 bytes are 256 bits, so 42 characters hold 252 and a
    // 43rd the last 4. The usual padding sign would make it 44.
    EXPECT_EQ(token.size(), 43);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(token).hasMatch()) << token.toStdString();
    EXPECT_NE(SecureRandom::token(32), token);
    EXPECT_EQ(SecureRandom::bytes(32).size(), 32);
    // Zero bytes is a valid request with an empty result, not an error.
    EXPECT_TRUE(SecureRandom::bytes(0).isEmpty());
}

// A failing generator is an error, logged once, never a buffer of zeros; and nothing secret
// reaches the log on the way.
TEST(SecureRandom, AFailingGeneratorThrowsAndLogsNoSecret)
{
    // Held in an optional so that reset() can end the capture before the test's scope does.
    std::optional<tests::WholeLogCapture> capture(std::in_place);

    const QByteArray key = QByteArray::fromHex("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0");
    const QByteArray plaintext("secret plaintext for the log check");
    const QByteArray sealed = box::seal(key, plaintext);
    EXPECT_EQ(box::open(key, sealed), plaintext);
    // 40 bytes is above the 28-byte minimum, so this box gets past the length check and fails at
    // authentication, with the key and ciphertext in use.
    EXPECT_THROW((void)box::open(key, sealed.left(40)), CryptoError);
    {
        // The replacement source reports failure and leaves the buffer untouched. It applies only
        // inside this block.
        RandomSourceOverride failing([](unsigned char*, int) { return false; });
        EXPECT_THAT([] { (void)SecureRandom::bytes(32); }, ThrowsCryptoError(CryptoErrorCode::randomSourceFailed));
        EXPECT_THAT([] { (void)SecureRandom::token(32); }, ThrowsCryptoError(CryptoErrorCode::randomSourceFailed));
        // Sealing needs a nonce, so it must fail as well, even though the same key and plaintext
        // were sealed successfully a moment ago.
        EXPECT_THAT([&] { (void)box::seal(key, plaintext); }, ThrowsCryptoError(CryptoErrorCode::randomSourceFailed));
    }
    // Random bytes must be available again once the override has gone out of scope.
    EXPECT_EQ(SecureRandom::bytes(32).size(), 32);
    const QString log = capture->text();
    capture.reset();

    // Three calls failed above, yet the log may hold just one line about it.
    EXPECT_EQ(log.count(u"secure random generator failed"), 1) << log.toStdString();
    // A secret could reach the log as hex, as Base64 or as raw bytes, so the key and the plaintext
    // are searched for in all three forms.
    for (const QByteArray& secret : {key, plaintext}) {
        for (const QByteArray& form : {secret.toHex(), secret.toBase64(), secret})
            EXPECT_THAT(log.toStdString(), Not(HasSubstr(form.toStdString())));
    }
}

} // namespace
} // namespace quillmar::crypto
