// The supervisor runtime over real files: the workspace root it makes or refuses, the store
// and files it creates owner-only, the start over the identity, the introduced peers, the
// added grants and the adoptions on disk, and the snapshot it builds.

#include "SupervisorRuntimeFixture.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorApprovals.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerEffects.h"

#include "QuillmarNetworking/Pairing/PairingTrustStore.h"

#include "QuillmarCore/Sessions/SessionManager.h"

#include "protocol/Messages/Payload.h"

#include "models/Snapshot/RegistrySnapshot.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace quillmar::tests {
namespace runtime_tests {

using namespace supervisor_fixture;
using supervisor::SupervisorConfiguration;
using supervisor::SupervisorRuntime;
using supervisor::SupervisorState;

// lstat looks at a link itself and not at its target. The mask drops the file type but keeps the
// sticky bit beside the permissions, so a folder set to 01777 reads back as 01777. A path that
// cannot be read gives 0, which no test here expects, so a missing file fails the comparison.
mode_t modeOf(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : 0;
}

RuntimeManifest manifest()
{
    RuntimeManifest manifest;
    manifest.id = QStringLiteral("com.example.shim");
    manifest.name = QStringLiteral("Example shim");
    manifest.homepage = QUrl(QStringLiteral("https://example.com/shim"));
    manifest.sdkVersion = 3;
    return manifest;
}

// The worker's name is derived from the channel: "ch-a" becomes "ch-a-worker", the name the resume
// line is checked for. The 7 is the recorded outbound mark, kept far below the harness clock so
// that the clock decides the next number.
SupervisorState::AdoptedWorker adopted(const QString& channel, int id)
{
    return {channel, channel + QStringLiteral("-worker"), WorkerID(uuid(id)), manifest(), 7,
            Date::fromUnixMilliseconds(1'740'820'000'000)};
}

// The value must come back in the returned map and be gone from the process, since the identity
// carries private keys and child processes inherit the environment. The relay address is no secret
// and stays set.
TEST(SupervisorRuntime, TheIdentityLeavesTheProcessEnvironmentOnceRead)
{
    qputenv("QUILLMAR_SUPERVISOR_IDENTITY", "blob");
    qputenv("QUILLMAR_RELAY_URL", "wss://relay.example.org");
    const SupervisorConfiguration::Environment environment = SupervisorConfiguration::takeProcessEnvironment();
    EXPECT_EQ(environment.value(u"QUILLMAR_SUPERVISOR_IDENTITY"_qs), u"blob"_qs);
    EXPECT_FALSE(qEnvironmentVariableIsSet("QUILLMAR_SUPERVISOR_IDENTITY"));
    // Qt builds this view from the environment a child would get by default, so it is checked
    // beside the direct lookup.
    EXPECT_FALSE(QProcessEnvironment::systemEnvironment().contains(u"QUILLMAR_SUPERVISOR_IDENTITY"_qs));
    EXPECT_TRUE(qEnvironmentVariableIsSet("QUILLMAR_RELAY_URL"));
    // The variable belongs to the whole process and would otherwise reach the tests that run after
    // this one.
    qunsetenv("QUILLMAR_RELAY_URL");
}

TEST(SupervisorRuntime, MakesItsRootAndStoreForThisUserAlone)
{
    QTemporaryDir temporary;
    // Neither "deep" nor "root" exists yet, so creating the runtime has to make both levels before
    // it can open a store there.
    const QString root = temporary.path() + QStringLiteral("/deep/root");
    Harness harness;
    harness.create(root, identity());
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(modeOf(root + QStringLiteral("/sessions.sqlite")), 0600u);
    EXPECT_TRUE(harness.runtime->sessions().persistence().persistent);
    EXPECT_EQ(harness.runtime->workspaceRoot(), root);
    // A creation with nothing to report writes no log line; if one appears, the joined lines are
    // printed with the failure.
    EXPECT_TRUE(harness.lines.isEmpty()) << harness.lines.join(u'\n').toStdString();
}

// Each root breaks one rule and must be refused with the reason for that rule, before a store is
// made in it and without its mode being changed.
TEST(SupervisorRuntime, RefusesARootThatIsNotThisUsersFolder)
{
    QTemporaryDir temporary;
    const QString folder = temporary.path() + QStringLiteral("/real");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString link = temporary.path() + QStringLiteral("/link");
    // The link leads to a folder this user owns, so the link itself is the only ground for
    // refusing it.
    ASSERT_TRUE(QFile::link(folder, link));
    const QString file = temporary.path() + QStringLiteral("/file");
    writeFile(file, "x");
    // Root may give a folder away; anyone else finds one of root's.
    QString foreign = QStringLiteral("/usr");
    // Only root may hand a folder to another owner, so the effective user id decides which foreign
    // folder can be had. Under root /usr would be the user's own and prove nothing.
    if (::geteuid() == 0) {
        foreign = temporary.path() + QStringLiteral("/foreign");
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }
    // Found open to others: not closed, refused.
    const QString open = temporary.path() + QStringLiteral("/open");
    const QString shared = temporary.path() + QStringLiteral("/shared");
    for (const auto& [folder, mode] : {std::pair{open, 0755}, std::pair{shared, 01777}}) {
        ASSERT_TRUE(QDir().mkpath(folder));
        // mkpath leaves the mode to the umask, so chmod sets the exact bits afterwards, including
        // the sticky bit of 01777.
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
    }
    const struct {
        QString root;
        QString why;
    } cases[] = {
        {open, QStringLiteral("open to other users")},
        {shared, QStringLiteral("open to other users")},
        {link, QStringLiteral("a symbolic link")},
        {file, QStringLiteral("not a folder")},
        {foreign, QStringLiteral("owned by another user")},
    };
    // Each case gets its own harness. A refused creation throws before the runtime is assigned, so
    // the destructor finds none and has nothing to stop.
    for (const auto& c : cases) {
        Harness harness;
        try {
            harness.create(c.root, identity());
            ADD_FAILURE() << c.root.toStdString() << " was taken";
        } catch (const SupervisorConfiguration::ConfigError& error) {
            // Another exception type is not caught here and fails the test by escaping, so a
            // refusal has to be this kind of error.
            EXPECT_EQ(error.kind(), SupervisorConfiguration::ConfigError::Kind::unsafeWorkspaceRoot);
            // The message quotes the path as it was configured: for the link that is the link's
            // own path, not the folder it leads to.
            EXPECT_EQ(error.description(), u"QUILLMAR_WORKSPACE_ROOT is not a folder of this user's own: '" + c.root
                                               + u"' (" + c.why + u')');
        }
        EXPECT_FALSE(QFileInfo::exists(c.root + QStringLiteral("/sessions.sqlite"))) << c.root.toStdString();
    }
    // This is the folder behind the link. The -1 keeps a vanished folder from passing as an empty
    // one, so 0 means it still stands and nothing was written through the link.
    EXPECT_EQ(QFileInfo(folder).isDir() ? QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size() : -1, 0);
    EXPECT_EQ(modeOf(open), 0755u);
    EXPECT_EQ(modeOf(shared), 01777u);
}

// The peer, grant and adoption files are written before the runtime is created, so it meets them
// as an earlier run would have left them. The test then follows how they merge with the records in
// the identity.
TEST(SupervisorRuntime, StartPinsPeersTakesGrantsInOrderAndResumesGrantedAdoptions)
{
    QTemporaryDir temporary;
    const QString root = temporary.path();
    // A seed fixes both the id and the keys, so different seeds share neither; the supervisor's
    // own party uses 1.
    const Party phone(2), laptop(3), tablet(4), workerA(5), workerB(6), workerC(7);
    // The introduced record of the phone replaces its birth record.
    QJsonArray introduced{toJson(phone.peer(QStringLiteral("phone, introduced"))),
                          toJson(tablet.peer(QStringLiteral("tablet")))};
    writeFile(root + QStringLiteral("/introduced-peers.json"), QJsonDocument(introduced).toJson());
    // The first added grant repeats a channel the identity already gives to workerA, the second
    // names a new one. Together they show how a duplicate and a fresh grant are treated.
    QJsonArray added{toJson(workerC.grant(QStringLiteral("ch-a"))), toJson(workerC.grant(QStringLiteral("ch-c")))};
    writeFile(root + QStringLiteral("/added-grants.json"), QJsonDocument(added).toJson());
    SupervisorState state;
    state.workers.insert(QStringLiteral("ch-a"), adopted(QStringLiteral("ch-a"), 40));
    // No grant names this channel, neither in the identity nor in the added file, so its adoption
    // must be left unresumed.
    state.workers.insert(QStringLiteral("ch-gone"), adopted(QStringLiteral("ch-gone"), 41));
    ASSERT_TRUE(state.save(root));

    Harness harness;
    harness.create(root, identity({phone.peer(QStringLiteral("phone")), laptop.peer(QStringLiteral("laptop"))},
                                  {workerA.grant(QStringLiteral("ch-a")), workerB.grant(QStringLiteral("ch-b"))}));
    SupervisorRuntime::Loops loops = quiet();
    QStringList dialled;
    // The body runs to its end without suspending, so the channel is noted during the call itself
    // and the list is complete once start returns.
    loops.channel = [&dialled](QPointer<SupervisorRuntime>, SupervisorWorkerGrant grant,
                               async::CancellationToken) -> QCoro::Task<void> {
        dialled.append(grant.channel);
        co_return;
    };
    // The loops must be in place before start, which is what calls them.
    harness.runtime->setLoops(std::move(loops));
    runWithin(harness.runtime->start());
    SupervisorRuntime& runtime = *harness.runtime;

    const auto pinned = runtime.trust().peer(DeviceID(phone.id));
    ASSERT_TRUE(pinned);
    // Both records come from the same party and carry equal keys, so the name is what tells which
    // one was kept.
    EXPECT_EQ(pinned->name, QStringLiteral("phone, introduced"));
    EXPECT_EQ(pinned->signingKey, phone.signingPublic());
    EXPECT_FALSE(pinned->negotiatedSuite);
    EXPECT_TRUE(runtime.trust().peer(DeviceID(laptop.id)));
    EXPECT_TRUE(runtime.trust().peer(DeviceID(tablet.id)));
    // Two peers at birth and two introduced make three, because the phone is in both lists.
    EXPECT_EQ(runtime.trust().allPeers().size(), 3);

    QStringList channels;
    for (const SupervisorWorkerGrant& grant : runtime.grantedWorkers())
        channels.append(grant.channel);
    // The list keeps duplicates: the identity's grants first, then the added ones in file order.
    // That is why ch-a stands in it twice.
    EXPECT_EQ(channels, (QStringList{u"ch-a"_qs, u"ch-b"_qs, u"ch-a"_qs, u"ch-c"_qs}));
    // The first grant of a channel wins: one loop per channel.
    EXPECT_EQ(dialled, (QStringList{u"ch-a"_qs, u"ch-b"_qs, u"ch-c"_qs}));

    // Only the granted adoption is resumed, under its recorded worker id; both are counted.
    const auto session = runtime.gateway().adoptedSession(QStringLiteral("ch-a"));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->workerID, WorkerID(uuid(40)));
    EXPECT_FALSE(runtime.gateway().adoptedSession(QStringLiteral("ch-gone")));
    // The resumed adoption is a held worker of the snapshot.
    EXPECT_EQ(runtime.workers().keys(), QList<WorkerID>{WorkerID(uuid(40))});
    EXPECT_EQ(harness.linesStarting(u"resumed "),
              QStringList{u"resumed ch-a-worker from disk — the first replayed frame will be answered rather than refused"_qs});
    // The counts are taken before anything is merged or dropped: 4 grants although three loops
    // run, 2 birth peers although three are held, and 2 adoptions although one was resumed.
    EXPECT_EQ(harness.lines.last(), QStringLiteral("started — outbound only, no listener; 4 worker channel(s), 2 "
                                                   "peer(s) pinned at birth, 2 adoption(s) resumed from disk"));
    // The first frame on the resumed channel is numbered above its recorded mark.
    EXPECT_GT(runtime.sealing().nextOutboundSequence(QStringLiteral("ch-a"), runtime.state()),
              quint64(runtime.clock().now().unixMilliseconds().value_or(0)));
}

