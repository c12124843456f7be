/*
 * Runs the session journal through real stores on separate machines. The authority appends
 * entries, reads them back in pages from a cursor, and another machine folds those pages into its
 * own store and learns which runs to recover. Who may append, and whose pages are accepted, hangs
 * on the authority recorded in the session's metadata, so tests set that up first through holdOn.
 * Further tests cover trimmed rows, a failing store and a manager without any store.
 */
#include "SessionManagerTestSupport.h"

#include "models/Coding/Uuid.h"

#include <gtest/gtest.h>

#include <limits>

namespace quillmar::sessions::tests {
namespace {

using namespace Qt::StringLiterals;
using Kind = SessionJournalEntry::Kind;
using SessionRecovery::Action;

class SessionManagerJournal : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works on a machine that
    // did not open.
    void SetUp() override { ASSERT_TRUE(a.valid() && b.valid()); }

    // The session held on a machine that records `authority` (none: no record).
    WorkSession holdOn(Machine& machine, const std::optional<QUuid>& authority)
    {
        // The session must be stored before the authority is set: setAuthority gives an empty
        // answer for a session it does not know, and the result is dereferenced here.
        machine.manager()->storeSession(session);
        if (authority)
            return *machine.manager()->setAuthority(*authority, session.id, atSecond(1));
        return session;
    }

    // An empty result means that nothing was written, whether the machine is not the authority,
    // the payload did not code or the store failed.
    std::optional<SessionJournalEntry> append(Machine& machine, Kind kind, const SessionRun& payload, double seconds)
    {
        return runTask(machine.manager()->appendJournal(session.id, kind, payload, atSecond(seconds)));
    }

    SessionManager::JournalPage page(Machine& machine, SessionJournalCursor cursor = {}, qsizetype limit = 50)
    {
        return runTask(machine.manager()->journalPage(session.id, cursor, limit));
    }

    SessionJournalFold::Outcome fold(Machine& into, const QUuid& sender, const QList<SessionJournalEntry>& entries,
                                     bool hasMore = false, std::int64_t gap = 0)
    {
        return runTask(into.manager()->foldJournal(session.id, sender, entries, hasMore, gap, {liveWorker}));
    }

    // A failed load looks like an empty journal here, so a test that must tell the two apart calls
    // loadJournal itself.
    QList<SessionJournalEntry> held(Machine& machine)
    {
        return runTask(machine.manager()->loadJournal(session.id)).value_or(SessionJournal()).entries();
    }

    Machine a;
    Machine b;
    const WorkSession session =
        WorkSession::make(WorkSessionID::random(), u"Case"_s, DeviceID::random(), kRunsStart, kRunsStart,
                          WorkSessionStatus::active, std::nullopt, {}, {}, {}, std::nullopt, std::nullopt);
    const WorkerID liveWorker = WorkerID::random();
    // Built from session and liveWorker, so it must stay declared after them: members are
    // initialised in the order of declaration.
    const SessionRun liveRun = openRun(u"live"_s, session.id, liveWorker, ExecutorKind::agent, {u"trigger"_s});
};

TEST_F(SessionManagerJournal, AuthorityIsReadTrimmedAndSetInUpperCase)
{
    const auto& m = a.manager();
    const QUuid other = QUuid::createUuid();
    // With no authority on record any machine counts as the authority, both for an unknown session
    // and for one stored without the entry.
    EXPECT_TRUE(m->isAuthority(session.id, other));
    m->storeSession(session);
    EXPECT_TRUE(m->isAuthority(session.id, other));

    // Setting it on a session without metadata creates the map with that one key.
    const std::optional<WorkSession> set = m->setAuthority(a.id(), session.id, atSecond(2));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->metadata, (StringMap{{u"authority"_s, uuidText(a.id())}}));
    EXPECT_EQ(set->updatedAt, atSecond(2));
    // Read through a restarted manager, so the value must have reached the store and not just
    // memory.
    EXPECT_EQ(a.restarted()->session(session.id), set);
    EXPECT_FALSE(a.manager()->setAuthority(a.id(), WorkSessionID::random(), atSecond(2)));

