#include "QuillmarCore/Egress/EgressIP.h"

#include "QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <gtest/gtest.h>

#include <random>

namespace quillmar::egress {
namespace {

using Family = IPAddress::Family;

QString rangeText(const EgressCIDR& range)
{
    return IPAddress{range.family, range.network}.canonicalText() + u'/' + QString::number(range.prefix);
}

QStringList rangeTexts(const QList<EgressCIDR>& ranges)
{
    QStringList out;
    for (const EgressCIDR& r : ranges)
        out.append(rangeText(r));
    return out;
}

TEST(EgressRanges, HoldTheMetadataAndBlockedNetworksInTheirOrder)
{
    EXPECT_EQ(rangeTexts(EgressCIDR::metadataRanges()),
              QStringList({u"169.254.0.0/16"_qs, u"fe80::/10"_qs, u"fd00:ec2::254/128"_qs}));
    EXPECT_EQ(rangeTexts(EgressCIDR::blockedRanges()),
              QStringList({u"0.0.0.0/8"_qs,      u"10.0.0.0/8"_qs,     u"100.64.0.0/10"_qs, u"127.0.0.0/8"_qs,
                           u"169.254.0.0/16"_qs, u"172.16.0.0/12"_qs,  u"192.0.0.0/24"_qs,  u"192.0.2.0/24"_qs,
                           u"192.168.0.0/16"_qs, u"198.18.0.0/15"_qs,  u"198.51.100.0/24"_qs, u"203.0.113.0/24"_qs,
                           u"224.0.0.0/4"_qs,    u"240.0.0.0/4"_qs,    u"::/128"_qs,        u"::1/128"_qs,
                           u"64:ff9b:1::/48"_qs, u"fc00::/7"_qs,       u"fec0::/10"_qs,     u"fe80::/10"_qs,
                           u"ff00::/8"_qs,       u"2001:db8::/32"_qs}));
}

struct ParseCase {
    QString text;
    std::optional<QString> canonical;  // none: no address
    Family family = Family::v4;
};

// What the oracle cannot see: Unicode space separators, line breaks, NUL and the zone and
// bracket rules on their own.
TEST(IPAddress, ParsesTrimmedBracketedAndZonedTextAndNothingElse)
{
    const QList<ParseCase> cases = {
        {u"010.0.0.1"_qs, std::nullopt},
        {u"[::1"_qs, std::nullopt},
        {u"::1]"_qs, std::nullopt},
        {u"%"_qs, std::nullopt},
        {u"[]"_qs, std::nullopt},
        {u"[%en0]"_qs, std::nullopt},
        {QString(), std::nullopt},
        {u"fe80::1%"_qs, u"fe80::1"_qs, Family::v6},
        {u"FE80::1%en0"_qs, u"fe80::1"_qs, Family::v6},
        {u"[fe80::1%25en0]"_qs, u"fe80::1"_qs, Family::v6},
        {u"[::FFFF:10.0.0.1]"_qs, u"10.0.0.1"_qs, Family::v4},
        {u"0:0::1"_qs, u"::1"_qs, Family::v6},
        {u" \t10.0.0.1\u00a0\u3000"_qs, u"10.0.0.1"_qs, Family::v4},
        {u"10.0.0.1\n"_qs, std::nullopt},
        {u"\r10.0.0.1"_qs, std::nullopt},
        {u"10.0.0.1\u2028"_qs, std::nullopt},
        {QStringLiteral("127.0.0.1") + QChar(u'\0') + QStringLiteral("junk"), std::nullopt},
        {u"１０.0.0.1"_qs, std::nullopt},
        {u"10.0.0.1%eth0"_qs, u"10.0.0.1"_qs, Family::v4},
        {u"1.2.3"_qs, std::nullopt},
        {u"0x7f.0.0.1"_qs, std::nullopt},
        {u"2130706433"_qs, std::nullopt},
    };
    for (const ParseCase& c : cases) {
        const std::optional<IPAddress> address = IPAddress::parse(c.text);
        ASSERT_EQ(address.has_value(), c.canonical.has_value()) << c.text.toStdString();
        if (address) {
            EXPECT_EQ(address->canonicalText(), *c.canonical) << c.text.toStdString();
            EXPECT_EQ(address->family, c.family) << c.text.toStdString();
            EXPECT_EQ(address->bytes.size(), c.family == Family::v4 ? 4 : 16);
        }
    }
}

struct RangeCase {
    QString network;
    int prefix;
    QString address;
    bool contains;
};

TEST(EgressCIDR, ComparesWholeOctetsThenTheLeadingBitsOfTheNext)
{
    const QList<RangeCase> cases = {
        {u"198.18.0.0"_qs, 15, u"198.19.255.255"_qs, true},
        {u"198.18.0.0"_qs, 15, u"198.20.0.0"_qs, false},
        {u"198.18.0.0"_qs, 15, u"198.17.255.255"_qs, false},
        {u"100.64.0.0"_qs, 10, u"100.127.0.1"_qs, true},
        {u"100.64.0.0"_qs, 10, u"100.128.0.1"_qs, false},
        {u"100.64.0.0"_qs, 10, u"100.63.255.255"_qs, false},
        {u"64:ff9b:1::"_qs, 48, u"64:ff9b::1"_qs, false},
        {u"64:ff9b:1::"_qs, 48, u"64:ff9b:1:ffff::1"_qs, true},
        {u"fe80::"_qs, 10, u"febf:ffff::1"_qs, true},
        {u"fe80::"_qs, 10, u"fec0::1"_qs, false},
        {u"fd00:ec2::254"_qs, 128, u"fd00:ec2::254"_qs, true},
        {u"fd00:ec2::254"_qs, 128, u"fd00:ec2::253"_qs, false},
        // A prefix of 0 holds every address of its family and none of the other.
        {u"0.0.0.0"_qs, 0, u"255.255.255.255"_qs, true},
        {u"0.0.0.0"_qs, 0, u"::"_qs, false},
        {u"::"_qs, 0, u"ffff::1"_qs, true},
        // A mapped address is its IPv4 address: no IPv6 range holds it.
        {u"::"_qs, 0, u"::ffff:10.0.0.1"_qs, false},
        {u"10.0.0.0"_qs, 8, u"::ffff:10.0.0.1"_qs, true},
    };
    for (const RangeCase& c : cases) {
        const std::optional<IPAddress> network = IPAddress::parse(c.network);
        const std::optional<IPAddress> address = IPAddress::parse(c.address);
        ASSERT_TRUE(network && address) << c.network.toStdString() << ' ' << c.address.toStdString();
        const EgressCIDR range{network->family, network->bytes, c.prefix};
        EXPECT_EQ(range.contains(*address), c.contains) << rangeText(range).toStdString() << " " << c.address.toStdString();
        EXPECT_EQ(EgressCIDR::anyContains({EgressCIDR{Family::v4, QByteArray(4, '\xff'), 32}, range}, *address), c.contains);
    }
}

TEST(IPAddress, EmbeddedIPv4IsReadFromCompatibleNat64AndSixToFourAddresses)
{
    const QList<std::pair<QString, std::optional<QString>>> cases = {
        {u"::127.0.0.1"_qs, u"127.0.0.1"_qs},
        {u"::a00:1"_qs, u"10.0.0.1"_qs},
        {u"::2"_qs, u"0.0.0.2"_qs},
        {u"::"_qs, std::nullopt},
        {u"::1"_qs, std::nullopt},
        {u"64:ff9b::a9fe:a9fe"_qs, u"169.254.169.254"_qs},
        {u"64:ff9b:1::a9fe:a9fe"_qs, std::nullopt},
        {u"64:ff9b::1:a9fe:a9fe"_qs, std::nullopt},
        {u"2002:a9fe:a9fe::1"_qs, u"169.254.169.254"_qs},
        {u"2003:a9fe:a9fe::1"_qs, std::nullopt},
        {u"1::a9fe:a9fe"_qs, std::nullopt},
        {u"10.0.0.1"_qs, std::nullopt},
    };
    for (const auto& [text, embedded] : cases) {
        const std::optional<IPAddress> address = IPAddress::parse(text);
        ASSERT_TRUE(address) << text.toStdString();
        const std::optional<IPAddress> inner = address->embeddedIPv4();
        ASSERT_EQ(inner.has_value(), embedded.has_value()) << text.toStdString();
        if (inner) {
            EXPECT_EQ(inner->canonicalText(), *embedded) << text.toStdString();
        }
    }
}

// ---------------------------------------------------------------------------------------
// The oracle: Python's ipaddress module over a generated table of address texts.

class AddressTexts {
public:
    QStringList generate()
    {
        for (int i = 0; i < 500; ++i)
            add(wrap(ipv4()));
        for (int i = 0; i < 700; ++i)
            add(wrap(ipv6()));
        const QStringList prefixes = {u"::ffff:"_qs, u"0:0:0:0:0:ffff:"_qs, u"::"_qs, u"64:ff9b::"_qs,
                                      u"::ffff:0:"_qs, u"2002:"_qs, u"1:2:3:4:5:6:"_qs};
        for (int i = 0; i < 350; ++i)
            add(wrap(prefixes[pick(prefixes.size())] + ipv4()));
        for (int i = 0; i < 250; ++i)
            add(malformed());
        addBoundaries(EgressCIDR::metadataRanges());
        addBoundaries(EgressCIDR::blockedRanges());
        return m_texts;
    }

private:
    int pick(qsizetype n) { return std::uniform_int_distribution<int>(0, int(n) - 1)(m_random); }
    bool chance(int percent) { return pick(100) < percent; }
    void add(const QString& text) { m_texts.append(text); }

