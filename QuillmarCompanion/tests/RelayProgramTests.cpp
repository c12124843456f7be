// The real program with --headless --pair under the private keyring and "companion.relayURL"
// naming a relay on 127.0.0.1: a phone pairs on the local link, leaves it and joins the relay
// room; its sealed status request gets a sealed answer through the relay; an unsealed request
// that carries secrets is refused; a frame the relay sends again is refused after the relay
// dropped the program and after the program restarted.

#include "CompanionProgram.h"

#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"

#include "EventWait.h"
#include "PrivateKeyring.h"
#include "TestRelay.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quillmar::companion::tests {
namespace {

using networking::PairingQRPayload;
using quillmar::testing::PhonePairing;
using quillmar::testing::KeySigningKeyProvider;
using quillmar::testing::nextInboundOf;
using quillmar::testing::PhonePeer;
using quillmar::tests::waitUntil;
using relay::testing::TestRelay;

const QRegularExpression kPairing(QStringLiteral("^pairing: (quillmar://pair\\?d=[A-Za-z0-9_-]+)$"));

QJsonObject frameOf(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

class RelayProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    void SetUp() override
    {
        PrivateKeyringTest::SetUp();
        ASSERT_TRUE(home.root.isValid());
        relayPort = relay.start();
        ASSERT_NE(relayPort, 0);
        QDir().mkpath(QFileInfo(home.defaultsFile()).path());
        UserDefaults defaults(home.defaultsFile());
        defaults.setString(QStringLiteral("companion.relayURL"), QStringLiteral(" HTTP://127.0.0.1:%1\n").arg(relayPort));
        defaults.sync();
    }

    // The program with the runtime's log lines on standard error; the first pairing link.
    std::unique_ptr<Program> launch(PairingQRPayload& payload)
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
        auto program = std::make_unique<Program>(environment, QStringList{QStringLiteral("--headless"),
                                                                          QStringLiteral("--pair")});
        const std::optional<QString> line = program->waitForLine(kPairing, milliseconds(30000));
        EXPECT_TRUE(line) << program->errors().toStdString();
        if (line) {
            if (const std::optional<PairingQRPayload> read = PairingQRPayload::fromLink(kPairing.match(*line).captured(1)))
                payload = *read;
        }
        return program;
    }

    // Waits, running this process's relay, until `condition` holds; the program's log is kept.
    bool pump(Program& program, const std::function<bool()>& condition, int milliseconds = 60000)
    {
        return waitUntil([&] {
            errors += program.errors();
            return condition();
        }, milliseconds);
    }

    [[nodiscard]] QList<QJsonObject> framesTo(const DeviceID& device) const
    {
        QList<QJsonObject> frames;
        for (const QString& text : relay.texts()) {
            const QJsonObject frame = frameOf(text);
            if (frame.value(u"to").toString() == device.description().toUpper())
                frames.append(frame);
        }
        return frames;
    }

    // Waits until the program has sent nothing through the relay for a second (at most 10 s),
    // then drops what the phone's relay side was sent: what a start pushes to a paired phone
    // (its status, the automations) is not taken for the answer to a request made after.
    void settle(Program& program)
    {
        qsizetype seen = relay.texts().size();
        QElapsedTimer quiet;
        quiet.start();
        pump(program, [&] {
            if (relay.texts().size() != seen) {
                seen = relay.texts().size();
                quiet.restart();
            }
            return quiet.elapsed() >= 1000;
        }, 10000);
        while (onRelay) {
            try {
                if (!quillmar::tests::runWithin(nextInboundOf(*onRelay), std::chrono::milliseconds(200)))
                    break;
            } catch (const std::exception&) {
                break;
            }
        }
    }

    // The phone's relay side: its own relay client in the room, its numbering after `after`.
    void joinRelay(PhonePairing& phone, const QString& token, quint64 after)
    {
        onRelay = std::make_unique<PhonePeer>(phone.id(), std::make_shared<KeySigningKeyProvider>(phone.keys().signing), after,
                                              SystemClock::shared());
        onRelay->setPeerSigningKey(phone.accept()->macSigningKey);
        onRelay->connectRelay(relay.url(), token, QStringLiteral("phone"));
    }

    // Sends a sealed status request and returns the opened answer that came through the relay.
    std::optional<Payload> askStatus(PhonePairing& phone, const QString& mac)
    {
        quillmar::tests::runWithin(onRelay->sendSealedThroughRelay(Payload::RuntimeStatusRequestCase{}, *phone.sealer(), mac));
        std::optional<link::Envelope> answer;
        try {
            answer = quillmar::tests::runWithin(nextInboundOf(*onRelay), std::chrono::seconds(60));
        } catch (const std::exception&) {
            return std::nullopt;
        }
        if (!answer || answer->suite.value_or(CryptoSuite::classic) != phone.sealer()->suite())
            return std::nullopt;
        return phone.sealer()->open(answer->payload);
    }

    ProgramHome home;
    TestRelay relay;
    quint16 relayPort = 0;
    QString errors;
    std::unique_ptr<PhonePeer> onRelay;
};