    // Lower case and surrounding white space still match. A value of blanks counts as no record,
    // so both ids pass, while another machine's id shuts A out.
    const struct {
        QString recorded;
        bool forA;
        bool forOther;
    } cases[] = {
        {uuidText(a.id()).toLower(), true, false},
        {u"  "_s + uuidText(a.id()) + u"\n"_s, true, false},
        {u"   "_s, true, true},
        {uuidText(other), false, true},
    };
    for (const auto& c : cases) {
        // Writes the text as it stands, where setAuthority would store it in its own form, so the
        // reading side gets tested with untidy values.
        a.manager()->setSessionMetadata(u"authority"_s, c.recorded, session.id, atSecond(3));
        EXPECT_EQ(a.manager()->isAuthority(session.id, a.id()), c.forA) << c.recorded.toStdString();
        EXPECT_EQ(a.manager()->isAuthority(session.id, other), c.forOther) << c.recorded.toStdString();
    }
}

TEST_F(SessionManagerJournal, AppendsOnlyOnTheAuthorityAndOnlyWhatCodes)
{
    holdOn(a, a.id());
    const std::optional<SessionJournalEntry> written = append(a, Kind::run, liveRun, 2);
    ASSERT_TRUE(written);
    // The id follows from the slot, that is from tenure and ordinal, so the same slot gives the
    // same id again.
    EXPECT_EQ(written->id, written->slot().entryID());
    EXPECT_EQ(written->authority, a.id());
    EXPECT_EQ(written->body, encodeJson(liveRun));
    // No tenure was begun by hand: the first append opened one, and its numbering starts at 1.
    EXPECT_EQ(runTask(a.manager()->journalEndCursor(session.id)), (SessionJournalCursor{written->tenure, 1}));

    // A payload that does not code is not written.
    SessionRun uncodable = liveRun;
    // JSON has no way to write infinity, so this run cannot be turned into a body.
    uncodable.costUSD = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(append(a, Kind::run, uncodable, 3));

    // Off the authority nothing is written.
    holdOn(b, a.id());
    EXPECT_FALSE(append(b, Kind::run, liveRun, 4));
    EXPECT_TRUE(held(b).isEmpty());
    // Neither the payload that failed to code nor the append on B left anything in A's journal.
    EXPECT_EQ(held(a), QList<SessionJournalEntry>{*written});

    // A run's checkpoints on the authority are journal entries too.
    a.manager()->startRun(session.id, liveWorker, ExecutorKind::agent, u"container"_s, u"r"_s, atSecond(5));
    EXPECT_EQ(held(a).size(), 2);
    EXPECT_EQ(held(a).last().kind, Kind::checkpoint);
}

TEST_F(SessionManagerJournal, PagesCountWhatWasTrimmedAway)
{
    holdOn(a, a.id());
    for (int i = 1; i <= 3; ++i)
        append(a, Kind::run, liveRun, i);
    const QUuid first = held(a).first().tenure;
    // The new tenure starts its own numbering, so the two artifact entries that follow get
    // ordinals 1 and 2, after 1 to 3 in the first tenure.
    ASSERT_TRUE(runTask(
        a.manager()->beginTenure(session.id, a.id(), SessionTenure::Entry::granted, atSecond(4), QUuid::createUuid())));
    append(a, Kind::artifact, liveRun, 5);
    const SessionJournalEntry last = *append(a, Kind::artifact, liveRun, 6);

    // A limit below 1 gives one entry.
    const SessionManager::JournalPage one = page(a, {}, 0);
    EXPECT_EQ(one.entries.size(), 1);
    // Asking for 0 entries still moves the reader forward by one, with more reported to come.
    EXPECT_TRUE(one.hasMore);
    EXPECT_EQ(one.gap, 0);

    // Keep only the newest row: the first tenure is trimmed empty and adds nothing; the
    // second misses its ordinal 1.
    ASSERT_EQ(runTask(a.store().trimJournal(session.id, 1)), 4);
    // Of five rows only ordinal 2 of the second tenure is left. Four are gone, but the gap is 1,
    // because a tenure with no rows left is not counted.
    const SessionManager::JournalPage fromStart = page(a);
    EXPECT_EQ(fromStart.entries, QList<SessionJournalEntry>{last});
    EXPECT_FALSE(fromStart.hasMore);
    EXPECT_EQ(fromStart.gap, 1);
    // Having read ordinal 1, this reader expects 2 next and finds it, so nothing is missing for
    // it.
    EXPECT_EQ(page(a, {last.tenure, 1}).gap, 0);
    // This reader never saw ordinal 3 of the first tenure, yet that tenure is empty now and adds
    // nothing; the 1 is the second tenure's first ordinal.
    EXPECT_EQ(page(a, {first, 2}).gap, 1);
    // A cursor at the largest ordinal counts nothing after it in its tenure.
    const SessionManager::JournalPage end = page(a, {last.tenure, std::numeric_limits<quint64>::max()});
    EXPECT_TRUE(end.entries.isEmpty());
    // One more than this ordinal would wrap round to 0, so the count after the cursor must not be
    // worked out by simply adding one.
    EXPECT_EQ(end.gap, 0);
}

