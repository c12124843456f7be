// The supervisor program as a child with a private home and workspace root, holding a worker:
// a phone paired from the blob it prints edits and runs the worker's case and pages its journal.

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Messages/Payload.h"
#include "protocol/Supervisor/SupervisorFamilyMint.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorState.h"

#include "models/Foundation/Clock.h"
#include "models/Jobs/JobExecutor.h"
#include "models/Sessions/Commands/SessionCommand.h"
#include "models/Snapshot/RegistrySnapshot.h"

#include "TaskWait.h"
#include "TestRelay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace quillmar::tests {
namespace {

using quillmar::testing::PhonePairing;
using relay::testing::TestRelay;
using supervisor::SupervisorState;

const QString kBirthPhone = QStringLiteral("00000000-0000-4000-8000-000000000002");
const QString kSupervisorAddress = QStringLiteral("00000000-0000-4000-8000-000000000001").toUpper();

// `home` is declared before `process`, so it is destroyed after it, and the directory outlives the
// program using it. The stderr handler captures `this`, so a Child has to stay at one address; the
// QProcess member already rules out copying and moving.
struct Child {
    QTemporaryDir home;
    QProcess process;
    QByteArray errors;

    // A failed ASSERT leaves only this function, not the test that called it. The caller goes on
    // with a process that never started unless it checks HasFatalFailure().
    void start(const QList<std::pair<QString, QString>>& variables, const QStringList& arguments = {})
    {
        // Built empty rather than from the system environment, so no variable of the machine
        // running the tests reaches the program. HOME and PATH go in first, which lets an entry of
        // `variables` with the same name replace them.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
        for (const auto& [name, value] : variables)
            environment.insert(name, value);
        process.setProcessEnvironment(environment);
        // Connected before start() so that the first output is caught. The signal arrives only
        // while Qt handles events or a waitFor call of the process runs, so `errors` has to be
        // checked inside a wait, not straight after an action.
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { errors += process.readAllStandardError(); });
        process.start(QStringLiteral(QUILLMAR_SUPERVISOR_PROGRAM), arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    bool ended(int milliseconds = 20000)
    {
        // Looks at the state because QProcess::waitForFinished() returns false for a process that
        // has already finished. True says only that the program is gone; the exit code is checked
        // separately.
        return TestRelay::waitFor([this] { return process.state() == QProcess::NotRunning; }, milliseconds);
    }
    ~Child()
    {
        // Reached with a live process when a test returns early. Waiting after the kill reaps the
        // program before QProcess is destroyed and the home directory removed.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// What standard error holds besides the log's lines.
QString unlogged(const QByteArray& errors)
{
    QStringList out;
    for (const QString& line : QString::fromUtf8(errors).split(u'\n')) {
        // A log line cut off inside its prefix, such as "[super", counts as unlogged until the
        // rest arrives. Callers therefore filter the whole of `errors` again on each poll rather
        // than only the new bytes.
        if (!line.startsWith(u"[supervisor] "))
            out.append(line);
    }
    // A final newline leaves an empty last element, so "A\nEND\n" would join back to "A\nEND\n".
    // Trimming gives "A\nEND", which the endsWith test in printedPayload needs.
    return out.join(u'\n').trimmed();
}

// The phone joins the relay room of the blob (the relay's `connections`-th connection) and
// pairs with the child, whose device is `address` and whose raw signing key is
// `signingPrivate`. The phone knows that key from the start: the snapshot that follows the
// accept may reach its relay client before the accept is read.
void pairFromBlob(Child& child, TestRelay& relay, PhonePairing& phone, const networking::PairingQRPayload& payload,
                  int connections, QByteArrayView signingPrivate, const QString& address = kSupervisorAddress)
{
    ASSERT_TRUE(payload.relayPairingKey);
    phone.peer().setPeerSigningKey(crypto::Ed25519PrivateKey::fromRaw(signingPrivate.toByteArray()).publicKey());
    phone.peer().connectRelay(relay.url(), *payload.relayPairingKey);
    // The count must match exactly, so it includes everyone already in the room: the program holds
    // two connections, the phone makes three, and a probe still connected from before makes four.
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == connections; }, 20000));
    const PairingMessage hello = phone.hello(payload, false);
    runWithin(phone.peer().sendThroughRelay(Payload::PairingCase{hello}, address));
    std::optional<PairingMessage::Accept> accept;
    // Envelopes that are not pairing messages, such as an early snapshot, are read and dropped
    // here, so a later hearUntil cannot see them. A pairing message other than an accept fails at
    // once, as does running out of envelopes.
    while (!accept) {
        const std::optional<link::Envelope> envelope = phone.nextEnvelope();
        ASSERT_TRUE(envelope) << child.errors.toStdString();
        if (const auto* pairing = envelope->payload.as<Payload::PairingCase>()) {
            const auto* accepted = std::get_if<PairingMessage::Accept>(&pairing->_0.message);
            ASSERT_TRUE(accepted) << "the hello was refused";
            accept = *accepted;
        }
    }
    ASSERT_TRUE(phone.acceptAnswer(hello, *accept, *payload.relayPairingKey));
    const QByteArray paired = "[supervisor] paired with " + phone.id().description().toUpper().toUtf8();
    // The accept shows that the program answered; this log line shows that it counts the phone as
    // paired. Callers send sealed commands right after this returns.
    ASSERT_TRUE(TestRelay::waitFor([&] { return child.errors.contains(paired); }, 20000));
}

// The blob the child printed, once it has.
std::optional<networking::PairingQRPayload> printedPayload(Child& child, QString* printed = nullptr)
{
    // Waits for the closing marker because the blob may arrive in several chunks. Log lines
    // written after it are filtered out and do no harm, but any other text behind the marker would
    // make this time out.
    if (!TestRelay::waitFor([&] { return unlogged(child.errors).endsWith(u"----- END QUILLMAR PAIRING -----"); },
                            20000))
        return std::nullopt;
    if (printed)
        *printed = unlogged(child.errors);
    return networking::SupervisorPairing::read(unlogged(child.errors));
}

// The relay worker probe as the worker of the supervisor's channel, running `steps`.
struct Probe {
    QProcess process;
    QString transcript;

