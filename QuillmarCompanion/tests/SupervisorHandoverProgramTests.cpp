// The authority hand-over end to end, all on 127.0.0.1: the real program with --headless
// --pair under the private keyring, relay workers on over the test relay and supervision of
// the next worker armed; a paired phone asks for a worker on the loopback SSH host, the
// program's supervised spawn starts the real quillmar-supervisor in a container of this
// computer's Podman (an image imported from the built program and its libraries, on the host's
// network so that it reaches the relay on loopback), and the agent shim's box on the host is
// adopted by the supervisor over the relay while the program lists the supervisor for the
// phone. The phone, a birth peer of the supervisor, moves the case's authority back to this
// computer: the worker pins the new tenure, the supervisor lets go of its channel and journals
// the release. The program, which lists the worker offline in a case of its own, is then asked
// by the phone to take that case back: it reopens the worker's channel, the worker's new
// registration opens there and the worker is adopted over the relay, held here, with the
// adoption in the case's journal. SIGTERM stops both cleanly. Skips, with the reason, without Podman, the docker
// CLI, node, sshd or a mount namespace.

#include "MoveHostFixture.h"
#include "PairingLaunch.h"

#include "QuillmarNetworking/tests/support/OwnedWait.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "QuillmarCompanion/Runtime/Supervisors/SupervisorHostCenter.h"
#include "QuillmarCore/Sessions/SessionManager.h"
#include "models/Catalog/RecipeCatalog.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/UserDefaults.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Sessions/Journal/SessionJournal.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Link/PayloadSealer.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "SeededWorkers.h"
#include "TestRelay.h"

#include <QCoreApplication>
#include <QProcessEnvironment>

#include <chrono>
#include <functional>


namespace quillmar::companion::tests {
namespace {

using quillmar::testing::PhonePairing;
using quillmar::testing::runOwned;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSendWait{10'000};

// The loopback host and the program's namespace of the move tests, with the supervisor image
// in the test's store.
class SupervisorHandoverProgram : public MoveHostFixture {
protected:
    void SetUp() override
    {
        MoveHostFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;

        // The supervisor image, as the script makes it, in the test's own store.
        QProcess script;
        script.start(QStringLiteral(QUILLMAR_SOURCE_ROOT "/scripts/import-supervisor-image"),
                     {QStringLiteral(QUILLMAR_SUPERVISOR_PROGRAM), kSupervisorImage});
        ASSERT_TRUE(script.waitForFinished(120000));
        ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
        m_supervisorImported = true;

        // The program's Podman runs containers on the host's network, where the relay listens.
        m_programContainersConf = m_work.filePath(QStringLiteral("program-containers.conf"));
        QFile conf(m_programContainersConf);
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write("[containers]\n"
                   "default_ulimits = [\"nofile=1024:1024\", \"nproc=1024:1024\"]\n"
                   "netns = \"host\"\n"
                   "[engine]\n"
                   "runtime = \"runc\"\n");
    }

    // The supervisor's container and image go; the fixture sees to the tunnels and the host.
    void TearDown() override
    {
        if (!m_supervisorContainer.isEmpty())
            podman({QStringLiteral("rm"), QStringLiteral("--force"), QStringLiteral("--time"), QStringLiteral("1"),
                    m_supervisorContainer},
                   60000);
        if (m_supervisorImported)
            podman({QStringLiteral("rmi"), QStringLiteral("--force"), kSupervisorImage}, 60000);
        MoveHostFixture::TearDown();
    }

    // The program in the fixture's namespace and environment, with no docker daemon to find and
    // its Podman on the host's network.
    std::unique_ptr<Program> startProgram()
    {
        QProcessEnvironment environment = programEnvironment();
        environment.insert(QStringLiteral("CONTAINERS_CONF"), m_programContainersConf);
        environment.remove(QStringLiteral("DOCKER_HOST"));
        return std::make_unique<Program>(
            environment,
            namespaced(QStringLiteral(QUILLMAR_COMPANION_PROGRAM), {QStringLiteral("--headless"), QStringLiteral("--pair")}),
            QStringLiteral("unshare"));
    }

    // Reads the phone's payloads (and the program's lines) until `done` holds or `limit` has
    // passed; every payload is handed to `seen` first.
    bool pumpUntil(PhonePairing& phone, Program& program, std::chrono::seconds limit,
                   const std::function<void(const Payload&)>& seen, const std::function<bool()>& done)
    {
        static const QRegularExpression none(QStringLiteral("(?!)"));
        const auto deadline = steady_clock::now() + limit;
        while (!done()) {
            if (steady_clock::now() >= deadline)
                return false;
            (void)program.waitForLine(none, milliseconds(0));
            m_errors += program.errors();
            if (const std::optional<Payload> payload = phone.nextOpened())
                seen(*payload);
        }
        return true;
    }

    // A container's log, its standard error (where the supervisor writes every line) merged in.
    [[nodiscard]] QString containerLog(const QString& name) const
    {
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(m_podman, {QStringLiteral("logs"), name});
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(5000);
        }
        return QString::fromUtf8(process.readAll());
    }
    [[nodiscard]] QString supervisorLog() const { return containerLog(m_supervisorContainer); }
    // Runs the event loop (the program's output read on, so it never blocks on a full pipe)
    // until `done` holds, asked twice a second, or `limit` has passed.
    bool settle(Program& program, std::chrono::seconds limit, const std::function<bool()>& done)
    {
        static const QRegularExpression none(QStringLiteral("(?!)"));
        const auto deadline = steady_clock::now() + limit;
        while (!done()) {
            if (steady_clock::now() >= deadline)
                return false;
            const auto next = steady_clock::now() + milliseconds(500);
            while (steady_clock::now() < next) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                (void)program.waitForLine(none, milliseconds(0));
                m_errors += program.errors();
            }
        }
        return true;
    }
    bool supervisorSays(Program& program, const QString& text, std::chrono::seconds limit)
    {
        return settle(program, limit, [&] { return supervisorLog().contains(text); });
    }

