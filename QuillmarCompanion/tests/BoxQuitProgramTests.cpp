// A quit with a box up, in the real program (--headless) over Podman with the test's own store:
// a worker recorded in a box that carries this computer's owner labels, the program started and
// stopped as the user stops it; the box is stopped by the quit, not left running with no
// program to hear it. The next start removes the exited box and lists its worker as ended, not
// as still at work, and its case as ended with the turn it was taking. Runs under scripts/with-keyring, which keeps this computer's identity, and
// so its owner label, from one start to the next; skipped, saying why, without Podman or busybox.

#include "CompanionProgram.h"
#include "SeededWorkers.h"

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/Sessions/SessionManager.h"

#include "adapters/Sandbox/tests/PodmanFixture.h"
#include "adapters/Sandbox/tests/TestUser.h"

#include "models/Coding/StringMap.h"
#include "models/Foundation/Clock.h"
#include "models/Sessions/SessionGroup.h"
#include "models/Workers/Worker.h"

#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <csignal>
#include <unistd.h>

namespace quillmar::companion::tests {
namespace {

class BoxQuitProgram : public quillmar::sandboxtest::PodmanFixture {
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("QUILLMAR_KEYRING_DIR") || !qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_FAIL() << "this test writes into a keyring: run it under scripts/with-keyring";
        PodmanFixture::SetUp();
    }

    // The box's state as Podman tells it ("running", "exited"), or none when it is not there.
    [[nodiscard]] std::optional<QString> boxState(const QString& name) const
    {
        const auto [code, state] =
            podmanOutput({QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{.State.Status}}"), name});
        if (code != 0)
            return std::nullopt;
        return state.trimmed();
    }

    // The program's environment: its home, this test's Podman store, its runtime's info lines.
    [[nodiscard]] static QProcessEnvironment programEnvironment(const ProgramHome& home)
    {
        QProcessEnvironment environment = home.environment();
        // Rootless, the program's Podman shares the store's runtime folder with the test's own:
        // one store is kept by one runtime folder.
        if (::geteuid() != 0)
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.quillmar.companion.runtime.info=true"));
        return environment;
    }
};

TEST_F(BoxQuitProgram, aQuitStopsTheBoxAndTheNextStartRemovesItAndListsItsWorkerEnded)
{
    ProgramHome home;
    // A first start makes the data folder, the stores and this computer's identity.
    runOnce(home);
    const networking::CompanionIdentityStore::IdentityLoad identity = storedIdentity(home);
    ASSERT_EQ(identity.source, networking::CompanionIdentityStore::IdentitySource::stored);
    const QString box = m_run + QStringLiteral("-box");
    const auto [started, startError] = podman(
        {QStringLiteral("run"), QStringLiteral("--detach"), QStringLiteral("--name"), box, QStringLiteral("--label"),
         u"io.quillmar.owner=" + identity.identity.deviceID.description(), QStringLiteral("--label"),
         QStringLiteral("io.quillmar.kind=worker"), m_image},
        60000);
    ASSERT_EQ(started, 0) << startError.toStdString();
    ASSERT_EQ(boxState(box), u"running");

    Worker worker;
    worker.id = WorkerID::random();
    worker.name = box;
    worker.wakeName = worker.name;
    worker.runtime = QStringLiteral("claude");
    worker.status = WorkerStatus::working;
    worker.metadata = StringMap{{QStringLiteral("backend"), QStringLiteral("docker:local")},
                                {QStringLiteral("containerName"), box}};
    const WorkSessionID session = WorkSessionID::random();
    worker.setSessionID(session);
    recordWorker(home, identity, worker);
    // Its case, with the turn it was taking.
    const QString sessionsFile = home.dataFolder() + u'/' + sessionstore::SessionStore::kFileName;
    const SystemClock clock;
    WorkTaskID turn;
    {
        const std::shared_ptr<sessions::SessionManager> manager =
            quillmar::tests::runTask(sessions::SessionManager::open(sessionsFile, identity.identity.machineID));
        manager->sessionOrCreate(session, QStringLiteral("Sort the reports"), identity.identity.deviceID, std::nullopt,
                                 {worker.id}, clock.now());
        const std::optional<WorkTask> made =
            manager->createTask(WorkTaskID::random(), session, std::nullopt, QStringLiteral("Sort the reports"),
                                std::nullopt, {}, JobExecutor::agent(), WorkTaskStatus::running, std::nullopt,
                                std::nullopt, std::nullopt, clock.now());
        ASSERT_TRUE(made);
        turn = made->id;
        manager->updateTask(turn, clock.now(), [&](WorkTask& task) { task.workerID = worker.id; });
        quillmar::tests::runTask(manager->flushPending());
    }

    {
        Program program(programEnvironment(home), {QStringLiteral("--headless")});
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(60000))) << program.errors().toStdString();
        // Its worker owns it: the start-up's janitors leave a running box alone.
        EXPECT_EQ(boxState(box), u"running");
        program.signal(SIGTERM);
        ASSERT_TRUE(program.waitForLine(kStopped, milliseconds(60000))) << program.errors().toStdString();
        const QString log = program.errors();
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0) << log.toStdString();
        EXPECT_TRUE(log.contains(u"quit: stopped 1 box(es) with the program: " + box)) << log.toStdString();
    }
    EXPECT_EQ(boxState(box), u"exited");

    {
        Program program(programEnvironment(home), {QStringLiteral("--headless")});
        ASSERT_TRUE(program.waitForLine(kReady, milliseconds(60000))) << program.errors().toStdString();
        // The start-up's disk janitor runs beside the rest of the start-up, and says what it
        // reclaimed on the status line.
        const std::optional<QString> reclaimed = program.waitForLine(
            QRegularExpression(QStringLiteral("^status: Reclaimed 1 finished sandbox container\\.$")), milliseconds(60000));
        EXPECT_TRUE(reclaimed) << program.lines().join(u'\n').toStdString() << program.errors().toStdString();
        program.signal(SIGTERM);
        ASSERT_TRUE(program.waitForLine(kStopped, milliseconds(60000))) << program.errors().toStdString();
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    }
    EXPECT_EQ(boxState(box), std::nullopt);
    const std::optional<Worker> stored = storedWorker(home, worker.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, WorkerStatus::offline);
    // The case as the window reads it: its turn ended with the box, so it has ended too.
    const std::shared_ptr<sessions::SessionManager> manager =
        quillmar::tests::runTask(sessions::SessionManager::open(sessionsFile, identity.identity.machineID));
    const std::optional<WorkTask> ended = manager->task(turn);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, WorkTaskStatus::failed);
    QHash<WorkSessionID, WorkSession> cases;
    for (const WorkSession& held : manager->allSessions())
        cases.insert(held.id, held);
    const QList<SessionGroup> groups = SessionGroup::groups({*stored}, cases, manager->allTasks());
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(groups[0].activity(), SessionActivity::ended);
}

