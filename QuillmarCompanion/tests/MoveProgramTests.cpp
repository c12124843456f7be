// A move asked for by a paired phone through the real program with --headless --pair under
// the private keyring: the phone opens a case with its session commands and asks to move it
// to a runtime host this computer has never heard of. Nothing moves; the refusal reaches the
// phone as the note on the case's root task in the snapshot it is sent, and a second ask for
// the same case is refused the same way, not stacked on the first.
//
// And the whole road to a runtime host: a loopback SSH host whose docker is the real CLI over
// Podman, registered in the program's settings, and a case whose workspace here holds a git
// work tree with uncommitted work, an inbox file and staged memory, and whose worker is a
// stub record. The phone moves it to the host: the work is committed and pushed to the case's
// branch on a bare origin, cloned on the host at that commit, the inbox and memory files
// copied beside it, the worker's image built there and its container started with the case's
// folders, and the lease and the worker record name the host; the phone's snapshots show the
// summary walk through the stages. Asked back, the case stays on the host: it left a box, and
// this computer has no repository host token to mint the origin a box publishes to.

#include "PairingLaunch.h"
#include "SeededWorkers.h"

#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "QuillmarCompanion/Runtime/Remote/RuntimeHostRegistry.h"
#include "QuillmarCompanion/Runtime/tests/PodmanSshHost.h"
#include "QuillmarCore/Moves/MovePlan.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/SessionResume.h"
#include "models/Sessions/WorkspaceLease.h"

#include "PrivateKeyring.h"

#include <QDirIterator>
#include <QElapsedTimer>

#include <functional>

#include <pwd.h>
#include <unistd.h>

