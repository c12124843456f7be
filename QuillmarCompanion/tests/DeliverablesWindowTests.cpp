// The Tossbin and Outbox panels in the program's window, under Xvfb (xvfb-run) and the private
// keyring of scripts/with-keyring, in a private home holding a case outbox with two files (one
// in a subfolder). A phone pairs over the printed link. The probe drops a file on the Tossbin
// panel: the phone receives the catalogue naming it. Its "Reveal Folder" and the card's "Show in
// Files" reach a stand-in file manager the test registers on the keyring's session bus, which
// the program shares: it is asked to select the Tossbin folder, then the file. The probe sends it with "Send to
// Deliverables phone": the phone receives the file whole and answers with its receipt, after
// which the status names the phone and the card and the computer's copy are gone. The probe confirms "Delete All Deliverables" for the seeded case in
// the Outbox panel: its files leave the disk (its folders stay) and its section the panel.
// Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Foundation/Clock.h"

#include "PairingLaunch.h"
#include "PrivateKeyring.h"
#include "StandInFileManager.h"

#include <QDBusConnection>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QUrl>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

class DeliverablesWindow : public quillmar::tests::PrivateKeyringTest {};

TEST_F(DeliverablesWindow, ADroppedFileReachesThePhoneAndACaseOutboxIsDeletedFromTheWindow)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ProgramHome home;
    const QString name = QStringLiteral("quarterly notes.txt");
    const QByteArray bytes = QByteArray("the notes the phone should get\n").repeated(200);
    const QString dropped = home.path(QStringLiteral("work/") + name);
    writeFile(dropped, bytes);
    const WorkSessionID session = WorkSessionID::random();
    const QString outbox =
        home.path(QStringLiteral("data/Quillmar/Workspaces/") + session.description().toUpper() + u"/outbox");
    writeFile(outbox + u"/summary.md", "# Summary\n");
    writeFile(outbox + u"/charts/q1.csv", "quarter,total\n1,10\n");

    QProcessEnvironment environment = windowProbeEnvironment(home);
    const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (!shots.isEmpty())
        environment.insert(QStringLiteral("QUILLMAR_PROBE_SCREENSHOTS"), shots);

    // The program's session bus is this test's (the keyring's).
    deliverablesviews::tests::StandInFileManager files(QDBusConnection::sessionBus());
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());

    PhonePairing phone(SystemClock::shared(), QStringLiteral("Deliverables phone"));
    bool catalogueNamesIt = false;
    std::optional<QUuid> transfer;
    std::optional<QUuid> item;
    QByteArray received;
    bool ended = false;
    Program probe(environment,
                  xvfbProbeArguments(QStringLiteral(QUILLMAR_DELIVERABLES_WINDOW_PROBE), {dropped, outbox}),
                  xvfb, true);
    const std::optional<QString> link = lineWhileRunning(probe, kPairing, 40000);
    ASSERT_TRUE(link) << probe.lines().join(u'\n').toStdString() << probe.errors().toStdString();
    const std::optional<networking::PairingQRPayload> payload =
        networking::PairingQRPayload::fromLink(kPairing.match(*link).captured(1));
    ASSERT_TRUE(payload);
    ASSERT_TRUE(phone.connectTo(*payload));
    ASSERT_TRUE(phone.pair(*payload, false));

    // What reaches the phone while the probe runs; the file's end is answered with the receipt.
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 90000 && probe.waitForExit(milliseconds(0)) == -1) {
        const std::optional<Payload> opened = phone.nextOpened();
        if (!opened)
            continue;
        if (const auto* catalogue = opened->as<Payload::TossbinCatalogCase>()) {
            for (const TossbinItem& listed : catalogue->items)
                catalogueNamesIt = catalogueNamesIt || (catalogue->fromMac && listed.name == name);
        } else if (const auto* begin = opened->as<Payload::TossbinFileBeginMessageCase>()) {
            if (begin->_0.filename == name) {
                transfer = begin->_0.transferID;
                item = begin->_0.itemID;
            }
        } else if (const auto* chunk = opened->as<Payload::TossbinFileChunkCase>()) {
            if (transfer && chunk->transferID == *transfer)
                received += chunk->data;
        } else if (const auto* end = opened->as<Payload::TossbinFileEndCase>()) {
            if (transfer && end->transferID == *transfer && !end->cancelled && item) {
                ended = true;
                runOwned(phone.peer().send(phone.sealer()->seal(Payload::TossbinReceivedCase{.itemID = *item})),
                         std::chrono::milliseconds(15000));
            }
        }
    }
    const int code = probe.waitForExit(milliseconds(120000));
    const QString output = probe.lines().join(u'\n');
    for (const char* fact :
         {"window shown: yes", "phone connected: yes", "the rail opens the Tossbin: yes", "the drag is taken: yes",
          "the drop is accepted: yes", "the dropped file shows as a card: yes",
          "the file is copied into the Tossbin: yes", "the card offers Show in Files: yes", "the phone is paired: yes",
          "the card offers Send to the paired phone by its name: yes",
          "the card is gone once the phone holds the file: yes",
          "the status names the phone once it holds the file: yes", "the rail opens the Outbox: yes",
          "the seeded case shows: yes", "the case offers Delete All Deliverables: yes", "the question is asked: yes",
          "the question offers Delete: yes", "the files leave the disk: yes", "the case's section is gone: yes"})
        EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
    EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();

    // The file manager was asked to select the folder, then the file, each by its URI alone.
    const QString tossbin = home.path(QStringLiteral("data/Quillmar/Tossbin"));
    QStringList selected;
    for (const deliverablesviews::tests::StandInFileManager::Call& call : files.calls) {
        EXPECT_TRUE(call.startupId.isEmpty());
        for (const QString& uri : call.uris)
            selected.append(QDir::cleanPath(QUrl(uri).toLocalFile()));
    }
    EXPECT_EQ(selected, QStringList({QDir::cleanPath(tossbin), QDir::cleanPath(tossbin + u'/' + name)}));

    EXPECT_TRUE(catalogueNamesIt);
    EXPECT_TRUE(ended);
    EXPECT_EQ(received, bytes);
    // The dropped file stayed where it was; the computer's copy left once the phone had it.
    EXPECT_TRUE(QFileInfo::exists(dropped));
    EXPECT_FALSE(QFileInfo::exists(home.path(QStringLiteral("data/Quillmar/Tossbin/")) + name));
    // Every file of the case went; its folders stayed.
    EXPECT_FALSE(QFileInfo::exists(outbox + u"/summary.md"));
    EXPECT_FALSE(QFileInfo::exists(outbox + u"/charts/q1.csv"));
    EXPECT_TRUE(QFileInfo(outbox + u"/charts").isDir());
}

} // namespace
} // namespace quillmar::companion::tests
