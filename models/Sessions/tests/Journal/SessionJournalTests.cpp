/*
 * Drives a session's journal through its life: tenures are opened into a chain, entries are
 * appended locally or absorbed from elsewhere, and readers page through the result by cursor.
 * Absorbed entries may arrive in any order and are merged later, so the tests compare what is read
 * with journal order, also for copies and for readers on several threads. Refused calls are
 * checked to leave the journal unchanged, and the largest ordinal is tried wherever a sum could
 * overflow. The authority marker in a session's metadata is covered near the end.
 */
#include "models/Sessions/Journal/SessionJournal.h"

#include "JournalFixtures.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

using namespace quillmar;
using quillmar::tests::uuidOf;

namespace {

using JournalError = SessionJournal::JournalError;
using Code = SessionJournal::JournalErrorCode;

constexpr quint64 kLargestOrdinal = std::numeric_limits<quint64>::max();

const QUuid kTenureA = uuidOf("AAAAAAAA-0000-4000-8000-000000000000");
const QUuid kTenureB = uuidOf("BBBBBBBB-0000-4000-8000-000000000000");
const QUuid kTenureC = uuidOf("CCCCCCCC-0000-4000-8000-000000000000");
const QUuid kTenureT = uuidOf("DDDDDDDD-0000-4000-8000-000000000000");
// Tenures made here belong to this machine by default while entries made by slotEntry name the
// other one, so a test can tell whether an authority came from the tenure or from the entry.
const QUuid kHereMachine = uuidOf("11111111-2222-4333-8444-555555555555");
const QUuid kThereMachine = uuidOf("99999999-2222-4333-8444-555555555555");
const Date kWrittenAt = Date::fromUnixSeconds(1'700'000'000);

// The predecessor is taken as given and not checked here, so that tests can also build tenures
// that openTenure must refuse.
SessionTenure chainTenure(const QUuid& id, std::optional<QUuid> predecessor, const QUuid& authority = kHereMachine)
{
    return SessionTenure{id, authority, predecessor, kWrittenAt, SessionTenure::Entry::granted};
}

// The time grows with the ordinal and the id follows from the slot, so equal tenure, ordinal and
// body give equal entries. Tests that need a rival for a slot change the fields afterwards.
SessionJournalEntry slotEntry(const QUuid& tenure, quint64 ordinal, QByteArray body = {})
{
    return SessionJournalEntry{SessionJournalEntry::Slot{tenure, ordinal}.entryID(),
                               tenure,
                               ordinal,
                               kWrittenAt.addingSeconds(static_cast<double>(ordinal)),
                               kThereMachine,
                               SessionJournalEntry::Kind::taskStatus,
                               std::move(body)};
}

// "A1,A2,B1": entries by tenure letter and ordinal.
QString slotLabels(const QList<SessionJournalEntry>& entries)
{
    // A tenure other than the four known ones shows as "?", so a stray entry stands out in the
    // compared text.
    QStringList out;
    for (const SessionJournalEntry& e : entries) {
        const QString letter = e.tenure == kTenureA ? QStringLiteral("A")
            : e.tenure == kTenureB                  ? QStringLiteral("B")
            : e.tenure == kTenureC                  ? QStringLiteral("C")
            : e.tenure == kTenureT                  ? QStringLiteral("T")
                                                    : QStringLiteral("?");
        out.append(letter + QString::number(e.ordinal));
    }
    return out.join(u',');
}

// Tenures A then B; entries absorbed in a scrambled order.
SessionJournal scrambledJournal(const QList<std::pair<QUuid, quint64>>& slots)
{
    SessionJournal journal({chainTenure(kTenureA, std::nullopt), chainTenure(kTenureB, kTenureA)});
    // The order is reversed and then rotated left by a third, so entries arrive neither rising nor
    // falling. For A1 to A5 and B1 to B3 the shift is 8 / 3 = 2, and the arrival order is B1, A5,
    // A4, A3, A2, A1, B3, B2.
    QList<std::pair<QUuid, quint64>> scrambled = slots;
    std::reverse(scrambled.begin(), scrambled.end());
    std::rotate(scrambled.begin(), scrambled.begin() + scrambled.size() / 3, scrambled.end());
    for (const auto& [t, ordinal] : scrambled)
        EXPECT_TRUE(journal.absorb(slotEntry(t, ordinal)));
    return journal;
}

// Runs the call and hands back the JournalError it throws, so that a test can look at code,
// message and equality. Exceptions of other types pass through.
template <typename Call> JournalError thrownJournalError(Call&& call)
{
    try {
        call();
    } catch (const JournalError& error) {
        return error;
    }
    // The failure is recorded first; the error returned after it only gives the function a value,
    // and a caller that expects this very error still fails.
    ADD_FAILURE() << "no journal error";
    return JournalError::noOpenTenure();
}

} // namespace

TEST(SessionJournal, EmptyJournal)
{
    SessionJournal journal;
    EXPECT_EQ(journal.endCursor(), SessionJournalCursor::start());
    // A cursor that names an unknown tenure or an ordinal beyond the end is not an error on an
    // empty journal: the page is empty and nothing is missing.
    for (const SessionJournalCursor& cursor :
         {SessionJournalCursor::start(), SessionJournalCursor{kTenureA, 3}, SessionJournalCursor{std::nullopt, 9}}) {
        const auto page = journal.page(cursor, 10);
        EXPECT_TRUE(page.entries.isEmpty());
        EXPECT_FALSE(page.hasMore);
        EXPECT_EQ(journal.countAfter(cursor), 0u);
    }
    // Asking for the next ordinal needs no open tenure, unlike the append below.
    EXPECT_EQ(journal.nextOrdinal(kTenureA), 1u);

    const JournalError error
        = thrownJournalError([&] { journal.append(SessionJournalEntry::Kind::run, "x", kWrittenAt); });
    EXPECT_EQ(error.code(), Code::noOpenTenure);
    EXPECT_EQ(error.message(),
              QString::fromUtf8("this journal has no open tenure \u2014 `openTenure` must precede any append"));
    // The refused append must leave no trace, so the journal still equals a new one.
    EXPECT_EQ(journal, SessionJournal());
    EXPECT_EQ(SessionJournal::unknownAuthority, QUuid());
    EXPECT_EQ(uuidText(SessionJournal::unknownAuthority), QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

TEST(SessionJournal, ChainBreaks)
{
    struct Case {
        QList<SessionTenure> chain;
        SessionTenure opened;
        std::optional<QUuid> expected;
        std::optional<QUuid> got;
        const char* message;
    };
    // A new tenure has to name the last tenure of the chain as its predecessor, or none if the
    // chain is empty. After A and B, a tenure C that names A is refused even though A is in the
    // chain, because that would fork it.
    const QList<SessionTenure> ab{chainTenure(kTenureA, std::nullopt), chainTenure(kTenureB, kTenureA)};
    const Case cases[] = {
        {{},
         chainTenure(kTenureA, kTenureC),
         std::nullopt,
         kTenureC,
         "tenure chain broken: expected predecessor nil, got CCCCCCCC-0000-4000-8000-000000000000"},
        {ab, chainTenure(kTenureC, kTenureA), kTenureB, kTenureA,
         "tenure chain broken: expected predecessor BBBBBBBB-0000-4000-8000-000000000000, got "
         "AAAAAAAA-0000-4000-8000-000000000000"},
        {ab, chainTenure(kTenureC, std::nullopt), kTenureB, std::nullopt,
         "tenure chain broken: expected predecessor BBBBBBBB-0000-4000-8000-000000000000, got nil"},
        {ab, chainTenure(kTenureC, kTenureT), kTenureB, kTenureT,
         "tenure chain broken: expected predecessor BBBBBBBB-0000-4000-8000-000000000000, got "
         "DDDDDDDD-0000-4000-8000-000000000000"},
    };
    for (const Case& c : cases) {
        // The constructor does not check the entries against the chain: in the first case A1
        // stands in a journal without tenures.
        SessionJournal journal(c.chain, {slotEntry(kTenureA, 1)});
        const SessionJournal before = journal;
        const JournalError error = thrownJournalError([&] { journal.openTenure(c.opened); });
        EXPECT_EQ(error, JournalError::brokenChain(c.expected, c.got)) << c.message;
        EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        // The error must come before a change is made, or a caller that catches it would go on
        // with a half-opened tenure.
        EXPECT_EQ(journal, before) << c.message;
    }

    // The accepted cases: C names B, the last tenure, and the first tenure of a new journal names
    // none.
    SessionJournal journal(ab);
    journal.openTenure(chainTenure(kTenureC, kTenureB));
    EXPECT_EQ(journal.tenures().size(), 3);
    EXPECT_EQ(journal.tenures().last().id, kTenureC);
    SessionJournal fresh;
    fresh.openTenure(chainTenure(kTenureA, std::nullopt));
    EXPECT_EQ(fresh.tenures(), QList<SessionTenure>{chainTenure(kTenureA, std::nullopt)});
}

TEST(SessionJournal, AppendCountsOrdinalsInTheLastTenure)
{
    SessionJournal journal({chainTenure(kTenureA, std::nullopt)});
    const SessionJournalEntry first = journal.append(SessionJournalEntry::Kind::run, "one", kWrittenAt);
    // The optional last argument is used as the entry's id in place of the derived one; it does
    // not choose the tenure, which stays the last one.
    const SessionJournalEntry second = journal.append(SessionJournalEntry::Kind::checkpoint, {}, kWrittenAt, kTenureC);
    EXPECT_EQ(first,
              (SessionJournalEntry{SessionJournalEntry::Slot{kTenureA, 1}.entryID(), kTenureA, 1, kWrittenAt,
                                   kHereMachine, SessionJournalEntry::Kind::run, "one"}));
    EXPECT_EQ(second.ordinal, 2u);
    EXPECT_EQ(second.id, kTenureC);

    // The next ordinal is the largest held plus one, not the first free one. With 1, 2 and 7 held
    // it is 8, and the hole from 3 to 6 stays open for entries that may still arrive.
    EXPECT_TRUE(journal.absorb(slotEntry(kTenureA, 7)));
    EXPECT_EQ(journal.nextOrdinal(kTenureA), 8u);
    EXPECT_EQ(journal.append(SessionJournalEntry::Kind::run, {}, kWrittenAt).ordinal, 8u);

    // A new tenure starts again at 1, under its own authority.
    journal.openTenure(chainTenure(kTenureB, kTenureA, kThereMachine));
    const SessionJournalEntry inB = journal.append(SessionJournalEntry::Kind::released, {}, kWrittenAt);
    EXPECT_EQ(inB.tenure, kTenureB);
    EXPECT_EQ(inB.ordinal, 1u);
    // An appended entry takes the authority of the tenure it is written in.
    EXPECT_EQ(inB.authority, kThereMachine);
    EXPECT_EQ(slotLabels(journal.entries()), QStringLiteral("A1,A2,A7,A8,B1"));
    EXPECT_EQ(journal.endCursor(), (SessionJournalCursor{kTenureB, 1}));
}

TEST(SessionJournal, HeldSlotIsRefused)
{
    SessionJournal journal({chainTenure(kTenureA, std::nullopt)});
    const SessionJournalEntry kept = slotEntry(kTenureA, 1, "first");
    EXPECT_TRUE(journal.absorb(kept));
    const SessionJournal before = journal;

    // The rival differs in id, kind and body but claims the same slot. The first entry keeps the
    // slot, and the later one is turned down with false and not with an exception, so an entry can
    // be delivered twice without changing the journal.
    SessionJournalEntry rival = slotEntry(kTenureA, 1, "second");
    rival.id = kTenureC;
    rival.kind = SessionJournalEntry::Kind::moved;
    EXPECT_FALSE(journal.absorb(rival));
    EXPECT_FALSE(journal.absorb(kept));
    // The tenure is already known here, so this call has nothing to learn and refuses the slot in
    // the same way as absorb.
    EXPECT_FALSE(journal.absorbOpeningTenure(rival));
    EXPECT_EQ(journal, before);
    EXPECT_EQ(journal.entries(), QList<SessionJournalEntry>{kept});
}

TEST(SessionJournal, UnknownTenureAndLearningIt)
{
    SessionJournal journal({chainTenure(kTenureA, std::nullopt), chainTenure(kTenureB, kTenureA)},
                           {slotEntry(kTenureA, 1)});
    const SessionJournal before = journal;
    SessionJournalEntry foreign = slotEntry(kTenureT, 4);
    foreign.authority = kThereMachine;

    // An unknown tenure is an exception, whereas a held slot only returns false: the first means
    // the chain lacks a link, the second that the entry has nothing new.
    const JournalError error = thrownJournalError([&] { journal.absorb(foreign); });
    EXPECT_EQ(error, JournalError::unknownTenure(kTenureT));
    EXPECT_EQ(error.message(),
              QString::fromUtf8("no tenure DDDDDDDD-0000-4000-8000-000000000000 in this journal \u2014 "
                                "an entry cannot belong to a segment that does not exist"));
    EXPECT_EQ(journal, before);

    EXPECT_TRUE(journal.absorbOpeningTenure(foreign));
    // The learned tenure is built from the entry that revealed it: authority and start time come
    // from the entry, the predecessor is the last tenure of the chain, and the way of entry is
    // granted.
    const SessionTenure learned{kTenureT, kThereMachine, kTenureB, foreign.at, SessionTenure::Entry::granted};
    EXPECT_EQ(journal.tenures().last(), learned);
    EXPECT_EQ(journal.tenures().size(), 3);
    EXPECT_EQ(slotLabels(journal.entries()), QStringLiteral("A1,T4"));

    // A known tenure is returned as it is, nothing learned.
    EXPECT_EQ(journal.ensureTenure(slotEntry(kTenureA, 9)), before.tenures().first());
    EXPECT_EQ(journal.tenures().size(), 3);
    // The first tenure learned by an empty journal has no predecessor.
    SessionJournal empty;
    // The predecessor is the last tenure of the chain, and here there is none to name.
    EXPECT_EQ(empty.ensureTenure(foreign).predecessor, std::nullopt);
}

TEST(SessionJournal, JournalOrder)
{
    SessionJournal journal({chainTenure(kTenureA, std::nullopt), chainTenure(kTenureB, kTenureA)});
    for (const auto& e : {slotEntry(kTenureB, 1), slotEntry(kTenureA, 2), slotEntry(kTenureA, 1)})
        EXPECT_TRUE(journal.absorb(e));
    EXPECT_EQ(slotLabels(journal.entries()), QStringLiteral("A1,A2,B1"));

    // The id's text decides last (not QUuid's own order, which looks at the variant first).
    SessionJournalEntry low = slotEntry(kTenureA, 3);
    low.id = uuidOf("10000000-0000-0000-C000-000000000000");
    SessionJournalEntry high = slotEntry(kTenureA, 3);
    high.id = uuidOf("20000000-0000-0000-8000-000000000000");
    EXPECT_TRUE(journal.journalOrder(low, high));
    EXPECT_FALSE(journal.journalOrder(high, low));
    // Ordinal before id, chain place before ordinal, unknown tenures after every tenure.
    EXPECT_TRUE(journal.journalOrder(slotEntry(kTenureA, 9), slotEntry(kTenureB, 1)));
    EXPECT_TRUE(journal.journalOrder(slotEntry(kTenureB, 9), slotEntry(kTenureT, 1)));
    // Ordinals compare as numbers; as text, 10 would come before 2.
    EXPECT_TRUE(journal.journalOrder(slotEntry(kTenureA, 2), slotEntry(kTenureA, 10)));
}

TEST(SessionJournal, GivenEntriesKeepTheirOrderUntilTheNextAbsorb)
{
    // As stored: out of order, with an entry of a tenure the journal does not know.
    SessionJournal journal(
        {chainTenure(kTenureA, std::nullopt), chainTenure(kTenureB, kTenureA)},
        {slotEntry(kTenureT, 1), slotEntry(kTenureB, 2), slotEntry(kTenureA, 2), slotEntry(kTenureB, 1)});
    EXPECT_EQ(slotLabels(journal.entries()), QStringLiteral("T1,B2,A2,B1"));
    // The end cursor follows journal order and not the stored order: T1 stands first in the list,
    // but as an entry of an unknown tenure it sorts last. Pages are sorted the same way, while
    // entries() still shows the list as given.
    EXPECT_EQ(journal.endCursor(), (SessionJournalCursor{kTenureT, 1}));
    EXPECT_EQ(slotLabels(journal.page(SessionJournalCursor::start(), 10).entries), QStringLiteral("A2,B1,B2,T1"));
    EXPECT_EQ(journal.nextOrdinal(kTenureB), 3u);
    // Slots of entries given to the constructor count as held, too.
    EXPECT_FALSE(journal.absorb(slotEntry(kTenureB, 2)));

    // The first entry that is accepted puts the whole list in journal order, not just the new
    // entry in its place.
    EXPECT_TRUE(journal.absorb(slotEntry(kTenureA, 1)));
    EXPECT_EQ(slotLabels(journal.entries()), QStringLiteral("A1,A2,B1,B2,T1"));

    // Learning T gives its entries a place in the chain, ahead of other unknown tenures.
    SessionJournal withOrphans({chainTenure(kTenureA, std::nullopt)},
                               {slotEntry(kTenureA, 1), slotEntry(kTenureC, 1), slotEntry(kTenureT, 2)});
    // Opening T makes it the second tenure of the chain, so T2 moves ahead of C1, which stays
    // behind as an entry of an unknown tenure.
    withOrphans.openTenure(chainTenure(kTenureT, kTenureA));
    EXPECT_TRUE(withOrphans.absorb(slotEntry(kTenureA, 2)));
    EXPECT_EQ(slotLabels(withOrphans.entries()), QStringLiteral("A1,A2,T2,C1"));
}

TEST(SessionJournal, RandomArrivalGivesJournalOrder)
{
    QRandomGenerator random(44);
    const QList<QUuid> chain{kTenureA, kTenureB, kTenureC};
    SessionJournal journal(
        {chainTenure(kTenureA, std::nullopt), chainTenure(kTenureB, kTenureA), chainTenure(kTenureC, kTenureB)});
    QList<SessionJournalEntry> accepted;
    QSet<SessionJournalEntry::Slot> slots;
    for (int i = 0; i < 600; ++i) {
        // Ordinals run from 1 to 149 in three tenures, 447 slots for 600 draws, so repeats are
        // certain and the refusal of held slots is exercised along the way.
        const SessionJournalEntry e = slotEntry(chain.at(random.bounded(3)), random.bounded(1, 150));
        const bool fresh = !slots.contains(e.slot());
        // The separate set of slots predicts the answer: absorb returns true exactly when the slot
        // has not been seen.
        ASSERT_EQ(journal.absorb(e), fresh);
        if (fresh) {
            slots.insert(e.slot());
            accepted.append(e);
        }
        // Appends go to C, the last tenure, between the absorbed entries. Their slots have to
        // enter the set, because a later draw can hit the same slot and is then expected to be
        // refused.
        if (i % 50 == 0)
            slots.insert(journal.append(SessionJournalEntry::Kind::run, {}, kWrittenAt).slot());
    }
    // These draws may repeat among themselves, so the result is not checked. They leave entries
    // waiting to be merged when the copy is taken.
    for (int i = 0; i < 40; ++i)
        journal.absorb(slotEntry(chain.at(random.bounded(3)), random.bounded(150, 300)));
    // A copy taken while absorbed entries still wait to be merged reads the same.
    const SessionJournal copy = journal;
    QList<SessionJournalEntry> expected = journal.entries();
    // Sorting a list that is already in order changes nothing, so the comparison below fails if
    // entries() returns an entry out of place.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const auto& a, const auto& b) { return journal.journalOrder(a, b); });
    EXPECT_EQ(journal.entries(), expected);
    EXPECT_EQ(copy.entries(), expected);
    EXPECT_EQ(copy, journal);
    // A sorted list could still have lost entries, so each accepted one is looked up by full
    // equality.
    for (const SessionJournalEntry& e : accepted)
        EXPECT_TRUE(journal.entries().contains(e));
}

TEST(SessionJournal, Pages)
{
    const SessionJournal journal = scrambledJournal({{kTenureA, 1},
                                                     {kTenureA, 2},
                                                     {kTenureA, 3},
                                                     {kTenureA, 4},
                                                     {kTenureA, 5},
                                                     {kTenureB, 1},
                                                     {kTenureB, 2},
                                                     {kTenureB, 3}});
    EXPECT_EQ(slotLabels(journal.entries()), QStringLiteral("A1,A2,A3,A4,A5,B1,B2,B3"));
    struct Case {
        SessionJournalCursor cursor;
        qsizetype limit;
        const char* page;
        bool hasMore;
    };
    // A page starts right after the cursor and runs on into later tenures. After A3 with limit 3
    // it holds A4, A5 and B1, and B2 and B3 remain, so hasMore is true; with limit 5 the page ends
    // exactly at the last entry and hasMore is false. Without a tenure, ordinal 4 starts at A5,
    // while 5, which no held ordinal exceeds, gives an empty page. An unknown tenure gives an
    // empty page as well.
    const Case cases[] = {
        {{kTenureA, 3}, 3, "A4,A5,B1", true},
        {{kTenureA, 3}, 5, "A4,A5,B1,B2,B3", false},
        {{kTenureB, 3}, 5, "", false},
        {{kTenureT, 0}, 5, "", false},
        {{std::nullopt, 4}, 10, "A5,B1,B2,B3", false},
        {SessionJournalCursor::start(), 2, "A1,A2", true},
        {SessionJournalCursor::start(), 8, "A1,A2,A3,A4,A5,B1,B2,B3", false},
        {{std::nullopt, 5}, 10, "", false},
        // A limit below 1 counts as 1.
        {{kTenureA, 3}, 0, "A4", true},
        {{kTenureA, 3}, -7, "A4", true},
        // The largest ordinal: nothing more in that tenure, later tenures follow.
        {{kTenureA, kLargestOrdinal}, 10, "B1,B2,B3", false},
        {{kTenureB, kLargestOrdinal}, 10, "", false},
        {{std::nullopt, kLargestOrdinal}, 10, "", false},
    };
    for (const Case& c : cases) {
        const auto page = journal.page(c.cursor, c.limit);
        EXPECT_EQ(slotLabels(page.entries), QString::fromLatin1(c.page)) << c.page;
        EXPECT_EQ(page.hasMore, c.hasMore) << c.page;
    }
}

TEST(SessionJournal, HolesLeftByEviction)
{
    // A holds 8 to 10 (1 to 7 evicted), B holds 4 to 6.
    const SessionJournal journal
        = scrambledJournal({{kTenureA, 8}, {kTenureA, 9}, {kTenureA, 10}, {kTenureB, 4}, {kTenureB, 5}, {kTenureB, 6}});
    EXPECT_EQ(journal.endCursor(), (SessionJournalCursor{kTenureB, 6}));
    struct Case {
        SessionJournalCursor cursor;
        quint64 hole;
    };
    // The count covers missing ordinals after the cursor and before the first held one, in the
    // cursor's tenure and in each later one. From the start that is 7 in A and 3 in B, together
    // 10; after A2 it is 3 to 7 in A, 5 and 3 more in B, together 8. A cursor with an unknown
    // tenure or none counts from the start, whatever its ordinal, although its page may be empty.
    const Case cases[] = {
        {SessionJournalCursor::start(), 10},
        {{kTenureA, 2}, 8},
        {{kTenureA, 9}, 3},
        {{kTenureB, 1}, 2},
        {{kTenureB, 3}, 0},
        {{kTenureB, 6}, 0},
        {{kTenureT, 4}, 10},
        {{std::nullopt, 100}, 10},
        {{kTenureA, kLargestOrdinal}, 3},
        {{kTenureB, kLargestOrdinal}, 0},
        {{kTenureA, 7}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(journal.countAfter(c.cursor), c.hole)
            << (c.cursor.afterTenure ? uuidText(*c.cursor.afterTenure).toStdString() : "none") << " "
            << c.cursor.afterOrdinal;

    // A tenure without entries adds nothing; gaps between held entries are not counted.
    SessionJournal sparse({chainTenure(kTenureA, std::nullopt), chainTenure(kTenureB, kTenureA)},
                          {slotEntry(kTenureB, 2), slotEntry(kTenureB, 9)});
    // A holds nothing and adds 0. B starts at 2, so only B1 counts; the hole from 3 to 8 lies
    // between held entries.
    EXPECT_EQ(sparse.countAfter(SessionJournalCursor::start()), 1u);
}

TEST(SessionJournal, LargestOrdinal)
{
    SessionJournal journal({chainTenure(kTenureA, std::nullopt)});
    EXPECT_TRUE(journal.absorb(slotEntry(kTenureA, kLargestOrdinal)));
    const SessionJournal before = journal;

    // One more than the largest ordinal would wrap to 0, so the call has to throw. Append meets
    // the same limit and leaves the journal as it was.
    EXPECT_EQ(thrownJournalError([&] { (void)journal.nextOrdinal(kTenureA); }),
              JournalError::ordinalsExhausted(kTenureA));
    const JournalError error
        = thrownJournalError([&] { journal.append(SessionJournalEntry::Kind::run, {}, kWrittenAt); });
    EXPECT_EQ(error.code(), Code::ordinalsExhausted);
    EXPECT_EQ(journal, before);

    const SessionJournalCursor end = journal.endCursor();
    EXPECT_EQ(end, (SessionJournalCursor{kTenureA, kLargestOrdinal}));
    // Looking for ordinal + 1 would wrap to 0 here and start again at the front; the page and the
    // count must both be empty.
    EXPECT_TRUE(journal.page(end, 5).entries.isEmpty());
    EXPECT_EQ(journal.countAfter(end), 0u);
    // The hole in front of it is counted without overflow.
    EXPECT_EQ(journal.countAfter(SessionJournalCursor::start()), kLargestOrdinal - 1);
    SessionJournal two({chainTenure(kTenureA, std::nullopt), chainTenure(kTenureB, kTenureA)},
                       {slotEntry(kTenureA, kLargestOrdinal), slotEntry(kTenureB, kLargestOrdinal)});
    // Each tenure misses 2^64 - 2 ordinals. Their wrapped sum would be the largest value minus 3,
    // which looks plausible but is wrong, so the sum stops at the largest value.
    EXPECT_EQ(two.countAfter(SessionJournalCursor::start()), kLargestOrdinal) << "the sum saturates";
}

TEST(SessionJournal, AuthorityElsewhereMessage)
{
    const JournalError error = JournalError::authorityElsewhere(QStringLiteral("M"));
    EXPECT_EQ(error.message(),
              QString::fromUtf8("this session's authority is M \u2014 a host that is not the authority "
                                "reconciles by replay and does not write"));
    EXPECT_EQ(error, JournalError::authorityElsewhere(QStringLiteral("M")));
    // Equality includes the name the error carries, not just its code.
    EXPECT_FALSE(error == JournalError::authorityElsewhere(QStringLiteral("N")));
}

TEST(SessionJournal, AuthorityMarker)
{
    const QUuid machine = uuidOf("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    struct Case {
        std::optional<StringMap> metadata;
        std::optional<QString> authority;
        bool machineMayWrite;
        bool otherMayWrite;
    };
    const QString lower = QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // Blank text at both ends is removed from the marker, but its letter case is returned
    // unchanged, and a machine matches it in either case. A missing, empty or blank marker means
    // no authority, and then both machines may write. Text that is not an id is still an
    // authority, so neither machine may write.
    const Case cases[] = {
        {StringMap{{QStringLiteral("authority"), QString(u"  \t" + lower + u"\n")}}, lower, true, false},
        {StringMap{{QStringLiteral("authority"), uuidText(machine)}}, uuidText(machine), true, false},
        {StringMap{{QStringLiteral("authority"), QStringLiteral(" \n ")}}, std::nullopt, true, true},
        {StringMap{{QStringLiteral("authority"), QString()}}, std::nullopt, true, true},
        {StringMap{{QStringLiteral("owner"), lower}}, std::nullopt, true, true},
        {std::nullopt, std::nullopt, true, true},
        {StringMap{{QStringLiteral("authority"), QStringLiteral("somebody else")}}, QStringLiteral("somebody else"),
         false, false},
    };
    for (const Case& c : cases) {
        WorkSession session;
        session.metadata = c.metadata;
        EXPECT_EQ(sessionAuthority(session), c.authority);
        EXPECT_EQ(isAuthority(session, machine), c.machineMayWrite);
        EXPECT_EQ(isAuthority(session, kThereMachine), c.otherMayWrite);
    }
}

TEST(SessionJournal, ReadersOnSeveralThreadsSeeOneMergedList)
{
    // Absorbed entries still wait to be merged when the readers start; each reader merges or
    // waits for the one that does.
    SessionJournal journal({chainTenure(kTenureA, std::nullopt), chainTenure(kTenureB, kTenureA)});
    // Odd ordinals go to A and even ones to B, 1000 each, arriving from the highest down. The loop
    // ends when the unsigned counter reaches 0.
    for (quint64 ordinal = 2000; ordinal >= 1; --ordinal)
        ASSERT_TRUE(journal.absorb(slotEntry(ordinal % 2 ? kTenureA : kTenureB, ordinal)));
    // Readers hold the journal as const, so the merge happens inside const calls, and the journal
    // itself has to coordinate the threads.
    const SessionJournal& shared = journal;
    // The list has its full size before the threads start, and each reader writes only its own
    // element.
    QList<QString> seen(4);
    std::vector<std::thread> readers;
    for (qsizetype i = 0; i < seen.size(); ++i) {
        readers.emplace_back([&shared, &seen, i] {
            const auto page = shared.page(SessionJournalCursor::start(), 3);
            seen[i] = slotLabels(page.entries) + u'/' + QString::number(shared.entries().size()) + u'/'
                + slotLabels({shared.entries().last()});
        });
    }
    // Joining comes before the results are read, and a std::thread destroyed while still joinable
    // would end the program.
    for (std::thread& reader : readers)
        reader.join();
    // A1, A3 and A5 open the list, all 2000 entries are there, and B2000 is last; a reader that
    // saw a half-merged list would differ in one of the three parts.
    for (const QString& view : seen)
        EXPECT_EQ(view, QStringLiteral("A1,A3,A5/2000/B2000"));
}
