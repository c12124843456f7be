// The move service inside a composed hub: the session actions' lease release, the remote
// side's case facts and the phones' snapshot of move summaries all reach it.

#include "QuillmarCompanion/Runtime/Moves/MoveService.h"

#include "HubFixture.h"
#include "QtPrinters.h"
#include "TaskWait.h"
#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

class MoveHubTest : public ::testing::Test, protected HubFixture {
protected:
    MoveHubTest()
    {
        // The hub's own snapshot sources, over the stores opened for it.
        Environment environment = hubEnvironment();
        environment.snapshotSources = nullptr;
        runtime = composeRuntime(std::move(environment));
        openStores();
        const WorkSession stored = WorkSession::make(WorkSessionID::random(), u"Case"_s, DeviceID::random(),
                                                     clock.now(), std::nullopt, WorkSessionStatus::active,
                                                     std::nullopt, {}, {}, {}, std::nullopt, std::nullopt);
        sessions->storeSession(stored);
        session = stored.id;
    }

    WorkSessionID session;
};

TEST_F(MoveHubTest, TheSessionActionsReleaseALeaseThroughTheMoveService)
{
    WorkspaceLease leased = WorkspaceLease::local(session);
    leased.host = u"gone-box"_s;
    leased.realization = WorkspaceRealization::burrowkit(u"lease-3"_s);
    leased.worktreePath = u"/srv/tree"_s;
    MoveService::writeLeaseRecord(*sessions, leased, clock.now());
    const std::optional<QString> held =
        runWithin(runtime->capabilityHost()->ports().moves->releaseWorkspaceLease(session, u"deleted"_s));
    const QString sentence = u"gone-box is no longer a registered runtime host, so the workspace it holds (lease-3) "
                             u"stays leased until someone returns it there."_s;
    EXPECT_EQ(held, sentence);
    EXPECT_EQ(status().statusMessage(), sentence);
}

TEST_F(MoveHubTest, TheRemoteSideReadsTheCaseFolderAndThePhonesSeeTheSummaries)
{
    const QString inbox = runtime->moves().sessionWorkspace(session)->inboxFolder();
    QDir().mkpath(inbox);
    QFile note(inbox + u"/brief.md"_s);
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.close();
    const WorkspaceFacts facts =
        runWithin(runtime->remoteCloud().moveWorkspaceFacts(session, WorkspaceLease::local(session)));
    EXPECT_EQ(facts.inboxFiles, QList<QString>{u"brief.md"_s});

    MoveSummary summary;
    summary.targetHostID = u"box-1"_s;
    runWithin(runtime->moves().setMoveSummary(summary, session));
    EXPECT_EQ(fleet().ports().snapshotSources->moveSummaries().value(session), summary);
    EXPECT_EQ(runtime->moveSummaries().value(session), summary);
}

} // namespace
} // namespace quillmar::runtime::tests
