// The supervisor program as a child with a private home and workspace root: a refused
// configuration exits 2 with its one line; a good one prints its start line, dials the relay
// and stops cleanly on SIGTERM; a phone pairs with it from the blob it prints, edits and runs
// the case of the worker it holds, and moves a held worker's authority to a pinned Mac.

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "protocol/Crypto/Ed25519.h"
#include "protocol/Messages/Payload.h"
#include "protocol/Supervisor/SupervisorFamilyMint.h"
#include "protocol/Crypto/X25519.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorState.h"
#include "SupervisorProgramFixture.h"

#include "models/Foundation/Clock.h"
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

using supervisor::SupervisorState;

// Must be the same id that blob() pins as its phone: carriedTo() counts relay texts addressed to
// this string, so if the two differed the counts would stay at 0 and the waits on them would run
// out.
const QString kBirthPhone = QStringLiteral("00000000-0000-4000-8000-000000000002");

// A fixed identity, the same on each call, with one pinned phone and no worker channel. Tests lean
// on its values: the device id equals kSupervisorAddress, and the signing key, 32 bytes of value
// 1, is the one the pairing test hands to pairFromBlob(). Change either here and it must change
// there too.
QString blob()
{
    // Just the public halves go into the identity, and the private ones are dropped here. This
    // phone does not connect in these tests; it serves as an address whose mail the relay carries.
    const QByteArray phoneSigning = crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, 2)).publicKey();
    const QByteArray phoneAgreement =
        crypto::X25519PrivateKey::fromRaw(QByteArray(32, 3)).publicKey().rawRepresentation();
    // The last field is the peer's machine id. A phone has none, while the Mac in the handover
    // test sets it, as authority is moved to a machine id.
    const SupervisorPeer phone{QUuid(QStringLiteral("00000000-0000-4000-8000-000000000002")), QStringLiteral("phone"),
                               phoneSigning, phoneAgreement, std::nullopt};
    return SupervisorIdentity(QUuid(QStringLiteral("00000000-0000-4000-8000-000000000090")), QStringLiteral("beta-box"),
                              DeviceID(QUuid(QStringLiteral("00000000-0000-4000-8000-000000000001"))),
                              crypto::SecureBytes(QByteArray(32, 1)), crypto::SecureBytes(QByteArray(32, 101)),
                              QStringLiteral("relay-token"), std::nullopt, {phone}, {}, std::nullopt)
        .envValue();
}

