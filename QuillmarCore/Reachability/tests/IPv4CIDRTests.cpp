// The pure readings of outside text: ssh's error texts and IPv4 ranges.

#include "QuillmarCore/Reachability/IPv4CIDR.h"
#include "QuillmarCore/Reachability/SSHFailureSignature.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar::reachability;

namespace {

// Plain char16_t pointers let the table hold UTF-16 literals; each is turned into a QString when
// its row runs.
struct ClassifyCase {
    const char16_t* text;
    SSHFailureSignature expected;
};

} // namespace

TEST(SSHFailureSignature, ClassifiesByTheFirstPhraseFound)
{
    const ClassifyCase cases[] = {
        {u"user@10.0.0.5: Permission denied (publickey).", SSHFailureSignature::authRefused},
        {u"Received disconnect: Too many authentication failures", SSHFailureSignature::authRefused},
        {u"No supported authentication methods available", SSHFailureSignature::authRefused},
        {u"@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@", SSHFailureSignature::hostKeyChanged},
        {u"Host key verification failed.", SSHFailureSignature::hostKeyChanged},
        {u"ssh: Could not resolve hostname box: Name or service not known", SSHFailureSignature::nameNotResolved},
        {u"ssh: Could not resolve hostname box: Temporary failure in name resolution",
         SSHFailureSignature::nameNotResolved},
        {u"nodename nor servname provided, or not known", SSHFailureSignature::nameNotResolved},
        {u"ssh: connect to host 10.0.0.5 port 22: Connection refused", SSHFailureSignature::connectionRefused},
        {u"ssh: connect to host 10.0.0.5 port 22: Operation timed out", SSHFailureSignature::timedOut},
        {u"Connection timeout during banner exchange", SSHFailureSignature::timedOut},
        {u"ssh: connect to host 10.0.0.5 port 22: No route to host", SSHFailureSignature::timedOut},
        {u"ssh: connect to host 10.0.0.5 port 22: Network is unreachable", SSHFailureSignature::timedOut},
        {u"kex_exchange_identification: Connection closed by remote host", SSHFailureSignature::timedOut},
        // The earlier phrase wins, whatever the order in the text, and case never matters.
        {u"connection refused, then PERMISSION DENIED", SSHFailureSignature::authRefused},
        {u"CONNECTION REFUSED after timed out", SSHFailureSignature::connectionRefused},
        {u"", SSHFailureSignature::unknown},
        {u"broken pipe", SSHFailureSignature::unknown},
    };
    for (const ClassifyCase& entry : cases) {
        const QString text = QString::fromUtf16(entry.text);
        // The text is streamed so that a failure names the row it came from.
        EXPECT_EQ(classify(text), entry.expected) << text.toStdString();
    }
}

TEST(SSHFailureSignature, RawValuesAreTheCaseNames)
{
    // The round trip covers every listed case, and fails if two of them share a name, since the
    // earlier one would come back for both.
    for (const SSHFailureSignature signature : kAllSSHFailureSignatures)
        EXPECT_EQ(sshFailureSignature(rawValue(signature)), signature);
    // Pins one literal name, because the round trip alone would pass with any set of distinct
    // names.
    EXPECT_EQ(rawValue(SSHFailureSignature::connectionRefused), QStringLiteral("connectionRefused"));
    // The same name with a capital first letter is refused: unlike classify(), this lookup is
    // case-sensitive.
    EXPECT_FALSE(sshFailureSignature(u"AuthRefused"));
    EXPECT_FALSE(sshFailureSignature(u""));
}

