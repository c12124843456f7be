#include "QuillmarCore/Egress/EgressPolicy.h"

#include "QtPrinters.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace quillmar::egress {

void PrintTo(const EgressDecision& decision, std::ostream* os)
{
    *os << (decision.allow ? "allow " : "refuse ") << rawValue(decision.verdict).toStdString();
}

namespace {

EgressPolicy lists(QStringList allowed, QStringList denied)
{
    EgressPolicy policy;
    policy.allowedHosts = std::move(allowed);
    policy.deniedHosts = std::move(denied);
    return policy;
}

EgressPolicy privateNetworksDenied(QStringList exempt = {})
{
    EgressPolicy policy;
    policy.denyPrivateNetworks = true;
    policy.privateNetworkAllowedHosts = std::move(exempt);
    return policy;
}

TEST(EgressPolicy, NormalizesHostsFromUrlsAddressesAndPatterns)
{
    const QList<std::pair<QString, QString>> cases = {
        {u"API.Example.COM."_qs, u"api.example.com"_qs},
        {u"https://user:p%40ss@API.example.com:8443/path/x?q=1&r=2#frag"_qs, u"api.example.com"_qs},
        {u"  *.Example.com\t"_qs, u"example.com"_qs},
        {u"[::FFFF:10.0.0.1]"_qs, u"10.0.0.1"_qs},
        {u"http://[::ffff:10.0.0.1]:8080/"_qs, u"10.0.0.1"_qs},
        {u"0:0::1"_qs, u"::1"_qs},
        {u"[fe80::1%25en0]:443"_qs, u"fe80::1"_qs},
        {u"[::1"_qs, u"::1"_qs},
        {u"example.com:8443"_qs, u"example.com"_qs},
        // Only a numeric port after a single colon is cut.
        {u"example.com:"_qs, u"example.com:"_qs},
        {u"example.com:https"_qs, u"example.com:https"_qs},
        {u"a:1:2"_qs, u"a:1:2"_qs},
        {u"user@"_qs, QString()},
        {u"https://"_qs, QString()},
        {u"."_qs, QString()},
        {u" \t "_qs, QString()},
    };
    for (const auto& [host, normalized] : cases)
        EXPECT_EQ(EgressPolicy::normalizeHost(host), normalized) << host.toStdString();
}

TEST(EgressPolicy, MatchesTheHostOrItsSubdomainsOnWholeLabels)
{
    struct Case {
        QString host;
        QString pattern;
        bool matches;
    };
    const QList<Case> cases = {
        {u"example.com"_qs, u"example.com"_qs, true},
        {u"api.example.com"_qs, u"example.com"_qs, true},
        {u"API.Example.com."_qs, u"*.example.com"_qs, true},
        {u"example.com"_qs, u"*.example.com"_qs, true},
        {u"badexample.com"_qs, u"example.com"_qs, false},
        {u"example.com.evil.test"_qs, u"example.com"_qs, false},
        {u"example.com"_qs, u"api.example.com"_qs, false},
        {u"https://api.example.com:443/x"_qs, u"example.com"_qs, true},
        {u"::ffff:10.0.0.1"_qs, u"10.0.0.1"_qs, true},
        {u"example.com"_qs, u"."_qs, false},
        {u"."_qs, u"."_qs, false},
        {QString(), u"example.com"_qs, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EgressPolicy::hostMatches(c.host, c.pattern), c.matches)
            << c.host.toStdString() << " against " << c.pattern.toStdString();

    const QStringList withBlank = {QString(), u"example.com"_qs};
    EXPECT_TRUE(EgressPolicy::matchesAny(u"a.example.com", &withBlank));
    const QStringList blankOnly = {QString(), u"  "_qs};
    EXPECT_FALSE(EgressPolicy::matchesAny(u"example.com", &blankOnly));
    EXPECT_FALSE(EgressPolicy::matchesAny(u"example.com", nullptr));
}

TEST(EgressPolicy, DecidesByTheDeniedListFirstThenTheAllowedList)
{
    const EgressDecision ok{true, EgressVerdict::ok};
    const EgressDecision denied{false, EgressVerdict::denied};
    const EgressDecision notListed{false, EgressVerdict::notAllowlisted};
    struct Case {
        QString host;
        std::optional<EgressPolicy> policy;
        EgressDecision decision;
    };
    const EgressPolicy shop = lists({u"example.com"_qs}, {u"api.example.com"_qs});
    const QList<Case> cases = {
        {u"api.example.com"_qs, shop, denied},
        {u"v2.api.example.com"_qs, shop, denied},
        {u"shop.example.com"_qs, shop, ok},
        {u"example.org"_qs, shop, notListed},
        {u"a.example"_qs, lists({u"a.example"_qs}, {u"a.example"_qs}), denied},
        {u"anything.test"_qs, lists({}, {u"ads.example"_qs}), ok},
        {u"x.ads.example"_qs, lists({}, {u"ads.example"_qs}), denied},
        {u"anything.test"_qs, std::nullopt, ok},
        {u"anything.test"_qs, EgressPolicy::unrestricted(), ok},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EgressPolicy::decide(c.host, c.policy), c.decision) << c.host.toStdString();

    // The metadata hosts are refused whatever the policy says, and with none.
    for (const std::optional<EgressPolicy>& policy :
         {std::optional<EgressPolicy>(), std::optional(lists({u"metadata.google.internal"_qs}, {}))}) {
        EXPECT_EQ(EgressPolicy::evaluate(u"metadata.google.internal", policy), denied);
        EXPECT_EQ(EgressPolicy::evaluate(u"169.254.169.254", policy), denied);
    }
    EXPECT_EQ(EgressPolicy::evaluate(u"example.org", shop), notListed);
    EXPECT_EQ(EgressPolicy::evaluate(u"shop.example.com", shop), ok);
}

TEST(EgressPolicy, VerdictRawValues)
{
    EXPECT_EQ(rawValue(EgressVerdict::notAllowlisted), u"not_allowlisted"_qs);
    EXPECT_EQ(enumFromRawValue<EgressVerdict>(u"denied"), EgressVerdict::denied);
    EXPECT_EQ(enumFromRawValue<EgressVerdict>(u"notAllowlisted"), std::nullopt);
}

TEST(EgressPolicy, MetadataHostsAreTheServiceNamesAndAddressesWithWhatEmbedsThem)
{
    const QList<std::pair<QString, bool>> cases = {
        {u"169.254.169.254"_qs, true},
        {u"169.254.0.1"_qs, true},
        {u"169.255.0.1"_qs, false},
        {u"[fd00:ec2::254]"_qs, true},
        {u"fd00:ec2::253"_qs, false},
        {u"fe80::1%en0"_qs, true},
        {u"::ffff:169.254.169.254"_qs, true},
        {u"metadata.google.internal"_qs, true},
        {u" METADATA.Google.Internal. "_qs, true},
        {u"computeMetadata.metadata.google.internal"_qs, true},
        {u"metadata"_qs, true},
        {u"x.metadata"_qs, true},
        {u"notmetadata"_qs, false},
        {u"metadata.google.internal.evil.test"_qs, false},
        {u"metadata.google"_qs, false},
        // Embedded IPv4: compatible, NAT64 well-known prefix, 6to4.
        {u"::169.254.169.254"_qs, true},
        {u"64:ff9b::a9fe:a9fe"_qs, true},
        {u"[2002:a9fe:a9fe::1]"_qs, true},
        {u"64:ff9b::808:808"_qs, false},
        {u"64:ff9b:1::a9fe:a9fe"_qs, false},
    };
    for (const auto& [host, metadata] : cases)
        EXPECT_EQ(EgressPolicy::isMetadataHost(host), metadata) << host.toStdString();

    EXPECT_TRUE(EgressPolicy::isMetadataAddress(u"fe80::1%en0"));
    EXPECT_TRUE(EgressPolicy::isMetadataAddress(u"64:ff9b::a9fe:a9fe"));
    EXPECT_FALSE(EgressPolicy::isMetadataAddress(u"metadata.google.internal"));
}

TEST(EgressPolicy, BlockedAddressesIncludeTheIPv4ThatCompatibleNat64AndSixToFourAddressesCarry)
{
    const QList<std::pair<QString, bool>> cases = {
        {u"10.0.0.5"_qs, true},
        {u"::ffff:10.0.0.5"_qs, true},
        {u"8.8.8.8"_qs, false},
        {u"::"_qs, true},
        {u"::1"_qs, true},
        {u"::127.0.0.1"_qs, true},
        {u"::a00:1"_qs, true},
        {u"::8.8.8.8"_qs, false},
        {u"64:ff9b::a00:1"_qs, true},
        {u"64:ff9b::808:808"_qs, false},
        {u"2002:c0a8:101::1"_qs, true},
        {u"2002:808:808::1"_qs, false},
        {u"198.19.255.255"_qs, true},
        {u"198.20.0.0"_qs, false},
        {u"100.127.0.1"_qs, true},
        {u"100.128.0.1"_qs, false},
        {u"2001:db8::1"_qs, true},
        {u"2001:db9::1"_qs, false},
        {u"localhost"_qs, false},
    };
    for (const auto& [address, blocked] : cases)
        EXPECT_EQ(EgressPolicy::isBlockedAddress(address), blocked) << address.toStdString();
}

TEST(EgressPolicy, VettingRefusesTheHostWhenAnyResolvedAddressIsBad)
{
    struct Case {
        QString label;
        QString host;
        std::optional<EgressPolicy> policy;
        QStringList addresses;
        std::optional<QString> connectTo;
    };
    const QList<Case> cases = {
        {u"one metadata address among good ones"_qs, u"a.example"_qs, std::nullopt,
         {u"203.0.113.10"_qs, u"169.254.1.1"_qs}, std::nullopt},
        {u"metadata through NAT64"_qs, u"a.example"_qs, std::nullopt, {u"64:ff9b::a9fe:a9fe"_qs}, std::nullopt},
        {u"metadata through 6to4"_qs, u"a.example"_qs, std::nullopt, {u"2002:a9fe:a9fe::1"_qs}, std::nullopt},
        {u"no addresses"_qs, u"a.example"_qs, std::nullopt, {}, std::nullopt},
        {u"private, check off"_qs, u"a.example"_qs, EgressPolicy::unrestricted(), {u"10.0.0.5"_qs}, u"10.0.0.5"_qs},
        {u"private, check on"_qs, u"a.example"_qs, privateNetworksDenied(), {u"10.0.0.5"_qs}, std::nullopt},
        {u"private, exempt host"_qs, u"db.corp.example"_qs, privateNetworksDenied({u"corp.example"_qs}),
         {u"10.0.0.5"_qs}, u"10.0.0.5"_qs},
        {u"private, other host"_qs, u"db.corp.example.evil"_qs, privateNetworksDenied({u"corp.example"_qs}),
         {u"10.0.0.5"_qs}, std::nullopt},
        {u"exempt host still meets metadata"_qs, u"corp.example"_qs, privateNetworksDenied({u"corp.example"_qs}),
         {u"169.254.169.254"_qs}, std::nullopt},
        {u"private second address"_qs, u"a.example"_qs, privateNetworksDenied(),
         {u"93.184.216.34"_qs, u"192.168.1.1"_qs}, std::nullopt},
        {u"all public: the first"_qs, u"a.example"_qs, privateNetworksDenied(),
         {u"93.184.216.34"_qs, u"8.8.8.8"_qs}, u"93.184.216.34"_qs},
        {u"denied address entry"_qs, u"a.example"_qs, lists({}, {u"203.0.113.10"_qs}),
         {u"93.184.216.34"_qs, u"203.0.113.10"_qs}, std::nullopt},
        {u"denied address in another form"_qs, u"a.example"_qs, lists({}, {u"::ffff:198.51.100.7"_qs}),
         {u"198.51.100.7"_qs}, std::nullopt},
        {u"loopback, IPv4-compatible"_qs, u"a.example"_qs, privateNetworksDenied(), {u"::127.0.0.1"_qs}, std::nullopt},
        {u"private, IPv4-compatible hex"_qs, u"a.example"_qs, privateNetworksDenied(), {u"::a00:1"_qs}, std::nullopt},
        {u"public, IPv4-compatible"_qs, u"a.example"_qs, privateNetworksDenied(), {u"::8.8.8.8"_qs}, u"::8.8.8.8"_qs},
        {u"public through NAT64"_qs, u"a.example"_qs, privateNetworksDenied(), {u"64:ff9b::808:808"_qs},
         u"64:ff9b::808:808"_qs},
        {u"private through NAT64"_qs, u"a.example"_qs, privateNetworksDenied(), {u"64:ff9b::c0a8:101"_qs}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EgressPolicy::vetResolvedAddresses(c.host, c.policy, c.addresses), c.connectTo) << c.label.toStdString();
}

// Request hosts come from the box: attack beside near miss.
TEST(EgressPolicy, AcceptsOnlyAsciiHostNamesAndAddressLiteralsAsRequestHosts)
{
    const QString longLabel = QString(63, u'a');
    const QString name253 = QStringList({longLabel, longLabel, longLabel, QString(61, u'b')}).join(u'.');
    ASSERT_EQ(name253.size(), 253);
    const QList<std::pair<QString, bool>> cases = {
        // Numeric-ending names that getaddrinfo reads as 127.0.0.1.
        {u"127.1"_qs, false},
        {u"2130706433"_qs, false},
        {u"0x7f.0.0.1"_qs, false},
        {u"0X7F000001"_qs, false},
        {u"0177.0.0.1"_qs, false},
        {u"127.0.0.1."_qs, false},
        {u"example.0x1f"_qs, false},
        {u"127.0.0.1"_qs, true},
        {u"1.example"_qs, true},
        {u"host-1.example"_qs, true},
        {u"0x7f.example"_qs, true},
        {u"example.x1"_qs, true},
        // Letters and dots a resolver reads differently from the text judged here.
        {u"ex\u0430mple.com"_qs, false},
        {u"example\uff0ecom"_qs, false},
        {u"\u0131nstagram.com"_qs, false},
        {u"\u212aelvin.example"_qs, false},
        {u"ex ample.com"_qs, false},
        {u"example.com\r\nX: y"_qs, false},
        {QStringLiteral("example.com") + QChar(u'\0'), false},
        {u"example.com"_qs, true},
        {u"EXAMPLE.Com"_qs, true},
        {u"example.com."_qs, true},
        {u"xn--80ak6aa92e.com"_qs, true},
        // The host pattern and its length.
        {u"under_score.example"_qs, false},
        {u"-lead.example"_qs, false},
        {u"a..example"_qs, false},
        {u"example.com.."_qs, false},
        {QString(), false},
        {u"."_qs, false},
        {longLabel + u"a.example"_qs, false},
        {name253, true},
        {name253 + u"."_qs, true},
        {u"c"_qs + name253, false},
        // Address literals, bracketed or not.
        {u"[::1]"_qs, true},
        {u"::1"_qs, true},
        {u"fe80::1%en0"_qs, true},
        {u"[::1"_qs, false},
        {u"010.0.0.1"_qs, false},
    };
    for (const auto& [host, acceptable] : cases)
        EXPECT_EQ(EgressPolicy::isAcceptableRequestHost(host), acceptable) << host.toStdString();
}

// ---------------------------------------------------------------------------------------
// The JSON reader

QJsonValue json(const char* text)
{
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    if (document.isArray())
        return document.array();
    return document.object();
}

QJsonObject allowing(const QJsonArray& hosts)
{
    return QJsonObject{{u"allowedHosts"_qs, hosts}};
}

std::optional<QString> failure(const QJsonValue& value)
{
    const auto result = EgressPolicy::parse(value);
    if (const auto* error = std::get_if<EgressPolicyParseError>(&result))
        return error->description();
    return std::nullopt;
}

TEST(EgressPolicyReader, RefusesWithTheFirstErrorsSentence)
{
    const QString label64 = QString(64, u'a') + u".example"_qs;
    struct Case {
        QJsonValue value;
        QString sentence;
    };
    const QList<Case> cases = {
        {json(R"({"allowedHosts": ["Example.com", "  ", "example.com."]})"),
         u"allowedHosts contains duplicate host example.com"_qs},
        {json(R"({"deniedHosts": ["[::1]", "0:0::1"]})"), u"deniedHosts contains duplicate host ::1"_qs},
        {json(R"({"allowedHosts": ["example.com:443"]})"), u"example.com:443 includes a port; enter a host name only"_qs},
        {json(R"({"deniedHosts": ["*.ads.example"]})"),
         u"*.ads.example is not a host name; omit schemes, wildcards, ports, paths, and credentials"_qs},
        {json(R"({"allowedHosts": ["https://example.com"]})"),
         u"https://example.com is not a host name; omit schemes, wildcards, ports, paths, and credentials"_qs},
        {json(R"({"allowedHosts": ["user@example.com"]})"),
         u"user@example.com is not a host name; omit schemes, wildcards, ports, paths, and credentials"_qs},
        {json(R"({"allowedHosts": [" example.com/x "]})"),
         u"example.com/x is not a host name; omit schemes, wildcards, ports, paths, and credentials"_qs},
        {json(R"({"allowedHosts": ["a.example"], "deniedHosts": ["A.example"]})"),
         u"a.example cannot appear in both allowedHosts and deniedHosts"_qs},
        {json(R"({"allowedHosts": ["b.example", "a.example"], "deniedHosts": ["a.example", "b.example"]})"),
         u"b.example cannot appear in both allowedHosts and deniedHosts"_qs},
        {json(R"({"allowedHosts": "example.com"})"), u"allowedHosts must be an array of host names"_qs},
        {json(R"({"deniedHosts": null})"), u"deniedHosts must be an array of host names"_qs},
        {json(R"({"allowedHosts": 5, "deniedHosts": 5})"), u"allowedHosts must be an array of host names"_qs},
        {json(R"({"deniedHosts": ["a.example", 1]})"), u"deniedHosts must contain only host names"_qs},
        {json(R"({"allowedHosts": [null]})"), u"allowedHosts must contain only host names"_qs},
        {json(R"({"allowedHosts": [["a.example"]]})"), u"allowedHosts must contain only host names"_qs},
        {json(R"(["a.example"])"), u"egress requires { allowedHosts, deniedHosts }"_qs},
        {QJsonValue(QJsonValue::Undefined), u"egress requires { allowedHosts, deniedHosts }"_qs},
        {QJsonValue(QJsonValue::Null), u"egress requires { allowedHosts, deniedHosts }"_qs},
        {QJsonValue(u"{}"_qs), u"egress requires { allowedHosts, deniedHosts }"_qs},
        {allowing({label64}), label64 + u" is not a valid host name"_qs},
        {allowing({u"under_score.example"_qs}), u"under_score.example is not a valid host name"_qs},
        {allowing({u"."_qs}), u". is not a valid host name"_qs},
        {allowing({u"exa\u0000mple.com"_qs}), u"exa\u0000mple.com is not a valid host name"_qs},
        {allowing({u"example\uff0ecom"_qs}), u"example\uff0ecom is not a valid host name"_qs},
        {allowing({u"example.com\u2028x"_qs}),
         u"example.com\u2028x is not a host name; omit schemes, wildcards, ports, paths, and credentials"_qs},
        {allowing({u"exam\tple.com"_qs}),
         u"exam\tple.com is not a host name; omit schemes, wildcards, ports, paths, and credentials"_qs},
        {allowing({u"example.com\n"_qs}),
         u"example.com\n is not a host name; omit schemes, wildcards, ports, paths, and credentials"_qs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.value), c.sentence) << c.sentence.toStdString();
}

TEST(EgressPolicyReader, KeepsNormalizedHostsInInputOrder)
{
    const auto result = EgressPolicy::parse(json(R"({
        "allowedHosts": ["API.Example.com.", "\tcdn.example\u00a0", "", "xn--bcher-kva.example", "[2001:DB8::1]",
                         "::FFFF:10.0.0.2", "fe80::1%en0", "a:b:c"],
        "deniedHosts": [],
        "denyPrivateNetworks": true
    })"));
    ASSERT_TRUE(std::holds_alternative<EgressPolicy>(result)) << std::get<EgressPolicyParseError>(result).description().toStdString();
    const EgressPolicy& policy = std::get<EgressPolicy>(result);
    EXPECT_EQ(policy.allowedHosts, QStringList({u"api.example.com"_qs, u"cdn.example"_qs, u"xn--bcher-kva.example"_qs,
                                                u"2001:db8::1"_qs, u"10.0.0.2"_qs, u"fe80::1"_qs, u"a:b:c"_qs}));
    // Members other than the two lists are not read.
    EXPECT_FALSE(policy.denyPrivateNetworks);
    EXPECT_TRUE(policy.deniedHosts.isEmpty());

    EXPECT_EQ(EgressPolicy::parse(QJsonObject()), (std::variant<EgressPolicy, EgressPolicyParseError>(EgressPolicy::unrestricted())));
}

TEST(EgressPolicyReader, ReadsTenThousandEntries)
{
    QJsonArray allowed;
    QJsonArray denied;
    for (int i = 0; i < 10'000; ++i) {
        allowed.append(u"h%1.example"_qs.arg(i));
        denied.append(u"D%1.example."_qs.arg(i));
    }
    const auto result = EgressPolicy::parse(QJsonObject{{u"allowedHosts"_qs, allowed}, {u"deniedHosts"_qs, denied}});
    ASSERT_TRUE(std::holds_alternative<EgressPolicy>(result));
    const EgressPolicy& policy = std::get<EgressPolicy>(result);
    ASSERT_EQ(policy.allowedHosts.size(), 10'000);
    ASSERT_EQ(policy.deniedHosts.size(), 10'000);
    EXPECT_EQ(policy.allowedHosts[9'999], u"h9999.example"_qs);
    EXPECT_EQ(policy.deniedHosts[0], u"d0.example"_qs);

    allowed.append(u"H17.example"_qs);
    EXPECT_EQ(failure(allowing(allowed)), u"allowedHosts contains duplicate host h17.example"_qs);
}

} // namespace
} // namespace quillmar::egress