    Probe(const TestRelay& relay, const QString& identity, const QStringList& steps)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUILLMAR_RELAY_URL"), relay.url().toString());
        environment.insert(QStringLiteral("QUILLMAR_RELAY_IDENTITY"), identity);
        environment.insert(QStringLiteral("QUILLMAR_RELAY_HOLDER_ROLE"), QStringLiteral("supervisor"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE), steps);
        // EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(process.waitForStarted(10000));
    }
    // Matches a whole line, so "prompt" is not found in "prompt Fix it". The transcript is never
    // cleared: a line printed before the call satisfies it at once, and a repeat of the same line
    // cannot be told from the first.
    bool says(const QString& line, int milliseconds = 30000)
    {
        return TestRelay::waitFor(
            [&] {
                // Reading drains the pipe, so every reader of this output has to append it to
                // `transcript`, or the text is lost to later checks.
                transcript += QString::fromUtf8(process.readAllStandardOutput());
                return transcript.split(u'\n').contains(line);
            },
            milliseconds);
    }
    ~Probe()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};

// What the phone opens until `done` holds of it; false when the phone stopped hearing first.
bool hearUntil(PhonePairing& phone, const std::function<bool(const Payload&)>& done)
{
    // Each payload is consumed, including those `done` turns down. Successive calls must therefore
    // wait for things in the order the phone receives them.
    while (const std::optional<Payload> opened = phone.nextOpened()) {
        if (done(*opened))
            return true;
    }
    return false;
}


