/*
 * Pins the exact bytes of the grant and delegation views, and which delegation texts decode and to
 * what values. Expected texts are written out by hand, so a change in member order, escaping or
 * letter case fails even if writer and reader still agree with each other. The refusal cases
 * mostly start from one valid JSON text and alter a single part, so that the refusal can be traced
 * to it. No signature is verified here; the sample one is plain filler of the right length.
 */
#include "models/Coding/Uuid.h"
#include "protocol/Authority/AuthorityEndorsement.h"
#include "protocol/Authority/AuthorityRootDelegation.h"

#include <gtest/gtest.h>

namespace quillmar::authority {
namespace {

// All bits set gives base64 made almost wholly of "/", the character that some JSON writers escape
// and that the url-safe alphabet replaces with "_".
const QByteArray kSlashKey(32, '\xff');  // base64 "/////…/8="
// Bytes 0 to 31 in order, so a reversed or shortened key would show. Built in a loop because the
// first byte is NUL, where a C string would end.
const QByteArray kCountingKey = [] {
    QByteArray key;
    for (char i = 0; i < 32; ++i)
        key.append(i);
    return key;
}();
const QByteArray kSignature(64, '\x01');
// Written in upper case here, while the views below must come out in lower case.
const QUuid kTenure = *parseUuid(QStringView(u"0F8FAD5B-D9CB-469F-A165-70867728950E"));
const WorkerID kWorker(*parseUuid(QStringView(u"6BA7B810-9DAD-11D1-80B4-00C04FD430C8")));

// 32 bytes make 44 characters. The last two bytes fill three characters, and the third holds four
// key bits and two zero bits: 111100 is 60, which is "8".
constexpr char kAgreementBase64[] = "//////////////////////////////////////////8=";
constexpr char kSigningBase64[] = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr char kSignatureBase64[] =
    "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ==";

AuthorityRootDelegation sampleDelegation()
{
    // The negative issue time shows that the sign is written and read back.
    return AuthorityRootDelegation{kTenure, kWorker, kSlashKey, kCountingKey, -1234, kSignature};
}

TEST(AuthorityEndorsementTests, ViewsAreWrittenByteForByte)
{
    // The domain texts are part of the signed bytes, so a change to either would leave existing
    // signatures unverifiable.
    EXPECT_EQ(AuthorityEndorsement::grantDomain.size(), 27);
    EXPECT_EQ(AuthorityEndorsement::rootDelegationDomain.size(), 37);

    const auto grant = AuthorityEndorsement::grantSigningBytes(QStringLiteral("chan-1"), kTenure, kSlashKey, kCountingKey);
    ASSERT_TRUE(grant);
    EXPECT_EQ(*grant, QByteArray(R"({"agreementKey":"//////////////////////////////////////////8=","channel":"chan-1",)"
                                 R"("domain":"quillmar.authority-grant.v1",)"
                                 R"("signingKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
                                 R"("tenure":"0f8fad5b-d9cb-469f-a165-70867728950e"})"));
    EXPECT_FALSE(grant->contains(' ') || grant->contains('\n') || grant->contains("\\/"));

    const auto signing = sampleDelegation().signingBytes();
    ASSERT_TRUE(signing);
    EXPECT_EQ(*signing, QByteArray(R"({"agreementKey":"//////////////////////////////////////////8=",)"
                                   R"("domain":"quillmar.authority-root-delegation.v1","issuedAtMilliseconds":-1234,)"
                                   R"("signingKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
                                   R"("tenure":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                                   R"("workerID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})"));
    // The static form, given the same values, must produce what the member form does.
    EXPECT_EQ(AuthorityRootDelegation::signingBytes(kTenure, kWorker, kSlashKey, kCountingKey, -1234), signing);

    const auto wire = sampleDelegation().encode();
    ASSERT_TRUE(wire);
    // Compared with the signed form above, "signature" has come in and "domain" has gone.
    EXPECT_EQ(*wire, QByteArray(R"({"agreementKey":"//////////////////////////////////////////8=","issuedAtMilliseconds":-1234,)"
                                R"("signature":")")
                         + kSignatureBase64
                         + R"(","signingKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
                           R"("tenure":"0f8fad5b-d9cb-469f-a165-70867728950e",)"
                           R"("workerID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8"})");
}

TEST(AuthorityEndorsementTests, ChannelTextIsEscapedOnlyWhereJsonRequires)
{
    // The view is filled directly, with the channel as its second member. The null strings around
    // it must be written as "" and not as null.
    const auto bytes = AuthorityEndorsement::canonicalJSON(
        GrantSigningView{QString(), QStringLiteral("a\"b\\c\u0001\u001f/\u00e9\U0001F600"), QString(), QString(), QString()});
    ASSERT_TRUE(bytes);
    // The quote, backslash and two control characters are escaped, the latter with lower-case hex.
    // The slash, the accented letter and the emoji stay as plain UTF-8, the last as four bytes
    // from one surrogate pair.
    EXPECT_EQ(*bytes, QByteArray("{\"agreementKey\":\"\",\"channel\":\"a\\\"b\\\\c\\u0001\\u001f/\xc3\xa9\xf0\x9f\x98\x80\","
                                 "\"domain\":\"\",\"signingKey\":\"\",\"tenure\":\"\"}"));

    // A lone surrogate has no UTF-8: the bytes cannot be produced, so nothing is signed.
    const QString lone = QStringLiteral("x") + QChar(0xd800);
    EXPECT_FALSE(AuthorityEndorsement::grantSigningBytes(lone, kTenure, kSlashKey, kCountingKey));
    // A low half with nothing before it is the other unpaired case.
    EXPECT_FALSE(AuthorityEndorsement::grantSigningBytes(QString(QChar(0xdc00)), kTenure, kSlashKey, kCountingKey));
}

TEST(AuthorityEndorsementTests, UuidTextIsLowerInViewsAndUpperInStorage)
{
    EXPECT_EQ(lowerCaseUuidText(kTenure), QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_EQ(uuidText(kTenure), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
}

TEST(AuthorityRootDelegationTests, DecodeOfEncodeGivesTheDelegationBack)
{
    const AuthorityRootDelegation delegation = sampleDelegation();
    const auto decoded = AuthorityRootDelegation::decode(*delegation.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, delegation);
    // Equal values must hash alike, or lookups in a QSet or QHash would miss them.
    EXPECT_EQ(qHash(*decoded), qHash(delegation));
    EXPECT_EQ(decoded->signingBytes(), delegation.signingBytes());

    AuthorityRootDelegation other = delegation;
    // The issue time alone is enough to make two delegations differ.
    other.issuedAtMilliseconds = 0;
    EXPECT_NE(other, delegation);
}

QByteArray delegationJson(const QByteArray& tenure, const QByteArray& issuedAt, const QByteArray& agreementKey = kAgreementBase64,
                          const QByteArray& extra = {})
{
    // The tenure and issue time go in as raw JSON, so a case can pass a number, null or a quoted
    // text. The agreement key is already between quotes here, and a non-empty extra has to start
    // with its own comma.
    return R"({"tenure":)" + tenure + R"(,"workerID":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","agreementKey":")" + agreementKey
           + R"(","signingKey":")" + kSigningBase64 + R"(","signature":")" + kSignatureBase64 + R"(","issuedAtMilliseconds":)"
           + issuedAt + extra + "}";
}

TEST(AuthorityRootDelegationTests, DecodeReadsOnlyTheOneStrictForm)
{
    const QByteArray lower = R"("0f8fad5b-d9cb-469f-a165-70867728950e")";
    const QByteArray upper = R"("0F8FAD5B-D9CB-469F-A165-70867728950E")";
    struct Case {
        const char* name;
        QByteArray json;
        std::optional<qint64> issuedAt;  // none: the decoding gives nothing
    };
    // The largest and smallest values must survive to the last digit, which a double could not
    // manage for the largest. One past the largest is 2^63, the first value out of range. The line
    // break is written as a JSON escape, so the parser accepts the text and the base64 check has
    // to refuse it. Ending in "9=" changes just the spare bits of the last character. The repeated
    // member has two valid values, 7 and 8, so the repetition itself is what fails.
    const Case cases[] = {
        {"integer", delegationJson(lower, "1000"), 1000},
        {"zero fraction", delegationJson(lower, "1000.0"), 1000},
        {"fraction cut toward zero", delegationJson(lower, "12.9"), 12},
        {"negative fraction cut toward zero", delegationJson(lower, "-12.9"), -12},
        {"largest", delegationJson(lower, "9223372036854775807"), std::numeric_limits<qint64>::max()},
        {"smallest", delegationJson(lower, "-9223372036854775808"), std::numeric_limits<qint64>::min()},
        {"exponent within range", delegationJson(lower, "1e3"), 1000},
        {"upper-case UUIDs", delegationJson(upper, "7"), 7},
        {"extra member ignored", delegationJson(lower, "7", kAgreementBase64, R"(,"note":"x")"), 7},
        {"just past the largest", delegationJson(lower, "9223372036854775808"), std::nullopt},
        {"huge", delegationJson(lower, "1e300"), std::nullopt},
        {"digits as a string", delegationJson(lower, R"("1000")"), std::nullopt},
        {"null", delegationJson(lower, "null"), std::nullopt},
        {"UUID with braces", delegationJson(R"("{0f8fad5b-d9cb-469f-a165-70867728950e}")", "7"), std::nullopt},
        {"UUID as a number", delegationJson("7", "7"), std::nullopt},
        {"base64 with a line break",
         delegationJson(lower, "7", "//////////////////////////////////////////\\n8="), std::nullopt},
        {"base64 with a blank", delegationJson(lower, "7", "////////////////////////////////////////// 8="), std::nullopt},
        {"url-safe alphabet", delegationJson(lower, "7", "__________________________________________8="), std::nullopt},
        {"missing padding", delegationJson(lower, "7", "//////////////////////////////////////////8"), std::nullopt},
        {"stray bits before the padding", delegationJson(lower, "7", "//////////////////////////////////////////9="),
         std::nullopt},
        {"repeated member", delegationJson(lower, "7", kAgreementBase64, R"(,"issuedAtMilliseconds":8)"), std::nullopt},
        {"not JSON", "tenure=1", std::nullopt},
        {"an array", "[" + delegationJson(lower, "7") + "]", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"empty text", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = AuthorityRootDelegation::decode(c.json);
        // A failed ASSERT leaves the whole test, so the cases after it do not run.
        ASSERT_EQ(decoded.has_value(), c.issuedAt.has_value());
        if (decoded) {
            EXPECT_EQ(decoded->issuedAtMilliseconds, *c.issuedAt);
            EXPECT_EQ(decoded->tenure, kTenure);
            EXPECT_EQ(decoded->workerID, kWorker);
            EXPECT_EQ(decoded->agreementKey, kSlashKey);
            EXPECT_EQ(decoded->signature, kSignature);
        }
    }

    // Each member missing gives nothing.
    for (const char* member : {"tenure", "workerID", "agreementKey", "signingKey", "signature", "issuedAtMilliseconds"}) {
        SCOPED_TRACE(member);
        QByteArray json = delegationJson(lower, "7");
        const QByteArray key = QByteArray("\"") + QByteArray(member) + QByteArray("\":");
        // Turns "tenure": into "renamedtenure": and so on. The text stays valid JSON and keeps the
        // value, so the missing name is the one reason to refuse.
        json.replace(key, QByteArray(QByteArray("\"renamed") + key.mid(1)));
        EXPECT_FALSE(AuthorityRootDelegation::decode(json));
    }

    // Read back after an upper-case decode, the views are lower case again.
    const auto fromUpper = AuthorityRootDelegation::decode(delegationJson(upper, "7"));
    ASSERT_TRUE(fromUpper);
    // A signature made over the lower-case form therefore still matches after a relay has sent
    // upper case.
    EXPECT_TRUE(fromUpper->encode()->contains("\"tenure\":\"0f8fad5b-d9cb-469f-a165-70867728950e\""));
    EXPECT_TRUE(fromUpper->signingBytes()->contains("\"tenure\":\"0f8fad5b-d9cb-469f-a165-70867728950e\""));
}

TEST(AuthorityRootDelegationTests, DecodeReadsNothingPastSixteenKibibytes)
{
    const QByteArray json = delegationJson(R"("0f8fad5b-d9cb-469f-a165-70867728950e")", "7");
    // Dropping the closing brace takes 1 byte, the pad member's opening adds 8 and its ending 2, a
    // net 9 on top of the filler. Subtracting 9 lands exactly on the limit.
    const QByteArray atLimit = json.left(json.size() - 1) + QByteArray(",\"pad\":\"")
                               + QByteArray(AuthorityRootDelegation::kMaximumEncodedSize - json.size() - 9, 'x') + "\"}";
    ASSERT_EQ(atLimit.size(), AuthorityRootDelegation::kMaximumEncodedSize);
    EXPECT_TRUE(AuthorityRootDelegation::decode(atLimit));
    // Trailing blanks are harmless in JSON, so length is what refuses this one.
    EXPECT_FALSE(AuthorityRootDelegation::decode(QByteArray(json + QByteArray(17 * 1024, ' '))));
    // One more filler byte in otherwise valid JSON: the limit itself is allowed, the limit plus
    // one is not.
    EXPECT_FALSE(AuthorityRootDelegation::decode(QByteArray(atLimit.left(atLimit.size() - 2) + "x\"}")));
}

} // namespace
} // namespace quillmar::authority