TEST_F(RelayProgram, APairedPhoneTalksSealedThroughTheRelayAndReplaysAreRefused)
{
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Relay phone"));
    PairingQRPayload payload;
    std::unique_ptr<Program> program = launch(payload);
    ASSERT_TRUE(program && payload.relayPairingKey);
    const QString token = *payload.relayPairingKey;
    ASSERT_TRUE(phone.connectTo(payload));
    ASSERT_TRUE(phone.pair(payload, false));
    // The Mac's device id, which the relay addresses, is the sender of its sealed snapshot.
    std::optional<link::Envelope> snapshot;
    while ((snapshot = phone.nextEnvelope()) && !snapshot->payload.as<Payload::SealedCase>()) {
    }
    ASSERT_TRUE(snapshot);
    phone.peer().disconnect();
    const QString mac = snapshot->sender.description().toUpper();

    // The finished pairing restarted the uplink with the phone's key.
    ASSERT_TRUE(pump(*program, [&] { return errors.count(u"[Relay] uplink starting") >= 2 && relay.openConnections() == 1; }))
        << errors.toStdString();
    EXPECT_TRUE(errors.contains(u"[Relay] uplink starting \u2192 ws://127.0.0.1:" + QString::number(relayPort)
                                + u" (token " + token.left(8) + u"\u2026)"));
    EXPECT_FALSE(errors.contains(token));
    // From the first start on, the uplink is in the room the pairing link names.
    EXPECT_EQ(errors.count(u"(token " + token.left(8) + u"\u2026)"), errors.count(u"[Relay] uplink starting"));

    joinRelay(phone, token, 1000);
    ASSERT_TRUE(pump(*program, [&] { return relay.openConnections() == 2; }));
    settle(*program);
    const qsizetype sentBefore = framesTo(phone.id()).size();
    const std::optional<Payload> status = askStatus(phone, mac);
    ASSERT_TRUE(status && status->as<Payload::RuntimeStatusCase>()) << QString(errors + program->errors()).toStdString();
    ASSERT_EQ(framesTo(phone.id()).size(), sentBefore + 1);
    EXPECT_EQ(framesTo(phone.id()).last().value(u"hint").toString(), QStringLiteral("event"));
    // The phone's request: the last frame the relay carried to the program.
    QString carried;
    for (const QString& text : relay.texts()) {
        if (frameOf(text).value(u"to").toString() == mac)
            carried = text;
    }
    ASSERT_FALSE(carried.isEmpty());

    // Unsealed, a request that carries secrets is refused before the runtime sees it.
    Payload::SpawnWorkerCase spawn;
    spawn.name = QStringLiteral("relay-job");
    quillmar::tests::runWithin(onRelay->sendThroughRelay(Payload(spawn), mac));
    ASSERT_TRUE(pump(*program, [&] { return errors.contains(u"[Relay] refused an unsealed spawnWorker from Relay phone"); }))
        << errors.toStdString();

    const auto replayIsRefused = [&] {
        settle(*program);
        // The answer to a fresh request is the only one: the replay came first and got none.
        const qsizetype before = framesTo(phone.id()).size();
        ASSERT_TRUE(relay.injectToDevice(token, mac, carried));
        const std::optional<Payload> fresh = askStatus(phone, mac);
        ASSERT_TRUE(fresh && fresh->as<Payload::RuntimeStatusCase>()) << errors.toStdString();
        pump(*program, [] { return false; }, 300);
        const qsizetype after = framesTo(phone.id()).size();
        // On a failure, what else the phone was sent (by kind only: payloads are never shown).
        QString others;
        for (int i = 0; after != before + 1 && i < 5; ++i) {
            std::optional<link::Envelope> more;
            try {
                more = quillmar::tests::runWithin(nextInboundOf(*onRelay), std::chrono::seconds(1));
            } catch (const std::exception&) {
                break;
            }
            std::optional<Payload> opened;
            if (more)
                opened = phone.sealer()->open(more->payload);
            others += (opened ? QString::fromStdU16String(std::u16string(opened->caseName())) : QStringLiteral("?")) + u' ';
        }
        EXPECT_EQ(after, before + 1) << "also sent: " << others.toStdString();
    };
    {
        SCOPED_TRACE("the relay drops the program and sends the frame again");
        const int accepted = relay.connectionsAccepted();
        relay.dropAll();
        ASSERT_TRUE(pump(*program, [&] { return errors.contains(u"[Relay] uplink dropped \u2014 retrying in 3s"); }));
        joinRelay(phone, token, 2000);
        ASSERT_TRUE(pump(*program, [&] { return relay.connectionsAccepted() == accepted + 2 && relay.openConnections() == 2; }))
            << errors.toStdString();
        replayIsRefused();
    }
    {
        SCOPED_TRACE("after a restart");
        program->signal(SIGTERM);
        ASSERT_TRUE(pump(*program, [&] { return relay.openConnections() == 1; }));
        EXPECT_EQ(program->waitForExit(milliseconds(120000)), 0);
        program = launch(payload);
        ASSERT_TRUE(program);
        ASSERT_TRUE(pump(*program, [&] { return relay.openConnections() == 2; })) << errors.toStdString();
        // The start pushes the status and then the automations to the paired phone, however
        // long a loaded machine takes: both are let by before the replay is counted.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 60000) {
            std::optional<link::Envelope> pushed;
            try {
                pushed = quillmar::tests::runWithin(nextInboundOf(*onRelay), std::chrono::seconds(1));
            } catch (const std::exception&) {
                continue;
            }
            std::optional<Payload> opened;
            if (pushed)
                opened = phone.sealer()->open(pushed->payload);
            if (opened && opened->caseName() == u"automations")
                break;
        }
        replayIsRefused();
        program->signal(SIGTERM);
        pump(*program, [&] { return relay.openConnections() == 1; });
        EXPECT_EQ(program->waitForExit(milliseconds(120000)), 0);
    }
}

} // namespace
} // namespace quillmar::companion::tests