TEST(SupervisorProgram, APhoneRenamesAHeldCaseRunsATaskOnItsWorkerAndPagesItsJournal)
{
    TestRelay relay;
    relay.start();
    QTemporaryDir scratch;
    const QString root = scratch.path() + QStringLiteral("/workspace");
    const SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {});
    const QString address = family.identity.deviceID.description().toUpper();
    Child child;
    child.start({{u"QUILLMAR_RELAY_URL"_qs, relay.url().toString()},
                 {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, family.identityEnvValue},
                 {u"QUILLMAR_WORKSPACE_ROOT"_qs, root}},
                {QStringLiteral("--pairing-blob")});
    const std::optional<networking::PairingQRPayload> payload = printedPayload(child);
    ASSERT_TRUE(payload) << child.errors.toStdString();
    // Both of the program's connections must be open before the phone joins; only then does a
    // count of three mean that the phone is in.
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 2; }, 20000));
    PhonePairing phone(SystemClock::shared());
    pairFromBlob(child, relay, phone, *payload, 3, family.identity.signingPrivateKey.view(), address);
    if (HasFatalFailure())
        return;

    Probe probe(relay, family.workerRelayIdentityEnvValue, QStringList{u"register=alpha"_qs, u"prompt"_qs});
    QString registered;
    ASSERT_TRUE(TestRelay::waitFor(
        [&] {
            probe.transcript += QString::fromUtf8(probe.process.readAllStandardOutput());
            for (const QString& line : probe.transcript.split(u'\n')) {
                // "registered " is 11 characters long, so mid(11) leaves just the id. A line
                // caught half-written is read again in full on the next poll, as the whole
                // transcript is split each time.
                if (line.startsWith(u"registered "))
                    registered = line.mid(11);
            }
            // Waits for the adoption as well as the id, since the commands below address a case of
            // a worker the supervisor must already hold.
            return !registered.isEmpty() && child.errors.contains("[supervisor] adopted alpha");
        },
        30000))
        << probe.transcript.toStdString() << child.errors.toStdString();
    // The worker's case is the one named by its id.
    const WorkSessionID caseID(QUuid::fromString(registered));
    // QUuid::fromString gives a null id for text it cannot parse, so a malformed line stops here
    // instead of sending commands to a case that does not exist.
    ASSERT_FALSE(caseID.rawValue().isNull()) << registered.toStdString();

    const WorkTaskID taskID(QUuid::createUuid());
    // The order matters: the case is made before it is renamed, and the task exists and has its
    // executor before it is run. The phone picks `taskID` itself, so it can name the task in later
    // commands without waiting for a reply.
    const QList<SessionCommand::Action> actions{
        SessionCommand::Action::CreateSession{u"alpha's case"_qs},
        SessionCommand::Action::Rename{u"Release"_qs},
        SessionCommand::Action::TaskCreate{taskID, std::nullopt, u"Fix the flaky build"_qs},
        SessionCommand::Action::TaskSetExecutor{taskID, JobExecutor::agent()},
        SessionCommand::Action::TaskRun{taskID},
    };
    for (const SessionCommand::Action& action : actions)
        runWithin(phone.peer().sendSealedThroughRelay(
            Payload::SessionCommandMessageCase{SessionCommand{caseID, action}}, *phone.sealer(), address));

    // The worker is steered with the task's prompt, and the phone sees the renamed case.
    QString prompt;
    ASSERT_TRUE(TestRelay::waitFor(
        [&] {
            probe.transcript += QString::fromUtf8(probe.process.readAllStandardOutput());
            for (const QString& line : probe.transcript.split(u'\n')) {
                if (line.startsWith(u"prompt "))
                    prompt = line;
            }
            return !prompt.isEmpty();
        },
        30000))
        << probe.transcript.toStdString() << child.errors.toStdString();
    EXPECT_TRUE(prompt.contains(u"Fix the flaky build")) << prompt.toStdString();
    EXPECT_TRUE(child.errors.contains("[supervisor] steered alpha: Fix the flaky build\n")) << child.errors.toStdString();
    ASSERT_TRUE(hearUntil(phone, [&](const Payload& payload) {
        const auto* snapshot = payload.as<Payload::SnapshotCase>();
        // Snapshots may come without a session list, and earlier ones may still show "alpha's
        // case"; both are passed over until the new name appears.
        if (!snapshot || !snapshot->_0.sessions)
            return false;
        const QList<WorkSession>& sessions = *snapshot->_0.sessions;
        return std::any_of(sessions.cbegin(), sessions.cend(), [&](const WorkSession& session) {
            return session.id == caseID && session.name == u"Release";
        });
    })) << child.errors.toStdString();

    // The worker's journal, from its start, comes back to the asking phone: its adoption first,
    // under the tenure this box opened, and nothing missing.
    runWithin(phone.peer().sendSealedThroughRelay(
        Payload::SessionJournalRequestCase{.sessionID = caseID, .afterTenure = std::nullopt, .afterOrdinal = 0,
                                           .limit = 50},
        *phone.sealer(), address));
    std::optional<Payload::SessionJournalCase> page;
    ASSERT_TRUE(hearUntil(phone, [&](const Payload& payload) {
        if (const auto* journal = payload.as<Payload::SessionJournalCase>())
            page = *journal;
        return page.has_value();
    })) << child.errors.toStdString();
    EXPECT_EQ(page->sessionID, caseID);
    ASSERT_FALSE(page->entries.isEmpty()) << child.errors.toStdString();
    EXPECT_EQ(page->entries.first().kind, SessionJournalEntry::Kind::adopted);
    EXPECT_EQ(page->gap, 0);

    ::kill(static_cast<pid_t>(child.process.processId()), SIGTERM);
    // SIGTERM lets the program shut down by itself and return 0, which the next check relies on.
    // Once it has ended, ~Child finds nothing left to kill.
    ASSERT_TRUE(child.ended());
    EXPECT_EQ(child.process.exitCode(), 0) << child.errors.toStdString();
}

} // namespace
} // namespace quillmar::tests