TEST_F(SessionManagerJournal, FailedStoreCallsGiveNeutralAnswers)
{
    holdOn(a, a.id());
    append(a, Kind::run, liveRun, 1);
    // Removing the table makes the calls below fail inside the store, after one entry was written
    // normally.
    a.rawExecute(u"DROP TABLE session_tenures");

    EXPECT_EQ(runTask(a.manager()->journalEndCursor(session.id)), SessionJournalCursor::start());
    // A failed load gives an empty optional, which differs from a journal that loaded and has no
    // entries.
    EXPECT_FALSE(runTask(a.manager()->loadJournal(session.id)));
    EXPECT_FALSE(runTask(
        a.manager()->beginTenure(session.id, a.id(), SessionTenure::Entry::granted, atSecond(2), QUuid::createUuid())));
    EXPECT_FALSE(append(a, Kind::run, liveRun, 3));
    const SessionManager::JournalPage failed = page(a);
    // A page that could not be read looks like the end of the journal: no entries, nothing more to
    // come, no gap.
    EXPECT_TRUE(failed.entries.isEmpty());
    EXPECT_FALSE(failed.hasMore);
    EXPECT_EQ(failed.gap, 0);

    // Without a store: the same neutral answers, and a fold that stores nothing.
    const auto memory = SessionManager::memoryOnly(u"no store"_s);
    EXPECT_EQ(runTask(memory->journalEndCursor(session.id)), SessionJournalCursor::start());
    EXPECT_FALSE(runTask(memory->loadJournal(session.id)));
    EXPECT_FALSE(runTask(memory->appendJournal(session.id, Kind::run, liveRun, atSecond(4))));
    EXPECT_EQ(runTask(memory->journalPage(session.id, {}, 10)).gap, 0);
    // Made by hand, because a manager without a store cannot append one.
    const SessionJournalEntry entry{QUuid::createUuid(), QUuid::createUuid(), 1, atSecond(5), a.id(),
                                    Kind::run,           encodeJson(liveRun)};
    // Everything stays at its default except gap and hasMore, which the fold hands back as given.
    // The entry shows up neither as applied nor as a duplicate.
    SessionJournalFold::Outcome neutral;
    neutral.gap = 2;
    neutral.hasMore = true;
    EXPECT_EQ(runTask(memory->foldJournal(session.id, a.id(), {entry}, true, 2, {liveWorker})), neutral);
}

// -- Two machines exchanging pages: A is the session's authority, B follows it.

TEST_F(SessionManagerJournal, BFoldsThePagesOfTheRecordedAuthority)
{
    holdOn(a, a.id());
    // It has a verdict but no finish time, so it still counts as open and has to appear in the
    // recovery plan.
    SessionRun unfinished = liveRun;
    unfinished.id = u"verdict-only"_s;
    unfinished.verdict = RunVerdict::failed();
    SessionRun done = liveRun;
    done.id = u"done"_s;
    done.finishedAt = atSecond(2);
    done.verdict = RunVerdict::succeeded();
    append(a, Kind::run, liveRun, 1);
    append(a, Kind::run, unfinished, 2);
    append(a, Kind::run, done, 3);
    // A list of numbers codes without trouble, so it is written as a run entry, but it does not
    // decode as a run on the other side.
    runTask(a.manager()->appendJournal(session.id, Kind::run, QList<int>{1, 2}, atSecond(4)));
    // Three of the four entries fit, which leaves the list of numbers for the second page.
    const SessionManager::JournalPage first = page(a, {}, 3);
    ASSERT_TRUE(first.hasMore);

    holdOn(b, a.id());
    const SessionJournalFold::Outcome taken = fold(b, a.id(), first.entries, first.hasMore, first.gap);
    EXPECT_EQ(taken.applied, first.entries);
    EXPECT_TRUE(taken.duplicates.isEmpty());
    EXPECT_TRUE(taken.hasMore);
    EXPECT_EQ(taken.nextCursor, (SessionJournalCursor{first.entries.last().tenure, 3}));
    // The finished run is missing from the plan; the other two keep the order of their entries.
    EXPECT_EQ(taken.recovery, (QList<Action>{Action::reattach(u"live"_s), Action::reattach(u"verdict-only"_s)}));
    EXPECT_EQ(held(b), first.entries);

    // The next page from the cursor: a body that is no run plans nothing.
    const SessionManager::JournalPage second = page(a, taken.nextCursor, 3);
    const SessionJournalFold::Outcome rest = fold(b, a.id(), second.entries, second.hasMore, second.gap);
    // The undecodable entry is stored like any other, so it cannot hold up the exchange.
    EXPECT_EQ(rest.applied.size(), 1);
    EXPECT_FALSE(rest.hasMore);
    EXPECT_TRUE(rest.recovery.isEmpty());

    // The same page again: all duplicates, nothing planned, the same cursor.
    const SessionJournalFold::Outcome again = fold(b, a.id(), first.entries);
    EXPECT_TRUE(again.applied.isEmpty());
    EXPECT_EQ(again.duplicates, first.entries);
    EXPECT_TRUE(again.recovery.isEmpty());
    // Duplicates count for the cursor, so a page sent twice leads to the same place as the first
    // time.
    EXPECT_EQ(again.nextCursor, taken.nextCursor);

    // An empty page: the start cursor, the gap passed through.
    const SessionJournalFold::Outcome empty = fold(b, a.id(), {}, false, 5);
    // The cursor is taken from the entries of the page, not from what B already holds.
    EXPECT_EQ(empty.nextCursor, SessionJournalCursor::start());
    EXPECT_EQ(empty.gap, 5);
}

