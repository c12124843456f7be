/*
 * Checks the ledger that remembers, per worker, which files were surfaced and at what date, and,
 * per session, which names were merely assumed. The tests write through setLedger, record and
 * assume, take entries back through forgetSession and forgetWorker, and then compare the maps.
 * Much of it concerns the difference between a missing entry and an empty one, which equality
 * sees.
 */
#include "QuillmarCore/Outbox/SurfacedLedger.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace quillmar;
using namespace quillmar::outbox;
using namespace Qt::StringLiterals;

namespace {

// Three distinct dates, so that a result shows which of several writes for the same name has won.
const Date kD1 = Date::fromUnixSeconds(100);
const Date kD2 = Date::fromUnixSeconds(200);
const Date kD3 = Date::fromUnixSeconds(300);

// GoogleTest builds a new fixture for each test, so the random IDs are fresh each time and no
// ledger state carries over.
class SurfacedLedgerTest : public ::testing::Test {
protected:
    const WorkerID w1 = WorkerID::random();
    const WorkerID w2 = WorkerID::random();
    const WorkerID outsider = WorkerID::random();
    const WorkSessionID session = WorkSessionID::random();
};

} // namespace

TEST_F(SurfacedLedgerTest, AssumeAddsOnlyMissingNamesAndASecondAssumptionReplacesTheSet)
{
    SurfacedLedger ledger;
    ledger.setLedger(w1, {{u"a.md"_s, kD1}});

    ledger.assume({{u"a.md"_s, kD2}, {u"b.md"_s, kD3}}, session, {w1, w2});
    EXPECT_EQ(ledger.ledger(w1), (SurfacedLedger::Files{{u"a.md"_s, kD1}, {u"b.md"_s, kD3}}));
    EXPECT_EQ(ledger.ledger(w2), (SurfacedLedger::Files{{u"a.md"_s, kD2}, {u"b.md"_s, kD3}}));
    // The set holds the names passed in, not those actually added: a.md is in it although w1
    // already had that file.
    EXPECT_EQ(ledger.assumedBySession.value(session), (QSet<QString>{u"a.md"_s, u"b.md"_s}));

    ledger.assume({{u"c.md"_s, kD1}}, session, {});
    EXPECT_EQ(ledger.assumedBySession.value(session), QSet<QString>{u"c.md"_s});

    // Nothing found, nothing stored: not even an empty set for another session.
    const SurfacedLedger before = ledger;
    ledger.assume({}, WorkSessionID::random(), {outsider});
    EXPECT_EQ(ledger, before);
}

TEST_F(SurfacedLedgerTest, ForgetSessionTakesTheAssumedNamesFromTheListedWorkersOnly)
{
    SurfacedLedger ledger;
    ledger.setLedger(w1, {{u"a.md"_s, kD1}, {u"own.md"_s, kD1}});
    ledger.setLedger(outsider, {{u"a.md"_s, kD1}});
    ledger.assume({{u"a.md"_s, kD2}, {u"b.md"_s, kD3}}, session, {w1, w2, outsider});

    // A session without assumptions changes nothing, even for the listed workers.
    const SurfacedLedger before = ledger;
    ledger.forgetSession(WorkSessionID::random(), {w1, w2});
    EXPECT_EQ(ledger, before);

    const WorkerID mapless = WorkerID::random();
    ledger.forgetSession(session, {w1, w2, mapless});
    // Names are removed whatever their date. w1 loses a.md although it had its own entry from
    // before the assumption, and keeps only own.md.
    EXPECT_EQ(ledger.ledger(w1), (SurfacedLedger::Files{{u"own.md"_s, kD1}}));
    EXPECT_TRUE(ledger.byWorker.contains(w2));
    EXPECT_TRUE(ledger.ledger(w2).isEmpty());
    EXPECT_EQ(ledger.ledger(outsider), (SurfacedLedger::Files{{u"a.md"_s, kD1}, {u"b.md"_s, kD3}}));
    EXPECT_FALSE(ledger.byWorker.contains(mapless));
    EXPECT_FALSE(ledger.assumedBySession.contains(session));
}

TEST_F(SurfacedLedgerTest, ReadingCreatesNothingWritingAndRecordingDo)
{
    SurfacedLedger ledger;
    EXPECT_TRUE(ledger.ledger(w1).isEmpty());
    EXPECT_EQ(ledger, SurfacedLedger{});

    // Storing an empty map still creates the worker's entry, so this ledger no longer equals a
    // fresh one.
    ledger.setLedger(w1, {});
    EXPECT_TRUE(ledger.byWorker.contains(w1));
    EXPECT_NE(ledger, SurfacedLedger{});

    ledger.record({{u"a.md"_s, kD1}}, w2);
    // Unlike assume, record overwrites: a.md moves from kD1 to kD2.
    ledger.record({{u"a.md"_s, kD2}, {u"b.md"_s, kD3}}, w2);
    EXPECT_EQ(ledger.ledger(w2), (SurfacedLedger::Files{{u"a.md"_s, kD2}, {u"b.md"_s, kD3}}));

    // Forgetting a worker leaves the assumptions alone.
    ledger.assume({{u"c.md"_s, kD1}}, session, {w2});
    ledger.forgetWorker(w2);
    EXPECT_FALSE(ledger.byWorker.contains(w2));
    EXPECT_TRUE(ledger.assumedBySession.contains(session));
    ledger.forgetWorker(outsider);
    EXPECT_TRUE(ledger.byWorker.contains(w1));
}

TEST_F(SurfacedLedgerTest, NoneKnown)
{
    // An empty first list gives false, although "none of them is known" would hold trivially for
    // it.
    EXPECT_FALSE(SurfacedLedger::noneKnown({}, {}));
    EXPECT_FALSE(SurfacedLedger::noneKnown({w1, w2}, {w2}));
    EXPECT_TRUE(SurfacedLedger::noneKnown({w1, w2}, {outsider}));
    EXPECT_TRUE(SurfacedLedger::noneKnown({w1}, {}));
}
