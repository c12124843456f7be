#include "QuillmarNetworking/Pairing/PairingPayload.h"

#include "models/Workers/PairingCode.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::networking;

namespace {

const QUuid kPayloadMachine = QUuid::fromString(QStringLiteral("6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B"));
// These sentences are compared in full, so a change of wording, even of the dash, fails the tests.
const QString kSetRelay = QStringLiteral(
    "This machine can only be reached over the relay \u2014 set a relay URL in Settings, then pair again.");
const QString kNoWay =
    QStringLiteral("This pairing code names no way to reach that machine \u2014 no local address and no relay.");
const QString kExpired =
    QStringLiteral("This pairing link expired \u2014 restart the supervisor or copy a fresh blob.");

// The two 0xFB bytes of the certificate hash become "+/s=" in standard base64, which shows the
// alphabet and the padding at once. Suites are left unset.
PairingQRPayload payload(QString endpointHint, std::optional<QString> relayKey = std::nullopt)
{
    return PairingQRPayload{kPayloadMachine, QStringLiteral("Studio"), QStringLiteral("tok"), std::move(endpointHint),
                            QByteArray(2, '\xfb'), std::move(relayKey), std::nullopt};
}

TEST(PairingQRPayloadCoding, WritesWireJsonAndOmitsAbsentMembers)
{
    // The slash in the hint must come out as a plain "/", not as the escaped form that JSON also
    // permits.
    PairingQRPayload full = payload(QStringLiteral("a/b"), QStringLiteral("relay"));
    full.supportedSuites = QList<quint16>{1, 2};
    EXPECT_EQ(encodeJson(full), "{\"endpointHint\":\"a/b\",\"machineID\":\"6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B\","
                                "\"machineName\":\"Studio\",\"relayPairingKey\":\"relay\",\"supportedSuites\":[1,2],"
                                "\"tlsCertificateHash\":\"+/s=\",\"token\":\"tok\"}");
    // An empty hint is still written, as "", because the member is required; the unset relay key
    // and suites are left out.
    EXPECT_EQ(encodeJson(payload(QString())),
              "{\"endpointHint\":\"\",\"machineID\":\"6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B\",\"machineName\":\"Studio\","
              "\"tlsCertificateHash\":\"+/s=\",\"token\":\"tok\"}");
}

TEST(PairingQRPayloadCoding, DecodesRequiredMembersAndOptionalOnesWhenPresent)
{
    // Holds the required members except the certificate hash, so the texts below can leave that
    // one out, empty it or give it a wrong type.
    const QByteArray base = "\"machineID\":\"6F1C2B3A-1D2E-4F50-8A9B-0C1D2E3F4A5B\",\"machineName\":\"Studio\","
                            "\"token\":\"tok\",\"endpointHint\":\"\"";
    const auto minimal = PairingQRPayload::fromJson(QByteArray("{" + base + ",\"tlsCertificateHash\":\"+/s=\"}"));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, payload(QString()));
    EXPECT_EQ(encodeJson(*minimal), encodeJson(payload(QString())));

