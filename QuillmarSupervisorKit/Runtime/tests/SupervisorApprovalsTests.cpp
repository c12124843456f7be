// The supervisor's approvals: its own asks waiting on gates, the phone's decisions applied
// once (a second or unknown one dropped with its line), decisions taken on the box, what ran
// out rejected on the tick, and the approvals an earlier run left pending closed at start.

#include "QuillmarSupervisorKit/Runtime/SupervisorApprovals.h"

#include "QuillmarSupervisorKit/Runtime/SupervisorScheduleTick.h"

#include "SupervisorHoldingFixture.h"

#include <QCoreApplication>

#include <list>

namespace quillmar::tests {
namespace approvals_tests {

using namespace holding;
using supervisor::SupervisorApprovals;
using Verdict = ApprovalDecision::Verdict;

// Pads `n` to two digits, so `uuid(7)` ends in "07" and the last group has its twelve digits. Keep
// `n` within 0 to 99: a third digit would make the group too long for a UUID.
QUuid uuid(int n) { return QUuid(QStringLiteral("00000000-0000-4000-8000-0000000000%1").arg(n, 2, 10, QLatin1Char('0'))); }

// Holds one approvals unit over the holding fixture, plus the suspended asks of a test.
// `approvals` is declared after `h` and `hooks` because it is built from them and must go before
// them.
class ApprovalsTest : public ::testing::Test {
protected:
    ApprovalsTest()
    {
        hooks.log = h.logHook();
        hooks.broadcast = h.broadcastHook();
        hooks.publishSnapshot = h.snapshotHook();
        hooks.sendServerFrame = h.sendHook();
        // Reads the fixture's field at each call, so a test may change the version after the unit
        // is built.
        hooks.policyVersion = [this] { return policyVersion; };
        approvals.emplace(h.gateway, h.store, h.family.identity.machineID, h.family.identity.deviceID, h.clock, hooks);
    }

    // Makes a decision as a phone would send it: the deciding device is random, so it differs from
    // the box's own, which `decideOnBox` is expected to put into the journal.
    ApprovalDecision decision(const QUuid& id, Verdict verdict)
    {
        ApprovalDecision made;
        made.requestID = id;
        made.verdict = verdict;
        made.decidedBy = DeviceID::random();
        made.decidedAt = h.clock.now();
        return made;
    }
    // Each request gets a random worker, so two of them belong to different workers unless a test
    // copies the id.
    ApprovalRequest ownRequest(const QUuid& id)
    {
        ApprovalRequest request;
        request.id = id;
        request.workerID = WorkerID::random();
        request.title = QStringLiteral("Rebuild the box");
        request.createdAt = h.clock.now();
        return request;
    }
    // Reads the store itself, so a test can tell a request forgotten in memory from one also
    // deleted on disk or in the database.
    QList<PendingApprovalRecord> stored() { return runWithin(h.store->pendingApprovals()); }
    // Starts an own ask; it stays suspended until a gate ending answers it.
    std::optional<bool>& ask(const QUuid& id)
    {
        // The answers live in a list because a reference into it stays valid when further asks are
        // added; the suspended coroutine writes through that reference when it resumes. An empty
        // optional means still waiting, which a plain false could not show.
        answers.push_back(std::nullopt);
        std::optional<bool>& answer = answers.back();
        // The lambda captures nothing and takes all it needs as parameters, since a coroutine's
        // parameters live in its frame while captures would go with the temporary lambda.
        auto run = [](SupervisorApprovals& on, ApprovalRequest request, std::optional<bool>& into) -> QCoro::Task<void> {
            auto asking = on.requireApproval(std::move(request), std::nullopt);
            const bool approved = co_await asking;
            into = approved;
        };
        // The task is kept for the life of the fixture. It may still be on its way to the gate
        // when `ask` returns, so callers wait for the announcing snapshot before they decide or
        // end it.
        tasks.push_back(run(*approvals, ownRequest(id), answer));
        return answer;
    }

