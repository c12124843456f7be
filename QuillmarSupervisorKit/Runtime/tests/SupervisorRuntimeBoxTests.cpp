// The runtime's own box without an engine: the phone's start declined with nothing kept or
// written, a delete of a worker it never held declined, the work tree writable only to the
// holder of the session's lease in the runtime's store, and a crew asked of the phone in its
// lead's name through the runtime's hooks. Started on a root that keeps its workers' proxy
// from an earlier run, the runtime listens on the kept port at once and grants the same tokens.

#include "QuillmarSupervisorKit/Runtime/SupervisorCrews.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPeerPins.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerNetwork.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkspaces.h"

#include "SupervisorRuntimeFixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace quillmar::tests {
namespace runtime_box_tests {

using namespace supervisor_fixture;
using supervisor::SupervisorRuntime;

const WorkSessionID kSession(QUuid(QStringLiteral("3C3C3C3C-0000-4000-8000-00000000000B")));

// A started runtime on a temporary root of its own, so leases and files of one test cannot reach
// another. The engine socket path lies in that same new folder, where nothing creates it.
struct BoxHarness : Harness {
    QTemporaryDir dir;

    BoxHarness()
    {
        // Names under .invalid are reserved and never resolve, so the runtime cannot reach a real
        // relay from a test.
        supervisor::SupervisorConfiguration configuration{QUrl(QStringLiteral("wss://relay.invalid")), identity(),
                                                          QUrl::fromLocalFile(dir.filePath(QStringLiteral("root/"))),
                                                          dir.filePath(QStringLiteral("no-engine.sock"))};
        // The runtime keeps a callback on this object and a pointer to its clock, so the harness
        // must stay where it was built for as long as the runtime lives.
        runtime = runWithin(SupervisorRuntime::create(
            std::move(configuration), [this](const QString& line) { lines.append(line); }, &clock));
        runtime->setLoops(quiet());
        runWithin(runtime->start());
        // Drops what the start logged, which lets the tests demand exactly one line after an
        // action.
        lines.clear();
    }

    // Plays the phone: the action is wrapped as received from it and run to its end before
    // returning. The test supplies only the clock and the log; what an action does on the box
    // comes from the runtime, which must fill the handlers before the dispatcher is built from
    // them.
    void perform(supervisor::SupervisorInbound::Action action)
    {
        supervisor::SupervisorPhoneActions::Handlers handlers;
        handlers.clock = &clock;
        handlers.log = [this](const QString& line) { lines.append(line); };
        runtime->fillBoxActions(handlers);
        const supervisor::SupervisorPhoneActions actions(handlers);
        runWithin(actions.performAction(
            supervisor::SupervisorInbound::Received{supervisor::SupervisorInbound::Sender::phone, std::move(action)},
            DeviceID(uuid(7))));
    }
};

TEST(SupervisorRuntimeBox, WithoutTheEngineSocketNothingStartsAndNothingIsWritten)
{
    BoxHarness h;
    h.perform(supervisor::SupervisorInbound::SpawnWorkerHere{QStringLiteral("Build Bot #2"), QStringLiteral("worker:1"), {}});
    ASSERT_EQ(h.lines.size(), 1);
    EXPECT_TRUE(h.lines.first().startsWith(QStringLiteral("declining to start Build Bot #2 — this supervisor has no docker socket")))
        << h.lines.first().toStdString();
    EXPECT_TRUE(h.runtime->grantedWorkers().isEmpty());
    // Neither the file of added grants nor the spawn folder exists, so the start was declined
    // before anything reached the disk and there is nothing to undo.
    EXPECT_FALSE(QFileInfo::exists(supervisor::SupervisorPeerPins::addedGrantsPath(h.runtime->workspaceRoot())));
    EXPECT_FALSE(QFileInfo::exists(h.runtime->workspaceRoot() + QStringLiteral("/spawn")));

    h.lines.clear();
    const WorkerID stranger(uuid(40));
    h.perform(supervisor::SupervisorInbound::DeleteWorkerHere{stranger});
    ASSERT_EQ(h.lines.size(), 1);
    EXPECT_TRUE(h.lines.first().startsWith(u"declining to delete " + stranger.description())) << h.lines.first().toStdString();
}

TEST(SupervisorRuntimeBox, TheWorkTreeIsWritableOnlyToTheHolderOfTheSessionsLease)
{
    BoxHarness h;
    const supervisor::SupervisorWorkspaces workspaces = h.runtime->boxWorkspaces();
    // Mounts are strings in the engine's "host path:container path" form, so the expected entry is
    // the session's work folder followed by ":/app/work".
    const QString work = workspaces.sessionWorkspace(kSession).workFolder() + QStringLiteral(":/app/work");
    EXPECT_TRUE(work.startsWith(h.runtime->workspaceRoot() + QStringLiteral("/Quillmar/Workspaces/")));

    // The first to ask takes the session's lease and nothing gives it back here, so the order of
    // the two calls decides that alpha writes and beta only reads.
    const supervisor::WorkerMounts first = runWithin(workspaces.workerMounts(kSession, QStringLiteral("alpha")));
    EXPECT_TRUE(first.readWrite.contains(work)) << first.readWrite.join(u' ').toStdString();
    EXPECT_TRUE(first.readOnly.isEmpty());

    const supervisor::WorkerMounts second = runWithin(workspaces.workerMounts(kSession, QStringLiteral("beta")));
    EXPECT_FALSE(second.readWrite.contains(work));
    // The second worker still sees the tree, as its one read-only mount, instead of losing it
    // altogether.
    EXPECT_EQ(second.readOnly, QStringList{work});
}

TEST(SupervisorRuntimeBox, ACrewIsAskedOfThePhoneInItsLeadsName)
{
    BoxHarness h;
    // This reference is taken before the hooks are set and used again after, so the crews must
    // work with the hooks in force at the time of the call.
    supervisor::SupervisorCrews& crews = h.runtime->crews();
    // No lead of the session is held: nothing is asked.
    EXPECT_EQ(runWithin(crews.requireSquadApproval(QStringLiteral("Ship it"), QStringLiteral("two members"), RiskLevel::caution,
                                                   kSession)),
              tasks::SquadApproval::declined);
    ASSERT_EQ(h.lines.size(), 1);
    EXPECT_TRUE(h.lines.first().startsWith(QStringLiteral("not starting a team for Ship it"))) << h.lines.first().toStdString();

    Worker lead;
    lead.id = WorkerID(uuid(41));
    // The lead is tied to the session by this metadata entry, whose text has to equal the session
    // id's description.
    lead.metadata = StringMap{{QStringLiteral("sessionID"), kSession.description()}};
    std::optional<ApprovalRequest> asked;
    SupervisorRuntime::BoxHooks hooks;
    hooks.heldWorkers = [lead] { return QList<Worker>{lead}; };
    // A coroutine lambda's captures live in the lambda object and not in the coroutine frame, so
    // the hook must stay installed until the task is done. The request is taken by value and
    // therefore lives in the frame.
    hooks.askPhone = [&asked](ApprovalRequest request, WorkSessionID) -> QCoro::Task<tasks::SquadApproval> {
        asked = std::move(request);
        co_return tasks::SquadApproval::approved;
    };
    h.runtime->setBoxHooks(std::move(hooks));
    EXPECT_EQ(runWithin(crews.requireSquadApproval(QStringLiteral("Ship it"), QStringLiteral("two members"), RiskLevel::caution,
                                                   kSession)),
              tasks::SquadApproval::approved);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->workerID, lead.id);
    // The expiry is counted from the request's own creation time, and comparing with the constant
    // keeps the test right if the period changes.
    EXPECT_EQ(asked->expiresAt, asked->createdAt.addingSeconds(supervisor::SupervisorCrews::kApprovalSeconds));
}

