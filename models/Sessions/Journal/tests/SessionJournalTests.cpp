/*
 * Tests how a session journal opens tenures, appends its own entries, absorbs those written
 * elsewhere, and then orders, pages and counts them. Helpers build tenures and entries from fixed
 * ids, and labels() shortens a list to text such as "A1,B2" so that its order can be compared.
 * Where a write is refused, the journal is also compared with a copy taken before, because a
 * refusal must leave no trace. The last tests cover the error for an authority held elsewhere and
 * the authority marker in a session's metadata.
 */
#include "models/Sessions/Journal/SessionJournal.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <algorithm>
#include <limits>

using namespace quillmar;

namespace {

using JournalError = SessionJournal::JournalError;
using Code = SessionJournal::JournalErrorCode;

// Adding 1 to this wraps to 0, so it shows whether code that looks for the next ordinal guards
// against overflow.
constexpr quint64 kLargest = std::numeric_limits<quint64>::max();

QUuid uuid(const char* text)
{
    // Needs well-formed text: the parse result is dereferenced directly.
    return *parseUuid(QString::fromLatin1(text));
}

const QUuid kA = uuid("AAAAAAAA-0000-4000-8000-000000000000");
const QUuid kB = uuid("BBBBBBBB-0000-4000-8000-000000000000");
const QUuid kC = uuid("CCCCCCCC-0000-4000-8000-000000000000");
const QUuid kT = uuid("DDDDDDDD-0000-4000-8000-000000000000");
const QUuid kHere = uuid("11111111-2222-4333-8444-555555555555");
const QUuid kThere = uuid("99999999-2222-4333-8444-555555555555");
const Date kAt = Date::fromUnixSeconds(1'700'000'000);

SessionTenure tenure(const QUuid& id, std::optional<QUuid> predecessor, const QUuid& authority = kHere)
{
    // Even a tenure without a predecessor is `granted` here and starts at kAt, so two tenures from
    // this helper differ only by the arguments.
    return SessionTenure{id, authority, predecessor, kAt, SessionTenure::Entry::granted};
}

SessionJournalEntry entry(const QUuid& tenure, quint64 ordinal, QByteArray body = {})
{
    // The time is kAt plus the ordinal in seconds, and the authority is kThere while tenures
    // default to kHere. That way an absorbed entry can be told from an appended one, which takes
    // its tenure's authority.
    return SessionJournalEntry{SessionJournalEntry::Slot{tenure, ordinal}.entryID(),
                               tenure,
                               ordinal,
                               kAt.addingSeconds(static_cast<double>(ordinal)),
                               kThere,
                               SessionJournalEntry::Kind::taskStatus,
                               std::move(body)};
}

// "A1,A2,B1": entries by tenure letter and ordinal.
QString labels(const QList<SessionJournalEntry>& entries)
{
    QStringList out;
    for (const SessionJournalEntry& e : entries) {
        // A tenure outside the four constants shows as "?", so a stray entry makes the comparison
        // fail instead of vanishing from the text.
        const QString letter = e.tenure == kA ? QStringLiteral("A")
            : e.tenure == kB                  ? QStringLiteral("B")
            : e.tenure == kC                  ? QStringLiteral("C")
            : e.tenure == kT                  ? QStringLiteral("T")
                                              : QStringLiteral("?");
        out.append(letter + QString::number(e.ordinal));
    }
    return out.join(u',');
}

// Tenures A then B; entries absorbed in a scrambled order.
SessionJournal journalOf(const QList<std::pair<QUuid, quint64>>& slots)
{
    SessionJournal journal({tenure(kA, std::nullopt), tenure(kB, kA)});
    QList<std::pair<QUuid, quint64>> scrambled = slots;
    std::reverse(scrambled.begin(), scrambled.end());
    // Rotates the reversed list by a third. Eight slots A1 to A5, B1 to B3 become
    // B3,B2,B1,A5,A4,A3,A2,A1 and, rotated by 8 / 3 = 2, arrive as B1,A5,A4,A3,A2,A1,B3,B2. An
    // empty list rotates by 0.
    std::rotate(scrambled.begin(), scrambled.begin() + scrambled.size() / 3, scrambled.end());
    for (const auto& [t, ordinal] : scrambled)
        EXPECT_TRUE(journal.absorb(entry(t, ordinal)));
    return journal;
}

template <typename Call>
JournalError journalError(Call&& call)
{
    // Only a JournalError is caught and handed back for the caller to inspect; another exception
    // type leaves this function.
    try {
        call();
    } catch (const JournalError& error) {
        return error;
    }
    // The recorded failure is what makes the test fail. The error returned after it merely
    // satisfies the return type, so a caller that expects noOpenTenure still fails when nothing
    // was thrown.
    ADD_FAILURE() << "no journal error";
    return JournalError::noOpenTenure();
}

} // namespace

TEST(SessionJournal, EmptyJournal)
{
    SessionJournal journal;
    EXPECT_EQ(journal.endCursor(), SessionJournalCursor::start());
    // Three kinds of cursor must all be harmless on an empty journal: the start, one naming a
    // tenure the journal does not hold, and an ordinal without a tenure.
    for (const SessionJournalCursor& cursor : {SessionJournalCursor::start(), SessionJournalCursor{kA, 3},
                                               SessionJournalCursor{std::nullopt, 9}}) {
        const auto page = journal.page(cursor, 10);
        EXPECT_TRUE(page.entries.isEmpty());
        EXPECT_FALSE(page.hasMore);
        EXPECT_EQ(journal.countAfter(cursor), 0u);
    }
    // Asking for the next ordinal needs no open tenure; one without entries simply begins at 1.
    // Appending does need one, as the next check shows.
    EXPECT_EQ(journal.nextOrdinal(kA), 1u);

    const JournalError error = journalError([&] { journal.append(SessionJournalEntry::Kind::run, "x", kAt); });
    EXPECT_EQ(error.code(), Code::noOpenTenure);
    EXPECT_EQ(error.message(),
              QString::fromUtf8("this journal has no open tenure \u2014 `openTenure` must precede any append"));
    // The refused append left neither an entry nor a tenure behind.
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
    const QList<SessionTenure> ab{tenure(kA, std::nullopt), tenure(kB, kA)};
    // A new tenure must name the last one of the chain, or none if the chain is empty. The chain
    // `ab` ends in B, so C after A is refused although A is a known tenure, and so is C after
    // nothing. The error carries the expected and the given predecessor, with "nil" in the message
    // for an absent one.
    const Case cases[] = {
        {{}, tenure(kA, kC), std::nullopt, kC,
         "tenure chain broken: expected predecessor nil, got CCCCCCCC-0000-4000-8000-000000000000"},
        {ab, tenure(kC, kA), kB, kA,
         "tenure chain broken: expected predecessor BBBBBBBB-0000-4000-8000-000000000000, got "
         "AAAAAAAA-0000-4000-8000-000000000000"},
        {ab, tenure(kC, std::nullopt), kB, std::nullopt,
         "tenure chain broken: expected predecessor BBBBBBBB-0000-4000-8000-000000000000, got nil"},
        {ab, tenure(kC, kT), kB, kT,
         "tenure chain broken: expected predecessor BBBBBBBB-0000-4000-8000-000000000000, got "
         "DDDDDDDD-0000-4000-8000-000000000000"},
    };
    for (const Case& c : cases) {
        // The entry A1 is there in each case, even with the empty chain, where its tenure is
        // unknown; the constructor takes entries without checking them against the chain.
        SessionJournal journal(c.chain, {entry(kA, 1)});
        const SessionJournal before = journal;
        const JournalError error = journalError([&] { journal.openTenure(c.opened); });
        EXPECT_EQ(error, JournalError::brokenChain(c.expected, c.got)) << c.message;
        EXPECT_EQ(error.message(), QString::fromLatin1(c.message));
        EXPECT_EQ(journal, before) << c.message;
    }

    // The accepted counterparts: C names B, the end of the chain, and the first tenure of a fresh
    // journal names none.
    SessionJournal journal(ab);
    journal.openTenure(tenure(kC, kB));
    EXPECT_EQ(journal.tenures().size(), 3);
    EXPECT_EQ(journal.tenures().last().id, kC);
    SessionJournal fresh;
    fresh.openTenure(tenure(kA, std::nullopt));
    EXPECT_EQ(fresh.tenures(), QList<SessionTenure>{tenure(kA, std::nullopt)});
}

TEST(SessionJournal, AppendCountsOrdinalsInTheLastTenure)
{
    SessionJournal journal({tenure(kA, std::nullopt)});
    const SessionJournalEntry first = journal.append(SessionJournalEntry::Kind::run, "one", kAt);
    // The last argument replaces the id that would be derived from the slot. Here kC is used as an
    // entry id and has nothing to do with a tenure.
    const SessionJournalEntry second = journal.append(SessionJournalEntry::Kind::checkpoint, {}, kAt, kC);
    EXPECT_EQ(first, (SessionJournalEntry{SessionJournalEntry::Slot{kA, 1}.entryID(), kA, 1, kAt, kHere,
                                          SessionJournalEntry::Kind::run, "one"}));
    EXPECT_EQ(second.ordinal, 2u);
    EXPECT_EQ(second.id, kC);

    // Leaves a hole from 3 to 6. The next ordinal is the highest held plus 1, so 8, and not the
    // number of entries plus 1, which would be 4 and fall into the hole.
    EXPECT_TRUE(journal.absorb(entry(kA, 7)));
    EXPECT_EQ(journal.nextOrdinal(kA), 8u);
    EXPECT_EQ(journal.append(SessionJournalEntry::Kind::run, {}, kAt).ordinal, 8u);

    // A new tenure starts again at 1, under its own authority.
    journal.openTenure(tenure(kB, kA, kThere));
    // The journal still holds A8, but ordinals are counted per tenure and an append goes to the
    // last tenure of the chain.
    const SessionJournalEntry inB = journal.append(SessionJournalEntry::Kind::released, {}, kAt);
    EXPECT_EQ(inB.tenure, kB);
    EXPECT_EQ(inB.ordinal, 1u);
    EXPECT_EQ(inB.authority, kThere);
    EXPECT_EQ(labels(journal.entries()), QStringLiteral("A1,A2,A7,A8,B1"));
    EXPECT_EQ(journal.endCursor(), (SessionJournalCursor{kB, 1}));
}

TEST(SessionJournal, HeldSlotIsRefused)
{
    SessionJournal journal({tenure(kA, std::nullopt)});
    const SessionJournalEntry kept = entry(kA, 1, "first");
    EXPECT_TRUE(journal.absorb(kept));
    const SessionJournal before = journal;

    // Shares nothing but the slot and the time with the kept entry; id, kind and body differ. The
    // slot alone decides, so the entry that came first stays and the rival is dropped.
    SessionJournalEntry rival = entry(kA, 1, "second");
    rival.id = kC;
    rival.kind = SessionJournalEntry::Kind::moved;
    EXPECT_FALSE(journal.absorb(rival));
    // Receiving the very same entry again is refused in the same quiet way, so a replay can be
    // repeated without errors or copies.
    EXPECT_FALSE(journal.absorb(kept));
    // The variant that may learn a tenure refuses a held slot too, and since A is known it adds no
    // tenure.
    EXPECT_FALSE(journal.absorbOpeningTenure(rival));
    EXPECT_EQ(journal, before);
    EXPECT_EQ(journal.entries(), QList<SessionJournalEntry>{kept});
}

TEST(SessionJournal, UnknownTenureAndLearningIt)
{
    SessionJournal journal({tenure(kA, std::nullopt), tenure(kB, kA)}, {entry(kA, 1)});
    const SessionJournal before = journal;
    SessionJournalEntry foreign = entry(kT, 4);
    foreign.authority = kThere;

    // An unknown tenure is an error, unlike a held slot, which only returns false.
    const JournalError error = journalError([&] { journal.absorb(foreign); });
    EXPECT_EQ(error, JournalError::unknownTenure(kT));
    EXPECT_EQ(error.message(), QString::fromUtf8("no tenure DDDDDDDD-0000-4000-8000-000000000000 in this journal \u2014 "
                                                 "an entry cannot belong to a segment that does not exist"));
    EXPECT_EQ(journal, before);

    // The same entry is accepted once the journal may learn its tenure.
    EXPECT_TRUE(journal.absorbOpeningTenure(foreign));
    // The learned tenure is put together from the entry and the chain: T's id, authority and start
    // time come from the entry, and the predecessor is B, the last tenure held at that moment.
    const SessionTenure learned{kT, kThere, kB, foreign.at, SessionTenure::Entry::granted};
    EXPECT_EQ(journal.tenures().last(), learned);
    EXPECT_EQ(journal.tenures().size(), 3);
    EXPECT_EQ(labels(journal.entries()), QStringLiteral("A1,T4"));

    // A known tenure is returned as it is, nothing learned.
    EXPECT_EQ(journal.ensureTenure(entry(kA, 9)), before.tenures().first());
    EXPECT_EQ(journal.tenures().size(), 3);
    // The first tenure learned by an empty journal has no predecessor.
    SessionJournal empty;
    EXPECT_EQ(empty.ensureTenure(foreign).predecessor, std::nullopt);
}

TEST(SessionJournal, JournalOrder)
{
    SessionJournal journal({tenure(kA, std::nullopt), tenure(kB, kA)});
    // Arrival is B1, A2, A1, so both the place of the tenure and the ordinal have to be sorted
    // out.
    for (const auto& e : {entry(kB, 1), entry(kA, 2), entry(kA, 1)})
        EXPECT_TRUE(journal.absorb(e));
    EXPECT_EQ(labels(journal.entries()), QStringLiteral("A1,A2,B1"));

    // The id's text decides last (not QUuid's own order, which looks at the variant first).
    SessionJournalEntry low = entry(kA, 3);
    // The C in the fourth group gives this id the Microsoft variant, the 8 in the other the DCE
    // one. QUuid's own comparison would therefore put `high` first, whereas the text compares "1"
    // with "2" and puts `low` first.
    low.id = uuid("10000000-0000-0000-C000-000000000000");
    SessionJournalEntry high = entry(kA, 3);
    high.id = uuid("20000000-0000-0000-8000-000000000000");
    EXPECT_TRUE(journal.journalOrder(low, high));
    EXPECT_FALSE(journal.journalOrder(high, low));
    // Ordinal before id, chain place before ordinal, unknown tenures after every tenure.
    EXPECT_TRUE(journal.journalOrder(entry(kA, 9), entry(kB, 1)));
    EXPECT_TRUE(journal.journalOrder(entry(kB, 9), entry(kT, 1)));
    // Ordinals compare as numbers; as text "10" would come before "2".
    EXPECT_TRUE(journal.journalOrder(entry(kA, 2), entry(kA, 10)));
}

TEST(SessionJournal, GivenEntriesKeepTheirOrderUntilTheNextAbsorb)
{
    // As stored: out of order, with an entry of a tenure the journal does not know.
    SessionJournal journal({tenure(kA, std::nullopt), tenure(kB, kA)},
                           {entry(kT, 1), entry(kB, 2), entry(kA, 2), entry(kB, 1)});
    // The constructor keeps the list as given, so entries() shows the stored order while the reads
    // below already follow the journal order.
    EXPECT_EQ(labels(journal.entries()), QStringLiteral("T1,B2,A2,B1"));
    // The end is the last entry in journal order, not in the list: T is unknown and ranks behind A
    // and B, so T1 is the end although B1 is stored last.
    EXPECT_EQ(journal.endCursor(), (SessionJournalCursor{kT, 1}));
    EXPECT_EQ(labels(journal.page(SessionJournalCursor::start(), 10).entries), QStringLiteral("A2,B1,B2,T1"));
    // The highest ordinal of B counts, which is 2, even though B1 comes after it in the list.
    EXPECT_EQ(journal.nextOrdinal(kB), 3u);
    // A held slot must be found in an unsorted list as well.
    EXPECT_FALSE(journal.absorb(entry(kB, 2)));

    // Accepting an entry brings the whole list into journal order, including the entries given at
    // construction.
    EXPECT_TRUE(journal.absorb(entry(kA, 1)));
    EXPECT_EQ(labels(journal.entries()), QStringLiteral("A1,A2,B1,B2,T1"));

    // Learning T gives its entries a place in the chain, ahead of other unknown tenures.
    SessionJournal withOrphans({tenure(kA, std::nullopt)}, {entry(kA, 1), entry(kC, 1), entry(kT, 2)});
    // C and T are both unknown at first, and C would come first by order of id. Once T is opened
    // after A it has a place in the chain, so T2 moves ahead of C1 at the next absorb.
    withOrphans.openTenure(tenure(kT, kA));
    EXPECT_TRUE(withOrphans.absorb(entry(kA, 2)));
    EXPECT_EQ(labels(withOrphans.entries()), QStringLiteral("A1,A2,T2,C1"));
}

TEST(SessionJournal, RandomArrivalGivesJournalOrder)
{
    // The fixed seed makes each run draw the same sequence, so a failure can be repeated.
    QRandomGenerator random(44);
    const QList<QUuid> chain{kA, kB, kC};
    SessionJournal journal({tenure(kA, std::nullopt), tenure(kB, kA), tenure(kC, kB)});
    QList<SessionJournalEntry> accepted;
    QSet<SessionJournalEntry::Slot> slots;
    for (int i = 0; i < 600; ++i) {
        // bounded(1, 150) leaves out its upper end, so ordinals run from 1 to 149. Three tenures
        // give 447 slots, fewer than the 600 draws, so some slots are certain to be drawn again
        // and must be refused.
        const SessionJournalEntry e = entry(chain.at(random.bounded(3)), random.bounded(1, 150));
        const bool fresh = !slots.contains(e.slot());
        // Stops at the first disagreement, because from then on `slots` would no longer mirror
        // what the journal holds.
        ASSERT_EQ(journal.absorb(e), fresh);
        if (fresh) {
            slots.insert(e.slot());
            accepted.append(e);
        }
        // Twelve appends, at 0, 50 and so on up to 550, are mixed in. They go to C, the last
        // tenure, and their slots are recorded so that a later draw of the same slot is expected
        // to be refused.
        if (i % 50 == 0)
            slots.insert(journal.append(SessionJournalEntry::Kind::run, {}, kAt).slot());
    }
    // These draws reach from 150 to 299 and may hit a held slot, so their result is not checked.
    // No read follows before the copy is made, which keeps freshly absorbed entries waiting.
    for (int i = 0; i < 40; ++i)
        journal.absorb(entry(chain.at(random.bounded(3)), random.bounded(150, 300)));
    // A copy taken while absorbed entries still wait to be merged reads the same.
    const SessionJournal copy = journal;
    QList<SessionJournalEntry> expected = journal.entries();
    // Sorting by the journal's own comparison must change nothing, which proves that the list was
    // already in journal order.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const auto& a, const auto& b) { return journal.journalOrder(a, b); });
    EXPECT_EQ(journal.entries(), expected);
    EXPECT_EQ(copy.entries(), expected);
    EXPECT_EQ(copy, journal);
    // Order alone would not notice a lost or altered entry, so each accepted one is looked up
    // whole.
    for (const SessionJournalEntry& e : accepted)
        EXPECT_TRUE(journal.entries().contains(e));
}

TEST(SessionJournal, Pages)
{
    const SessionJournal journal = journalOf(
        {{kA, 1}, {kA, 2}, {kA, 3}, {kA, 4}, {kA, 5}, {kB, 1}, {kB, 2}, {kB, 3}});
    EXPECT_EQ(labels(journal.entries()), QStringLiteral("A1,A2,A3,A4,A5,B1,B2,B3"));
    struct Case {
        SessionJournalCursor cursor;
        qsizetype limit;
        const char* page;
        bool hasMore;
    };
    // From A3 five entries follow. A limit of 3 takes A4,A5,B1 and leaves two, so hasMore is true;
    // a limit of 5 takes exactly the rest, so it is false. A cursor in the unknown tenure T yields
    // nothing. Without a tenure the page starts at the first entry above the ordinal and runs on
    // in journal order: after 4 that is A5, and B1 to B3 follow despite their lower ordinals.
    // After 5 no entry qualifies.
    const Case cases[] = {
        {{kA, 3}, 3, "A4,A5,B1", true},
        {{kA, 3}, 5, "A4,A5,B1,B2,B3", false},
        {{kB, 3}, 5, "", false},
        {{kT, 0}, 5, "", false},
        {{std::nullopt, 4}, 10, "A5,B1,B2,B3", false},
        {SessionJournalCursor::start(), 2, "A1,A2", true},
        {SessionJournalCursor::start(), 8, "A1,A2,A3,A4,A5,B1,B2,B3", false},
        {{std::nullopt, 5}, 10, "", false},
        // A limit below 1 counts as 1.
        {{kA, 3}, 0, "A4", true},
        {{kA, 3}, -7, "A4", true},
        // The largest ordinal: nothing more in that tenure, later tenures follow.
        {{kA, kLargest}, 10, "B1,B2,B3", false},
        {{kB, kLargest}, 10, "", false},
        {{std::nullopt, kLargest}, 10, "", false},
    };
    for (const Case& c : cases) {
        const auto page = journal.page(c.cursor, c.limit);
        EXPECT_EQ(labels(page.entries), QString::fromLatin1(c.page)) << c.page;
        EXPECT_EQ(page.hasMore, c.hasMore) << c.page;
    }
}

TEST(SessionJournal, HolesLeftByEviction)
{
    // A holds 8 to 10 (1 to 7 evicted), B holds 4 to 6.
    const SessionJournal journal = journalOf({{kA, 8}, {kA, 9}, {kA, 10}, {kB, 4}, {kB, 5}, {kB, 6}});
    EXPECT_EQ(journal.endCursor(), (SessionJournalCursor{kB, 6}));
    struct Case {
        SessionJournalCursor cursor;
        quint64 hole;
    };
    // Counted are the ordinals missing in front of each tenure's first held entry, from the cursor
    // on. From the start that is 7 in A and 3 in B, so 10. After A2 there are 3 to 7 in A, which
    // is 5, plus 3 in B, so 8. After A9 only B's 3 are left, and after B1 only 2 and 3. An unknown
    // tenure, or an ordinal without a tenure, counts like the start.
    const Case cases[] = {
        {SessionJournalCursor::start(), 10}, {{kA, 2}, 8},          {{kA, 9}, 3},           {{kB, 1}, 2},
        {{kB, 3}, 0},                        {{kB, 6}, 0},          {{kT, 4}, 10},          {{std::nullopt, 100}, 10},
        {{kA, kLargest}, 3},                 {{kB, kLargest}, 0},   {{kA, 7}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(journal.countAfter(c.cursor), c.hole)
            << (c.cursor.afterTenure ? uuidText(*c.cursor.afterTenure).toStdString() : "none") << " "
            << c.cursor.afterOrdinal;

    // A tenure without entries adds nothing; gaps between held entries are not counted.
    SessionJournal sparse({tenure(kA, std::nullopt), tenure(kB, kA)}, {entry(kB, 2), entry(kB, 9)});
    // A holds nothing and adds 0. B starts at 2, so only B1 is counted; the gap from 3 to 8 lies
    // between held entries.
    EXPECT_EQ(sparse.countAfter(SessionJournalCursor::start()), 1u);
}

TEST(SessionJournal, LargestOrdinal)
{
    SessionJournal journal({tenure(kA, std::nullopt)});
    EXPECT_TRUE(journal.absorb(entry(kA, kLargest)));
    const SessionJournal before = journal;

    // The next ordinal would wrap to 0, so the journal throws rather than hand out a number that
    // breaks the order.
    EXPECT_EQ(journalError([&] { (void)journal.nextOrdinal(kA); }), JournalError::ordinalsExhausted(kA));
    const JournalError error = journalError([&] { journal.append(SessionJournalEntry::Kind::run, {}, kAt); });
    EXPECT_EQ(error.code(), Code::ordinalsExhausted);
    EXPECT_EQ(journal, before);

    const SessionJournalCursor end = journal.endCursor();
    EXPECT_EQ(end, (SessionJournalCursor{kA, kLargest}));
    // Looking for the entry after the largest ordinal must not wrap around and start the tenure
    // again.
    EXPECT_TRUE(journal.page(end, 5).entries.isEmpty());
    EXPECT_EQ(journal.countAfter(end), 0u);
    // The hole in front of it is counted without overflow.
    EXPECT_EQ(journal.countAfter(SessionJournalCursor::start()), kLargest - 1);
    SessionJournal two({tenure(kA, std::nullopt), tenure(kB, kA)}, {entry(kA, kLargest), entry(kB, kLargest)});
    // Each tenure has 2^64 - 2 ordinals missing. Their plain sum would wrap to 2^64 - 4, a
    // plausible but wrong count, so it stops at the largest value.
    EXPECT_EQ(two.countAfter(SessionJournalCursor::start()), kLargest) << "the sum saturates";
}

TEST(SessionJournal, AuthorityElsewhereMessage)
{
    const JournalError error = JournalError::authorityElsewhere(QStringLiteral("M"));
    EXPECT_EQ(error.message(), QString::fromUtf8("this session's authority is M \u2014 a host that is not the authority "
                                                 "reconciles by replay and does not write"));
    EXPECT_EQ(error, JournalError::authorityElsewhere(QStringLiteral("M")));
    // Errors of the same code are still different when the authority they name differs.
    EXPECT_FALSE(error == JournalError::authorityElsewhere(QStringLiteral("N")));
}

TEST(SessionJournal, AuthorityMarker)
{
    const QUuid machine = uuid("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    struct Case {
        std::optional<StringMap> metadata;
        std::optional<QString> authority;
        bool machineMayWrite;
        bool otherMayWrite;
    };
    const QString lower = QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // The marker is returned trimmed but otherwise as written, and it matches the machine in lower
    // case too. A blank or absent marker restricts nobody, so both machines may write. Text that
    // is no UUID still counts as an authority, and as neither machine matches it, neither may
    // write.
    const Case cases[] = {
        {StringMap{{QStringLiteral("authority"), QString(u"  \t" + lower + u"\n")}}, lower, true, false},
        {StringMap{{QStringLiteral("authority"), uuidText(machine)}}, uuidText(machine), true, false},
        {StringMap{{QStringLiteral("authority"), QStringLiteral(" \n ")}}, std::nullopt, true, true},
        {StringMap{{QStringLiteral("authority"), QString()}}, std::nullopt, true, true},
        {StringMap{{QStringLiteral("owner"), lower}}, std::nullopt, true, true},
        {std::nullopt, std::nullopt, true, true},
        {StringMap{{QStringLiteral("authority"), QStringLiteral("somebody else")}}, QStringLiteral("somebody else"), false,
         false},
    };
    for (const Case& c : cases) {
        WorkSession session;
        session.metadata = c.metadata;
        EXPECT_EQ(authority(session), c.authority);
        EXPECT_EQ(isAuthority(session, machine), c.machineMayWrite);
        EXPECT_EQ(isAuthority(session, kThere), c.otherMayWrite);
    }
}