    Holding h;
    SupervisorApprovals::Hooks hooks;
    std::uint64_t policyVersion = 0;
    std::optional<SupervisorApprovals> approvals;
    std::list<std::optional<bool>> answers;
    std::list<QCoro::Task<void>> tasks;
};

TEST_F(ApprovalsTest, AnOwnAskIsApprovedOnlyByAnApprovingDecision)
{
    const Verdict verdicts[] = {Verdict::approve, Verdict::reject, Verdict::later, Verdict::askWhy, Verdict::pauseWorker};
    int n = 1;
    for (const Verdict verdict : verdicts) {
        SCOPED_TRACE(rawValue(verdict).toStdString());
        const QUuid id = uuid(n++);
        // Counting starts afresh for each verdict: the announcement makes it 1 and the decision
        // makes it 2.
        h.snapshots = 0;
        std::optional<bool>& answer = ask(id);
        ASSERT_TRUE(waitUntil([&] { return h.snapshots == 1; }));
        EXPECT_TRUE(approvals->localGates().contains(id));
        EXPECT_EQ(stored().size(), 1);
        EXPECT_EQ(h.snapshots, 1) << "announced with a snapshot";
        runWithin(approvals->resolveApproval(decision(id, verdict)));
        // The asking coroutine resumes through the event loop, so its answer may come after
        // `resolveApproval` has finished.
        ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, verdict == Verdict::approve);
        EXPECT_TRUE(approvals->pendingApprovals().isEmpty());
        EXPECT_TRUE(stored().isEmpty());
        EXPECT_EQ(h.snapshots, 2);
    }
    // Broadcasts are not reset in the loop, so five verdicts give five announcements.
    EXPECT_EQ(h.broadcastsOf<Payload::ApprovalRequestCase>().size(), 5);
    EXPECT_TRUE(h.sent.isEmpty()) << "no worker hears of an own ask";

