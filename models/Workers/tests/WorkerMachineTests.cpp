/*
 * Checks how machines, supervisor summaries and introductions, and pairing codes read and write
 * their outside form, and how much bad input each one accepts. A machine and an introduction
 * refuse missing or unknown values, while a summary fills gaps with defaults and still refuses
 * values of the wrong type. The helpers build one valid object, and the tests then spoil one part
 * at a time on a copy or in sequence. The pairing code tests cover text in both base64 alphabets,
 * with and without padding.
 */
#include "models/Workers/Machine.h"
#include "models/Workers/PairingCode.h"
#include "models/Workers/SupervisorIntroduction.h"
#include "models/Workers/SupervisorSummary.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <array>

using namespace quillmar;

namespace {

const QUuid kSupervisor = *parseUuid(u"6ba7b810-9dad-11d1-80b4-00c04fd430c8");

// The length is a parameter so that tests can build keys just short of or beyond the 32 bytes that
// isUsable() asks for.
QByteArray keyOf(qsizetype length, char fill = 'k')
{
    return QByteArray(length, fill);
}

// The keyLength argument sizes the signing key only; the agreement key stays at 32 bytes. The two
// fills differ, so swapped keys would not compare equal.
SupervisorIntroduction makeIntroduction(QString relayToken = QStringLiteral("relay-route"), qsizetype keyLength = 32)
{
    return SupervisorIntroduction{kSupervisor,
                                  *parseUuid(u"0F0E0D0C-0B0A-4908-8706-050403020100"),
                                  QStringLiteral("attic"),
                                  std::move(relayToken),
                                  keyOf(keyLength, 's'),
                                  keyOf(32, 'a'),
                                  QStringLiteral("quillmar-supervisor"),
                                  {WorkSessionID(*parseUuid(u"11111111-2222-4333-8444-555555555555"))}};
}

SupervisorSummary summaryFrom(const QJsonObject& members)
{
    // The id goes in last, on a copy, so it replaces any id among the given members and the
    // caller's object stays as it was. Qt puts braces around a UUID by default, hence
    // WithoutBraces.
    QJsonObject json = members;
    json.insert(u"id", kSupervisor.toString(QUuid::WithoutBraces));
    return fromJson<SupervisorSummary>(json);
}

} // namespace