// Each case runs the program to its end and compares the whole of standard error, so an extra line
// fails as surely as a wrong one. After the loop the folders are inspected, to show that a refusal
// left nothing behind on disk.
TEST(SupervisorProgram, ARefusedConfigurationExitsTwoWithItsLine)
{
    QTemporaryDir scratch;
    // The link leads to an existing folder that this user owns, so being a link is the one ground
    // for refusing it.
    const QString link = scratch.path() + QStringLiteral("/link");
    ASSERT_TRUE(QFile::link(scratch.path(), link));
    const QString relay = QStringLiteral("wss://relay.example.org");
    const QString identity = blob();
    // The test does not create this folder. It is named in the case with the doubled key alone,
    // and its absence after the loop shows that the identity was refused before the root was made.
    const QString root = scratch.path() + QStringLiteral("/root");
    // The identity with a key given twice: one reader takes the first, another the last.
    QByteArray twice = QByteArray::fromBase64(identity.toLatin1());
    // Index 1 is just past the opening brace, and the trailing comma joins the new pair to the
    // rest: the object then starts with machineName "alpha-box" and still holds its own
    // machineName "beta-box" further on. It stays well-formed JSON, so the refusal must come from
    // noticing the repeated key.
    twice.insert(1, "\"machineName\":\"alpha-box\",");
    const QString doubled = QString::fromLatin1(twice.toBase64());
    // A shared folder such as /tmp: open to all, sticky.
    const QString shared = scratch.path() + QStringLiteral("/shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    // The mode is set by chmod because the one given at creation is narrowed by the umask. In
    // 01777 the leading 1 is the sticky bit and 777 is read, write and search for everyone.
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    // Several cases leave out later variables on purpose, which pins the order of the checks: a
    // missing or bad relay URL is reported before the missing root or identity, and a bad identity
    // before the missing root. Reordering the program's checks would change the expected lines.
    const struct {
        QList<std::pair<QString, QString>> variables;
        QString line;
    } cases[] = {
        {{{u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, identity}},
         u"QUILLMAR_RELAY_URL is not set — see docs/running.md §6.1 for the three-variable contract"_qs},
        {{{u"QUILLMAR_RELAY_URL"_qs, u"relay.example.org"_qs}},
         u"QUILLMAR_RELAY_URL is not a usable URL: 'relay.example.org'"_qs},
        {{{u"QUILLMAR_RELAY_URL"_qs, relay}, {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, u"@@@"_qs}},
         u"QUILLMAR_SUPERVISOR_IDENTITY is not valid base64"_qs},
        {{{u"QUILLMAR_RELAY_URL"_qs, relay}, {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, identity},
          {u"QUILLMAR_WORKSPACE_ROOT"_qs, u"  \n"_qs}},
         u"QUILLMAR_WORKSPACE_ROOT is not set — see docs/running.md §6.1 for the three-variable contract"_qs},
        {{{u"QUILLMAR_RELAY_URL"_qs, relay}, {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, identity},
          {u"QUILLMAR_WORKSPACE_ROOT"_qs, link}},
         u"QUILLMAR_WORKSPACE_ROOT is not a folder of this user's own: '"_qs + link + u"' (a symbolic link)"_qs},
        {{{u"QUILLMAR_RELAY_URL"_qs, relay}, {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, identity},
          {u"QUILLMAR_WORKSPACE_ROOT"_qs, shared}},
         u"QUILLMAR_WORKSPACE_ROOT is not a folder of this user's own: '"_qs + shared + u"' (open to other users)"_qs},
        {{{u"QUILLMAR_RELAY_URL"_qs, relay}, {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, doubled},
          {u"QUILLMAR_WORKSPACE_ROOT"_qs, root}},
         u"QUILLMAR_SUPERVISOR_IDENTITY has a malformed 'machineName'"_qs},
        // Its user info is no part of the line: it may be a password.
        {{{u"QUILLMAR_RELAY_URL"_qs, u"ws://ops:hunter2@relay.example.org/room"_qs},
          {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, identity}},
         u"QUILLMAR_RELAY_URL is not a usable URL: 'ws://relay.example.org/room'"_qs},
    };
    // A new Child each round, since its errors buffer only grows and would carry one case's line
    // into the next. Its environment is built from nothing but HOME, PATH and the case's
    // variables, so settings of the machine running the tests cannot fill in a variable that a
    // case leaves out.
    for (const auto& c : cases) {
        Child child;
        child.start(c.variables);
        ASSERT_TRUE(child.ended()) << c.line.toStdString();
        EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.process.exitCode(), 2) << c.line.toStdString();
        const QString errors = QString::fromUtf8(child.errors);
        EXPECT_EQ(errors, u"[supervisor] " + c.line + u'\n');
        // The comparison above is not fatal, so this still runs when the wording differs and
        // reports key material in the output as a separate failure. 24 base64 characters stand for
        // the first 18 bytes of the identity.
        EXPECT_FALSE(errors.contains(identity.left(24)));
    }
    EXPECT_FALSE(QFileInfo::exists(root));
    // The refused shared folder must be left as it was found: nothing put in it here, and its mode
    // unchanged below, not narrowed to the 0700 that an accepted root has.
    EXPECT_TRUE(QDir(shared).isEmpty());
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(shared).constData(), &status), 0);
    // The mask drops the file type and keeps the permission, set-id and sticky bits: a directory's
    // 041777 becomes 01777.
    EXPECT_EQ(status.st_mode & 07777, 01777u);
}

