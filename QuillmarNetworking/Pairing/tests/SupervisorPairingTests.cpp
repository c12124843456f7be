// The supervisor's pairing blob: written and read back, found inside a log, each damaged form,
// and what a supervisor advertises.

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"

#include "protocol/Supervisor/SupervisorIdentity.h"

#include <gtest/gtest.h>

namespace quillmar::networking::tests {
namespace {

// The values hold characters that an encoder may treat specially: a slash in the name, a plus,
// slash and equals sign in the relay pairing key. The fixed UUID is written in small letters, so
// the capitals expected in the JSON come from the encoder.
PairingQRPayload samplePayload()
{
    return PairingQRPayload{QUuid(QStringLiteral("{6f1c2a3b-1111-4222-8333-444455556666}")),
                            QStringLiteral("beta/box"),
                            QStringLiteral("one-time_token"),
                            QString(),
                            QByteArray(),
                            QStringLiteral("pairing+key/="),
                            QList<quint16>{1, 2}};
}

QString jsonLine(const PairingQRPayload& payload) { return QString::fromUtf8(encodeJson(payload)); }

TEST(SupervisorPairing, BlobIsFiveLinesAndReadsBack)
{
    const PairingQRPayload payload = samplePayload();
    const QString blob = SupervisorPairing::blob(payload);
    const QStringList lines = blob.split(u'\n');
    // Begin marker, JSON, blank line, link, end marker. With no line end after the last marker,
    // the split gives exactly five entries and no empty sixth.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(0), QStringLiteral("----- BEGIN QUILLMAR PAIRING -----"));
    EXPECT_EQ(lines.at(1), jsonLine(payload));
    // Pins the exact start of the JSON: no blanks, endpointHint ahead of machineID, and the UUID
    // in capitals without braces.
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("{\"endpointHint\":\"\",\"machineID\":\"6F1C2A3B-")));
    // The slash must stay bare, not escaped as \/.
    EXPECT_TRUE(lines.at(1).contains(QStringLiteral("\"machineName\":\"beta/box\"")));
    EXPECT_TRUE(lines.at(2).isEmpty());
    EXPECT_EQ(lines.at(3), payload.link());
    EXPECT_EQ(lines.at(4), QStringLiteral("----- END QUILLMAR PAIRING -----"));
    EXPECT_FALSE(blob.contains(u'\r'));

    EXPECT_EQ(SupervisorPairing::read(blob), payload);
    // The blob sits between other log output. The braces in "later {x}" come after the end marker
    // and must not be taken for part of the JSON.
    EXPECT_EQ(SupervisorPairing::read(QString(QStringLiteral("starting\nrelay up\r\n") + blob + QStringLiteral("\nlater {x}\n"))),
              payload);
}