    // The supervisor's identity, as the program handed it to the container.
    [[nodiscard]] std::optional<SupervisorIdentity> supervisorIdentity() const
    {
        const auto [code, environment] = podmanOutput(
            {QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{range .Config.Env}}{{println .}}{{end}}"),
             m_supervisorContainer});
        if (code != 0)
            return std::nullopt;
        const QString prefix = QStringLiteral("QUILLMAR_SUPERVISOR_IDENTITY=");
        for (const QString& line : environment.split(u'\n')) {
            if (line.startsWith(prefix)) {
                try {
                    return SupervisorIdentity::fromEnvValue(QStringView(line).sliced(prefix.size()));
                } catch (...) {
                    return std::nullopt;
                }
            }
        }
        return std::nullopt;
    }

    // The entries of `session`'s journal in the session store at `path`, as `machine` reads it.
    static QList<SessionJournalEntry> journal(const QString& path, const QUuid& machine, const WorkSessionID& session)
    {
        const std::shared_ptr<sessions::SessionManager> manager =
            quillmar::tests::runTask(sessions::SessionManager::open(path, machine));
        return quillmar::tests::runTask(manager->journalPage(session, SessionJournalCursor::start(), 200)).entries;
    }

    static bool holds(const QList<SessionJournalEntry>& entries, SessionJournalEntry::Kind kind, const QByteArray& text)
    {
        return std::any_of(entries.cbegin(), entries.cend(), [&](const SessionJournalEntry& entry) {
            return entry.kind == kind && entry.body.contains(text);
        });
    }

    static QString describe(const QList<SessionJournalEntry>& entries)
    {
        QStringList out;
        for (const SessionJournalEntry& entry : entries)
            out.append(rawValue(entry.kind) + u' ' + QString::fromUtf8(entry.body));
        return out.join(u'\n');
    }

    inline static const QString kSupervisorImage = QStringLiteral("localhost/quillmar/supervisor:latest");
    QString m_programContainersConf;
    QString m_supervisorContainer;
    QString m_errors;
    bool m_supervisorImported = false;
};