    QString ipv4()
    {
        static const QStringList edges = {u"0"_qs,   u"1"_qs,   u"9"_qs,   u"10"_qs,  u"99"_qs, u"100"_qs,
                                          u"127"_qs, u"169"_qs, u"172"_qs, u"192"_qs, u"198"_qs, u"254"_qs,
                                          u"255"_qs};
        static const QStringList bad = {u"256"_qs, u"300"_qs, u"01"_qs, u"00"_qs, u"000"_qs, u"0x1"_qs,
                                        u"1a"_qs,  QString(), u"-1"_qs, u"+1"_qs, u"1 "_qs,  u"1000"_qs};
        int parts = 4;
        if (chance(8))
            parts = chance(50) ? 3 : 5;
        QStringList out;
        for (int i = 0; i < parts; ++i) {
            const int kind = pick(100);
            if (kind < 60)
                out.append(QString::number(pick(256)));
            else if (kind < 94)
                out.append(edges[pick(edges.size())]);
            else
                out.append(bad[pick(bad.size())]);
        }
        return out.join(u'.');
    }

    QString group()
    {
        if (chance(35))
            return chance(80) ? u"0"_qs : u"0000"_qs;
        QString g = QString::number(pick(0x10000), 16);
        if (chance(15))
            g = g.rightJustified(4, u'0');
        if (chance(10))
            g = g.toUpper();
        if (chance(2))
            g += chance(50) ? u"0"_qs : u"g"_qs;
        return g;
    }