    // Decided again: nothing waits for it any more.
    runWithin(approvals->resolveApproval(decision(uuid(1), Verdict::approve)));
    EXPECT_EQ(h.logs.back(), SupervisorApprovals::droppedDecisionLine(uuid(1)));
    // Still the 2 of the last round: a dropped decision publishes no snapshot.
    EXPECT_EQ(h.snapshots, 2);
}

TEST_F(ApprovalsTest, APhoneDecisionReachesTheWorkerOnceAndIsJournaled)
{
    const SupervisorGateway::AdoptedSession session = h.adopt(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    const ApprovalRequest request = h.ask(QStringLiteral("ch-1"), uuid(7), QStringLiteral("Deploy"), QStringLiteral("make deploy"));
    // Asking through the gateway does not by itself put the request among the pending ones; this
    // call stores it, which the next check and the later decision build on.
    runWithin(approvals->rememberPendingApproval(request, SupervisorApprovals::Origin::agent, std::nullopt));
    ASSERT_EQ(stored().size(), 1);

    runWithin(approvals->resolveApproval(decision(uuid(7), Verdict::later)));
    ASSERT_EQ(h.decisionsSent().size(), 1);
    EXPECT_EQ(h.sent.front().first, QStringLiteral("ch-1"));
    // The worker is sent a plain reject although the phone said "later"; the journal check below
    // shows that the verdict as given is what gets recorded.
    EXPECT_EQ(h.decisionsSent().front().verdict, Verdict::reject) << "every verdict but approve rejects";
    EXPECT_TRUE(approvals->pendingApprovals().isEmpty());
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(h.journalKinds(session.workerID), QStringList{QStringLiteral("approval")});
    EXPECT_TRUE(h.journalBodies(session.workerID).front().contains("\"verdict\":\"later\""));
    EXPECT_EQ(h.snapshots, 1);

    // Two ways to miss: request 7 is already decided and request 8 was never asked. Each adds one
    // log line, while the sent, journal and snapshot counts stay at 1.
    runWithin(approvals->resolveApproval(decision(uuid(7), Verdict::approve)));
    runWithin(approvals->resolveApproval(decision(uuid(8), Verdict::approve)));
    EXPECT_EQ(h.decisionsSent().size(), 1);
    EXPECT_EQ(h.journalKinds(session.workerID).size(), 1);
    EXPECT_EQ(h.logs.filter(QStringLiteral("dropped a decision")).size(), 2);
    EXPECT_EQ(h.snapshots, 1);
}

// The request is remembered before the release, so it outlives its channel. With no channel to
// answer on, the decision must still clear memory and store, or the request would stay pending.
TEST_F(ApprovalsTest, ADecisionAfterTheWorkerWasReleasedOnlyForgetsTheRequest)
{
    (void)h.adopt(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    const ApprovalRequest request = h.ask(QStringLiteral("ch-1"), uuid(3), QStringLiteral("Push"), QStringLiteral("git push"));
    runWithin(approvals->rememberPendingApproval(request, SupervisorApprovals::Origin::agent, std::nullopt));
    (void)h.gateway.release(QStringLiteral("ch-1"), QStringLiteral("relay channel closed"));
    runWithin(approvals->resolveApproval(decision(uuid(3), Verdict::approve)));
    EXPECT_TRUE(h.sent.isEmpty());
    EXPECT_TRUE(approvals->pendingApprovals().isEmpty());
    EXPECT_TRUE(stored().isEmpty());
}

TEST_F(ApprovalsTest, TheBoxDecidesWithItsOwnDeviceAndAnswersDespiteAFailedJournal)
{
    const SupervisorGateway::AdoptedSession session = h.adopt(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    (void)h.ask(QStringLiteral("ch-1"), uuid(4), QStringLiteral("Test"), QStringLiteral("make test"));
    // The request was not passed to `rememberPendingApproval`, so the box decision has to find it
    // through the gateway.
    runWithin(approvals->decideOnBox(uuid(4), false));
    ASSERT_EQ(h.decisionsSent().size(), 1);
    EXPECT_EQ(h.decisionsSent().front().verdict, Verdict::reject);
    const ApprovalDecision journaled = decodeJson<ApprovalDecision>(h.journalBodies(session.workerID).front());
    EXPECT_EQ(journaled.verdict, Verdict::reject);
    // The journal names the box's own device and claims no biometrics, which sets a decision taken
    // here apart from one made on a phone.
    EXPECT_EQ(journaled.decidedBy, h.family.identity.deviceID);
    EXPECT_FALSE(journaled.biometricsSatisfied);

    // Decided already, or never asked: nothing.
    runWithin(approvals->decideOnBox(uuid(4), true));
    EXPECT_EQ(h.decisionsSent().size(), 1);

    // Another machine holds the worker's journal: the worker is answered all the same.
    const SessionTenure elsewhere = runWithin(h.store->beginTenure(WorkSessionID(session.workerID.rawValue()),
                                                                  QUuid::createUuid(), SessionTenure::Entry::granted,
                                                                  h.clock.now(), QUuid::createUuid()));
    Q_UNUSED(elsewhere);
    (void)h.ask(QStringLiteral("ch-1"), uuid(5), QStringLiteral("Test"), QStringLiteral("make test"));
    // The tenure begun above under a random machine id makes the journal write fail, yet the
    // approval still has to reach the worker: a journal failure costs one log line and not the
    // answer.
    runWithin(approvals->decideOnBox(uuid(5), true));
    ASSERT_EQ(h.decisionsSent().size(), 2);
    EXPECT_EQ(h.decisionsSent().back().verdict, Verdict::approve);
    EXPECT_EQ(h.logs.filter(QStringLiteral("could not journal a approval: ")).size(), 1) << h.logs.join(u'\n').toStdString();
}

TEST_F(ApprovalsTest, AReleaseEndsTheWorkersApprovalsAndItsGates)
{
    std::optional<bool>& answer = ask(uuid(1));
    ASSERT_TRUE(waitUntil([&] { return h.snapshots == 1; }));
    // `ask` hands back only the answer, so the randomly made worker id is read from the open gate.
    const WorkerID worker = approvals->localGates().value(uuid(1)).request.workerID;
    ApprovalRequest other = ownRequest(uuid(2));
    runWithin(approvals->rememberPendingApproval(other, SupervisorApprovals::Origin::agent, std::nullopt));
    runWithin(approvals->endApprovalsOf(worker));
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    // A gate ended by a release answers false, so the suspended ask finishes as refused instead of
    // waiting on.
    EXPECT_FALSE(*answer);
    EXPECT_EQ(approvals->pendingApprovals().keys(), QList<QUuid>{uuid(2)}) << "another worker's request stays";
}

// Sets four requests side by side: an agent request with the default time, one with 30 seconds,
// and two own asks. The clock moves by hand, so what has run out at each tick is fixed.
TEST_F(ApprovalsTest, TheTickRejectsWhatRanOutOnceAndTellsThePhoneOnce)
{
    (void)h.adopt(QStringLiteral("ch-1"), QStringLiteral("alpha"));
    const ApprovalRequest unnamed = h.ask(QStringLiteral("ch-1"), uuid(10), QStringLiteral("A"), QStringLiteral("ls"));
    const ApprovalRequest brief = h.ask(QStringLiteral("ch-1"), uuid(11), QStringLiteral("B"), QStringLiteral("ls"), 30);
    runWithin(approvals->rememberPendingApproval(unnamed, SupervisorApprovals::Origin::agent, std::nullopt));
    runWithin(approvals->rememberPendingApproval(brief, SupervisorApprovals::Origin::agent, std::nullopt));
    // Two own asks with their ids out of order.
    std::optional<bool>& late = ask(uuid(21));
    std::optional<bool>& early = ask(uuid(20));
    // The two own asks publish one snapshot each; remembering the agent requests publishes none.
    // The count is then cleared so that what follows belongs to the ticks.
    ASSERT_TRUE(waitUntil([&] { return h.snapshots == 2; })) << "both announced";
    h.snapshots = 0;

    supervisor::SupervisorScheduleTick::Hooks tickHooks;
    tickHooks.publishSnapshot = h.snapshotHook();
    supervisor::SupervisorScheduleTick ticking(*approvals, h.store, h.clock, tickHooks);

    // Lands exactly on the limit: a 30-second request counts as run out when 30 seconds have
    // passed, not one later. The other three are still open.
    h.clock.advanceSeconds(30);
    // The tick returns 300 in all three calls here, whether or not something ran out.
    EXPECT_EQ(runWithin(ticking.tick(h.clock.now())), 300);
    ASSERT_EQ(h.decisionsSent().size(), 1) << "the 30-second request";
    EXPECT_EQ(h.decisionsSent().front().requestID, uuid(11));
    EXPECT_EQ(h.snapshots, 1);

    h.logs.clear();
    // Now 630 seconds after the asks, the three left have run out together. The 30-second request
    // must not be rejected again, so the sent decisions go from 1 to 2.
    h.clock.advanceSeconds(600);
    EXPECT_EQ(runWithin(ticking.tick(h.clock.now())), 300);
    ASSERT_TRUE(waitUntil([&] { return late && early; }));
    EXPECT_EQ(h.decisionsSent().size(), 2);
    EXPECT_EQ(h.decisionsSent().back().verdict, Verdict::reject);
    // The agent request is logged first and then one line for each own ask. The order is part of
    // the check, as the lists are compared whole.
    EXPECT_EQ(h.logs, (QStringList{QStringLiteral("an approval expired unanswered — rejecting it (fail-closed)"),
                                   QStringLiteral("a plan nobody answered has expired — refusing it (fail-closed)"),
                                   QStringLiteral("a plan nobody answered has expired — refusing it (fail-closed)")}));
    EXPECT_EQ(h.snapshots, 2) << "one snapshot for a tick that expired several";
    ASSERT_TRUE(late && early);
    EXPECT_FALSE(*late);
    EXPECT_FALSE(*early);
    EXPECT_TRUE(approvals->pendingApprovals().isEmpty());
    EXPECT_TRUE(stored().isEmpty());

    // Nothing left: the tick changes nothing.
    EXPECT_EQ(runWithin(ticking.tick(h.clock.now())), 300);
    EXPECT_EQ(h.snapshots, 2);
}

TEST_F(ApprovalsTest, ARestartClosesWhatWasPendingAsRejected)
{
    runWithin(approvals->reconcileInterruptedApprovals());
    EXPECT_TRUE(h.logs.isEmpty()) << "an empty store says nothing";

    QList<WorkerID> workers;
    for (int i = 0; i < 3; ++i) {
        ApprovalRequest request = ownRequest(uuid(40 + i));
        request.title = QStringLiteral("Step %1").arg(i);
        // Creation times one second apart give the records a definite order, and the checks below
        // expect the log lines in that order.
        request.createdAt = h.clock.now().addingSeconds(i);
        workers.append(request.workerID);
        // Written straight to the store, past the approvals unit, to stand for what a run that
        // ended abruptly leaves behind.
        runWithin(h.store->upsertPendingApproval(PendingApprovalRecord{request, PendingApprovalRecord::Origin::agent, {}}));
    }
    // A second unit on the same store starts with no request in memory, as after a restart, so
    // whatever it closes must come from the stored records.
    SupervisorApprovals restarted(h.gateway, h.store, h.family.identity.machineID, h.family.identity.deviceID, h.clock,
                                  hooks);
    runWithin(restarted.reconcileInterruptedApprovals());
    ASSERT_EQ(h.logs.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(h.logs[i].contains(QStringLiteral("Step %1").arg(i))) << h.logs[i].toStdString();
        EXPECT_EQ(h.journalKinds(workers[i]), QStringList{QStringLiteral("approval")});
        const QByteArray body = h.journalBodies(workers[i]).front();
        EXPECT_TRUE(body.contains("interruptedByRestart")) << body.toStdString();
        EXPECT_TRUE(body.contains("\"policyVersion\":0")) << body.toStdString();
    }
    EXPECT_TRUE(stored().isEmpty());
    // Closing leftovers touches the journal, the store and the log: no worker is sent a decision
    // and no snapshot goes out.
    EXPECT_TRUE(h.sent.isEmpty());
    EXPECT_EQ(h.snapshots, 0);
}

} // namespace approvals_tests
} // namespace quillmar::tests