TEST(SupervisorRuntime, UnreadablePeerAndGrantFilesAreKeptAsideAndCostOnlyTheirBadRecords)
{
    QTemporaryDir temporary;
    const QString root = temporary.path();
    const Party phone(2), tablet(4), worker(5);
    // One good record and one with a bad id in the same array, built as raw bytes so that the kept
    // copy can be compared byte for byte.
    const QByteArray peers = "[" + QJsonDocument(toJson(tablet.peer(QStringLiteral("tablet"))).toObject()).toJson()
        + R"(, {"deviceID": "not a uuid"}])";
    writeFile(root + QStringLiteral("/introduced-peers.json"), peers);
    // This is not JSON at all, so unlike the peers file it has no entry to save.
    writeFile(root + QStringLiteral("/added-grants.json"), "{not json");

    Harness harness;
    harness.create(root, identity({phone.peer(QStringLiteral("phone"))}, {worker.grant(QStringLiteral("ch-a"))}));
    harness.runtime->setLoops(quiet());
    runWithin(harness.runtime->start());

    // The phone from the identity and the tablet saved from the damaged file; the bad record is
    // dropped without taking its neighbour along.
    EXPECT_EQ(harness.runtime->trust().allPeers().size(), 2);
    EXPECT_TRUE(harness.runtime->trust().peer(DeviceID(tablet.id)));
    EXPECT_EQ(harness.runtime->grantedWorkers().size(), 1);
    EXPECT_EQ(harness.lines.filter(u"does not read whole"_qs),
              (QStringList{u"introduced-peers.json does not read whole; 1 entry read from it, the file kept as "
                           "introduced-peers.json.unreadable"_qs,
                           u"added-grants.json does not read whole; 0 entries read from it, the file kept as "
                           "added-grants.json.unreadable"_qs}));
    QFile aside(root + QStringLiteral("/introduced-peers.json.unreadable"));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), peers);
    // The test wrote the original with whatever mode the umask gave; the copy kept aside must be
    // readable by its owner alone.
    EXPECT_EQ(modeOf(aside.fileName()), 0600u);
    // The tablet is held but was introduced later, so only the phone counts as pinned at birth.
    EXPECT_TRUE(harness.lines.last().startsWith(u"started — outbound only, no listener; 1 worker channel(s), 1 peer(s) "
                                                "pinned at birth, 0 adoption(s)"));
}