TEST(SupervisorPairing, DamagedForms)
{
    const PairingQRPayload payload = samplePayload();
    const QString begin = SupervisorPairing::beginMarker.toString();
    const QString end = SupervisorPairing::endMarker.toString();
    const QString json = jsonLine(payload);
    const QString link = payload.link();
    // Adds no line ends of its own, so each row's inner text brings the ones around the markers.
    // That lets a row choose between LF and CR LF.
    const auto body = [&](const QString& inner) -> QString { return begin + inner + end; };
    // The JSON line swapped for another payload: only the link can give `payload`.
    PairingQRPayload other = payload;
    // One changed field is enough to make the two payloads unequal, so the result tells which
    // source was read. Use otherJson where a row must show that, as `json` and an intact link give
    // the same payload.
    other.token = QStringLiteral("other");
    const QString otherJson = jsonLine(other);

    struct Row {
        const char* name;
        QString text;
        std::optional<PairingQRPayload> expected;
    };
    // The rows fix the order of reading. An intact link at the start of a line beats the JSON; a
    // damaged one falls back to the JSON, even if a good link follows on the next line, which is
    // why that row expects `other`. Without both markers in order, or without a JSON object that
    // decodes to a payload, nothing is returned. The last row carries good JSON but 70000 extra
    // characters, above 65536, so size alone rejects it.
    const QList<Row> rows{
        {"the link wins over the JSON", body(u'\n' + otherJson + QStringLiteral("\n\n") + link + u'\n'), payload},
        {"link with a character outside the alphabet",
         body(u'\n' + json + QStringLiteral("\n\n") + link.left(30) + u'*' + link.mid(31) + u'\n'), payload},
        {"link cut off", body(u'\n' + json + QStringLiteral("\n\n") + link.left(link.size() - 7) + u'\n'), payload},
        {"link with a trailing carriage return", body(u'\n' + json + QStringLiteral("\n\n") + link + QStringLiteral("\r\n")),
         payload},
        {"damaged link, later link not tried",
         body(u'\n' + otherJson + QStringLiteral("\n\n") + link.left(25) + QStringLiteral("\n") + link + u'\n'), other},
        {"CR LF line ends", body(QStringLiteral("\r\n") + json + QStringLiteral("\r\n\r\n") + link + QStringLiteral("\r\n")),
         payload},
        {"indented link is not a link", body(u'\n' + otherJson + QStringLiteral("\n\n ") + link + u'\n'), other},
        {"end before begin", end + u'\n' + begin + u'\n' + json + u'\n', std::nullopt},
        {"only begin", begin + u'\n' + json + u'\n', std::nullopt},
        {"only end", json + u'\n' + end, std::nullopt},
        {"} before {", body(QStringLiteral("\n}\n{\"token\":\n")), std::nullopt},
        {"no braces", body(QStringLiteral("\nnothing here\n")), std::nullopt},
        {"JSON that is no payload", body(QStringLiteral("\n{\"token\":\"x\"}\n")), std::nullopt},
        {"body over 64 KiB", body(u'\n' + json + u'\n' + QString(70000, u'x') + u'\n'), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Damage is reported as an empty optional; a throw from read would fail the row.
        EXPECT_EQ(SupervisorPairing::read(row.text), row.expected);
    }
}

TEST(SupervisorPairing, WhatASupervisorAdvertises)
{
    // The two secret keys have different fill bytes and the two relay strings differ, so a mix-up
    // between "relay" and "pairing" shows in the check of relayPairingKey below.
    const SupervisorIdentity identity(QUuid::createUuid(), QStringLiteral("beta-box"), DeviceID::random(),
                                      crypto::SecureBytes(QByteArray(32, 1)), crypto::SecureBytes(QByteArray(32, 2)),
                                      QStringLiteral("relay"), QStringLiteral("pairing"), {}, {}, std::nullopt);
    const PairingQRPayload advertised = SupervisorPairing::payload(identity, QStringLiteral("tok"));
    EXPECT_EQ(advertised.machineID, identity.machineID);
    EXPECT_EQ(advertised.machineName, u"beta-box");
    EXPECT_EQ(advertised.token, u"tok");
    EXPECT_TRUE(advertised.endpointHint.isEmpty());
    EXPECT_TRUE(advertised.tlsCertificateHash.isEmpty());
    EXPECT_EQ(advertised.relayPairingKey, QStringLiteral("pairing"));
    // With no suites passed, the key is left out of the JSON, whereas the empty certificate hash
    // on the next line is still written as an empty string. A reader must therefore cope with a
    // missing supportedSuites.
    EXPECT_FALSE(encodeJson(advertised).contains("supportedSuites"));
    EXPECT_TRUE(encodeJson(advertised).contains("\"tlsCertificateHash\":\"\""));
    // The advertised payload, with its suites left out, must come back equal after a trip through
    // the blob.
    EXPECT_EQ(SupervisorPairing::read(SupervisorPairing::blob(advertised)), advertised);
    // A suite list given by the caller is advertised as it stands.
    EXPECT_EQ(SupervisorPairing::payload(identity, QStringLiteral("tok"), QList<quint16>{3}).supportedSuites,
              QList<quint16>{3});
}

} // namespace
} // namespace quillmar::networking::tests