namespace quillmar::companion::tests {
namespace {
namespace moveprogram {

using namespace Qt::StringLiterals;
using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;

constexpr milliseconds kSendWait{10'000};
constexpr milliseconds kNoteWait{20'000};

class MoveProgram : public quillmar::tests::PrivateKeyringTest {
protected:
    void send(PhonePairing& phone, const WorkSessionID& session, SessionCommandAction action)
    {
        Payload payload = Payload::SessionCommandMessageCase{._0 = SessionCommand{.sessionID = session,
                                                                                 .action = std::move(action)}};
        runOwned(phone.peer().send(phone.sealer()->seal(std::move(payload)), phone.sealer()->suite()), kSendWait);
    }

    // The case's root task in the first snapshot whose root task `accept` takes, within the wait.
    static std::optional<WorkTask> awaitRoot(PhonePairing& phone, const WorkSessionID& session,
                                             const std::function<bool(const WorkTask&)>& accept)
    {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kNoteWait.count()) {
            const std::optional<Payload> payload = phone.nextOpened();
            const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr;
            if (!payload && phone.peer().state() != quillmar::testing::PhonePeer::State::connected)
                return std::nullopt;
            if (!snapshot || !snapshot->_0.tasks)
                continue;
            for (const WorkTask& task : *snapshot->_0.tasks) {
                if (task.sessionID == session && !task.parentID && accept(task))
                    return task;
            }
        }
        return std::nullopt;
    }

    ProgramHome home;
};

TEST_F(MoveProgram, aMoveToAnUnknownHostIsRefusedAsTheCasesMoveNote)
{
    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(home);
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    const WorkSessionID session = WorkSessionID::random();
    send(phone, session, SessionCommandAction::CreateSession{u"Quarterly report"_s});
    const std::optional<WorkTask> opened = awaitRoot(phone, session, [](const WorkTask&) { return true; });
    ASSERT_TRUE(opened) << running.program->errors().toStdString();
    EXPECT_FALSE(opened->error);

    const QString note = u"Move \u2014 This computer doesn't know a runtime host called \u201cnowhere\u201d. "
                         u"Add and verify it in Runtimes, then try the move again."_s;
    send(phone, session, SessionCommandAction::MoveSession{u"  nowhere "_s});
    const std::optional<WorkTask> refused =
        awaitRoot(phone, session, [](const WorkTask& task) { return task.error.has_value(); });
    ASSERT_TRUE(refused) << running.program->errors().toStdString();
    EXPECT_EQ(refused->error, note);
    EXPECT_EQ(refused->id, opened->id);
    EXPECT_EQ(refused->status, opened->status);

    // Another host's name replaces the note instead of adding to it.
    send(phone, session, SessionCommandAction::MoveSession{u"elsewhere"_s});
    const std::optional<WorkTask> again = awaitRoot(
        phone, session, [](const WorkTask& task) { return task.error && task.error->contains(u"elsewhere"); });
    ASSERT_TRUE(again) << running.program->errors().toStdString();
    EXPECT_EQ(again->error, QString(note).replace(u"nowhere"_s, u"elsewhere"_s));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(20000)), 0) << running.program->errors().toStdString();
}

// Runs git in `folder`; its standard output trimmed, none when it failed.
std::optional<QString> gitOutput(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(u"git"_s, QStringList{u"-c"_s, u"user.name=Tester"_s, u"-c"_s, u"user.email=tester@example.invalid"_s}
                                + arguments);
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString kHostName = u"loop-box"_s;

// The home ssh reads (its known hosts) is the account's, never $HOME: the program runs in a
// mount namespace of its own with the private home over the account's.
class MoveHostProgram : public quillmar::tests::PodmanSshHostTest {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR") || !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_FAIL() << "this test writes into a keyring: run it under scripts/with-keyring";
        const passwd* account = ::getpwuid(::getuid());
        ASSERT_TRUE(account && account->pw_dir);
        m_accountHome = QString::fromLocal8Bit(account->pw_dir);
        if (QProcess::execute(u"unshare"_s, {u"--mount"_s, u"--propagation"_s, u"private"_s, u"mount"_s, u"--bind"_s,
                                             home.path(u"home"_s), m_accountHome})
            != 0)
            GTEST_SKIP() << "no mount namespace of its own here, so ssh would write the account's known hosts";
        ASSERT_TRUE(m_temporary.isValid());
        PodmanSshHostTest::SetUp();
    }

    // The worker's reverse tunnel outlives the program: its ssh master is told to exit.
    void TearDown() override
    {
        for (QDirIterator found(m_temporary.path(), {u"*.sock"_s}, QDir::System | QDir::Files,
                                QDirIterator::Subdirectories);
             found.hasNext();) {
            QProcess exit;
            exit.start(u"/usr/bin/ssh"_s, {u"-S"_s, found.next(), u"-O"_s, u"exit"_s, u"127.0.0.1"_s});
            if (!exit.waitForFinished(5000))
                exit.kill();
        }
        PodmanSshHostTest::TearDown();
    }

    // The program with a TMPDIR of its own (short: the tunnels' control sockets live under
    // it), no repository host token, and the private home over the account's.
    std::unique_ptr<Program> startProgram()
    {
        QProcessEnvironment environment = home.environment();
        environment.insert(u"TMPDIR"_s, m_temporary.path());
        environment.remove(u"GITHUB_TOKEN"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"com.quillmar.companion.runtime.info=true"_s);
        return std::make_unique<Program>(
            environment,
            QStringList{u"--mount"_s, u"--propagation"_s, u"private"_s, u"/bin/sh"_s, u"-c"_s,
                        u"mount --bind \"$1\" \"$2\" && shift 2 && exec \"$@\""_s, u"sh"_s, home.path(u"home"_s),
                        m_accountHome, QStringLiteral(QUILLMAR_COMPANION_PROGRAM), u"--headless"_s, u"--pair"_s},
            u"unshare"_s);
    }

    // The host as its verification would have left it, its folders in the test's own.
    [[nodiscard]] VerifiedRuntimeHost loopbackHost() const
    {
        VerifiedRuntimeHost host;
        host.address = u"127.0.0.1"_s;
        host.user = m_sshd->user();
        host.port = m_sshd->port();
        host.identityFile = m_sshd->identityFile();
        host.manifest.host = kHostName;
        host.manifest.capabilities = {u"terminal"_s, u"git"_s, u"node"_s};
        host.manifest.arch = RuntimeHostManifest::thisMachineArchitecture();
        host.manifest.os = u"linux"_s;
        host.verifiedAt = SystemClock::shared().now();
        host.ok = true;
        host.workDir = m_hostFolder.filePath(u"work"_s);
        host.quillmarDir = m_hostFolder.filePath(u"quillmar"_s);
        return host;
    }

    static void send(PhonePairing& phone, const WorkSessionID& session, SessionCommandAction action)
    {
        Payload payload = Payload::SessionCommandMessageCase{._0 = SessionCommand{.sessionID = session,
                                                                                 .action = std::move(action)}};
        runOwned(phone.peer().send(phone.sealer()->seal(std::move(payload)), phone.sealer()->suite()), kSendWait);
    }

    // Reads the phone's payloads until `done` holds of the last snapshot or `limit` passes:
    // every new stage of the case's move summary goes into `stages`.
    static std::optional<RegistrySnapshot> awaitSnapshot(PhonePairing& phone, const WorkSessionID& session,
                                                         std::chrono::seconds limit, QStringList& stages,
                                                         const std::function<bool(const RegistrySnapshot&)>& done)
    {
        const QString key = session.description();
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const std::optional<Payload> payload = phone.nextOpened();
            const auto* snapshot = payload ? payload->as<Payload::SnapshotCase>() : nullptr;
            if (!snapshot)
                continue;
            if (snapshot->_0.moves && snapshot->_0.moves->contains(key)) {
                const QString stage = rawValue(snapshot->_0.moves->value(key).stage);
                if (stages.isEmpty() || stages.last() != stage)
                    stages.append(stage);
            }
            if (done(snapshot->_0))
                return snapshot->_0;
        }
        return std::nullopt;
    }

