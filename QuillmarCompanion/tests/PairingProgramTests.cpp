// The real program with --headless --pair under the private keyring: phones read the printed
// link, reach it on 127.0.0.1 at the hint's port, pair classic and X-Wing, and get their first
// snapshot sealed for them; the forged pairing frames change nothing; after a restart the
// paired phones are bound again, while an X-Wing pairing left unconfirmed binds nothing. (Its
// 10 s watch and that it is never saved are tested on the injected clock.) A paired phone's
// screenshot, the first image the program decodes, loads Qt Gui with the images module, which
// an idle program maps none of.

#include "PairingLaunch.h"

#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QUuid>

#include <unistd.h>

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

// The memory maps of the process `pid`, as text.
QString mapped(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    return maps.open(QIODevice::ReadOnly) ? QString::fromUtf8(maps.readAll()) : QString();
}

TEST_F(PairingProgram, aPhonesScreenshotLoadsQtGuiWithTheImagesModuleWhichAnIdleProgramMapsNoneOf)
{
    QDir().mkpath(home.path(QStringLiteral("tmp")));
    QProcessEnvironment environment = home.environment();
    environment.insert(QStringLiteral("TMPDIR"), home.path(QStringLiteral("tmp")));
    Running running = launchWithPairingLink(
        std::make_unique<Program>(environment, QStringList{QStringLiteral("--headless"), QStringLiteral("--pair")}));
    ASSERT_TRUE(running.program && running.port != 0);
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Screenshot phone"));
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));
    machineName = running.payload.machineName;
    expectSnapshot(phone);

    const QString before = mapped(running.program->pid());
    ASSERT_TRUE(before.contains(u"libQt6Core")) << "the maps are read";
    for (const char* library : {"libQt6Gui", "libGL", "libEGL", "libX11", "libxcb", "libfreetype", "libharfbuzz",
                                "libfontconfig", "libpng", "libquillmar-images"})
        EXPECT_FALSE(before.contains(QString::fromLatin1(library))) << library;

    // A red 4 x 2 PNG where the program keeps screenshots.
    const QString folder = home.path(QStringLiteral("tmp")) + QStringLiteral("/quillmar-")
        + QString::number(::getuid()) + QStringLiteral("/quillmar-screenshots");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString shot = folder + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral("-1.png");
    QFile file(shot);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAQAAAACCAIAAADwyuo0AAAAEElEQVR4nGP4z8AARwzIHABvqgf5gNwAKAAAAABJRU5ErkJggg=="));
    file.close();
    quillmar::testing::runOwned(
        phone.peer().send(phone.sealer()->seal(Payload::ScreenshotRequestCase{shot}), phone.sealer()->suite()),
        milliseconds(10'000));
    std::optional<ScreenshotData> answer;
    QElapsedTimer waited;
    waited.start();
    while (!answer && waited.elapsed() < 60'000) {
        const std::optional<Payload> opened = phone.nextOpened();
        if (const auto* data = opened ? opened->as<Payload::ScreenshotDataMessageCase>() : nullptr)
            answer = data->_0;
        else if (!opened && phone.peer().state() != quillmar::testing::PhonePeer::State::connected)
            break;
    }
    ASSERT_TRUE(answer) << running.program->errors().toStdString();
    EXPECT_EQ(answer->reference, shot);
    EXPECT_EQ(answer->mimeType, QStringLiteral("image/jpeg"));
    EXPECT_TRUE(answer->imageData.startsWith("\xFF\xD8\xFF")) << answer->imageData.left(8).toHex().toStdString();

    const QString after = mapped(running.program->pid());
    EXPECT_TRUE(after.contains(u"libquillmar-images.so"));
    EXPECT_TRUE(after.contains(u"libQt6Gui"));
    stop(running);
}

} // namespace
} // namespace quillmar::companion::tests
