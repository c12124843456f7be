/*
 * Exercises the fold of a journal page on hand-built entries, with no store and no manager behind
 * it. The helpers make entries, and the fixture adds one known session and one live worker, so an
 * outcome depends on the lists, gap and flag a test passes in. The tests then check its cursor,
 * its planned recovery and its gap text.
 */
#include "SessionManagerTestSupport.h"

#include "QuillmarCore/Sessions/SessionJournalFold.h"

#include "models/Coding/Uuid.h"

#include <gtest/gtest.h>

namespace quillmar::sessions::tests {
namespace {

using namespace Qt::StringLiterals;
using Kind = SessionJournalEntry::Kind;
using SessionRecovery::Action;

// The ordinal doubles as the time in seconds, and the id is drawn anew on each call, so two calls
// with the same tenure and ordinal give entries that share a slot but not an id.
SessionJournalEntry entry(const QUuid& tenure, quint64 ordinal, Kind kind = Kind::checkpoint, QByteArray body = "{}")
{
    return SessionJournalEntry{randomUuid(),        tenure, ordinal,        atSecond(double(ordinal)),
                               QUuid::createUuid(), kind,   std::move(body)};
}

SessionJournalEntry runEntry(const QUuid& tenure, quint64 ordinal, const SessionRun& run)
{
    return entry(tenure, ordinal, Kind::run, encodeJson(run));
}

class JournalFold : public ::testing::Test {
protected:
    // Known sessions and live workers are fixed to one each, so a test gets a missing session or a
    // dead worker by putting a random id in the run.
    SessionJournalFold::Outcome fold(const QList<SessionJournalEntry>& applied,
                                     const QList<SessionJournalEntry>& duplicates = {}, std::int64_t gap = 0,
                                     bool hasMore = false)
    {
        return SessionJournalFold::fold(applied, duplicates, gap, hasMore, {session}, {liveWorker},
                                        SessionJournalFold::decodeRun);
    }

    const WorkSessionID session = WorkSessionID::random();
    const WorkerID liveWorker = WorkerID::random();
    const QUuid tenure = QUuid::createUuid();
};

TEST_F(JournalFold, EmptyPagePassesGapAndHasMoreThroughFromTheStart)
{
    const SessionJournalFold::Outcome outcome = fold({}, {}, 4, true);
    EXPECT_EQ(outcome.nextCursor, SessionJournalCursor::start());
    EXPECT_TRUE(outcome.recovery.isEmpty());
    EXPECT_EQ(outcome.gap, 4);
    EXPECT_TRUE(outcome.hasMore);
}

TEST_F(JournalFold, CursorFollowsTheLastEntryOfTheChainDuplicatesIncluded)
{
    const QUuid later = QUuid::createUuid();
    // Duplicates alone still move the cursor, and plan nothing even when they announce runs.
    const SessionRun open = openRun(u"dup"_s, session, liveWorker, ExecutorKind::agent);
    // The run is open and its worker is live, so in the applied list it would be planned as a
    // reattach. As a duplicate it just moves the cursor to ordinal 2.
    const SessionJournalFold::Outcome onlyHeld = fold({}, {entry(tenure, 1), runEntry(tenure, 2, open)});
    EXPECT_EQ(onlyHeld.nextCursor, (SessionJournalCursor{tenure, 2}));
    EXPECT_TRUE(onlyHeld.recovery.isEmpty());

    // A later tenure's entry comes after every entry of the earlier one, whatever the page order.
    const SessionJournalFold::Outcome chained = fold({entry(tenure, 3), entry(later, 1)}, {entry(tenure, 7)});
    // The winning entry has the smallest ordinal of the three, 1 against 3 and 7, so ordinals
    // count within a tenure and cannot be compared across tenures.
    EXPECT_EQ(chained.nextCursor, (SessionJournalCursor{later, 1}));
    // An entry repeated in the page counts once.
    EXPECT_EQ(fold({entry(tenure, 2), entry(tenure, 2)}).nextCursor, (SessionJournalCursor{tenure, 2}));
}

TEST_F(JournalFold, AppliedRunEntriesThatAreStillOpenArePlanned)
{
    // A run counts as open unless it has both a finish time and a verdict. This one has both, and
    // each of the two copies below lacks one of them.
    SessionRun finished = openRun(u"finished"_s, session, liveWorker, ExecutorKind::agent);
    finished.finishedAt = atSecond(5);
    finished.verdict = RunVerdict::succeeded();
    SessionRun noVerdict = finished;
    noVerdict.id = u"no-verdict"_s;
    noVerdict.verdict.reset();
    SessionRun noFinish = finished;
    noFinish.id = u"no-finish"_s;
    noFinish.finishedAt.reset();
    const SessionRun job = openRun(u"job"_s, session, WorkerID::random(), ExecutorKind::deterministic);
    const SessionRun elsewhere = openRun(u"elsewhere"_s, WorkSessionID::random(), liveWorker, ExecutorKind::agent);

    // Seven entries lead to four actions: ordinals 1, 3 and 5 plan nothing, while 2, 4, 6 and 7
    // do, in that order.
    const QList<SessionJournalEntry> applied{
        runEntry(tenure, 1, finished),
        runEntry(tenure, 2, noVerdict),
        entry(tenure, 3, Kind::run, "not a run"),
        runEntry(tenure, 4, noFinish),
        // A run body under another kind announces nothing.
        entry(tenure, 5, Kind::checkpoint, encodeJson(job)),
        runEntry(tenure, 6, job),
        runEntry(tenure, 7, elsewhere),
    };
    const SessionJournalFold::Outcome outcome = fold(applied);
    EXPECT_EQ(outcome.recovery,
              (QList<Action>{
                  Action::reattach(u"no-verdict"_s),
                  Action::reattach(u"no-finish"_s),
                  Action::rerunDeterministic(u"job"_s, u"trigger"_s),
                  // Unknown session, even with a live worker.
                  Action::finalizeOrphan(u"elsewhere"_s, u"session no longer exists"_s),
              }));
    // The body that does not decode still counts as applied and for the cursor.
    EXPECT_EQ(outcome.applied, applied);
    EXPECT_EQ(outcome.nextCursor, (SessionJournalCursor{tenure, 7}));
}

TEST(JournalFoldGapMessage, SingularPluralAndNone)
{
    SessionJournalFold::Outcome outcome;
    // A negative gap gives no text, just like zero, and the wording changes between 1 and 2.
    const QList<std::pair<std::int64_t, std::optional<QString>>> cases{
        {-3, std::nullopt},
        {0, std::nullopt},
        {1, u"The authority could not supply 1 journal entry for this session \u2014 this history has a hole in it."_s},
        {2,
         u"The authority could not supply 2 journal entries for this session \u2014 this history has a hole in it."_s},
    };
    for (const auto& [gap, message] : cases) {
        outcome.gap = gap;
        EXPECT_EQ(outcome.gapMessage(), message) << gap;
    }
}

} // namespace
} // namespace quillmar::sessions::tests