    static std::optional<MoveSummary> summaryOf(const RegistrySnapshot& snapshot, const WorkSessionID& session)
    {
        if (!snapshot.moves || !snapshot.moves->contains(session.description()))
            return std::nullopt;
        return snapshot.moves->value(session.description());
    }

    static std::optional<WorkTask> rootOf(const RegistrySnapshot& snapshot, const WorkSessionID& session)
    {
        for (const WorkTask& task : snapshot.tasks.value_or(QList<WorkTask>())) {
            if (task.sessionID == session && !task.parentID)
                return task;
        }
        return std::nullopt;
    }

    ProgramHome home;
    QTemporaryDir m_temporary{u"/tmp/qmmv-XXXXXX"_s};
    QString m_accountHome;
};

TEST_F(MoveHostProgram, aPhonesMoveCarriesTheCaseToTheHostWithItsCommitFilesLeaseAndWorker)
{
    // A first start makes the stores and this machine's identity as the program makes them.
    runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    const Date now = SystemClock::shared().now();
    const WorkSessionID session = WorkSessionID::random();
    const VerifiedRuntimeHost host = loopbackHost();

    // The case's workspace here: a work tree whose origin is a bare repository both sides
    // reach, with work not yet committed; an inbox file and staged memory beside it.
    const QString origin = m_hostFolder.filePath(u"origin.git"_s);
    ASSERT_TRUE(QDir().mkpath(origin));
    ASSERT_TRUE(gitOutput(origin, {u"init"_s, u"-q"_s, u"--bare"_s}));
    const workspaces::SessionWorkspace here = workspaces::SessionWorkspace::make(session, home.path(u"data"_s));
    writeFile(here.workFolder() + u"/README.md"_s, "# Quarterly report\n");
    ASSERT_TRUE(gitOutput(here.workFolder(), {u"init"_s, u"-q"_s, u"-b"_s, u"main"_s}));
    ASSERT_TRUE(gitOutput(here.workFolder(), {u"add"_s, u"-A"_s}));
    ASSERT_TRUE(gitOutput(here.workFolder(), {u"commit"_s, u"-q"_s, u"-m"_s, u"first"_s}));
    ASSERT_TRUE(gitOutput(here.workFolder(), {u"remote"_s, u"add"_s, u"origin"_s, origin}));
    ASSERT_TRUE(gitOutput(here.workFolder(), {u"push"_s, u"-q"_s, u"origin"_s, u"main"_s}));
    writeFile(here.workFolder() + u"/draft.md"_s, "figures so far\n");
    writeFile(here.inboxFolder() + u"/brief.md"_s, "Summarise the quarter.\n");
    writeFile(here.memoryFolder() + u"/MEMORY.md"_s, "The totals are in thousands.\n");
    // The commit the move makes here carries the identity git finds in the (private) home.
    writeFile(home.path(u"home/.gitconfig"_s), "[user]\n\tname = Case Owner\n\temail = owner@example.invalid\n");

    // Its worker: a record on this computer, started from a remembered setup.
    Worker worker;
    worker.id = WorkerID::random();
    worker.name = m_run + u"-mover"_s;
    worker.wakeName = worker.name;
    worker.runtime = u"claude"_s;
    worker.metadata = StringMap{{u"backend"_s, u"docker:local"_s}};
    worker.setSessionID(session);
    recordWorker(home, identity, worker);
    m_name = worker.containerName();
    const QString sessionsFile = home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName;
    {
        const std::shared_ptr<sessions::SessionManager> manager =
            quillmar::tests::runTask(sessions::SessionManager::open(sessionsFile, identity.identity.machineID));
        manager->sessionOrCreate(session, u"Quarterly report"_s, identity.identity.deviceID, std::nullopt, {worker.id},
                                 now);
        manager->setResume(SessionResume(std::nullopt, u"claude"_s, std::nullopt, kWorkerImage, std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                           session, now);
        manager->createTask(WorkTaskID::random(), session, std::nullopt, u"Quarterly report"_s, std::nullopt, {},
                            std::nullopt, WorkTaskStatus::draft, std::nullopt, std::nullopt, std::nullopt, now);
        ASSERT_EQ(quillmar::tests::runTask(manager->flushPending()), 0);
    }
    {
        // The host registered as verified, and sandboxes on so this computer can take the case back.
        UserDefaults defaults(home.defaultsFile());
        defaults.setData(runtime::RuntimeHostRegistry::kDefaultsKey.toString(),
                         encodeJson(QList<VerifiedRuntimeHost>{host}, DateForm::platformDefault));
        defaults.setBool(u"companion.sandboxRuntimesEnabled"_s, true);
    }

    PhonePairing phone(SystemClock::shared(), u"Pocket phone"_s);
    PairingRun running = launchWithPairingLink(startProgram());
    ASSERT_TRUE(running.program && running.port != 0);
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));

