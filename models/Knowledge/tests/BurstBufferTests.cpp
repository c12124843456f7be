// Capture bursts: released by turn count or quiet time, kept apart by every field of their
// context, and handed back in key order.

#include "models/Knowledge/BurstBuffer.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace quillmar {
namespace {

using namespace Qt::StringLiterals;

// A fixed start: the tests pass times as offsets from it and do not depend on the clock.
const Date kStart = Date::fromUnixSeconds(1'740'873'600);

// Uses the scope for the first two fields and leaves the actor out, so two contexts made here
// differ just by scope or by the autonomous flag.
CaptureContext context(const QString& scope, bool autonomous = false)
{
    return CaptureContext{scope, scope, std::nullopt, autonomous};
}

// The number goes into both texts, so comparing turns also shows which turn came back and in what
// order.
TurnPair turn(int n)
{
    return TurnPair{u"asked "_s + QString::number(n), u"answered "_s + QString::number(n)};
}

TEST(BurstBuffer, TheTenthTurnReleasesAllTen)
{
    BurstBuffer buffer(180, 10);
    const CaptureContext ops = context(u"session:A"_s);
    // The turns are 6 seconds apart, well inside the 180-second quiet period, so the count alone
    // can cause the release.
    for (int n = 1; n <= 9; ++n)
        EXPECT_TRUE(buffer.add(turn(n), ops, kStart.addingSeconds(n * 6)).isEmpty()) << n;
    const QList<Burst> released = buffer.add(turn(10), ops, kStart.addingSeconds(60));
    ASSERT_EQ(released.size(), 1);
    EXPECT_EQ(released.first().context, ops);
    ASSERT_EQ(released.first().turns.size(), 10);
    EXPECT_EQ(released.first().turns.first(), turn(1));
    EXPECT_EQ(released.first().turns.last(), turn(10));
    // The release took the whole burst, so nothing stays behind to be handed out twice.
    EXPECT_TRUE(buffer.drainAll().isEmpty());
}

TEST(BurstBuffer, AQuietBurstIsDueAfterExactlyTheQuietPeriodSinceItsLastTurn)
{
    BurstBuffer buffer(180, 10);
    const CaptureContext ops = context(u"session:A"_s);
    (void)buffer.add(turn(1), ops, kStart);
    (void)buffer.add(turn(2), ops, kStart.addingSeconds(100));
    // The second turn restarted the quiet period.
    EXPECT_TRUE(buffer.takeDue(kStart.addingSeconds(180)).isEmpty());
    // The last turn came at 100, so this is 179.9 seconds of quiet and one tenth too early; 280 is
    // exactly 180 seconds, which already counts as due.
    EXPECT_TRUE(buffer.takeDue(kStart.addingSeconds(279.9)).isEmpty());
    const QList<Burst> due = buffer.takeDue(kStart.addingSeconds(280));
    ASSERT_EQ(due.size(), 1);
    EXPECT_EQ(due.first().turns, (QList<TurnPair>{turn(1), turn(2)}));
    // A burst that was taken does not come up again, however late the next call.
    EXPECT_TRUE(buffer.takeDue(kStart.addingSeconds(10'000)).isEmpty());
}

TEST(BurstBuffer, EveryContextFieldKeepsBurstsApartAndReleasesComeInKeyOrder)
{
    BurstBuffer buffer(180, 10);
    const CaptureContext b = context(u"session:B"_s);
    const CaptureContext a = context(u"session:A"_s);
    const CaptureContext aAuto = context(u"session:A"_s, true);
    CaptureContext aActor = a;
    aActor.actor = u"system:cron"_s;
    // The contexts go in out of key order and at the same moment, so neither insertion order nor
    // time can produce the order expected below.
    for (const CaptureContext& c : {b, aAuto, a, aActor})
        EXPECT_TRUE(buffer.add(turn(1), c, kStart).isEmpty());
    const QList<Burst> due = buffer.takeDue(kStart.addingSeconds(180));
    ASSERT_EQ(due.size(), 4);
    EXPECT_EQ(due[0].context, a);
    EXPECT_EQ(due[1].context, aAuto);
    EXPECT_EQ(due[2].context, aActor);
    EXPECT_EQ(due[3].context, b);

    // The parts are joined by NUL, and an absent actor leaves an empty part. NUL sorts before
    // other characters, so the actor-less keys precede "system:cron", and "session:B" comes last.
    EXPECT_EQ(aAuto.burstKey(), u"session:A\0session:A\0\0auto"_s);
    EXPECT_EQ(aActor.burstKey(), u"session:A\0session:A\0system:cron\0"_s);
    EXPECT_TRUE(aAuto.isAutonomousTurn());
    // Here the flag is false and the "system:cron" actor alone makes the turn autonomous; an
    // ordinary name, as set next, does not.
    EXPECT_TRUE(aActor.isAutonomousTurn());
    aActor.actor = u"Ana"_s;
    EXPECT_FALSE(aActor.isAutonomousTurn());
    EXPECT_FALSE(a.isAutonomousTurn());

    // The earlier bursts were taken, so these turns start new ones. drainAll releases them with no
    // quiet time passed, again in key order.
    for (const CaptureContext& c : {b, a})
        (void)buffer.add(turn(2), c, kStart);
    const QList<Burst> drained = buffer.drainAll();
    ASSERT_EQ(drained.size(), 2);
    EXPECT_EQ(drained[0].context, a);
    EXPECT_EQ(drained[1].context, b);
    EXPECT_TRUE(buffer.drainAll().isEmpty());
    EXPECT_TRUE(buffer.takeDue(kStart.addingSeconds(10'000)).isEmpty());
}

TEST(BurstBuffer, NoQuietPeriodOrATurnLimitOfOneReleasesEveryTurnAlone)
{
    // Either setting is enough by itself: a quiet period of zero or less, or a limit of one or
    // less, makes add() return the turn at once.
    for (const auto& [quiet, maxTurns] : {std::pair{0.0, 10}, {-1.0, 10}, {180.0, 1}, {180.0, 0}}) {
        SCOPED_TRACE(testing::Message() << quiet << " s, " << maxTurns << " turns");
        BurstBuffer buffer(quiet, maxTurns);
        for (int n = 1; n <= 2; ++n) {
            const QList<Burst> released = buffer.add(turn(n), context(u"session:A"_s), kStart);
            ASSERT_EQ(released.size(), 1);
            EXPECT_EQ(released.first().turns, QList<TurnPair>{turn(n)});
        }
        EXPECT_TRUE(buffer.drainAll().isEmpty());
    }
}

} // namespace
} // namespace quillmar