    const auto full = PairingQRPayload::fromJson(
        QByteArray("{" + base + ",\"tlsCertificateHash\":\"\",\"relayPairingKey\":\"r\",\"supportedSuites\":[1,2]}"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->relayPairingKey, QStringLiteral("r"));
    EXPECT_EQ(full->supportedSuites, (QList<quint16>{1, 2}));

    for (const QByteArray& bad : QList<QByteArray>{"{" + base + "}", "{" + base + ",\"tlsCertificateHash\":7}", "[]", "not json"}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(PairingQRPayload::fromJson(bad));
    }
}

TEST(PairingQRPayloadCoding, LinkRoundTripsAndRefusesOtherText)
{
    const PairingQRPayload original = payload(QStringLiteral("studio.local"), QStringLiteral("relay"));
    const QString link = original.link();
    EXPECT_TRUE(link.startsWith(u"quillmar://pair?d="));
    EXPECT_EQ(PairingQRPayload::fromLink(link), original);

    // Three separate reasons to refuse: the data is not base64, the link has another scheme and
    // host although "e30" decodes to "{}", and the data decodes to a JSON object that lacks the
    // required members.
    for (const QString& bad : QStringList{QStringLiteral("quillmar://pair?d=not base64!"), QStringLiteral("https://x/?d=e30"),
                               QStringLiteral("quillmar://pair?d=") + PairingCode::encode("{}")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(PairingQRPayload::fromLink(bad));
    }
}

TEST(PairingRouteResolution, FollowsTheFixedRule)
{
    using R = PairingRoute;
    const QUrl relay(QStringLiteral("wss://relay.example"));
    struct Case {
        const char* name;
        PairingQRPayload payload;
        std::optional<QUrl> relayURL;
        R::Value expected;
    };
    // A hint that is not blank gives the local route, with or without a relay key, and goes
    // through untrimmed. Otherwise the relay key is trimmed: " key\n" becomes "key", and a blank
    // one counts as none. A key then needs a relay URL with a scheme, so "relay.example" is
    // answered like a missing URL, with the advice to set one.
    const std::vector<Case> cases{
        {"blank hint, no relay key", payload(QStringLiteral(" \n\t ")), relay, R::Unreachable{kNoWay}},
        {"hint kept untrimmed", payload(QStringLiteral(" host:1 ")), std::nullopt, R::LocalNetwork{QStringLiteral(" host:1 ")}},
        {"hint wins over relay key", payload(QStringLiteral("host"), QStringLiteral("key")), relay,
         R::LocalNetwork{QStringLiteral("host")}},
        {"relay key without relay URL", payload(QString(), QStringLiteral("key")), std::nullopt,
         R::Unreachable{kSetRelay}},
        {"relay URL without scheme", payload(QString(), QStringLiteral("key")), QUrl(QStringLiteral("relay.example")),
         R::Unreachable{kSetRelay}},
        {"relay key trimmed", payload(QString(), QStringLiteral(" key\n")), relay, R::Relay{relay, QStringLiteral("key")}},
        {"blank relay key", payload(QString(), QStringLiteral("  ")), relay, R::Unreachable{kNoWay}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(R(each.payload, each.relayURL), R(each.expected));
    }
}

TEST(PairingRouteMessages, EachRouteHasItsSentences)
{
    const PairingRoute local(PairingRoute::LocalNetwork{QStringLiteral("host")});
    const PairingRoute relay(PairingRoute::Relay{QUrl(QStringLiteral("wss://r")), QStringLiteral("k")});
    const PairingRoute none(PairingRoute::Unreachable{kNoWay});
    // The relay route must find the expiry in this reason despite its capitals, while the local
    // route repeats the reason unchanged.
    const QString expired = QStringLiteral("Invalid or EXPIRED token");

    EXPECT_EQ(local.rejectedMessage(expired), QStringLiteral("Rejected: Invalid or EXPIRED token"));
    EXPECT_EQ(relay.rejectedMessage(expired), kExpired);
    EXPECT_EQ(relay.rejectedMessage(QStringLiteral("invalid keys")),
              QStringLiteral("That machine refused the pairing: invalid keys."));
    EXPECT_EQ(local.noAnswerMessage(), QStringLiteral("No response from the computer."));
    EXPECT_EQ(relay.noAnswerMessage(),
              QStringLiteral("No answer over the relay \u2014 the machine that printed this code may not be running."));
    EXPECT_EQ(local.closedEarlyMessage(), QStringLiteral("No response from the computer."));
    EXPECT_EQ(relay.closedEarlyMessage(),
              QStringLiteral("The relay closed the connection before the handshake finished."));
    EXPECT_EQ(local.connectFailureMessage(QStringLiteral("refused")), QStringLiteral("Could not reach the computer: refused"));
    EXPECT_EQ(relay.connectFailureMessage(QStringLiteral("refused")),
              QStringLiteral("Could not reach the relay: refused"));
    // An unreachable route has no connection to report on, so each of the four messages gives the
    // route's own reason and drops the text passed in.
    for (const QString& text : {none.rejectedMessage(expired), none.noAnswerMessage(), none.closedEarlyMessage(),
                                none.connectFailureMessage(QStringLiteral("x"))})
        EXPECT_EQ(text, kNoWay);
}

} // namespace