TEST(IPv4CIDR, ParsesDecimalQuadsAndPrefixesOnly)
{
    const quint32 documentation = (203U << 24) | (113U << 8) | 7U;
    EXPECT_EQ(IPv4CIDR::value(u"203.0.113.7"), documentation);
    // A leading zero doesn't mean octal: "010" is ten, not eight.
    EXPECT_EQ(IPv4CIDR::value(u"010.0.0.1"), (10U << 24) | 1U);
    EXPECT_EQ(IPv4CIDR::value(u"255.255.255.255"), 0xFFFFFFFFU);
    // A bare address is read as a range of prefix 32, equal to the spelled-out form on the next
    // line.
    EXPECT_EQ(IPv4CIDR::parse(u"203.0.113.7"), (IPv4CIDR::Range{documentation, 32}));
    EXPECT_EQ(IPv4CIDR::parse(u"203.0.113.7/32"), (IPv4CIDR::Range{documentation, 32}));
    EXPECT_EQ(IPv4CIDR::parse(u"0.0.0.0/0"), (IPv4CIDR::Range{0, 0}));

    // Wrong octet counts, values above 255, signs, hex, spaces, letters and a non-ASCII digit.
    // Each goes through parse() as well as value(), since parse() accepts bare addresses and must
    // be just as strict.
    const char16_t* noValue[] = {
        u"256.1.1.1", u"1.2.3",      u"1.2.3.4.5",  u"1..2.3",     u"1234.1.1.1", u"+1.2.3.4", u"1.2.3.-4",
        u"0x1.2.3.4", u"1.2.3.4 ",   u" 1.2.3.4",   u"",           u"1.2.3.٤",    u"a.b.c.d",
    };
    for (const char16_t* text : noValue) {
        EXPECT_FALSE(IPv4CIDR::value(QString::fromUtf16(text))) << QString::fromUtf16(text).toStdString();
        EXPECT_FALSE(IPv4CIDR::parse(QString::fromUtf16(text))) << QString::fromUtf16(text).toStdString();
    }
    // The addresses are valid here except in the last entry, so the prefix is what fails.
    // 4294967304 is 2^32 + 8, which would pass as /8 if it wrapped around in 32 bits.
    const char16_t* badRanges[] = {u"10.0.0.0/33", u"10.0.0.0/", u"10.0.0.0/8/1", u"10.0.0.0/+8",
                                   u"10.0.0.0/-1", u"10.0.0.0/ 8", u"10.0.0.0/4294967304", u"/8"};
    for (const char16_t* text : badRanges)
        EXPECT_FALSE(IPv4CIDR::parse(QString::fromUtf16(text))) << QString::fromUtf16(text).toStdString();

    EXPECT_TRUE(IPv4CIDR::isSingleAddress(u"203.0.113.7/32"));
    EXPECT_TRUE(IPv4CIDR::isSingleAddress(u"203.0.113.7"));
    EXPECT_FALSE(IPv4CIDR::isSingleAddress(u"203.0.113.0/24"));
    // A malformed prefix makes the whole text no single address, although the part before the
    // slash is valid. IngressRepairPlan::stale() depends on this test to choose what may be
    // revoked.
    EXPECT_FALSE(IPv4CIDR::isSingleAddress(u"203.0.113.7/33"));
}

// Covers both ends of the prefix range, 0 and 32, and the one-bit steps beside them, where an
// error in the mask would show.
TEST(IPv4CIDR, ContainsComparesTheTopPrefixBits)
{
    struct Case {
        const char16_t* cidr;
        const char16_t* address;
        bool contained;
    };
    const Case cases[] = {
        {u"10.0.0.0/8", u"10.1.2.3", true},
        {u"10.1.2.99/16", u"10.1.2.3", true}, // host bits of the range are ignored
        {u"10.0.0.0/16", u"10.1.2.3", false},
        {u"0.0.0.0/0", u"255.255.255.255", true},
        {u"192.0.2.1/0", u"10.1.2.3", true},
        {u"203.0.113.7/32", u"203.0.113.7", true},
        {u"203.0.113.7/32", u"203.0.113.6", false},
        {u"203.0.113.7", u"203.0.113.7", true},
        {u"128.0.0.0/1", u"127.255.255.255", false},
        {u"128.0.0.0/1", u"128.0.0.1", true},
        {u"192.0.2.0/31", u"192.0.2.1", true},
        {u"192.0.2.0/31", u"192.0.2.2", false},
        {u"0.0.0.0/0", u"256.1.1.1", false},
        {u"10.0.0.0/33", u"10.0.0.1", false},
    };
    for (const Case& entry : cases) {
        EXPECT_EQ(IPv4CIDR::contains(QString::fromUtf16(entry.cidr), QString::fromUtf16(entry.address)),
                  entry.contained)
            << QString::fromUtf16(entry.cidr).toStdString() << " " << QString::fromUtf16(entry.address).toStdString();
    }
}
