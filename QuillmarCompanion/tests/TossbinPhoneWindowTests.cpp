// The Tossbin's send in the program's window, under Xvfb (xvfb-run) and the private keyring of
// scripts/with-keyring, with a phone that pairs over the printed link and never answers the
// file it is sent: the panel says "Waiting for Pixel test…", then, once the probe's shortened
// receipt wait has passed, "Pixel test didn't confirm", and the file stays on this computer.
// Then the phone goes away: the card's menu, opened as a right click opens it, says "Pixel
// test isn't connected", its entry is off and drawn so. Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"

#include "PairingLaunch.h"
#include "PrivateKeyring.h"

#include <QElapsedTimer>
#include <QStandardPaths>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::PhonePairing;

class TossbinPhoneWindow : public quillmar::tests::PrivateKeyringTest {};

TEST_F(TossbinPhoneWindow, ASilentPhoneDidNotConfirmAndOneAwayIsSaidOnTheEntry)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ProgramHome home;
    const QString name = QStringLiteral("field notes.txt");
    const QByteArray bytes = QByteArray("the notes nobody confirms\n").repeated(100);
    const QString dropped = home.path(QStringLiteral("work/") + name);
    writeFile(dropped, bytes);

    QProcessEnvironment environment = windowProbeEnvironment(home);
    const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (!shots.isEmpty())
        environment.insert(QStringLiteral("QUILLMAR_PROBE_SCREENSHOTS"), shots);

    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pixel test"));
    Program probe(environment, xvfbProbeArguments(QStringLiteral(QUILLMAR_TOSSBIN_PHONE_PROBE), {dropped}), xvfb,
                  true);
    const std::optional<QString> link = lineWhileRunning(probe, kPairing, 40000);
    ASSERT_TRUE(link) << probe.lines().join(u'\n').toStdString() << probe.errors().toStdString();
    const std::optional<networking::PairingQRPayload> payload =
        networking::PairingQRPayload::fromLink(kPairing.match(*link).captured(1));
    ASSERT_TRUE(payload);
    ASSERT_TRUE(phone.connectTo(*payload));
    ASSERT_TRUE(phone.pair(*payload, false));

    // The phone takes the whole file and never sends its receipt; once the probe has seen the
    // send go unconfirmed, the phone goes away.
    std::optional<QUuid> transfer;
    QByteArray received;
    bool ended = false;
    static const QRegularExpression silentChecked(QStringLiteral("^the silent phone's send is checked$"));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 120000 && probe.waitForExit(milliseconds(0)) == -1
           && !probe.waitForLine(silentChecked, milliseconds(0))) {
        const std::optional<Payload> opened = phone.nextOpened();
        if (!opened)
            continue;
        if (const auto* begin = opened->as<Payload::TossbinFileBeginMessageCase>()) {
            if (begin->_0.filename == name)
                transfer = begin->_0.transferID;
        } else if (const auto* chunk = opened->as<Payload::TossbinFileChunkCase>()) {
            if (transfer && chunk->transferID == *transfer)
                received += chunk->data;
        } else if (const auto* end = opened->as<Payload::TossbinFileEndCase>()) {
            ended = ended || (transfer && end->transferID == *transfer && !end->cancelled);
        }
    }
    phone.peer().disconnect();
    const int code = probe.waitForExit(milliseconds(120000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "the phone is paired: yes", "the rail opens the Tossbin: yes",
          "the dropped file shows as a card: yes", "the menu offers Send to the phone by its name: yes",
          "the panel says it waits for the phone: yes", "after its wait the panel says the phone didn't confirm: yes",
          "the status went from waiting to unconfirmed: yes", "the file stays in this computer's Tossbin: yes",
          "the phone goes away: yes", "the card's button says the phone isn't connected and is off: yes",
          "a right click opens the card's menu: yes", "the menu's send entry says the phone isn't connected: yes",
          "the entry is off: yes", "the entry is drawn fainter than one that is on: yes",
          "choosing the entry that is off sends nothing: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    EXPECT_TRUE(ended);
    EXPECT_EQ(received, bytes);
    // Unconfirmed, the computer's copy stays, and the dropped file where it was.
    EXPECT_TRUE(QFileInfo::exists(home.path(QStringLiteral("data/Quillmar/Tossbin/")) + name));
    EXPECT_TRUE(QFileInfo::exists(dropped));
}

} // namespace
} // namespace quillmar::companion::tests
