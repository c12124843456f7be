// The real program rebuilds, at start-up, the surfaced ledger of a case whose outbox already
// holds files and none of whose workers has a run on record.

#include "CompanionProgram.h"
#include "SeededWorkers.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "PrivateKeyring.h"

namespace quillmar::companion::tests {
namespace {

using quillmar::tests::runTask;

class OutboxProgram : public quillmar::tests::PrivateKeyringTest {};

TEST_F(OutboxProgram, aCaseWhoseWorkersAreUnknownHasWhatItsOutboxHoldsAssumedShown)
{
    ProgramHome home;
    runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);

    const SystemClock clock;
    const WorkSessionID sessionID = WorkSessionID::random();
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = QStringLiteral("writer");
    worker.wakeName = worker.name;
    worker.runtime = QStringLiteral("claude");
    worker.setSessionID(sessionID);
    recordWorker(home, identity, worker);
    {
        const std::shared_ptr<sessions::SessionManager> manager = runTask(sessions::SessionManager::open(
            home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName, identity.identity.machineID));
        manager->sessionOrCreate(sessionID, QStringLiteral("Quarterly filing"), identity.identity.deviceID,
                                 std::nullopt, {worker.id}, clock.now());
        runTask(manager->flushPending());
    }
    const QString outbox = home.path(QStringLiteral("data/Quillmar/Workspaces/")) + sessionID.description() + u"/outbox";
    writeFile(outbox + u"/summary.md", "# Summary\n");
    writeFile(outbox + u"/table.csv", "a,b\n");
    writeFile(outbox + u"/scan.pdf", "%PDF-1.4\n");

    const QString log = runOnce(home);

    EXPECT_TRUE(log.contains(u"rebuilt surfaced ledger for session " + sessionID.description()
                             + u": 2 file(s) already in chat"))
        << log.toStdString();
    for (const QString& line : log.split(u'\n'))
        EXPECT_FALSE(line.contains(u"not present yet") && line.contains(u"surfaced ledger")) << line.toStdString();
    expectStoresReopen(home);
}

} // namespace
} // namespace quillmar::companion::tests