TEST_F(SupervisorHandoverProgram, aSupervisedWorkersAuthorityComesBackToThisComputerOverTheRelay)
{
    relay::testing::TestRelay relay;
    ASSERT_NE(relay.start(), 0);
    {
        UserDefaults defaults(home.defaultsFile());
        defaults.setString(QStringLiteral("companion.relayURL"), relay.url().toString());
        defaults.setBool(QStringLiteral("companion.relayWorkers"), true);
        // Armed as the settings panel arms it: the next remote worker is supervised here.
        defaults.setBool(QStringLiteral("companion.superviseNextWorker"), true);
    }
    PhonePairing phone(SystemClock::shared(), QStringLiteral("Pocket phone"));
    PairingRun running = launchWithPairingLink(startProgram());
    ASSERT_TRUE(running.program && running.port != 0);
    Program& program = *running.program;
    ASSERT_TRUE(phone.connectTo(running.payload));
    ASSERT_TRUE(phone.pair(running.payload, false));
    const QUuid here = running.payload.machineID;
    const QString hereText = here.toString(QUuid::WithoutBraces).toUpper();

    // The phone's worker on the loopback host, asked for at once (before the program's first
    // look for its engine may have ended): its supervisor starts in a container here and adopts
    // it over the relay; the program lists the supervisor for the phone.
    m_name = m_run + QStringLiteral("-lumen");
    m_supervisorContainer = runtime::SupervisorHostCenter::containerName(m_name);
    const Payload::SpawnRemoteWorkerCase spawn{
        .server = RemoteServerConfig{.host = QStringLiteral("127.0.0.1"), .port = m_sshd->port(), .user = m_sshd->user(),
                                     .privateKey = hostKeyText()},
        .recipe = *RecipeCatalog::recipe(u"general"),
        .name = m_name,
        .credentials = std::nullopt,
        .mcpServers = {},
        .skills = {}};
    runOwned(phone.peer().send(phone.sealer()->seal(spawn), phone.sealer()->suite()), kSendWait);
    // The worker image is built on the host first: on a loaded machine that takes a minute or two.
    const auto adoptedBy = steady_clock::now() + seconds(150);
    std::optional<SupervisorSummary> supervisor;
    // The phone asks again now and then, as it does when it comes to the foreground.
    auto askNowAndThen = [&, asked = steady_clock::now()]() mutable {
        if (steady_clock::now() - asked > seconds(5)) {
            asked = steady_clock::now();
            runOwned(phone.peer().send(phone.sealer()->seal(Payload::SyncRequestCase{0}), phone.sealer()->suite()),
                     kSendWait);
        }
    };
    const bool listed = pumpUntil(
        phone, program, std::chrono::duration_cast<seconds>(adoptedBy - steady_clock::now()),
        [&](const Payload& payload) {
            if (const auto* snapshot = payload.as<Payload::SnapshotCase>()) {
                if (snapshot->_0.supervisors && !snapshot->_0.supervisors->isEmpty())
                    supervisor = snapshot->_0.supervisors->first();
            } else if (const auto* event = payload.as<Payload::EventCase>()) {
                const auto* finished = std::get_if<WorkerEventKind::FinishedTask>(&event->_0.kind.value);
                if (finished && !finished->success)
                    ADD_FAILURE() << finished->summary.value_or(QString()).toStdString();
            }
        },
        [&] {
            askNowAndThen();
            return supervisor || HasFailure();
        });
    ASSERT_TRUE(listed && supervisor) << "the worker's box said " << containerLog(m_name).toStdString()
                                      << "; the program said " << program.lines().join(u'\n').toStdString()
                                      << m_errors.toStdString() << "; the supervisor said "
                                      << supervisorLog().toStdString();
    EXPECT_TRUE(supervisor->isUsable());
    EXPECT_TRUE(m_errors.contains(u"supervisor " + m_supervisorContainer + u" holds " + m_name)) << m_errors.toStdString();
    const auto building = std::chrono::duration_cast<seconds>(adoptedBy - steady_clock::now());
    ASSERT_TRUE(supervisorSays(program, u"[supervisor] adopted " + m_name, building)) << supervisorLog().toStdString();
    const std::optional<SupervisorIdentity> identity = supervisorIdentity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->machineID, supervisor->id);
    EXPECT_TRUE(supervisorLog().contains(QStringLiteral("----- BEGIN QUILLMAR PAIRING -----")));

    // The phone, one of the supervisor's birth peers, reaches it over the relay with the keys
    // and token of the summary; the supervisor's snapshot names the worker's case there.
    const int connections = relay.openConnections();
    phone.peer().connectRelay(relay.url(), supervisor->relayToken);
    phone.peer().setPeerSigningKey(supervisor->signingKey);
    const link::PayloadSealer toSupervisor = link::PayloadSealer::initAgreementKeys(
        phone.keys().agreement, crypto::X25519PublicKey::fromRaw(supervisor->agreementKey), supervisor->relayToken);
    const QString supervisorAddress = identity->deviceID.description().toUpper();
    ASSERT_TRUE(relay::testing::TestRelay::waitFor([&] { return relay.openConnections() > connections; }, 60000));
    std::optional<Worker> worker;
    const auto snapshotBy = steady_clock::now() + seconds(120);
    while (!worker && steady_clock::now() < snapshotBy) {
        runOwned(phone.peer().sendSealedThroughRelay(Payload::SyncRequestCase{0}, toSupervisor, supervisorAddress),
                 kSendWait);
        const auto answeredBy = steady_clock::now() + seconds(5);
        while (!worker && steady_clock::now() < answeredBy) {
            const std::optional<link::Envelope> envelope = phone.nextEnvelope();
            if (!envelope || envelope->sender != identity->deviceID)
                continue;
            try {
                const Payload opened = toSupervisor.open(envelope->payload);
                if (const auto* snapshot = opened.as<Payload::SnapshotCase>())
                    for (const Worker& each : snapshot->_0.workers)
                        if (each.name == m_name)
                            worker = each;
            } catch (...) {
            }
        }
    }
    ASSERT_TRUE(worker) << supervisorLog().toStdString();
    const WorkSessionID session = worker->sessionID().value_or(WorkSessionID(worker->id.rawValue()));

    // It asks the supervisor to move the case's authority here; the worker pins the new
    // tenure and the supervisor lets go of it.
    SessionCommand move;
    move.sessionID = session;
    move.action = SessionCommand::Action(
        SessionCommand::Action::SetAuthority{QStringLiteral("  ") + hereText.toLower() + u'\n', std::nullopt});
    runOwned(phone.peer().sendSealedThroughRelay(Payload::SessionCommandMessageCase{move}, toSupervisor,
                                                 supervisorAddress),
             kSendWait);
    ASSERT_TRUE(supervisorSays(program, u"[supervisor] authority for " + m_name + u" is now held by " + hereText, seconds(120)))
        << supervisorLog().toStdString();
    EXPECT_TRUE(supervisorLog().contains(u"[supervisor] released " + m_name + u": authority handed over"))
        << supervisorLog().toStdString();

    // The worker's box pinned this computer for the tenure the supervisor granted.
    const QString handed = supervisorLog();
    const qsizetype at = handed.indexOf(QStringLiteral(" \u2014 tenure "));
    ASSERT_GE(at, 0) << handed.toStdString();
    const QString tenure = handed.mid(at + 10, 36);
    (void)settle(program, seconds(120), [&] {
        return containerLog(m_name).contains(QStringLiteral(" pinned the holder of tenure ") + tenure, Qt::CaseInsensitive);
    });
    EXPECT_TRUE(containerLog(m_name).contains(QStringLiteral(" pinned the holder of tenure ") + tenure, Qt::CaseInsensitive))
        << containerLog(m_name).toStdString();

    // The phone moves the case this computer lists for the worker here too: this computer takes
    // the worker back, the first frame on its channel opens under this computer's keys, and
    // the worker is adopted over the relay, held here.
    phone.peer().setPeerSigningKey(phone.accept()->macSigningKey);
    std::optional<Worker> listedHere;
    std::optional<WorkSession> caseHere;
    const auto readSnapshot = [&](const Payload& payload) {
        const auto* snapshot = payload.as<Payload::SnapshotCase>();
        if (!snapshot)
            return;
        for (const Worker& each : snapshot->_0.workers)
            if (each.name == m_name)
                listedHere = each;
        if (!listedHere || !listedHere->sessionID())
            return;
        for (const WorkSession& each : snapshot->_0.sessions.value_or(QList<WorkSession>{}))
            if (each.id == *listedHere->sessionID())
                caseHere = each;
    };
    ASSERT_TRUE(pumpUntil(phone, program, seconds(120), readSnapshot, [&] {
        askNowAndThen();
        return caseHere.has_value();
    })) << "the program listed " << (listedHere ? "the worker without its case" : "no such worker");
    // Listed offline with its recipe's runtime, its case held by the supervisor.
    EXPECT_EQ(listedHere->status, WorkerStatus::offline);
    EXPECT_EQ(listedHere->runtime, spawn.recipe.runtime);
    EXPECT_EQ(sessionAuthority(*caseHere), std::optional<QString>(supervisor->id.toString(QUuid::WithoutBraces).toUpper()));
    const WorkSessionID caseID = caseHere->id;
    SessionCommand back;
    back.sessionID = caseID;
    back.action = SessionCommand::Action(SessionCommand::Action::SetAuthority{hereText, std::nullopt});
    runOwned(phone.peer().send(phone.sealer()->seal(Payload::SessionCommandMessageCase{back}), phone.sealer()->suite()),
             kSendWait);
    const bool heldHere = pumpUntil(phone, program, seconds(120), readSnapshot, [&] {
        askNowAndThen();
        return listedHere->status != WorkerStatus::offline && caseHere && sessionAuthority(*caseHere) == hereText;
    });
    EXPECT_TRUE(heldHere) << "the worker is " << rawValue(listedHere->status).toStdString() << "; the program said "
                          << program.lines().join(u'\n').toStdString() << m_errors.toStdString()
                          << "; the worker's box said " << containerLog(m_name).toStdString()
                          << "; the supervisor said " << supervisorLog().toStdString();
    EXPECT_TRUE(containerLog(m_name).contains(u"worker " + listedHere->id.description() + u" registered with its new holder",
                                              Qt::CaseInsensitive))
        << containerLog(m_name).toStdString();

    running.program->signal(SIGTERM);
    EXPECT_EQ(running.program->waitForExit(milliseconds(120000)), 0) << program.errors().toStdString();
    const auto [stopped, stopError] =
        podman({QStringLiteral("stop"), QStringLiteral("--time"), QStringLiteral("10"), m_supervisorContainer}, 60000);
    EXPECT_EQ(stopped, 0) << stopError.toStdString();
    const auto [inspected, exitCode] = podmanOutput(
        {QStringLiteral("inspect"), QStringLiteral("--format"), QStringLiteral("{{.State.ExitCode}}"), m_supervisorContainer});
    EXPECT_EQ(exitCode.trimmed(), QStringLiteral("0")) << supervisorLog().toStdString();
    EXPECT_TRUE(supervisorLog().contains(QStringLiteral("[supervisor] stopped \u2014 every channel released, every socket closed")))
        << supervisorLog().toStdString();

    // The supervisor's journal holds the release to this computer.
    const QList<SessionJournalEntry> there =
        journal(home.path(QStringLiteral("home/.quillmar/supervisors/") + m_supervisorContainer + QStringLiteral("/sessions.sqlite")),
                identity->machineID, session);
    EXPECT_TRUE(holds(there, SessionJournalEntry::Kind::released, QString(QStringLiteral("authority granted to ") + hereText).toUtf8()))
        << describe(there).toStdString();

    // This computer's journal of the case records the worker's adoption here.
    const QList<SessionJournalEntry> ours = journal(home.dataFolder() + QStringLiteral("/sessions.sqlite"), here, caseID);
    EXPECT_TRUE(holds(ours, SessionJournalEntry::Kind::adopted, QString(u"\"workerName\":\"" + m_name + u'"').toUtf8()))
        << describe(ours).toStdString();
}

} // namespace
} // namespace quillmar::companion::tests
