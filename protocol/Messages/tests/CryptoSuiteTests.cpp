// Cipher suites, their negotiation and key-algorithm names.

#include "protocol/Messages/CryptoSuite.h"

#include "CodingMatchers.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::tests;

namespace {

TEST(CryptoSuite, Negotiation)
{
    const QList<CryptoSuite> local{CryptoSuite::classic, CryptoSuite::xwing};
    struct Case {
        std::optional<QList<quint16>> peer;
        CryptoSuite expected;
    };
    const Case cases[] = {
        {std::nullopt, CryptoSuite::classic},
        {QList<quint16>{1, 2}, CryptoSuite::xwing},
        {QList<quint16>{2, 3}, CryptoSuite::xwing},
        {QList<quint16>{3}, CryptoSuite::classic},
        {QList<quint16>{}, CryptoSuite::classic},
        {QList<quint16>{9, 2}, CryptoSuite::xwing},
        {QList<quint16>{1}, CryptoSuite::classic},
        {QList<quint16>{1, 1, 2, 2}, CryptoSuite::xwing},
        {QList<quint16>{2, 1}, CryptoSuite::xwing},
        {QList<quint16>{0, 65535}, CryptoSuite::classic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.peer ? c.peer->size() : -1);
        EXPECT_EQ(crypto_suite::negotiate(c.peer, local), c.expected);
        EXPECT_EQ(crypto_suite::negotiate(c.peer, crypto_suite::macAdvertised()), c.expected);
    }
    // A local list that lacks xwing keeps it out even when the peer offers it.
    EXPECT_EQ(crypto_suite::negotiate(QList<quint16>{1, 2, 3}, {CryptoSuite::classic}), CryptoSuite::classic);
    // xwingMLDSA is never chosen, even when both sides list it.
    EXPECT_EQ(crypto_suite::negotiate(QList<quint16>{3}, crypto_suite::all()), CryptoSuite::classic);
}

TEST(CryptoSuite, WireNumbersAndLists)
{
    EXPECT_EQ(crypto_suite::fromWireNumber(0), std::nullopt);
    EXPECT_EQ(crypto_suite::fromWireNumber(4), std::nullopt);
    EXPECT_EQ(crypto_suite::fromWireNumber(3), CryptoSuite::xwingMLDSA);
    EXPECT_EQ(crypto_suite::wireNumbers(crypto_suite::all()), (QList<quint16>{1, 2, 3}));
    EXPECT_EQ(crypto_suite::wireNumbers(crypto_suite::macAdvertised()), (QList<quint16>{1, 2}));
    EXPECT_EQ(crypto_suite::wireNumbers(crypto_suite::negotiable()), (QList<quint16>{1, 2}));

    EXPECT_EQ(encodeJson(CryptoSuite::xwing), QByteArray("2"));
    EXPECT_EQ(decodeJson<CryptoSuite>("1"), CryptoSuite::classic);
    for (const char* bad : {"0", "4", "-1", "70000", "1.5"}) {
        SCOPED_TRACE(bad);
        EXPECT_THAT([&] { (void)decodeJson<CryptoSuite>(QByteArray(bad)); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
    }
    EXPECT_THAT([] { (void)decodeJson<CryptoSuite>("\"1\""); }, ThrowsDecodingError(DecodingErrorKind::typeMismatch));
}

TEST(KeyAlgorithm, NamesCompareExactly)
{
    EXPECT_EQ(enumFromRawValue<KeyAlgorithm>(u"ed25519"), KeyAlgorithm::ed25519);
    EXPECT_EQ(enumFromRawValue<KeyAlgorithm>(u"xwingMLKEM768X25519"), KeyAlgorithm::xwingMLKEM768X25519);
    EXPECT_EQ(enumFromRawValue<KeyAlgorithm>(u"Ed25519"), std::nullopt);
    EXPECT_EQ(enumFromRawValue<KeyAlgorithm>(u"mldsa65"), std::nullopt);
    EXPECT_EQ(encodeJson(KeyAlgorithm::mlDSA65), QByteArray("\"mlDSA65\""));
    EXPECT_THAT([] { (void)decodeJson<KeyAlgorithm>("\"X25519\""); }, ThrowsDecodingError(DecodingErrorKind::dataCorrupted));
}

} // namespace
