// The real program with --headless --pair under the private keyring and a paired phone on the
// local WebSocket link: the phone's sealed request for a worker on an SSH server whose user
// ssh would read as an option starts nothing and comes back as one failed-task event naming
// the request's cleaned name.

#include "PairingLaunch.h"

#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "models/Catalog/RecipeCatalog.h"
#include "models/Foundation/Clock.h"

#include "PrivateKeyring.h"

namespace quillmar::companion::tests {
namespace {

using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

constexpr std::chrono::milliseconds kRemoteSpawnSendWait{10'000};

class RemoteSpawnProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    // The first finished-task event that reached the phone, within `limit` payloads.
    std::optional<WorkerEvent> finishedTask(PhonePairing& phone, int limit = 200)
    {
        for (int n = 0; n < limit; ++n) {
            const std::optional<Payload> payload = phone.nextOpened();
            if (!payload)
                return std::nullopt;
            if (const auto* event = payload->as<Payload::EventCase>()) {
                if (std::holds_alternative<WorkerEventKind::FinishedTask>(event->_0.kind.value))
                    return event->_0;
            }
        }
        return std::nullopt;
    }

    ProgramHome home;
};

TEST_F(RemoteSpawnProgram, aRemoteRequestWhoseUserSSHWouldReadAsAnOptionIsReportedAndRunsNothing)
{
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    PairingRun running = launchWithPairingLink(home);
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    const QString marker = home.path(QStringLiteral("touched"));
    Payload::SpawnRemoteWorkerCase spawn{
        .server = RemoteServerConfig{.host = QStringLiteral("127.0.0.1"),
                                     .port = 22,
                                     .user = QStringLiteral("-oProxyCommand=touch ") + marker,
                                     .privateKey = QStringLiteral("not a key")},
        .recipe = *RecipeCatalog::recipe(u"general"),
        .name = QStringLiteral("No\u001bva\n"),
        .credentials = std::nullopt,
        .mcpServers = {},
        .skills = {}};
    runOwned(phone.peer().send(phone.sealer()->seal(spawn), phone.sealer()->suite()), kRemoteSpawnSendWait);

    const std::optional<WorkerEvent> report = finishedTask(phone);
    ASSERT_TRUE(report) << running.program->errors().toStdString();
    const auto& finished = std::get<WorkerEventKind::FinishedTask>(report->kind.value);
    EXPECT_FALSE(finished.success);
    ASSERT_TRUE(finished.summary);
    EXPECT_TRUE(finished.summary->startsWith(QStringLiteral("Couldn\u2019t provision \u201cNova\u201d. ")))
        << finished.summary->toStdString();
    EXPECT_EQ(report->taskID, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(marker));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(20000)), 0) << running.program->errors().toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
