// The real program with --headless --pair under the private keyring: phones read the printed
// link, reach it on 127.0.0.1 at the hint's port, pair classic and X-Wing, and get their first
// snapshot sealed for them; the forged pairing frames change nothing; after a restart the
// paired phones are bound again, while an X-Wing pairing left unconfirmed binds nothing. (Its
// 10 s watch and that it is never saved are tested on the injected clock.)

#include "PairingLaunch.h"

#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"

#include <QFileInfo>
#include <QHostAddress>

#include "EventWait.h"
#include "PrivateKeyring.h"


namespace quillmar::companion::tests {
namespace {

using networking::PairingQRPayload;
using quillmar::testing::PhonePairing;

class PairingProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    using Running = PairingRun;

    Running launch() { return launchWithPairingLink(home); }

    void stop(Running& running)
    {
        running.program->signal(SIGTERM);
        EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();
        // The link holds secrets: standard error never shows it.
        const QString errors = running.program->errors();
        EXPECT_FALSE(errors.contains(running.payload.token));
        EXPECT_FALSE(running.payload.relayPairingKey && errors.contains(*running.payload.relayPairingKey));
    }

    // The phone's next sealed message is a snapshot of this program's machine.
    void expectSnapshot(PhonePairing& phone)
    {
        const std::optional<Payload> opened = phone.nextOpened();
        ASSERT_TRUE(opened) << phone.name().toStdString();
        const auto* snapshot = opened->as<Payload::SnapshotCase>();
        ASSERT_NE(snapshot, nullptr);
        EXPECT_EQ(snapshot->_0.machine.name, machineName);
    }

    ProgramHome home;
    QString machineName;
};

TEST_F(PairingProgram, PhonesPairOverThePrintedLinkAndAreBoundAgainAfterARestart)
{
    const Clock& clock = SystemClock::shared();
    PhonePairing classic(clock, QStringLiteral("Classic phone"));
    PhonePairing xwing(clock, QStringLiteral("X-Wing phone"));
    PhonePairing unconfirmed(clock, QStringLiteral("Unconfirmed phone"));
    {
        SCOPED_TRACE("first run: a classic pairing");
        Running running = launch();
        ASSERT_TRUE(running.program && running.port != 0);
        machineName = running.payload.machineName;
        // Without a DNS-SD daemon on the machine the link names the address the program
        // listens at rather than a ".local" name that nothing advertises.
        const QString hint = running.payload.endpointHint;
        const QString suffix = u':' + QString::number(running.port);
        ASSERT_TRUE(hint.endsWith(suffix)) << hint.toStdString();
        const QString host = hint.chopped(suffix.size());
        if (QFileInfo::exists(QStringLiteral("/run/avahi-daemon/socket")))
            EXPECT_TRUE(host.endsWith(u".local")) << hint.toStdString();
        else
            EXPECT_EQ(QHostAddress(host).protocol(), QAbstractSocket::IPv4Protocol) << hint.toStdString();
        ASSERT_TRUE(classic.connectTo(running.payload));
        ASSERT_TRUE(classic.pair(running.payload, false));
        expectSnapshot(classic);
        stop(running);
        // Once a phone has paired no further link is printed.
        EXPECT_EQ(running.program->lines().filter(kPairing).size(), 1);
    }
    {
        SCOPED_TRACE("second run: X-Wing and forged frames");
        Running running = launch();
        ASSERT_TRUE(running.program && running.port != 0);
        ASSERT_TRUE(classic.reconnect(running.port, 1000));
        expectSnapshot(classic);

        ASSERT_TRUE(xwing.connectTo(running.payload));
        ASSERT_TRUE(xwing.pair(running.payload, true));
        expectSnapshot(xwing);
        EXPECT_EQ(xwing.sealer()->suite(), CryptoSuite::xwing);

        // The hijack: the classic phone's id with the spent token and keys of its own. Then a
        // confirm for the classic phone that it did not sign.
        PhonePairing intruder(clock, QStringLiteral("Intruder"), classic.id());
        ASSERT_TRUE(intruder.connectTo(running.payload));
        const std::optional<PairingMessage> refused = intruder.sendHello(intruder.hello(running.payload, false));
        ASSERT_TRUE(refused && std::holds_alternative<PairingMessage::Reject>(refused->message));
        intruder.confirm(QByteArray(32, 'f'));
        stop(running);
    }
    {
        SCOPED_TRACE("third run: both phones restored, an X-Wing pairing left unconfirmed");
        Running running = launch();
        ASSERT_TRUE(running.program && running.port != 0);
        ASSERT_TRUE(unconfirmed.connectTo(running.payload));
        const PairingMessage hello = unconfirmed.hello(running.payload, true);
        const std::optional<PairingMessage> answer = unconfirmed.sendHello(hello);
        ASSERT_TRUE(answer && std::holds_alternative<PairingMessage::Accept>(answer->message));
        ASSERT_TRUE(unconfirmed.acceptAnswer(hello, std::get<PairingMessage::Accept>(answer->message),
                                             *running.payload.relayPairingKey));
        // The classic phone is still paired after the forged frames; both come back.
        ASSERT_TRUE(classic.reconnect(running.port, 2000));
        ASSERT_TRUE(xwing.reconnect(running.port, 2000));
        expectSnapshot(classic);
        expectSnapshot(xwing);
        // Unconfirmed, it is not trusted: what it signs gets nothing back before its link closes.
        ASSERT_TRUE(unconfirmed.reconnect(running.port, 2000));
        unconfirmed.peer().disconnect();
        EXPECT_FALSE(unconfirmed.nextEnvelope());
        stop(running);
    }
}

} // namespace
} // namespace quillmar::companion::tests
