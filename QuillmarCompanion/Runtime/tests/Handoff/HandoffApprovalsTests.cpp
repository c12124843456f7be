// The hand-off approval card: what it carries, the verdicts that approve it, its expiry on the
// continuous clock, and decisions that come late, twice or for another card.

#include "QuillmarCompanion/Runtime/Handoff/HandoffApprovals.h"

#include "models/Foundation/Clock.h"

#include "QtPrinters.h"
#include "TaskWait.h"

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

namespace quillmar::runtime::tests {
namespace {

using namespace Qt::StringLiterals;
using quillmar::tests::runWithin;

struct RecordedCards final : IHandoffCards {
    QList<std::pair<ApprovalRequest, WorkSessionID>> raised;
    QList<QUuid> retracted;
    QCoro::Task<void> raise(ApprovalRequest card, WorkSessionID sessionID) override
    {
        raised.append({std::move(card), sessionID});
        co_return;
    }
    // Set: a withdrawal takes a while, as the registry's update does.
    bool slowRetract = false;
    QCoro::Task<void> retract(QUuid cardID) override
    {
        if (slowRetract)
            co_await QCoro::sleepFor(std::chrono::milliseconds(30));
        retracted.append(cardID);
    }
};

struct CardFixture {
    ManualClock clock;
    std::shared_ptr<RecordedCards> cards = std::make_shared<RecordedCards>();
    HandoffApprovals approvals{clock, cards};
    WorkerID worker = WorkerID::random();
    WorkSessionID session = WorkSessionID::random();

    QCoro::Task<bool> ask() { return approvals.requireHandoffApproval(u"Hand off?"_s, u"Detail"_s, worker, session); }
    ApprovalDecision decision(const QUuid& id, ApprovalDecision::Verdict verdict) const
    {
        ApprovalDecision made;
        made.requestID = id;
        made.verdict = verdict;
        made.decidedAt = clock.now();
        return made;
    }
    bool decide(const QUuid& id, ApprovalDecision::Verdict verdict)
    {
        return runWithin(approvals.resumeApprovalWaiter(decision(id, verdict)));
    }
};

TEST(HandoffApprovalCard, theCardGoesToThePhonesAsACautionWithATenMinuteExpiry)
{
    CardFixture f;
    QCoro::Task<bool> waiting = f.ask();
    ASSERT_EQ(f.cards->raised.size(), 1);
    const auto& [card, session] = f.cards->raised.front();
    EXPECT_EQ(session, f.session);
    EXPECT_EQ(card.workerID, f.worker);
    EXPECT_EQ(card.taskID, std::nullopt);
    EXPECT_EQ(card.title, u"Hand off?"_s);
    EXPECT_EQ(card.risk, RiskLevel::caution);
    EXPECT_FALSE(card.requiresBiometrics);
    EXPECT_EQ(card.createdAt, f.clock.now());
    EXPECT_EQ(card.expiresAt, f.clock.now().addingSeconds(600));
    EXPECT_TRUE(f.decide(card.id, ApprovalDecision::Verdict::approve));
    EXPECT_TRUE(runWithin(std::move(waiting)));
    EXPECT_EQ(f.cards->retracted, QList<QUuid>{card.id});
}

TEST(HandoffApprovalCard, theCallerGoesOnOnlyOnceItsCardIsWithdrawn)
{
    // The card holds its worker as waiting for an approval: a switch asked for before the card
    // is gone would find the worker mid-turn.
    CardFixture f;
    f.cards->slowRetract = true;
    QList<QUuid> withdrawnWhenAnswered;
    const auto asking = [&]() -> QCoro::Task<bool> {
        const bool approved = co_await f.ask();
        withdrawnWhenAnswered = f.cards->retracted;
        co_return approved;
    };
    QCoro::Task<bool> waiting = asking();
    const QUuid id = f.cards->raised.front().first.id;
    EXPECT_TRUE(f.decide(id, ApprovalDecision::Verdict::approve));
    EXPECT_TRUE(runWithin(std::move(waiting)));
    EXPECT_EQ(withdrawnWhenAnswered, QList<QUuid>{id});
}

TEST(HandoffApprovalCard, onlyApproveSaysYesAndEachCardIsDecidedOnce)
{
    using V = ApprovalDecision::Verdict;
    const QList<std::pair<V, bool>> cases{
        {V::approve, true}, {V::reject, false}, {V::later, false}, {V::askWhy, false}, {V::pauseWorker, false}};
    for (const auto& [verdict, approved] : cases) {
        CardFixture f;
        QCoro::Task<bool> waiting = f.ask();
        const QUuid id = f.cards->raised.front().first.id;
        EXPECT_TRUE(f.decide(id, verdict));
        EXPECT_EQ(runWithin(std::move(waiting)), approved);
        // A replay finds no waiter and goes on to the ordinary handling.
        EXPECT_FALSE(f.decide(id, V::approve));
        EXPECT_EQ(f.approvals.waitingCount(), 0);
    }
}

TEST(HandoffApprovalCard, theExpiryDeclinesAfterSixHundredSecondsAndALateDecisionFindsNothing)
{
    CardFixture f;
    QCoro::Task<bool> waiting = f.ask();
    const QUuid id = f.cards->raised.front().first.id;
    f.clock.advanceSeconds(599);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.approvals.waitingCount(), 1);
    f.clock.advanceSeconds(1);
    EXPECT_FALSE(runWithin(std::move(waiting)));
    EXPECT_FALSE(f.decide(id, ApprovalDecision::Verdict::approve));
    EXPECT_EQ(f.cards->retracted.front(), id);
}

TEST(HandoffApprovalCard, anExpiryAfterADecisionChangesNothingAndTwoCardsWaitApart)
{
    CardFixture f;
    QCoro::Task<bool> first = f.ask();
    QCoro::Task<bool> second = f.ask();
    ASSERT_EQ(f.cards->raised.size(), 2);
    const QUuid firstID = f.cards->raised[0].first.id;
    const QUuid secondID = f.cards->raised[1].first.id;
    EXPECT_TRUE(f.decide(secondID, ApprovalDecision::Verdict::approve));
    EXPECT_TRUE(runWithin(std::move(second)));
    EXPECT_EQ(f.approvals.waitingCount(), 1);
    EXPECT_FALSE(f.decide(QUuid::createUuid(), ApprovalDecision::Verdict::approve));
    EXPECT_TRUE(f.decide(firstID, ApprovalDecision::Verdict::reject));
    EXPECT_FALSE(runWithin(std::move(first)));
    f.clock.advanceSeconds(700);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.cards->retracted, (QList<QUuid>{secondID, firstID}));
}

} // namespace
} // namespace quillmar::runtime::tests