TEST_F(SessionManagerJournal, PagesFromAnyoneButTheRecordedAuthorityAreRefused)
{
    holdOn(a, a.id());
    append(a, Kind::run, liveRun, 1);
    const QList<SessionJournalEntry> entries = page(a).entries;
    ASSERT_EQ(entries.size(), 1);

    Machine third;
    // Without a record any machine passes isAuthority, but a fold is stricter and refuses pages
    // for such a session.
    holdOn(third, std::nullopt);
    const struct {
        Machine* into;
        QUuid sender;
        const char* what;
    } refusals[] = {
        {&b, QUuid::createUuid(), "a sender that is not the recorded authority"},
        {&third, a.id(), "a session that records no authority"},
    };
    holdOn(b, a.id());
    for (const auto& r : refusals) {
        const SessionJournalFold::Outcome outcome = fold(*r.into, r.sender, entries);
        EXPECT_TRUE(outcome.applied.isEmpty()) << r.what;
        // Refused entries come back as duplicates although none was stored, which sets this
        // outcome apart from a store failure, where both lists are empty.
        EXPECT_EQ(outcome.duplicates, entries) << r.what;
        EXPECT_TRUE(outcome.recovery.isEmpty()) << r.what;
        EXPECT_TRUE(held(*r.into).isEmpty()) << r.what;
    }

    // A session the machine does not hold puts nothing of its own at stake: the page is
    // stored, and its run is an orphan here.
    Machine stranger;
    const SessionJournalFold::Outcome unheld = fold(stranger, QUuid::createUuid(), entries);
    EXPECT_EQ(unheld.applied, entries);
    // The worker is live, but the session is missing on this machine, and that decides the action.
    EXPECT_EQ(unheld.recovery, QList<Action>{Action::finalizeOrphan(u"live"_s, u"session no longer exists"_s)});
}

TEST_F(SessionManagerJournal, AFoldTheStoreRejectsStoresNothingAndPlansNothing)
{
    holdOn(a, a.id());
    const SessionJournalEntry written = *append(a, Kind::run, liveRun, 1);
    holdOn(b, a.id());
    ASSERT_EQ(fold(b, a.id(), {written}).applied.size(), 1);

    // An entry of another slot carrying an id B already holds fails the whole page.
    SessionJournalEntry colliding = written;
    // The same id in slot 2 clashes with the row B took in the fold above.
    colliding.ordinal = 2;
    SessionJournalEntry fresh = written;
    fresh.ordinal = 3;
    fresh.id = QUuid::createUuid();
    // The sound entry comes first, so it would be left behind in the store if the page were
    // written entry by entry and not as a whole.
    const SessionJournalFold::Outcome failed = fold(b, a.id(), {fresh, colliding});
    EXPECT_TRUE(failed.applied.isEmpty());
    EXPECT_TRUE(failed.duplicates.isEmpty());
    // The failed page does not move the cursor past entries that were never stored, and B's
    // journal stays as it was before.
    EXPECT_EQ(failed.nextCursor, SessionJournalCursor::start());
    EXPECT_TRUE(failed.recovery.isEmpty());
    EXPECT_EQ(held(b), QList<SessionJournalEntry>{written});
}

} // namespace
} // namespace quillmar::sessions::tests