TEST(SupervisorProgram, StartsDialsTheRelayAndStopsCleanlyOnSigterm)
{
    TestRelay relay;
    relay.start();
    QTemporaryDir scratch;
    const QString root = scratch.path() + QStringLiteral("/workspace");
    const QString identity = blob();
    Child child;
    // The identity is wrapped in blanks and a newline, as a pasted value might be, and must still
    // be read. The root does not exist yet, so the program has to create it, and the mode checks
    // further down look at what it made.
    child.start({{u"QUILLMAR_RELAY_URL"_qs, relay.url().toString()},
                 {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, u"  "_qs + identity + u"\n"_qs},
                 {u"QUILLMAR_WORKSPACE_ROOT"_qs, root}});
    // The counts follow from the setup: blob() has no worker channel and one phone, and a new root
    // holds no earlier adoption.
    const QByteArray started = "[supervisor] started — outbound only, no listener; 0 worker channel(s), 1 peer(s) "
                               "pinned at birth, 0 adoption(s) resumed from disk\n";
    ASSERT_TRUE(TestRelay::waitFor([&] { return child.errors.contains(started); }, 60000)) << child.errors.toStdString();
    // Not waited for, so it relies on the dial line being in the log by the time the start line
    // is.
    EXPECT_TRUE(child.errors.contains(QByteArray("[supervisor] relay uplink dialing " + relay.url().toString().toUtf8() + "\n")));
    // The uplink is the one connection; the phone's first snapshot waits at the relay for it.
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 1; }, 60000));
    // This has to be an assertion that stops the test, since the next line indexes the first text
    // and an empty list has none.
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.texts().size() == 1; }, 60000));
    EXPECT_TRUE(relay.texts()[0].contains(u"\"to\":\"00000000-0000-4000-8000-000000000002\""));

    struct stat status {};
    // The modes are read while the program runs, so they hold for the files in use: the root is
    // open to its owner alone, and the database can be read and written by its owner alone.
    ASSERT_EQ(::stat(QFile::encodeName(root).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/sessions.sqlite")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    ::kill(static_cast<pid_t>(child.process.processId()), SIGTERM);
    ASSERT_TRUE(child.ended());
    // NormalExit tells a handled SIGTERM from the default action, which would end the process by
    // the signal and be reported as a crash.
    EXPECT_EQ(child.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.process.exitCode(), 0) << child.errors.toStdString();
    // Matching the end of the log, not just its content, requires that nothing is logged after the
    // stop line.
    EXPECT_TRUE(child.errors.endsWith("[supervisor] stopped — every channel released, every socket closed\n"))
        << child.errors.toStdString();
    // The relay may notice the closed sockets a little after the process has gone, so the count is
    // waited for.
    EXPECT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 0; }));
    // Its private keys are in no line it wrote.
    EXPECT_FALSE(QString::fromUtf8(child.errors).contains(identity.left(24)));
}

TEST(SupervisorProgram, APhonePairsFromThePrintedBlobAndIsAnsweredAlone)
{
    TestRelay relay;
    relay.start();
    QTemporaryDir scratch;
    const QString root = scratch.path() + QStringLiteral("/workspace");
    Child child;
    child.start({{u"QUILLMAR_RELAY_URL"_qs, relay.url().toString()},
                 {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, blob()},
                 {u"QUILLMAR_WORKSPACE_ROOT"_qs, root}},
                {QStringLiteral("--pairing-blob")});
    QString printed;
    const std::optional<networking::PairingQRPayload> payload = printedPayload(child, &printed);
    ASSERT_TRUE(payload) << child.errors.toStdString();
    EXPECT_TRUE(child.errors.contains("[supervisor] started — "));
    // The first snapshot went to the birth phone once the uplink was up.
    ASSERT_TRUE(TestRelay::waitFor([&] { return carriedTo(relay, kBirthPhone) == 1; }, 60000));

    PhonePairing phone(SystemClock::shared());
    // Two connections here, the uplink and this phone, because blob() has no worker channel; a
    // minted family has one and needs 3. The key bytes are blob()'s signing key.
    pairFromBlob(child, relay, phone, *payload, 2, QByteArray(32, 1));
    // A failed assertion inside a helper returns from that helper alone. Without this check the
    // test would go on with a phone that is not paired.
    if (HasFatalFailure())
        return;

    // The new phone's snapshot, sent to every pinned phone; then one for it alone.
    const std::optional<RegistrySnapshot> first = nextSnapshot(phone);
    ASSERT_TRUE(first) << child.errors.toStdString();
    EXPECT_EQ(first->machine.name, QStringLiteral("beta-box"));
    // The birth phone's count goes from 1, its snapshot at the start, to 2 with the one that
    // pairing sent to every pinned phone. Reaching 2 before the request below makes it the
    // baseline for the last count.
    ASSERT_TRUE(TestRelay::waitFor([&] { return carriedTo(relay, kBirthPhone) == 2; }, 60000));
    runWithin(phone.peer().sendSealedThroughRelay(Payload::SyncRequestCase{0}, *phone.sealer(), kSupervisorAddress));
    const std::optional<RegistrySnapshot> again = nextSnapshot(phone);
    ASSERT_TRUE(again) << child.errors.toStdString();
    // A step of exactly one means that no other snapshot was made between the broadcast and the
    // answer.
    EXPECT_EQ(again->version, first->version + 1);
    // The condition cannot come true, so this is a plain pause of 300 ms and its result is
    // ignored. That something is not sent cannot be waited for, so a stray copy gets this long to
    // show up.
    TestRelay::waitFor([] { return false; }, 300);
    EXPECT_EQ(carriedTo(relay, kBirthPhone), 2) << "the answer went to the asking phone alone";

    stopCleanly(child);
    EXPECT_TRUE(child.errors.endsWith("[supervisor] stopped — every channel released, every socket closed\n"))
        << child.errors.toStdString();
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("/sessions.sqlite")));
    // The blob, and its token, never reached the log.
    EXPECT_EQ(QString::fromUtf8(child.errors).count(printed), 1);
    // The text is compared after the stop with what was printed at the start, so anything written
    // outside the log in between would show.
    EXPECT_EQ(unlogged(child.errors), printed);
}

