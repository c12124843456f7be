// The real program with --headless --pair under the private keyring and a paired phone on the
// local WebSocket link: the phone's sealed request for a worker on this computer with a
// terminal opens a bash login shell as a terminal worker, whose output and the answer to the
// phone's typing reach the phone; after a restart the worker, whose shell ended with the
// program, is listed offline.

#include "PairingLaunch.h"
#include "SeededWorkers.h"

#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "adapters/Framework/tests/ScriptFolder.h"
#include "models/Foundation/Clock.h"

#include "PrivateKeyring.h"

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

constexpr std::chrono::milliseconds kSendWait{10'000};

class TerminalWorkerProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    // The terminal output that reached the phone before `done` held, at most `limit` payloads.
    QByteArray outputUntil(PhonePairing& phone, const std::function<bool(const QByteArray&)>& done, int limit = 200)
    {
        QByteArray all;
        for (int n = 0; n < limit && !done(all); ++n) {
            const std::optional<Payload> payload = phone.nextOpened();
            if (!payload)
                break;
            if (const auto* output = payload->as<Payload::TerminalOutputCase>()) {
                worker = output->_0.workerID;
                all += output->_0.data;
            }
        }
        return all;
    }

    ProgramHome home;
    quillmar::tests::EnvironmentOverride variables;
    std::optional<WorkerID> worker;
};

TEST_F(TerminalWorkerProgram, aPhonesLocalTerminalRequestOpensABashWorkerWhoseOutputReachesThePhone)
{
    // The program's login shell.
    variables.set("SHELL", QStringLiteral("/bin/bash"));
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    PairingRun running = launchWithPairingLink(home);
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    // A runtime of no known agent opens a plain login shell in "<home>/Quillmar/Shelly".
    Payload::SpawnLocalWorkerCase spawn;
    spawn.runtime = QStringLiteral("shell");
    spawn.name = QStringLiteral("Shelly");
    spawn.terminal = true;
    runOwned(phone.peer().send(phone.sealer()->seal(spawn), phone.sealer()->suite()), kSendWait);
    (void)outputUntil(phone, [this](const QByteArray& all) { return worker && !all.isEmpty(); });
    ASSERT_TRUE(worker) << running.program->errors().toStdString();

    Payload::TerminalInputMessageCase typed{TerminalInput{*worker, QStringLiteral("main"), "echo $((6*7)) $PWD\r"}};
    runOwned(phone.peer().send(phone.sealer()->seal(typed), phone.sealer()->suite()), kSendWait);
    const QByteArray wanted = "42 " + QFileInfo(home.path(QStringLiteral("home/Quillmar/Shelly"))).canonicalFilePath().toUtf8();
    const QByteArray answer = outputUntil(phone, [&](const QByteArray& all) { return all.contains(wanted); });
    EXPECT_TRUE(answer.contains(wanted)) << answer.toStdString();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << running.program->errors().toStdString();

    // The shell was the program's child: the next start lists its worker offline, not working.
    const QString log = runOnce(home);
    EXPECT_TRUE(log.contains(u"1 worker(s) ended with the last run")) << log.toStdString();
    const std::optional<Worker> listed = storedWorker(home, *worker);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, WorkerStatus::offline);
}

} // namespace
} // namespace quillmar::companion::tests
