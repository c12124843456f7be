/*
 * Checks the TXT record that advertises the service, in both directions, and the equality of
 * discovered endpoints. Decoding yields an optional port and an optional key hash, and a bad value
 * in one leaves the other intact. The advert test feeds its entries back through the decoder, so
 * writer and reader must agree on keys and formats.
 */
#include "QuillmarNetworking/Transport/QuillmarService.h"

#include <gmock/gmock.h>

namespace quillmar::transport {
namespace {

using QuillmarService::decodeTXT;
using QuillmarService::TXTRecord;

// Leaves out the key when the value is nullopt, so a missing key and a key with an empty value are
// separate inputs.
TXTRecord record(std::optional<QByteArray> quic, std::optional<QByteArray> spki)
{
    TXTRecord txt;
    if (quic)
        txt.insert(QStringLiteral("quic"), *quic);
    if (spki)
        txt.insert(QStringLiteral("spki"), *spki);
    return txt;
}

TEST(QuillmarService, DecodesEachTXTValueOnItsOwn)
{
    const QByteArray hash(32, '\x5a');
    const QByteArray good = hash.toBase64();
    struct Case {
        std::optional<QByteArray> quic;
        std::optional<QByteArray> spki;
        std::optional<quint16> port;
        bool hasHash;
    };
    // Ports run from 1 to 65535, so 0 and 65536 give nullopt, while a leading plus is accepted.
    // Base64 of 31, 32 or 33 bytes is 44 characters each time, so only the decoded length can tell
    // a wrong-sized hash. The last two rows put a character outside the base64 alphabet at the end
    // and at the start; either one voids the hash but keeps the port.
    const Case cases[] = {
        {QByteArray("443"), good, 443, true},
        {QByteArray("+443"), good, 443, true},
        {QByteArray("65535"), std::nullopt, 65535, false},
        {QByteArray("0"), good, std::nullopt, true},
        {QByteArray("-1"), good, std::nullopt, true},
        {QByteArray("65536"), good, std::nullopt, true},
        {QByteArray("44 3"), good, std::nullopt, true},
        {QByteArray(""), good, std::nullopt, true},
        {QByteArray("abc"), good, std::nullopt, true},
        {QByteArray("+"), good, std::nullopt, true},
        {std::nullopt, good, std::nullopt, true},
        {QByteArray("7420"), QByteArray(31, 'a').toBase64(), 7420, false},
        {QByteArray("7420"), QByteArray(33, 'a').toBase64(), 7420, false},
        {QByteArray("7420"), good + "!", 7420, false},
        {QByteArray("7420"), "*" + good.mid(1), 7420, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.quic.value_or("(none)").toStdString() + " / " + each.spki.value_or("(none)").toStdString());
        const auto [port, decodedHash] = decodeTXT(record(each.quic, each.spki));
        EXPECT_EQ(port, each.port);
        EXPECT_EQ(decodedHash.has_value(), each.hasHash);
        if (decodedHash) {
            EXPECT_EQ(*decodedHash, hash);
        }
    }
    // With no record at all, both results are empty.
    const auto [noPort, noHash] = decodeTXT(std::nullopt);
    EXPECT_FALSE(noPort);
    EXPECT_FALSE(noHash);
}

TEST(QuillmarService, TheAdvertWritesQuicThenSpki)
{
    const auto entries = QuillmarService::advertTXT(7420, QByteArray(32, '\x01'));
    // ASSERT ends the test here on a wrong count, before the indexing below could run past the
    // end.
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].first, QStringLiteral("quic"));
    EXPECT_EQ(entries[0].second, QByteArray("7420"));
    EXPECT_EQ(entries[1].first, QStringLiteral("spki"));
    // 32 bytes make 11 groups of three, the last one padded, and 11 times 4 is 44 characters.
    EXPECT_EQ(entries[1].second.size(), 44);
    TXTRecord txt;
    for (const auto& [key, value] : entries)
        txt.insert(key, value);
    EXPECT_EQ(decodeTXT(txt), std::make_pair(std::optional<quint16>(7420), std::optional<QByteArray>(QByteArray(32, '\x01'))));
}

TEST(QuillmarService, EndpointsDifferByTheirHash)
{
    const BonjourEndpoint a{QStringLiteral("Mac"), {QStringLiteral("Mac"), QStringLiteral("_quillmar._tcp"), QStringLiteral("local."), 1},
                            7420, QByteArray(32, 'a')};
    BonjourEndpoint b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Only the hash changes, so the checks below fail if equality or qHash ignores it.
    b.advertisedSPKIHash = QByteArray(32, 'b');
    EXPECT_NE(a, b);
    EXPECT_NE(qHash(a), qHash(b));
    // An endpoint without a hash also differs from one that has it.
    b.advertisedSPKIHash.reset();
    EXPECT_NE(a, b);
}

} // namespace
} // namespace quillmar::transport