TEST(Machine, RoundTripAndStrictState)
{
    Machine machine{kSupervisor, QStringLiteral("Studio"), Machine::State::offline, std::nullopt};
    QJsonObject json = toJson(machine).toObject();
    // QJsonObject returns its keys sorted. There is no lastSeenAt because an absent date is left
    // out, not written as null.
    EXPECT_EQ(json.keys(), (QStringList{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("state")}));
    // The constant was parsed from lower-case text, so the upper case here comes from the encoder.
    EXPECT_EQ(json.value(u"id"), QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    EXPECT_EQ(fromJson<Machine>(json), machine);

    Machine seen = machine;
    seen.lastSeenAt = Date::fromUnixSeconds(100);
    EXPECT_NE(seen, machine);
    EXPECT_EQ(decodeJson<Machine>(encodeJson(seen)), seen);

    // The same object is spoiled three times: an unknown state, a known one in the wrong case,
    // then no state at all. A machine has no fallback, unlike the supervisor summary below.
    json.insert(u"state", QStringLiteral("sleeping"));
    EXPECT_THROW((void)fromJson<Machine>(json), DecodingError);
    json.insert(u"state", QStringLiteral("Running"));
    EXPECT_THROW((void)fromJson<Machine>(json), DecodingError);
    json.remove(u"state");
    EXPECT_THROW((void)fromJson<Machine>(json), DecodingError);
}

TEST(SupervisorSummary, AnIdAloneDecodesWithEveryDefault)
{
    const SupervisorSummary summary = summaryFrom({});
    // Without a name, the summary shows its id in the upper-case form.
    EXPECT_EQ(summary.name, QStringLiteral("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"));
    EXPECT_EQ(summary.kind, SupervisorSummary::Kind::cloud);
    EXPECT_EQ(summary.relayToken, QString());
    EXPECT_TRUE(summary.signingKey.isEmpty());
    EXPECT_TRUE(summary.agreementKey.isEmpty());
    EXPECT_EQ(summary.state, Machine::State::offline);
    EXPECT_EQ(summary.lastSeenAt, std::nullopt);
    EXPECT_FALSE(summary.isUsable());
    // Seven of the eight members are written, among them the empty token and keys; only the absent
    // lastSeenAt is left out.
    EXPECT_EQ(toJson(summary).toObject().size(), 7);
    EXPECT_EQ(fromJson<SupervisorSummary>(toJson(summary)), summary);

    EXPECT_THROW((void)fromJson<SupervisorSummary>(QJsonObject{}), DecodingError);
}

TEST(SupervisorSummary, LenientMembers)
{
    // Unknown text, an empty string and null all fall back to cloud. Matching is case-sensitive,
    // so "Mac" is unknown text too.
    const std::pair<QJsonValue, SupervisorSummary::Kind> kinds[] = {
        {QStringLiteral("mac"), SupervisorSummary::Kind::mac},     {QStringLiteral("cloud"), SupervisorSummary::Kind::cloud},
        {QStringLiteral("Mac"), SupervisorSummary::Kind::cloud},   {QString(), SupervisorSummary::Kind::cloud},
        {QJsonValue::Null, SupervisorSummary::Kind::cloud},
    };
    for (const auto& [value, expected] : kinds)
        EXPECT_EQ(summaryFrom({{QStringLiteral("kind"), value}}).kind, expected);
    const std::pair<QJsonValue, Machine::State> states[] = {
        {QStringLiteral("running"), Machine::State::running},
        {QStringLiteral("offline"), Machine::State::offline},
        {QStringLiteral("RUNNING"), Machine::State::offline},
        {QJsonValue::Null, Machine::State::offline},
    };
    for (const auto& [value, expected] : states)
        EXPECT_EQ(summaryFrom({{QStringLiteral("state"), value}}).state, expected);

    // Only a missing name is replaced by the id; an empty one counts as given.
    EXPECT_EQ(summaryFrom({{QStringLiteral("name"), QString()}}).name, QString()) << "an empty name stays empty";

    // The leniency ends at the type: a number, a boolean, an array or text that is not valid
    // base64 throws. "AAA" fails for lack of padding, which key members need and pairing codes do
    // not.
    const QJsonObject wrongTypes[] = {
        {{QStringLiteral("kind"), 1}},
        {{QStringLiteral("relayToken"), true}},
        {{QStringLiteral("signingKey"), QStringLiteral("not base64!")}},
        {{QStringLiteral("agreementKey"), QStringLiteral("AAA")}},
        {{QStringLiteral("state"), QJsonArray{}}},
    };
    // Each object holds one member, and summaryFrom adds the id to its own copy, so the first key
    // names the failing case.
    for (const QJsonObject& members : wrongTypes)
        EXPECT_THROW((void)summaryFrom(members), DecodingError) << members.keys().first().toStdString();
}

TEST(Supervisor, UsabilityNeedsATokenAndTwoFullKeys)
{
    SupervisorSummary summary{kSupervisor, QStringLiteral("s"), SupervisorSummary::Kind::mac, QStringLiteral("route"),
                              keyOf(32), keyOf(32), Machine::State::running, std::nullopt};
    EXPECT_TRUE(summary.isUsable());
    EXPECT_TRUE(makeIntroduction().isUsable());

    // Each row breaks one condition and keeps the others valid: a token of nothing but whitespace,
    // or a key of 31, 33 or 0 bytes. The 33 shows that the length must match exactly, not just
    // reach 32.
    const std::tuple<QString, qsizetype, qsizetype> cases[] = {
        {QStringLiteral(" \n\t "), 32, 32},
        {QStringLiteral(" "), 32, 32},
        {QString(), 32, 32},
        {QStringLiteral("route"), 31, 32},
        {QStringLiteral("route"), 32, 33},
        {QStringLiteral("route"), 0, 32},
    };
    for (const auto& [token, signing, agreement] : cases) {
        // A fresh copy per row keeps one case from affecting the next. The introduction gets the
        // same values, so both types must agree on what is usable.
        SupervisorSummary s = summary;
        s.relayToken = token;
        s.signingKey = keyOf(signing);
        s.agreementKey = keyOf(agreement);
        EXPECT_FALSE(s.isUsable()) << token.toStdString() << signing << agreement;
        SupervisorIntroduction i = makeIntroduction(token);
        i.signingKey = keyOf(signing);
        i.agreementKey = keyOf(agreement);
        EXPECT_FALSE(i.isUsable()) << token.toStdString() << signing << agreement;
    }
    EXPECT_EQ(SupervisorSummary::projectionCap, 24);
}

TEST(SupervisorIntroduction, EveryMemberIsRequired)
{
    const SupervisorIntroduction introduction = makeIntroduction();
    const QJsonObject json = toJson(introduction).toObject();
    EXPECT_EQ(json.value(u"signingKey"), QString::fromLatin1(keyOf(32, 's').toBase64()));
    EXPECT_EQ(json.value(u"sessions"), QJsonArray{QStringLiteral("11111111-2222-4333-8444-555555555555")});
    EXPECT_EQ(fromJson<SupervisorIntroduction>(json), introduction);

    // The keys come from the encoded object itself, so a new member that gets written is covered
    // without a change here. Each pass removes one key from a fresh copy.
    for (const QString& key : json.keys()) {
        QJsonObject missing = json;
        missing.remove(key);
        EXPECT_THROW((void)fromJson<SupervisorIntroduction>(missing), DecodingError) << key.toStdString();
    }
    // The sessions key is required, but its list may be empty.
    QJsonObject noSessions = json;
    noSessions.insert(u"sessions", QJsonArray{});
    EXPECT_TRUE(fromJson<SupervisorIntroduction>(noSessions).sessions.isEmpty());
    // The first id is valid and the second is not: one bad element fails the whole list and is not
    // skipped.
    QJsonObject badSession = json;
    badSession.insert(u"sessions", QJsonArray{QStringLiteral("11111111-2222-4333-8444-555555555555"), QStringLiteral("case")});
    EXPECT_THROW((void)fromJson<SupervisorIntroduction>(badSession), DecodingError);
    QJsonObject badKey = json;
    badKey.insert(u"signingKey", QStringLiteral("%%%%"));
    EXPECT_THROW((void)fromJson<SupervisorIntroduction>(badKey), DecodingError);
}

TEST(PairingCode, EncodesAsUnpaddedBase64Url)
{
    EXPECT_EQ(PairingCode::encode({}), QString());
    EXPECT_EQ(PairingCode::decode(u""), QByteArray());

    // The bits split into the sextets 62, 63, 62, 63, the two values for which the alphabets use
    // different characters. The explicit length fixes the array at three bytes.
    const QByteArray both("\xfb\xff\xbf", 3); // standard form "+/+/"
    ASSERT_EQ(both.toBase64(), QByteArray("+/+/"));
    EXPECT_EQ(PairingCode::encode(both), QStringLiteral("-_-_"));
    EXPECT_EQ(PairingCode::decode(u"-_-_"), both);
    EXPECT_EQ(PairingCode::decode(u"+/+/"), both);

    // One byte gives two characters: 0x01 splits into 000000 and 010000, which are A and Q.
    // Encoding drops the padding, and decoding takes none, part or all of it.
    const QByteArray one("\x01", 1);
    EXPECT_EQ(PairingCode::encode(one), QStringLiteral("AQ"));
    for (const char16_t* text : {u"AQ", u"AQ=", u"AQ=="})
        EXPECT_EQ(PairingCode::decode(text), one);

    // Eight 32-bit words make 32 bytes, or 256 bits; at six bits a character that needs 43. The
    // 16-byte case after the loop has 128 bits and needs 22.
    for (int round = 0; round < 8; ++round) {
        std::array<quint32, 8> words{};
        QRandomGenerator::global()->fillRange(words.data(), words.size());
        const QByteArray random(reinterpret_cast<const char*>(words.data()), 32);
        const QString code = PairingCode::encode(random);
        EXPECT_EQ(code.size(), 43);
        EXPECT_FALSE(code.contains(u'+') || code.contains(u'/') || code.contains(u'='));
        EXPECT_EQ(PairingCode::decode(code), random);
    }
    EXPECT_EQ(PairingCode::encode(QByteArray(16, 'x')).size(), 22);
}

TEST(PairingCode, RejectsTextOutsideBothAlphabets)
{
    // Five characters leave a lone sextet, which is too little for a byte. The other rows have
    // padding in the wrong place or amount, whitespace, which is not skipped, or characters from
    // neither alphabet. The result is nullopt, distinct from the empty array that empty text
    // gives.
    for (const char16_t* text : {u"AAAAA", u"AQ==A", u"A=Q=", u"AQ===", u"AQ A", u"AQ\nA", u"AQ.A", u"é", u"===="})
        EXPECT_EQ(PairingCode::decode(text), std::nullopt) << QString::fromUtf16(text).toStdString();
}
