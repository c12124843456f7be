// "Clear All Data" in Settings, under Xvfb (xvfb-run) and the private keyring of
// scripts/with-keyring: the program's window mode in a private home, a key stored in the
// keyring, the fake terminal-session server running with its terminal program installed, a
// phone paired over the printed link and the pinned claude pointed at the scripted model
// server. The probe turns the terminals switch on (a terminal worker then opens in the
// server), runs a worker's turn and clears all data through the confirmation. The phone
// receives the reset snapshot; the reopened event store holds no events, workers or
// decisions; the phone is still paired (it comes back to the next run) and the key is still
// stored. Skipped, saying why, without xvfb-run.

#include "WindowProbeRun.h"

#include "QuillmarCompanion/Runtime/Launch/CredentialVault.h"

#include "QuillmarNetworking/Pairing/PairingPayload.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "QuillmarCore/tests/agents/AgentRun.h"
#include "adapters/Corrandel/tests/support/FakeCorrandelServer.h"
#include "models/Foundation/Clock.h"

#include "PairingLaunch.h"
#include "PrivateKeyring.h"
#include "TaskWait.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

#include <csignal>

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::AgentProgram;
using quillmar::testing::PhonePairing;

// The stored key: a name no claude worker reads, so the worker's turn is the model server's.
const QString kKeyName = QStringLiteral("DEEPSEEK_API_KEY");
const QString kKey = QStringLiteral("sk-kept-across-the-clear-5d2e");

// How many requests of `method` the terminal-session server received.
int requestsOf(const corrandel::tests::FakeCorrandelServer& server, const QByteArray& method)
{
    const QByteArray wanted = QByteArray(R"("method":")") + method + '"';
    int count = 0;
    for (const QByteArray& line : server.requests())
        count += line.contains(wanted) ? 1 : 0;
    return count;
}

class ClearAllDataWindow : public quillmar::tests::PrivateKeyringTest {};

