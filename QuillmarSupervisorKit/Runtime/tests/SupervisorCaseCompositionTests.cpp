// The runtime as the program composes it, over a relay on 127.0.0.1, holding cases: a second
// phone's drop-zone item attached to a task is pulled from it into the
// case's inbox under its safe name; a journal trimmed under its cap is paged with its gap; a
// finished turn's report is kept as the solution's knowledge and staged for the next worker.

#include "SupervisorRuntimeFixture.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorApprovals.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorPeerTransfer.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorWorkerEffects.h"

#include "QuillmarNetworking/Pairing/SupervisorPairing.h"
#include "QuillmarNetworking/tests/support/PhonePairing.h"

#include "QuillmarCore/Sessions/SessionManager.h"
#include "QuillmarCore/Workspaces/SessionWorkspace.h"

#include "protocol/Messages/Payload.h"
#include "protocol/Supervisor/SupervisorFamilyMint.h"

#include "TestRelay.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>

namespace quillmar::tests {
namespace case_composition_tests {

using namespace supervisor_fixture;
using quillmar::testing::PhonePairing;
using relay::testing::TestRelay;

// The runtime as the program composes it, started over a relay on 127.0.0.1.
struct Composed {
    TestRelay relay;
    QTemporaryDir temporary;
    SupervisorFamilyMint::Family family = SupervisorFamilyMint::mint(QStringLiteral("beta-box"), {});
    Harness harness;

    Composed()
    {
        relay.start();
        // The relay holds frames by their wall-clock expiry.
        harness.clock.set(SystemClock::shared().now());
        harness.create(temporary.path(), family.identity, relay.url());
        runWithin(harness.runtime->start());
    }
    // The uplink and the family's worker channel are open.
    bool dialled() const
    {
        return TestRelay::waitFor([&] { return relay.openConnections() == 2; }, 60000);
    }
};

// Pairs `phone` with the runtime from a fresh blob over the relay, where it is the
// `connections`-th connection.
void pairPhone(TestRelay& relay, supervisor::SupervisorRuntime& runtime, PhonePairing& phone, int connections,
               const Harness& harness)
{
    const std::optional<networking::PairingQRPayload> payload = networking::SupervisorPairing::read(runtime.pairingBlob());
    ASSERT_TRUE(payload && payload->relayPairingKey);
    phone.peer().connectRelay(relay.url(), *payload->relayPairingKey);
    ASSERT_TRUE(TestRelay::waitFor([&] { return relay.openConnections() == connections; }, 60000));
    const QString address = runtime.configuration().identity.deviceID.description().toUpper();
    const PairingMessage hello = phone.hello(*payload, false);
    runWithin(phone.peer().sendThroughRelay(Payload::PairingCase{hello}, address));
    std::optional<PairingMessage::Accept> accept;
    while (!accept) {
        const std::optional<link::Envelope> envelope = phone.nextEnvelope();
        ASSERT_TRUE(envelope) << harness.lines.join(u'\n').toStdString();
        if (const auto* pairing = envelope->payload.as<Payload::PairingCase>())
            if (const auto* accepted = std::get_if<PairingMessage::Accept>(&pairing->_0.message))
                accept = *accepted;
    }
    ASSERT_TRUE(phone.acceptAnswer(hello, *accept, *payload->relayPairingKey));
    // Once a snapshot answers its sync request, what the phone sends is taken in.
    runWithin(phone.peer().sendSealedThroughRelay(Payload::SyncRequestCase{0}, *phone.sealer(), address));
    bool answered = false;
    while (!answered) {
        const std::optional<Payload> opened = phone.nextOpened();
        ASSERT_TRUE(opened) << harness.lines.join(u'\n').toStdString();
        answered = opened->as<Payload::SnapshotCase>() != nullptr;
    }
}

// A sealed payload from the phone to the runtime.
void send(PhonePairing& phone, const supervisor::SupervisorRuntime& runtime, Payload payload)
{
    runWithin(phone.peer().sendSealedThroughRelay(std::move(payload), *phone.sealer(),
                                                  runtime.configuration().identity.deviceID.description().toUpper()));
}

// What the phone opens until `done` holds of it; false when its link dropped or `limit`
// passed first. A quiet spell on the link (a loaded machine) is waited through.
bool hearUntil(PhonePairing& phone, const std::function<bool(const Payload&)>& done,
                std::chrono::seconds limit = std::chrono::seconds(120))
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::optional<Payload> opened = phone.nextOpened();
        if (opened && done(*opened))
            return true;
        if (!opened && phone.peer().state() == quillmar::testing::PhonePeer::State::disconnected)
            return false;
    }
    return false;
}

// The relay worker probe on the family's channel, held by the supervisor.
struct Probe {
    QProcess process;

    Probe(const TestRelay& relay, const SupervisorFamilyMint::Family& family, const QStringList& steps)
    {
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("QUILLMAR_RELAY_URL"), relay.url().toString());
        environment.insert(QStringLiteral("QUILLMAR_RELAY_IDENTITY"), family.workerRelayIdentityEnvValue);
        environment.insert(QStringLiteral("QUILLMAR_RELAY_HOLDER_ROLE"), QStringLiteral("supervisor"));
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(QUILLMAR_RELAY_WORKER_PROBE), steps);
        EXPECT_TRUE(process.waitForStarted(60000));
    }
    ~Probe()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
};