TEST(SupervisorProgram, HoldsAProbeWorkerPutsItsAskToThePhoneAndResumesItAfterARestart)
{
    TestRelay relay;
    relay.start();
    QTemporaryDir scratch;
    const QString root = scratch.path() + QStringLiteral("/workspace");
    const SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {});
    ASSERT_FALSE(family.identityEnvValue.isEmpty());
    // Both runs take these same variables: the second finds the first one's state through the
    // shared root and identity.
    const QList<std::pair<QString, QString>> variables{{u"QUILLMAR_RELAY_URL"_qs, relay.url().toString()},
                                                       {u"QUILLMAR_SUPERVISOR_IDENTITY"_qs, family.identityEnvValue},
                                                       {u"QUILLMAR_WORKSPACE_ROOT"_qs, root}};
    const QString address = family.identity.deviceID.description().toUpper();

    // Held in an optional so that the first run can be destroyed, private home included, before
    // the second starts.
    std::optional<Child> first;
    first.emplace();
    first->start(variables, {QStringLiteral("--pairing-blob")});
    const std::optional<networking::PairingQRPayload> payload = printedPayload(*first);
    ASSERT_TRUE(payload) << first->errors.toStdString();
    EXPECT_TRUE(first->errors.contains("[supervisor] started — outbound only, no listener; 1 worker channel(s), 0 "
                                       "peer(s) pinned at birth, 0 adoption(s) resumed from disk\n"));
    // The uplink and the worker channel.
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == 2; }, 60000));
    PhonePairing phone(SystemClock::shared());
    pairFromBlob(*first, relay, phone, *payload, 3, family.identity.signingPrivateKey.view(), address);
    if (HasFatalFailure())
        return;

    // The worker registers and asks: the phone sees it held, then its card.
    std::optional<Probe> probe;
    probe.emplace(relay, family.workerRelayIdentityEnvValue,
                  QStringList{u"register=alpha"_qs, u"approval=make deploy"_qs, u"decision"_qs});
    // The snapshot and the card come as separate payloads, so what has been seen is kept outside
    // the lambda. A snapshot naming alpha sets heldSeen, the call returns false as there is no
    // card yet, and the card's own payload then completes the condition.
    bool heldSeen = false;
    std::optional<ApprovalRequest> card;
    ASSERT_TRUE(hearUntil(phone, [&](const Payload& payload) {
        if (const auto* snapshot = payload.as<Payload::SnapshotCase>()) {
            for (const Worker& worker : snapshot->_0.workers)
                heldSeen = heldSeen || worker.name == u"alpha";
        }
        if (const auto* asked = payload.as<Payload::ApprovalRequestCase>())
            card = asked->_0;
        return heldSeen && card;
    })) << first->errors.toStdString() << probe->transcript.toStdString();
    EXPECT_EQ(card->title, QStringLiteral("make deploy"));

    ApprovalDecision decision;
    // The decision is tied to its ask by this id, taken from the card the phone received.
    decision.requestID = card->id;
    decision.verdict = ApprovalDecision::Verdict::approve;
    decision.decidedBy = phone.id();
    decision.decidedAt = SystemClock::shared().now();
    runWithin(phone.peer().sendSealedThroughRelay(Payload::ApprovalDecisionCase{decision}, *phone.sealer(), address));
    ASSERT_TRUE(probe->says(QStringLiteral("decision approve"))) << probe->transcript.toStdString()
                                                                 << first->errors.toStdString();
    ASSERT_TRUE(TestRelay::waitFor([&] { return probe->process.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(probe->process.exitCode(), 0);

    // The worker comes back and asks again; the supervisor stops before anyone answers.
    probe.emplace(relay, family.workerRelayIdentityEnvValue,
                  QStringList{u"register=alpha"_qs, u"approval=ship it"_qs, u"decision"_qs});
    ASSERT_TRUE(hearUntil(phone, [](const Payload& payload) {
        const auto* asked = payload.as<Payload::ApprovalRequestCase>();
        return asked && asked->_0.title == u"ship it";
    })) << first->errors.toStdString() << probe->transcript.toStdString();
    stopCleanly(*first);
    EXPECT_TRUE(first->errors.endsWith("[supervisor] stopped — every channel released, every socket closed\n"))
        << first->errors.toStdString();
    // Read after the program has exited, so the state is what the run left behind and not one
    // still being written.
    const SupervisorState saved = SupervisorState::load(root);
    ASSERT_TRUE(saved.workers.contains(family.workerChannel));
    EXPECT_EQ(saved.workers.value(family.workerChannel).registeredName, QStringLiteral("alpha"));
    first.reset();
    // The probe was still waiting for its decision. Ending it leaves no live worker, so what the
    // second run knows of alpha has to come from disk.
    probe.reset();

    // A new run resumes the worker from the state file and settles the ask it left pending.
    Child second;
    second.start(variables);
    ASSERT_TRUE(TestRelay::waitFor([&] { return second.errors.contains("[supervisor] started — "); }, 60000))
        << second.errors.toStdString();
    EXPECT_TRUE(second.errors.contains("[supervisor] resumed alpha from disk — the first replayed frame will be "
                                       "answered rather than refused\n"))
        << second.errors.toStdString();
    EXPECT_TRUE(second.errors.contains(" 1 adoption(s) resumed from disk\n")) << second.errors.toStdString();
    // Exactly one line may name the old ask: none would mean it was lost in the restart, two that
    // it was settled twice.
    QStringList settled;
    for (const QString& line : QString::fromUtf8(second.errors).split(u'\n')) {
        if (line.contains(u"ship it"))
            settled.append(line);
    }
    EXPECT_EQ(settled.size(), 1) << second.errors.toStdString();
    stopCleanly(second);
}

// The phone moves the held worker's authority to a Mac the supervisor has pinned at birth; the
// worker confirms the granted tenure and the supervisor gives it up, journaling the release,
// and still stops cleanly.
TEST(SupervisorProgram, HandsAHeldWorkersAuthorityToAPinnedMacOnThePhonesWord)
{
    TestRelay relay;
    relay.start();
    QTemporaryDir scratch;
    const QString root = scratch.path() + QStringLiteral("/workspace");
    // Written in capitals with letters in it, so that sending it in lower case below puts the
    // matching of ids to the test.
    const QString macMachine = QStringLiteral("0A1B2C3D-0000-4000-8000-00000000ABCD");
    const SupervisorPeer mac{QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000d1")), QStringLiteral("Mac"),
                             crypto::Ed25519PrivateKey::fromRaw(QByteArray(32, 0x11)).publicKey(),
                             crypto::X25519PrivateKey::fromRaw(QByteArray(32, 0x12)).publicKey().rawRepresentation(),
                             QUuid(macMachine)};
    const SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {mac});
    ASSERT_FALSE(family.identityEnvValue.isEmpty());
    const QString address = family.identity.deviceID.description().toUpper();
    Child child;
    PhonePairing phone(SystemClock::shared());
    startAndPair(child, relay, family, root, phone);
    if (HasFatalFailure())
        return;

    Probe probe(relay, family.workerRelayIdentityEnvValue, QStringList{u"register=alpha"_qs, u"pin"_qs});
    const std::optional<WorkerID> worker = adoptedProbe(probe, child);
    ASSERT_TRUE(worker) << probe.transcript.toStdString() << child.errors.toStdString();
    SessionCommand command;
    command.sessionID = WorkSessionID(worker->rawValue());
    // Leading blanks and lower case, as a person might type it; the log must still name the
    // machine in its pinned form.
    command.action = SessionCommand::Action(SessionCommand::Action::SetAuthority{u"  "_qs + macMachine.toLower(), std::nullopt});
    runWithin(phone.peer().sendSealedThroughRelay(Payload::SessionCommandMessageCase{command}, *phone.sealer(), address));

    ASSERT_TRUE(TestRelay::waitFor(
        [&] {
            probe.transcript += QString::fromUtf8(probe.process.readAllStandardOutput());
            return probe.transcript.contains(u"pinned "_qs);
        },
        60000))
        << probe.transcript.toStdString() << child.errors.toStdString();
    // "pinned " is 7 characters long and a UUID without braces 36, that is 32 digits and 4
    // hyphens. If the word starts at offset 20, the tenure is taken from offsets 27 to 62. Using
    // the worker's own value below proves that both sides speak of the same tenure.
    const QString tenure = probe.transcript.mid(probe.transcript.indexOf(u"pinned "_qs) + 7, 36);
    const QByteArray handedOver = "[supervisor] authority for alpha is now held by " + macMachine.toUtf8()
                                  + " \u2014 tenure " + tenure.toUtf8() + "\n";
    ASSERT_TRUE(TestRelay::waitFor([&] { return child.errors.contains(handedOver); }, 60000))
        << child.errors.toStdString();
    EXPECT_TRUE(child.errors.contains("[supervisor] released alpha: authority handed over\n")) << child.errors.toStdString();
    // Placed after the wait for the handover line, since before it the absence of a failure would
    // prove nothing.
    EXPECT_FALSE(child.errors.contains("could not journal")) << child.errors.toStdString();

    stopCleanly(child);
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
    PhonePairing phone(SystemClock::shared());
    startAndPair(child, relay, family, root, phone);
    if (HasFatalFailure())
        return;

    Probe probe(relay, family.workerRelayIdentityEnvValue, QStringList{u"register=alpha"_qs, u"prompt"_qs});
    const std::optional<WorkerID> worker = adoptedProbe(probe, child);
    ASSERT_TRUE(worker) << probe.transcript.toStdString() << child.errors.toStdString();
    // The worker's case is the one named by its id.
    const WorkSessionID caseID(worker->rawValue());
    // QUuid::fromString() gives a null id for text it cannot parse, so adoptedProbe() can return a
    // value that names no worker. This catches it before the commands go out.
    ASSERT_FALSE(caseID.rawValue().isNull()) << probe.transcript.toStdString();

    // The sender picks the task's id, so the later commands can name the task without waiting for
    // an answer to its creation.
    const WorkTaskID taskID(QUuid::createUuid());
    // The order matters: the task is created before it gets an executor, and has one before it is
    // run.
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
            // The whole transcript is split anew on each pass, because one read may end inside a
            // line: "pro" from one pass and "mpt ..." from the next are joined before they are
            // looked at.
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
        // The session list is optional in a snapshot, so it is checked before it is read.
        // Snapshots without it, or from before the rename, are passed over until one fits.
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
    // Fatal, as first() must not be called on an empty list.
    ASSERT_FALSE(page->entries.isEmpty()) << child.errors.toStdString();
    EXPECT_EQ(page->entries.first().kind, SessionJournalEntry::Kind::adopted);
    EXPECT_EQ(page->gap, 0);

    stopCleanly(child);
}

} // namespace
} // namespace quillmar::tests