TEST_F(ClearAllDataWindow, ClearAllDataResetsThePhoneAndTheStoresAndKeepsThePairingAndTheKey)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfb.isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(QFileInfo(quillmar::testing::agentProgramPath(AgentProgram::claude)).isExecutable())
        << "the pinned claude is not installed";
    const QString task = QStringLiteral("Name the clearing check");
    quillmar::testing::ScriptedModelServer server;
    server.start();
    server.setDefaultText(QStringLiteral("Checked."));
    const quillmar::testing::AgentRun agents(AgentProgram::claude, server);

    runtime::CredentialVault vault;
    ASSERT_TRUE(quillmar::tests::runTask(vault.setBYOKSecret(kKey, kKeyName)).stored);

    ProgramHome home;
    const QString folder = home.path(QStringLiteral("work/project"));
    writeFile(folder + u"/README", "the clearing test's files\n");
    // The session's socket path must stay within a socket address: the program is given its
    // configuration folder through a short link to it.
    QTemporaryDir shortFolder(QStringLiteral("/tmp/qcc-XXXXXX"));
    const QString config = shortFolder.filePath(QStringLiteral("c"));
    ASSERT_TRUE(QFile::link(home.path(QStringLiteral("config")), config));
    corrandel::tests::FakeCorrandelServer terminals(config + QStringLiteral("/corrandel/sessions/quillmar/corrandel.sock"));
    ASSERT_TRUE(terminals.isListening()) << terminals.path().toStdString();
    terminals.setRealPanes(true);
    (void)terminals.installTerminalProgram(home.path(QStringLiteral("home")));

    QProcessEnvironment environment = windowProbeEnvironment(home, agents);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    const QString shots = qEnvironmentVariable("QUILLMAR_PROBE_SCREENSHOTS");
    if (!shots.isEmpty())
        environment.insert(QStringLiteral("QUILLMAR_PROBE_SCREENSHOTS"), shots);

    PhonePairing phone(SystemClock::shared(), QStringLiteral("Clearing phone"));
    QList<RegistrySnapshot> snapshots;
    {
        Program probe(environment, xvfbProbeArguments(QStringLiteral(QUILLMAR_CLEAR_ALL_DATA_PROBE), {folder, task}),
                      xvfb, true);
        const std::optional<QString> link = lineWhileRunning(probe, kPairing, 60000);
        ASSERT_TRUE(link) << probe.lines().join(u'\n').toStdString() << probe.errors().toStdString();
        const std::optional<networking::PairingQRPayload> payload =
            networking::PairingQRPayload::fromLink(kPairing.match(*link).captured(1));
        ASSERT_TRUE(payload);
        ASSERT_TRUE(phone.connectTo(*payload));
        ASSERT_TRUE(phone.pair(*payload, false));
        (void)lineWhileRunning(probe, QRegularExpression(QStringLiteral("^all: ")), 220000);
        const int code = probe.waitForExit(milliseconds(120000));
        const QString output = probe.lines().join(u'\n');
        for (const char* fact :
             {"window shown: yes", "phone connected: yes", "settings opened by Ctrl+,: yes",
              "terminals switch available: yes", "terminals switch starts off: yes", "terminals switch on: yes",
              "terminal worker opened: yes", "terminal worker runs in the terminal-session server: yes",
              "terminal worker removed: yes", "sheet opened by Ctrl+N: yes", "sheet filled: yes", "worker listed: yes",
              "turn finished: yes", "worker quiet after its turn: yes", "settings opened again: yes", "events and a worker stored before the clear: yes",
              "clear all data shown: yes", "confirmation shown: yes", "confirmation names the clear and warns: yes",
              "destructive button shown: yes", "clear finished: yes", "figures read 0: yes",
              "the store holds no events, workers or decisions: yes", "the fleet lists no worker: yes",
              "the phone is still connected: yes"})
            EXPECT_TRUE(output.contains(QLatin1StringView(fact))) << fact << "\n" << output.toStdString();
        EXPECT_EQ(code, 0) << output.toStdString() << probe.errors().toStdString();
        // What reached the phone meanwhile, up to the link's close at the probe's end.
        while (const std::optional<Payload> opened = phone.nextOpened()) {
            if (const auto* snapshot = opened->as<Payload::SnapshotCase>())
                snapshots.append(snapshot->_0);
        }
    }

    // The worker was on the phone, then the reset snapshot came: nothing listed, a newer version.
    const auto listed = std::find_if(snapshots.cbegin(), snapshots.cend(), [](const RegistrySnapshot& snapshot) {
        return std::any_of(snapshot.workers.cbegin(), snapshot.workers.cend(),
                           [](const Worker& worker) { return worker.provider == AgentProvider::claudeCode; });
    });
    ASSERT_NE(listed, snapshots.cend()) << snapshots.size() << " snapshots";
    const auto reset = std::find_if(listed, snapshots.cend(), [](const RegistrySnapshot& snapshot) {
        return snapshot.workers.isEmpty() && snapshot.activeTasks.isEmpty() && snapshot.pendingApprovals.isEmpty();
    });
    ASSERT_NE(reset, snapshots.cend()) << "no reset snapshot after the worker's";
    EXPECT_GT(reset->version, listed->version);

    {
        SCOPED_TRACE("the stores reopened");
        const eventstore::EventStore store =
            quillmar::tests::runTask(eventstore::EventStore::open(home.dataFolder() + u"/quillmar.sqlite"));
        const eventstore::EventStore::StorageCounts counts = quillmar::tests::runTask(store.storageCounts());
        EXPECT_EQ(counts.events, 0);
        EXPECT_EQ(counts.workers, 0);
        EXPECT_EQ(counts.approvalDecisions, 0);
        EXPECT_EQ(counts.tasks, 0);
        store.close();
    }
    {
        SCOPED_TRACE("the phone comes back to the next run, still paired");
        QProcessEnvironment headless = home.environment();
        headless.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        Program program(headless, {QStringLiteral("--headless")});
        const std::optional<QString> ready = program.waitForLine(kReady, milliseconds(30000));
        ASSERT_TRUE(ready) << program.errors().toStdString();
        ASSERT_TRUE(phone.reconnect(readyPort(*ready), 100000));
        const std::optional<Payload> opened = phone.nextOpened();
        ASSERT_TRUE(opened);
        EXPECT_NE(opened->as<Payload::SnapshotCase>(), nullptr) << textView(opened->caseName()).toString().toStdString();
        program.signal(SIGTERM);
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
    }
    EXPECT_EQ(quillmar::tests::runTask(vault.byokSecret(kKeyName)), std::optional<QString>(kKey));
    quillmar::tests::runTask(vault.removeBYOKSecret(kKeyName));
    // The terminal worker's pane was laid out by the server the switch reached.
    EXPECT_GE(requestsOf(terminals, "layout.apply"), 1);
}

} // namespace
} // namespace quillmar::companion::tests