TEST(SupervisorComposition, ASecondPhonesItemAttachedToATaskLandsInTheCaseInboxUnderItsSafeName)
{
    Composed composed;
    ASSERT_TRUE(composed.dialled());
    TestRelay& relay = composed.relay;
    Harness& harness = composed.harness;
    supervisor::SupervisorRuntime& runtime = *harness.runtime;
    PhonePairing editor(SystemClock::shared(), QStringLiteral("Editor"));
    pairPhone(relay, runtime, editor, 3, harness);
    PhonePairing holder(SystemClock::shared(), QStringLiteral("Holder"));
    pairPhone(relay, runtime, holder, 4, harness);
    if (HasFatalFailure())
        return;

    // The holder advertises its item; the editor makes a case with a task and attaches it.
    const QUuid itemID = QUuid::createUuid();
    const QString sent = QStringLiteral("../../etc/release notes.txt");
    const QByteArray content("shipping on friday\n");
    TossbinItem item{itemID, sent, content.size(), harness.clock.now(), false};
    send(holder, runtime, Payload::TossbinCatalogCase{.items = {item}, .fromMac = false});
    // The answer to the holder's sync request comes after its catalogue was taken in: the
    // supervisor takes one phone's envelopes in the order sent, but the editor's come over a
    // connection of their own and may overtake them. That answer is the first snapshot newer
    // than every one made so far; the snapshots of the pairings may still be on their way.
    const quint64 madeBefore = runtime.snapshotVersion();
    send(holder, runtime, Payload::SyncRequestCase{0});
    ASSERT_TRUE(hearUntil(holder, [&](const Payload& payload) {
        const auto* snapshot = payload.as<Payload::SnapshotCase>();
        return snapshot && snapshot->_0.version > madeBefore;
    })) << harness.lines.join(u'\n').toStdString();
    const WorkSessionID caseID(QUuid::createUuid());
    const WorkTaskID taskID(QUuid::createUuid());
    for (const SessionCommand::Action& action : QList<SessionCommand::Action>{
             SessionCommand::Action::CreateSession{u"release"_qs},
             SessionCommand::Action::TaskCreate{taskID, std::nullopt, u"Read the notes"_qs},
             SessionCommand::Action::TaskAttach{taskID, itemID}})
        send(editor, runtime, Payload::SessionCommandMessageCase{SessionCommand{caseID, action}});

    // The pull goes to the holder alone, which sends the file back.
    ASSERT_TRUE(hearUntil(holder, [&](const Payload& payload) {
        const auto* pull = payload.as<Payload::TossbinPullCase>();
        return pull && pull->itemID == itemID;
    })) << harness.lines.join(u'\n').toStdString();
    const QUuid transferID = QUuid::createUuid();
    send(holder, runtime,
         Payload::TossbinFileBeginMessageCase{._0 = TossbinFileBegin{transferID, itemID, sent, content.size()}});
    send(holder, runtime, Payload::TossbinFileChunkCase{.transferID = transferID, .data = content});
    send(holder, runtime, Payload::TossbinFileEndCase{.transferID = transferID, .cancelled = false});

    const QString landed =
        supervisor::SupervisorPeerTransfers::inboxFolder(runtime.workspaceRoot(), caseID) + u"/release_notes.txt";
    ASSERT_TRUE(TestRelay::waitFor(
        [&] {
            const std::optional<WorkTask> task = runtime.sessions().task(taskID);
            return task && task->attachments.contains(u"inbox/release_notes.txt"_qs);
        },
        60000))
        << harness.lines.join(u'\n').toStdString();
    QFile file(landed);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << landed.toStdString();
    EXPECT_EQ(file.readAll(), content);
    EXPECT_FALSE(QFileInfo::exists(composed.temporary.path() + u"/etc"_qs));
}