    QString ipv6()
    {
        int count = 8;
        if (chance(5))
            count = chance(50) ? 7 : 9;
        QStringList groups;
        for (int i = 0; i < count; ++i)
            groups.append(group());
        if (!chance(30)) {
            // Compress a run (possibly empty, possibly at either end) with "::".
            const int from = pick(groups.size() + 1);
            const int length = pick(groups.size() - from + 1);
            QStringList head = groups.mid(0, from);
            QStringList tail = groups.mid(from + length);
            groups = head;
            groups.append(QString());
            groups += tail;
            QString text = groups.join(u':');
            if (head.isEmpty())
                text.prepend(u':');
            if (tail.isEmpty())
                text.append(u':');
            if (chance(3))
                text.replace(u"::"_qs, u":::"_qs);
            if (chance(3))
                text = text + u"::1"_qs;
            return text;
        }
        return groups.join(u':');
    }

    QString wrap(QString text)
    {
        if (chance(8))
            text = QString(u'[' + text + u']');
        else if (chance(2))
            text = chance(50) ? QString(u'[' + text) : QString(text + u']');
        if (chance(8)) {
            static const QStringList zones = {u"%eth0"_qs, u"%1"_qs, u"%"_qs, u"%25en0"_qs};
            text += zones[pick(zones.size())];
        }
        if (chance(5))
            text = QString((chance(50) ? u" "_qs : u"\t"_qs) + text + (chance(50) ? u"\t"_qs : u"  "_qs));
        if (chance(5))
            text = text.toUpper();
        return text;
    }

    QString malformed()
    {
        static const QString alphabet = u"0123456789abcdefABCDEF:.[]% x"_qs;
        QString text;
        const int length = 1 + pick(24);
        for (int i = 0; i < length; ++i)
            text += alphabet[pick(alphabet.size())];
        return text;
    }