    send(phone, session, SessionCommandAction::MoveSession{kHostName});
    QStringList stages;
    const std::optional<RegistrySnapshot> moved =
        awaitSnapshot(phone, session, std::chrono::seconds(150), stages, [&](const RegistrySnapshot& snapshot) {
            const std::optional<MoveSummary> summary = summaryOf(snapshot, session);
            return summary && summary->isFinished();
        });
    ASSERT_TRUE(moved) << "stages " << stages.join(u' ').toStdString() << "; the program said "
                       << running.program->errors().toStdString();
    const MoveSummary summary = *summaryOf(*moved, session);
    ASSERT_EQ(summary.stage, MoveStage::moved)
        << summary.refusal.value_or(QString()).toStdString() << "; stages " << stages.join(u' ').toStdString()
        << "; the program said " << running.program->errors().toStdString();
    EXPECT_EQ(summary.targetHostID, kHostName);
    EXPECT_EQ(summary.completedSteps, summary.totalSteps);
    // The phone saw the move begin and walk its steps, in their order, before it ended.
    const QStringList order{u"prepare"_s, u"freeze"_s, u"materialize"_s, u"rebind"_s,
                            u"resume"_s,  u"release"_s, u"moved"_s};
    EXPECT_EQ(stages.first(), u"prepare"_s) << stages.join(u' ').toStdString();
    EXPECT_EQ(stages.last(), u"moved"_s) << stages.join(u' ').toStdString();
    EXPECT_GE(stages.size(), 3) << stages.join(u' ').toStdString();
    for (qsizetype i = 1; i < stages.size(); ++i)
        EXPECT_GT(order.indexOf(stages[i]), order.indexOf(stages[i - 1])) << stages.join(u' ').toStdString();

    // The work was committed here and pushed to the case's branch; the host's work tree is
    // a clone at that commit, with the inbox and memory files beside it.
    const QString branch = WorkspaceLease::leaseBranchName(session);
    const std::optional<QString> frozen = gitOutput(here.workFolder(), {u"rev-parse"_s, u"HEAD"_s});
    ASSERT_TRUE(frozen);
    EXPECT_EQ(gitOutput(here.workFolder(), {u"log"_s, u"-1"_s, u"--format=%s"_s}),
              u"quillmar: freeze session "_s + session.description() + u" for move to "_s + kHostName);
    EXPECT_EQ(gitOutput(origin, {u"rev-parse"_s, u"refs/heads/"_s + branch}), frozen);
    const QString there = host.workDir + u'/' + session.description();
    EXPECT_EQ(gitOutput(there + u"/work"_s, {u"rev-parse"_s, u"HEAD"_s}), frozen);
    EXPECT_EQ(fileBytes(there + u"/work/draft.md"_s), "figures so far\n");
    EXPECT_EQ(fileBytes(there + u"/inbox/brief.md"_s), "Summarise the quarter.\n");
    EXPECT_EQ(fileBytes(there + u"/memory/MEMORY.md"_s), "The totals are in thousands.\n");