TEST(SupervisorComposition, AJournalTrimmedUnderItsCapIsPagedToThePhoneWithItsGap)
{
    Composed composed;
    ASSERT_TRUE(composed.dialled());
    TestRelay& relay = composed.relay;
    const SupervisorFamilyMint::Family& family = composed.family;
    Harness& harness = composed.harness;
    supervisor::SupervisorRuntime& runtime = *harness.runtime;

    // The worker is held: its journal opens with this box's tenure.
    Probe probe(relay, family, QStringList{u"register=alpha"_qs, u"approval=make deploy"_qs, u"decision"_qs});
    ASSERT_TRUE(TestRelay::waitFor([&] { return runtime.pendingApprovals().size() == 1; }, 30000))
        << harness.lines.join(u'\n').toStdString();
    WorkSessionID caseID;
    for (auto held = runtime.workers().cbegin(); held != runtime.workers().cend(); ++held) {
        if (held->name == u"alpha")
            caseID = WorkSessionID(held.key().rawValue());
    }
    ASSERT_FALSE(caseID.rawValue().isNull());
    // More than the cap written straight into the box's tables.
    const std::optional<sessionstore::SessionStore> store = runtime.sessions().store();
    ASSERT_TRUE(store);
    for (int n = 0; n < 5000; ++n) {
        SessionJournalEntry written =
            runWithin(store->appendJournalEntry(caseID, SessionJournalEntry::Kind::run, "{}", harness.clock.now(),
                                                std::nullopt));
        Q_UNUSED(written);
    }
    PhonePairing phone(SystemClock::shared());
    pairPhone(relay, runtime, phone, 4, harness);
    if (HasFatalFailure())
        return;
    // The phone's decision is journaled through the box's journal, which trims to the cap.
    ApprovalDecision decision;
    decision.requestID = runtime.pendingApprovals().cbegin().key();
    decision.verdict = ApprovalDecision::Verdict::approve;
    decision.decidedBy = phone.id();
    decision.decidedAt = SystemClock::shared().now();
    send(phone, runtime, Payload::ApprovalDecisionCase{decision});
    ASSERT_TRUE(TestRelay::waitFor(
        [&] {
            probe.process.waitForReadyRead(10);
            return probe.process.state() == QProcess::NotRunning;
        },
        30000))
        << harness.lines.join(u'\n').toStdString();
    EXPECT_TRUE(TestRelay::waitFor(
        [&] {
            const SessionJournal kept = runWithin(store->loadJournal(caseID));
            return kept.entries().size() == 5000 && kept.entries().last().kind == SessionJournalEntry::Kind::approval;
        },
        60000))
        << harness.lines.join(u'\n').toStdString();

    send(phone, runtime,
         Payload::SessionJournalRequestCase{
             .sessionID = caseID, .afterTenure = std::nullopt, .afterOrdinal = 0, .limit = 50});
    std::optional<Payload::SessionJournalCase> page;
    ASSERT_TRUE(hearUntil(phone, [&](const Payload& payload) {
        if (const auto* journal = payload.as<Payload::SessionJournalCase>())
            page = *journal;
        return page.has_value();
    })) << harness.lines.join(u'\n').toStdString();
    // What the trim took before the page: the adoption, the worker's ask and more.
    ASSERT_GT(page->gap, 0);
    ASSERT_EQ(page->entries.size(), 50);
    EXPECT_EQ(page->entries.first().ordinal, quint64(page->gap) + 1);
    EXPECT_TRUE(page->hasMore);
    const QString hole = u"answering a journal request with a " + QString::number(page->gap) + u"-entry hole";
    EXPECT_EQ(harness.linesStarting(hole).size(), 1)
        << harness.lines.join(u'\n').toStdString();
}

TEST(SupervisorComposition, AFinishedTurnsReportBecomesTheSolutionsKnowledgeAndIsStagedForTheNextWorker)
{
    Composed composed;
    ASSERT_TRUE(composed.dialled());
    Harness& harness = composed.harness;
    supervisor::SupervisorRuntime& runtime = *harness.runtime;
    // The worker asks first, so its case and report are in place before its turn ends.
    Probe probe(composed.relay, composed.family,
                {u"register=alpha"_qs, u"approval=go"_qs, u"decision"_qs, u"event=finished:Done"_qs});
    ASSERT_TRUE(TestRelay::waitFor([&] { return runtime.pendingApprovals().size() == 1; }, 30000))
        << harness.lines.join(u'\n').toStdString();
    const ApprovalRequest asked = *runtime.pendingApprovals().cbegin();
    const WorkSessionID caseID(asked.workerID.rawValue());
    (void)runtime.sessions().sessionOrCreate(caseID, u"Held case"_qs, runtime.configuration().identity.deviceID,
                                             u"Research Bot"_qs, {}, harness.clock.now());
    const QString outbox = workspaces::SessionWorkspace::make(caseID, runtime.workspaceRoot()).outboxFolder();
    ASSERT_TRUE(QDir().mkpath(outbox));
    QFile report(outbox + u"/findings.md"_qs);
    ASSERT_TRUE(report.open(QIODevice::WriteOnly));
    report.write("# Findings\n\nThe cache is cold.\n");
    report.close();

    ApprovalDecision decision;
    decision.requestID = asked.id;
    decision.verdict = ApprovalDecision::Verdict::approve;
    decision.decidedAt = harness.clock.now();
    runWithin(runtime.approvals().resolveApproval(decision));
    const QString pages = runtime.workspaceRoot() + u"/.qkf/projects/research-bot/knowledge"_qs;
    ASSERT_TRUE(TestRelay::waitFor([&] { return QDir(pages).entryList(QDir::Files).size() == 1; }, 30000))
        << harness.lines.join(u'\n').toStdString();

    const QString inbox = composed.temporary.path() + u"/next-inbox"_qs;
    ASSERT_TRUE(QDir().mkpath(inbox));
    runtime.stageKnowledge(caseID, inbox);
    EXPECT_EQ(QDir(inbox + u"/knowledge/knowledge"_qs).entryList(QDir::Files), QDir(pages).entryList(QDir::Files));
}

} // namespace case_composition_tests
} // namespace quillmar::tests