// The runtime is never started here: a snapshot is built from the store, the workers, the
// approvals and the events as they stand.
TEST(SupervisorRuntime, SnapshotOrdersWorkersAndApprovalsAndKeepsTheNewestHundredEvents)
{
    QTemporaryDir temporary;
    Harness harness;
    harness.create(temporary.path(), identity());
    SupervisorRuntime& runtime = *harness.runtime;

    WorkSession session;
    session.id = WorkSessionID(uuid(60));
    session.name = QStringLiteral("case");
    session.createdAt = session.updatedAt = harness.clock.now();
    runtime.sessions().storeSession(session);
    // The flush comes before any snapshot is asked for, because the session is expected in the
    // last one.
    ASSERT_EQ(runWithin(runtime.sessions().flushPending()), 0);

    // The worker named "b" goes in first and has the lower id, so neither insertion nor id order
    // would give a, b; sorting by name does.
    for (const auto& [id, name] : {std::pair{71, u"b"_qs}, std::pair{72, u"a"_qs}}) {
        Worker worker;
        worker.id = WorkerID(uuid(id));
        worker.name = name;
        runtime.effects().workers().insert(worker.id, worker);
    }
    // The ids rise while the times do not: at 30, 10 and 20 seconds, oldest first gives 82, 83,
    // 81.
    for (const auto& [id, seconds] : {std::pair{81, 30.0}, std::pair{82, 10.0}, std::pair{83, 20.0}}) {
        ApprovalRequest request;
        request.id = uuid(id);
        request.createdAt = Date::fromUnixSeconds(1'700'000'000.0 + seconds);
        runWithin(runtime.approvals().rememberPendingApproval(request, PendingApprovalRecord::Origin::agent,
                                                              std::nullopt));
    }
    const auto ordinals = [](const RegistrySnapshot& snapshot) {
        QList<quint64> out;
        for (const WorkerEvent& event : snapshot.recentEvents)
            out.append(event.ordinal);
        return out;
    };
    QList<quint64> expected;
    for (quint64 ordinal = 1; ordinal <= 150; ++ordinal) {
        WorkerEvent event;
        event.ordinal = ordinal;
        runtime.effects().recordWorkerEvent(event, event.workerID);
        // Taken inside the loop, before event 101 exists, so that a limit one too low would show
        // as a missing ordinal 1.
        if (ordinal == 100)
            expected = ordinals(runWithin(runtime.snapshot(3, std::nullopt, harness.clock.now())));
    }
    QList<quint64> hundred;
    for (quint64 ordinal = 1; ordinal <= 100; ++ordinal)
        hundred.append(ordinal);
    EXPECT_EQ(expected, hundred) << "a hundred events are all kept";

    const RegistrySnapshot snapshot = runWithin(runtime.snapshot(7, std::nullopt, harness.clock.now()));
    // The version is the one the caller passed. These direct calls, with 3 and 7, leave the
    // runtime's own counter alone, as the 2 after two publications shows.
    EXPECT_EQ(snapshot.version, 7u);
    EXPECT_EQ(snapshot.machine.id, uuid(90));
    EXPECT_EQ(snapshot.machine.name, QStringLiteral("beta-box"));
    EXPECT_EQ(snapshot.machine.lastSeenAt, harness.clock.now());
    ASSERT_EQ(snapshot.workers.size(), 2);
    EXPECT_EQ(snapshot.workers[0].name, QStringLiteral("a"));
    EXPECT_EQ(snapshot.workers[1].name, QStringLiteral("b"));
    ASSERT_EQ(snapshot.pendingApprovals.size(), 3);
    EXPECT_EQ(snapshot.pendingApprovals[0].id, uuid(82));
    EXPECT_EQ(snapshot.pendingApprovals[2].id, uuid(81));
    QList<quint64> newest;
    // Of 150 events the newest hundred are 51 to 150, still listed from oldest to newest.
    for (quint64 ordinal = 51; ordinal <= 150; ++ordinal)
        newest.append(ordinal);
    EXPECT_EQ(ordinals(snapshot), newest);
    ASSERT_TRUE(snapshot.sessions);
    ASSERT_EQ(snapshot.sessions->size(), 1);
    EXPECT_EQ(snapshot.sessions->first().id, session.id);
    // A store without tasks gives an empty list, which differs from no list at all; the policy has
    // no value.
    EXPECT_TRUE(snapshot.tasks && snapshot.tasks->isEmpty());
    EXPECT_FALSE(snapshot.policy);

    // Published snapshots count from 1 in this process; without an uplink each is one line.
    runWithin(runtime.publishSnapshot());
    runWithin(runtime.publishSnapshot());
    // The counter rises for a publication even when there is no uplink to carry it.
    EXPECT_EQ(runtime.snapshotVersion(), 2u);
    EXPECT_EQ(harness.lines.filter(u"no uplink yet for a snapshot — the next connect sends a current one"_qs).size(), 2);
}

TEST(SupervisorRuntime, NothingIsPublishedOrSentOnceStopped)
{
    QTemporaryDir temporary;
    Harness harness;
    // The phone is a known peer with id uuid(2), the recipient used below, so the silence cannot
    // come from an unknown recipient.
    harness.create(temporary.path(), identity({Party(2).peer(QStringLiteral("phone"))}));
    SupervisorRuntime& runtime = *harness.runtime;
    runtime.setLoops(quiet());
    runWithin(runtime.start());
    // The harness stops the runtime again as it is destroyed, so stop has to bear a second call.
    runWithin(runtime.stop());
    const quint64 version = runtime.snapshotVersion();
    // Start and stop write lines of their own; clearing them leaves only what the calls below add.
    harness.lines.clear();
    // What a unit still finishing its work would send after the stop.
    runWithin(runtime.publishSnapshot());
    runWithin(runtime.sendSnapshot(DeviceID(uuid(2))));
    runWithin(runtime.broadcast(Payload(Payload::EventCase{})));
    // Before a stop, publishing without an uplink raises the version and logs a line; afterwards
    // it must do neither.
    EXPECT_EQ(runtime.snapshotVersion(), version);
    EXPECT_TRUE(harness.lines.isEmpty()) << harness.lines.join(u'\n').toStdString();
}

} // namespace runtime_tests
} // namespace quillmar::tests