// Without a keyring each start of the program has an identity of its own, but its boxes'
// owner label is kept in the data folder: a box an earlier start made and left stopped is
// reclaimed by a later start's disk janitor, as with a keyring.
TEST_F(BoxQuitProgram, withoutAKeyringALaterStartStillReclaimsAnEarlierStartsBox)
{
    ProgramHome home;
    QProcessEnvironment environment = programEnvironment(home);
    for (const char* variable : {"DBUS_SESSION_BUS_ADDRESS", "QUILLMAR_KEYRING_DIR"})
        environment.remove(QString::fromLatin1(variable));
    const auto runToReady = [&](const QRegularExpression* awaited) {
        Program program(environment, {QStringLiteral("--headless")});
        EXPECT_TRUE(program.waitForLine(kReady, milliseconds(60000))) << program.errors().toStdString();
        if (awaited) {
            const std::optional<QString> seen = program.waitForLine(*awaited, milliseconds(60000));
            EXPECT_TRUE(seen) << program.lines().join(u'\n').toStdString() << program.errors().toStdString();
        }
        program.signal(SIGTERM);
        EXPECT_TRUE(program.waitForLine(kStopped, milliseconds(60000))) << program.errors().toStdString();
        EXPECT_EQ(program.waitForExit(milliseconds(120000)), 0);
    };
    runToReady(nullptr);
    QFile kept(home.path(QStringLiteral("data/Quillmar/box-owner")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the first start kept no owner label";
    const QString owner = QString::fromLatin1(kept.readAll().trimmed());
    ASSERT_FALSE(QUuid::fromString(owner).isNull()) << owner.toStdString();

    const QString box = m_run + QStringLiteral("-earlier");
    const auto [made, madeError] =
        podman({QStringLiteral("create"), QStringLiteral("--name"), box, QStringLiteral("--label"),
                u"io.quillmar.owner=" + owner, QStringLiteral("--label"), QStringLiteral("io.quillmar.kind=worker"), m_image},
               60000);
    ASSERT_EQ(made, 0) << madeError.toStdString();
    const QRegularExpression reclaimed(QStringLiteral("^status: Reclaimed 1 finished sandbox container\\.$"));
    runToReady(&reclaimed);
    EXPECT_EQ(boxState(box), std::nullopt);
}

// The same quit and start under rootless Podman, as a user runs it: the case above runs again
// as the tests' user who is not root, with a keyring of its own.
TEST(BoxQuitProgramRootless, aQuitStopsTheBoxUnderRootlessPodmanToo)
{
    if (quillmar::sandboxtest::runningAsTestUser())
        GTEST_SKIP() << "the run as the tests' user itself";
    QString whyNot;
    const std::optional<quillmar::sandboxtest::TestUser> user = quillmar::sandboxtest::ensureTestUser(&whyNot);
    if (!user)
        GTEST_SKIP() << whyNot.toStdString();
    const quillmar::sandboxtest::UserRun run = quillmar::sandboxtest::runTestsAsUser(
        *user, QStringLiteral("BoxQuitProgram.aQuitStopsTheBoxAndTheNextStartRemovesItAndListsItsWorkerEnded"), 300000, {}, {QStringLiteral(QUILLMAR_WITH_KEYRING)});
    quillmar::sandboxtest::expectEveryCasePassed(run, 1);
}

} // namespace
} // namespace quillmar::companion::tests
