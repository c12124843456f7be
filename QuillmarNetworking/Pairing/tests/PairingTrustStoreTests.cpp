/*
 * Checks how a pairing record derives its suite and trust, how it survives JSON, and how the trust
 * store hands out signing keys. Records are built by peerOf and put in with upsert; confirm then
 * stamps the stored record with a time, and the key lookups are read back to see the effect. A key
 * counts as trusted when the record's suite needs no confirmation or when a confirmation time is
 * set. Each test or table row uses its own store, so nothing carries over between them.
 */
#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include <gmock/gmock.h>

namespace quillmar::networking {
namespace {

// Fixed rather than read from the clock, so two records built for one device compare equal;
// offsets such as addingSeconds(5) are measured from it.
const Date kPaired = Date::fromUnixMilliseconds(1'765'000'000'000);

// The keys are 32 bytes of one repeated letter, so a lookup that returned the agreement key in
// place of the signing key would show. Without a suite the record is trusted at once; tests that
// need an untrusted one pass suite 2.
PairingPeer peerOf(const DeviceID& device, std::optional<quint16> suite = std::nullopt,
                   std::optional<QByteArray> transcript = std::nullopt)
{
    PairingPeer peer;
    peer.deviceID = device;
    peer.name = QStringLiteral("Phone");
    peer.signingKey = QByteArray(32, 's');
    peer.agreementKey = QByteArray(32, 'a');
    peer.pairedAt = kPaired;
    peer.negotiatedSuite = suite;
    peer.transcriptHash = std::move(transcript);
    return peer;
}

TEST(PairingPeer, SuiteAndTrustFollowTheNegotiatedSuite)
{
    struct Case {
        std::optional<quint16> suite;
        bool confirmed;
        CryptoSuite expectedSuite;
        bool trusted;
    };
    // No suite, 1 and 9 all read as classic and are trusted with confirmedAt unset. Suites 2 and 3
    // start out untrusted, and the confirmed row for 2 shows that setting confirmedAt is enough to
    // change that.
    const Case cases[] = {
        {std::nullopt, false, CryptoSuite::classic, true}, {quint16(1), false, CryptoSuite::classic, true},
        {quint16(2), false, CryptoSuite::xwing, false},    {quint16(2), true, CryptoSuite::xwing, true},
        {quint16(3), false, CryptoSuite::xwingMLDSA, false}, {quint16(9), false, CryptoSuite::classic, true},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.suite.value_or(0));
        PairingPeer peer = peerOf(DeviceID::random(), each.suite);
        if (each.confirmed)
            peer.confirmedAt = kPaired;
        EXPECT_EQ(peer.suite(), each.expectedSuite);
        EXPECT_EQ(peer.isTrusted(), each.trusted);
    }
}

TEST(PairingPeer, DecodesARecordWithOnlyTheRequiredKeysAndOmitsAbsentOnes)
{
    const DeviceID device = DeviceID::random();
    const QByteArray saved = encodeJson(peerOf(device));
    // An unset optional must leave its key out altogether; the last entry, "null", catches an
    // encoder that writes the key with a null value instead.
    for (const char* absent : {"negotiatedSuite", "kemPublicKey", "mlDSAPublicKey", "pairwiseRootKey", "transcriptHash",
                               "confirmedAt", "null"})
        EXPECT_FALSE(saved.contains(absent)) << absent;
    const auto decoded = decodeJson<PairingPeer>(saved);
    EXPECT_EQ(decoded, peerOf(device));

    PairingPeer full = peerOf(device, quint16(2), QByteArray(32, 't'));
    full.kemPublicKey = QByteArray(1216, 'k');
    full.pairwiseRootKey = QByteArray(32, 'r');
    full.confirmedAt = kPaired.addingSeconds(5);
    EXPECT_EQ(decodeJson<PairingPeer>(encodeJson(full)), full);
    // The other required keys are missing here, and decoding has to throw rather than fill them
    // with defaults.
    EXPECT_THROW((void)decodeJson<PairingPeer>(QByteArray(R"({"deviceID":"x"})")), DecodingError);
}

TEST(PairingTrustStore, ConfirmMatchesTheStoredTranscriptHash)
{
    const QByteArray hash(32, 't');
    struct Case {
        const char* name;
        std::optional<QByteArray> stored;
        std::optional<QByteArray> given;
        bool confirms;
    };
    // Stored and given hash must agree as optionals: both absent confirms, while one present and
    // the other absent doesn't.
    const Case cases[] = {
        {"same hash", hash, hash, true},
        {"other hash", hash, QByteArray(32, 'u'), false},
        {"hash for a classic peer", std::nullopt, hash, false},
        {"no hash for a classic peer", std::nullopt, std::nullopt, true},
        {"no hash for a peer that has one", hash, std::nullopt, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        PairingTrustStore store;
        const DeviceID device = DeviceID::random();
        // Suite 2 is used in every row, also those named classic. A record without a suite would
        // be trusted unconfirmed, and the trustedSigningKey check below would then say nothing
        // about confirm.
        store.upsert(peerOf(device, quint16(2), each.stored));
        EXPECT_EQ(store.confirm(device, each.given, kPaired.addingSeconds(1)), each.confirms);
        EXPECT_EQ(store.peer(device)->confirmedAt.has_value(), each.confirms);
        EXPECT_EQ(store.trustedSigningKey(device).has_value(), each.confirms);
    }

    PairingTrustStore store;
    const DeviceID device = DeviceID::random();
    // Confirming an unknown device returns false and must not create a record for it.
    EXPECT_FALSE(store.confirm(device, hash, kPaired));
    EXPECT_TRUE(store.allPeers().isEmpty());
    store.upsert(peerOf(device, quint16(2), hash));
    EXPECT_TRUE(store.confirm(device, hash, kPaired.addingSeconds(1)));
    // A repeated confirmation succeeds and moves the time on, from one second after pairing to
    // nine.
    EXPECT_TRUE(store.confirm(device, hash, kPaired.addingSeconds(9)));
    EXPECT_EQ(store.peer(device)->confirmedAt, kPaired.addingSeconds(9));
}

TEST(PairingTrustStore, KeysUpsertAndRemove)
{
    PairingTrustStore store;
    const DeviceID device = DeviceID::random();
    store.upsert(peerOf(device));
    EXPECT_EQ(store.signingKey(device), QByteArray(32, 's'));
    EXPECT_EQ(store.trustedSigningKey(device), QByteArray(32, 's'));

    // Replaced whole: the later record's confirmation state counts.
    PairingPeer unconfirmed = peerOf(device, quint16(2), QByteArray(32, 't'));
    unconfirmed.name = QStringLiteral("Renamed");
    store.upsert(unconfirmed);
    ASSERT_EQ(store.allPeers().size(), 1);
    EXPECT_EQ(store.peer(device)->name, QStringLiteral("Renamed"));
    EXPECT_TRUE(store.signingKey(device));
    EXPECT_FALSE(store.trustedSigningKey(device));

    // One byte either side of 32. The record has no suite and so would be trusted, which leaves
    // the length as the sole reason for both lookups to come back empty.
    for (const int length : {31, 33}) {
        PairingPeer odd = peerOf(device);
        odd.signingKey = QByteArray(length, 's');
        store.upsert(odd);
        EXPECT_FALSE(store.signingKey(device));
        EXPECT_FALSE(store.trustedSigningKey(device));
    }
    store.remove(device);
    // Removing a device that the store doesn't hold must be harmless.
    store.remove(DeviceID::random());
    EXPECT_FALSE(store.peer(device));
    EXPECT_FALSE(store.signingKey(device));
}

} // namespace
} // namespace quillmar::networking