    // Each range's first and last address and the addresses just outside, the IPv4 ones also
    // in their mapped form.
    void addBoundaries(const QList<EgressCIDR>& ranges)
    {
        for (const EgressCIDR& range : ranges) {
            QByteArray first = range.network;
            QByteArray last = range.network;
            for (int bit = range.prefix; bit < last.size() * 8; ++bit)
                last[bit / 8] = char(quint8(last[bit / 8]) | (0x80 >> (bit % 8)));
            for (const QByteArray& bytes : {first, last, step(first, -1), step(last, +1)}) {
                if (bytes.isEmpty())
                    continue;
                const QString text = IPAddress{range.family, bytes}.canonicalText();
                add(text);
                if (range.family == Family::v4)
                    add(u"::ffff:"_qs + text);
            }
        }
    }

    static QByteArray step(QByteArray bytes, int delta)
    {
        for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
            const int value = quint8(bytes[i]) + delta;
            bytes[i] = char(value & 0xff);
            if (value >= 0 && value <= 0xff)
                return bytes;
        }
        return QByteArray();  // past the end of the address space
    }

    std::mt19937 m_random{20261228};
    QStringList m_texts;
};

constexpr auto kOracleScript = R"PY(
import ipaddress, json, sys, unicodedata
networks = [ipaddress.ip_network(text) for text in json.loads(sys.argv[1])]
def space(c):
    return c == '\t' or unicodedata.category(c) == 'Zs'
answers = []
for text in json.load(sys.stdin):
    while text and space(text[0]): text = text[1:]
    while text and space(text[-1]): text = text[:-1]
    text = text.lower()
    if len(text) >= 2 and text[0] == '[' and text[-1] == ']': text = text[1:-1]
    text = text.split('%', 1)[0]
    try:
        address = ipaddress.ip_address(text)
    except ValueError:
        answers.append(None)
        continue
    if address.version == 6 and address.ipv4_mapped is not None:
        address = address.ipv4_mapped
    answers.append({'version': address.version, 'hex': address.packed.hex(), 'text': str(address),
                    'in': [address in network for network in networks]})
json.dump(answers, sys.stdout)
)PY";

TEST(IPAddress, AgreesWithPythonsIpaddressOnParsingCanonicalTextAndRanges)
{
    const QString python = QStandardPaths::findExecutable(u"python3"_qs);
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed: the address oracle needs its ipaddress module";

    const QStringList texts = AddressTexts().generate();
    ASSERT_GT(texts.size(), 1900);
    QList<EgressCIDR> ranges = EgressCIDR::metadataRanges();
    ranges += EgressCIDR::blockedRanges();

    QProcess process;
    process.start(python, {u"-c"_qs, QString::fromUtf8(kOracleScript),
                           QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(rangeTexts(ranges))).toJson())});
    ASSERT_TRUE(process.waitForStarted(60000));
    process.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60'000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QJsonArray answers = QJsonDocument::fromJson(process.readAllStandardOutput()).array();
    ASSERT_EQ(answers.size(), texts.size());

    int addresses = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const QString& text = texts[i];
        const QJsonValue answer = answers[i];
        const std::optional<IPAddress> address = IPAddress::parse(text);
        ASSERT_EQ(address.has_value(), answer.isObject()) << '"' << text.toStdString() << '"';
        if (!address)
            continue;
        ++addresses;
        const QJsonObject expected = answer.toObject();
        EXPECT_EQ(address->family == Family::v4 ? 4 : 6, expected[u"version"].toInt()) << text.toStdString();
        EXPECT_EQ(address->bytes.toHex(), expected[u"hex"].toString().toLatin1()) << text.toStdString();
        const auto* b = reinterpret_cast<const quint8*>(address->bytes.constData());
        const bool compatible = address->family == Family::v6 && std::all_of(b, b + 12, [](quint8 x) { return x == 0; })
                                && (b[12] | b[13]) != 0;
        if (compatible) {
            // inet_ntop writes these in dotted form (::a.b.c.d), Python in hexadecimal: the
            // same value is what must agree.
            const std::optional<IPAddress> again = IPAddress::parse(address->canonicalText());
            ASSERT_TRUE(again) << text.toStdString();
            EXPECT_EQ(*again, *address) << text.toStdString();
        } else {
            EXPECT_EQ(address->canonicalText(), expected[u"text"].toString()) << text.toStdString();
        }
        const QJsonArray membership = expected[u"in"].toArray();
        for (qsizetype r = 0; r < ranges.size(); ++r)
            EXPECT_EQ(ranges[r].contains(*address), membership[r].toBool())
                << text.toStdString() << " in " << rangeText(ranges[r]).toStdString();
    }
    // The table must exercise both outcomes in earnest.
    EXPECT_GT(addresses, 600);
    EXPECT_GT(texts.size() - addresses, 400);
}

} // namespace
} // namespace quillmar::egress