    // The worker record names the host (the phones hear of it once the move has ended), and
    // its container there runs on the case's work tree.
    const auto listedOn = [&](const RegistrySnapshot& snapshot) -> std::optional<Worker> {
        for (const Worker& each : snapshot.workers) {
            if (each.id == worker.id && each.runtimeHostID() == kHostName)
                return each;
        }
        return std::nullopt;
    };
    std::optional<Worker> rebound = listedOn(*moved);
    if (!rebound) {
        const std::optional<RegistrySnapshot> later = awaitSnapshot(
            phone, session, std::chrono::seconds(20), stages,
            [&](const RegistrySnapshot& snapshot) { return listedOn(snapshot).has_value(); });
        ASSERT_TRUE(later) << running.program->errors().toStdString();
        rebound = listedOn(*later);
    }
    EXPECT_EQ(rebound->metadata.value_or(StringMap{}).value(u"runtimeHost"_s), kHostName);
    const auto [inspected, mounts] =
        podmanOutput({u"inspect"_s, u"--format"_s, u"{{range .Mounts}}{{.Source}} {{end}}"_s, m_name});
    EXPECT_EQ(inspected, 0) << mounts.toStdString();
    EXPECT_TRUE(mounts.contains(there + u"/work"_s)) << mounts.toStdString();

    // Asked back, the case stays where it is: leaving the host's box needs an origin minted
    // with a repository host token this computer does not have. The reason is the case's
    // note; the summary, left unfinished, is closed as stranded.
    stages.clear();
    send(phone, session, SessionCommandAction::MoveSession{QString::fromUtf16(RuntimeHostManifest::thisMacHost)});
    const std::optional<RegistrySnapshot> kept =
        awaitSnapshot(phone, session, std::chrono::seconds(30), stages, [&](const RegistrySnapshot& snapshot) {
            const std::optional<WorkTask> root = rootOf(snapshot, session);
            const std::optional<MoveSummary> back = summaryOf(snapshot, session);
            return root && root->error && back && back->stage == MoveStage::refused;
        });
    ASSERT_TRUE(kept) << "stages " << stages.join(u' ').toStdString() << "; the program said "
                      << running.program->errors().toStdString();
    // The sentence, then what a stop at the first step leaves behind.
    EXPECT_EQ(rootOf(*kept, session)->error,
              u"Move \u2014 Moving a case off a box needs somewhere to publish its work, and Quillmar uses your own "
              u"GitHub account for that. Connect GitHub in Settings \u203A Integrations, then try the move again. "
              u"Nothing has been stopped. "_s
                  + moves::MoveContract::steps().first().onAbortLeavesBehind);
    EXPECT_EQ(summaryOf(*kept, session)->refusal, u"The move stopped unexpectedly."_s);
    EXPECT_EQ(summaryOf(*kept, session)->targetHostID, QString::fromUtf16(RuntimeHostManifest::thisMacHost));

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(20000)), 0) << running.program->errors().toStdString();

    // The lease the program left names the host and the host's work tree.
    const std::shared_ptr<sessions::SessionManager> manager =
        quillmar::tests::runTask(sessions::SessionManager::open(sessionsFile, identity.identity.machineID));
    const std::optional<WorkSession> stored = manager->session(session);
    ASSERT_TRUE(stored);
    const WorkspaceLease lease = WorkspaceLease::fromVariables(session, stored->metadata);
    EXPECT_EQ(lease.host, kHostName);
    EXPECT_EQ(lease.branch, branch);
    EXPECT_EQ(lease.worktreePath, there + u"/work"_s);
}

} // namespace moveprogram
} // namespace
} // namespace quillmar::companion::tests