TEST(SupervisorRuntimeBox, AtItsStartTheWorkersOfAnEarlierRunReachTheirProxyAgain)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("root"));
    ASSERT_TRUE(QDir().mkpath(root));
    // mkpath leaves the mode to the process's umask, so the root is narrowed to its owner before
    // anything is kept in it.
    ASSERT_TRUE(QFile::setPermissions(root, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QTcpServer relay;
    // Port 0 lets the system pick a free port, and listening for real gives the CONNECT below a
    // target that exists.
    ASSERT_TRUE(relay.listen(QHostAddress::LocalHost, 0));
    const QString relayTarget = u"127.0.0.1:" + QString::number(relay.serverPort());

    // The earlier run's proxy, as the runtime keeps it: in its root, under its own key.
    QUrl proxy;
    {
        // The earlier proxy lives only in this block: its destruction ends that run before the
        // runtime starts on the same root and needs the same port. Only the granted URL is carried
        // out.
        supervisor::SupervisorWorkerEgress::Keeping keeping;
        keeping.folder = root;
        // The token key is derived from the identity's signing key. The runtime below is created
        // with the same identity, so it arrives at the same key and its tokens match.
        keeping.tokenKey = supervisor::SupervisorWorkerEgress::tokenKeyFrom(identity().signingPrivateKey.view());
        supervisor::SupervisorWorkerEgress earlier(std::move(keeping));
        (void)earlier.listen(QStringLiteral("127.0.0.1"));
        proxy = QUrl(earlier.grant(QStringLiteral("builder"), QUrl(u"ws://" + relayTarget + u"/relay"), {})
                         .value(QStringLiteral("HTTPS_PROXY")));
    }
    // QUrl::port() is -1 when the URL has no port, so this stops the test if the earlier proxy
    // never listened or granted nothing.
    ASSERT_GT(proxy.port(), 0);

    // The plain harness, because BoxHarness would make a root of its own instead of using the one
    // prepared above.
    Harness h;
    h.create(root, identity());
    h.runtime->setLoops(quiet());
    runWithin(h.runtime->start());
    // The one worker is "builder" from the earlier run; this run has granted nothing itself.
    EXPECT_EQ(h.linesStarting(u"the egress proxy for the workers"),
              QStringList{u"the egress proxy for the workers started before listens again on port "
                          + QString::number(proxy.port()) + u" for 1 worker(s)"});

    QTcpSocket socket;
    socket.connectToHost(proxy.host(), quint16(proxy.port()));
    ASSERT_TRUE(socket.waitForConnected(10000));
    // The credentials are the user and password out of the URL granted before the restart, joined
    // by a colon and base64 encoded as Basic authorization requires. A 200 therefore shows that
    // the old token still counts.
    socket.write("CONNECT " + relayTarget.toUtf8() + " HTTP/1.1\r\nHost: " + relayTarget.toUtf8()
                 + "\r\nProxy-Authorization: Basic "
                 + (proxy.userName() + u':' + proxy.password()).toUtf8().toBase64() + "\r\n\r\n");
    // Ends at a full line, or when the connection closes or ten seconds pass without data; in
    // those cases the comparison below fails instead of the test hanging.
    while (!socket.canReadLine() && socket.waitForReadyRead(10000)) {
    }
    EXPECT_EQ(socket.readLine().trimmed(), "HTTP/1.1 200 Connection Established");
}

} // namespace runtime_box_tests
} // namespace quillmar::tests
