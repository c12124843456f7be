/*
 * Runs the journal side of a SessionStore against a real database and checks the outcome both
 * through the store's own calls and by reading the raw rows. Rows that hold a tenure, an ordinal
 * and a kind form a session's journal; rows where these are NULL are plain checkpoints that only
 * the run listing sees. The base fixture offers one store, one random session and helpers that
 * either go through the store or plant rows by raw SQL, which lets a test build states the store
 * would not write itself. One derived fixture plants a journal with holes and compares cursor
 * paging with the journal loaded whole; the other adds a second store file and hands entries
 * across as values. Planting needs the tables to exist, so a store call or a migration comes
 * first.
 */
#include "QtPrinters.h"
#include "SessionStoreFixture.h"

#include "QuillmarCore/Database/DatabaseMigrator.h"

#include "models/Automation/StepCheckpoint.h"
#include "models/Coding/Uuid.h"

#include <gmock/gmock.h>

#include <limits>

namespace quillmar::sessionstore::tests {
namespace {

using namespace Qt::StringLiterals;
using Kind = SessionJournalEntry::Kind;
using database::ReadTransaction;
using database::WriteTransaction;

const QString kRun = QStringLiteral("run-1");

StepCheckpoint checkpoint(const QString& step, double seconds, std::optional<QString> note = std::nullopt)
{
    return StepCheckpoint{step, at(seconds), std::move(note)};
}

// Returns the caught error by value so that a test can look at its code, message and authority
// afterwards. Exceptions of other types pass through and fail the test on their own.
SessionJournal::JournalError journalError(const std::function<void()>& call)
{
    try {
        call();
    } catch (const SessionJournal::JournalError& error) {
        return error;
    }
    // ADD_FAILURE marks the test failed and goes on, which suits a function that returns a value;
    // the fatal ASSERT macros need a void function. The return below only satisfies the signature.
    ADD_FAILURE() << "no journal error";
    return SessionJournal::JournalError::noOpenTenure();
}

class JournalRows : public SessionStoreTest {
protected:
    // Without an entryID the store derives the id from the entry's slot, that is, from its tenure
    // and ordinal.
    SessionJournalEntry append(Kind kind, double seconds, std::optional<QUuid> entryID = std::nullopt,
                               const QByteArray& body = "{}")
    {
        return runTask(store().appendJournalEntry(id, kind, body, at(seconds), entryID));
    }
    SessionJournal journal() { return runTask(store().loadJournal(id)); }
    // Reads from the start of the journal of whichever store is passed in. The default limit is
    // far above the handful of entries a test writes, so one page holds the whole journal.
    SessionStore::JournalPage page(const SessionStore& from, qsizetype limit = 1000)
    {
        return runTask(from.journalPage(id, SessionJournalCursor::start(), limit));
    }
    SessionStore::JournalPage page(const SessionJournalCursor& cursor, qsizetype limit)
    {
        return runTask(store().journalPage(id, cursor, limit));
    }
    SessionTenure beginTenure(const SessionStore& on, const QUuid& authority, double seconds)
    {
        return runTask(on.beginTenure(id, authority, SessionTenure::Entry::granted, at(seconds), randomUuid()));
    }
    // The (tenure, ordinal, kind) of the session's rows in insertion order, NULLs as -1 / "".
    QStringList rows()
    {
        // Each row becomes runID|step|tenure|ordinal|kind. Tenure ids can be random, so a present
        // one is shown just as T; a NULL in the last three columns is shown as a dash. A journal
        // row reads "run-1|plan|T|1|checkpoint", a plain checkpoint "run-1|build|-|-|-".
        return raw().read([this](ReadTransaction& tx) {
            QStringList out;
            auto q = tx.query(u"SELECT runID, step, tenure, ordinal, kind FROM session_checkpoints\n"
                              u"WHERE sessionID = ? ORDER BY seq",
                              {id});
            while (q.step())
                out.append(QStringList{q.text(0), q.text(1), q.isNull(2) ? QStringLiteral("-") : QStringLiteral("T"),
                                       q.isNull(3) ? QStringLiteral("-") : QString::number(q.int64(3)),
                                       q.isNull(4) ? QStringLiteral("-") : q.text(4)}
                               .join(u'|'));
            return out;
        });
    }
    // The predecessor is left NULL and the start time is the same for each planted tenure, so
    // chainIndex alone gives the order. The entry word goes in unchecked, which lets a test store
    // one that cannot be read back.
    void plantTenure(const QUuid& tenure, const QUuid& authority, int chainIndex, const QString& entry = u"genesis"_s)
    {
        rawExecute(u"INSERT INTO session_tenures (id, sessionID, authority, predecessor, startedAt, entry, chainIndex)\n"
                   u"VALUES (?, ?, ?, NULL, ?, ?, ?)",
                   {tenure, id, authority, kStart, entry, chainIndex});
    }
    // Taking DatabaseValue for the columns lets a caller pass NULL, a negative or fractional
    // number, or text that is no UUID. The run is empty and the time fixed, so planted rows differ
    // only in what the caller passes.
    void plantEntry(database::DatabaseValue entryID, database::DatabaseValue tenure, database::DatabaseValue ordinal,
                    database::DatabaseValue kind, database::DatabaseValue body = QByteArray("{}"))
    {
        rawExecute(u"INSERT INTO session_checkpoints (sessionID, runID, step, at, note, entryID, tenure, ordinal, kind, body)\n"
                   u"VALUES (?, '', 'x', ?, NULL, ?, ?, ?, ?, ?)",
                   {id, kStart, entryID, tenure, ordinal, kind, body});
    }

    const WorkSessionID id = WorkSessionID::random();
};

// The first checkpoint finds no tenure and founds one under the store's own authority, starting at
// that checkpoint's time; the second joins it and takes the next ordinal.
TEST_F(JournalRows, FirstCheckpointsFoundTheTenureAndTakeOrdinalsOneAndTwo)
{
    runTask(store().appendCheckpoint(id, kRun, checkpoint(u"plan"_s, 5, u"n"_s)));
    runTask(store().appendCheckpoint(id, kRun, checkpoint(u"build"_s, 6)));

    const SessionTenure founding = SessionTenure::founding(id, m_authority, at(5));
    EXPECT_EQ(journal().tenures(), QList<SessionTenure>{founding});
    EXPECT_EQ(count(u"SELECT chainIndex FROM session_tenures"), 0);
    const QList<SessionJournalEntry> entries = journal().entries();
    ASSERT_EQ(entries.size(), 2);
    for (quint64 ordinal : {1u, 2u}) {
        // Ordinals start at 1 while the list starts at 0, hence the shift by one.
        const SessionJournalEntry& entry = entries[ordinal - 1];
        EXPECT_EQ(entry.slot(), (SessionJournalEntry::Slot{founding.id, ordinal}));
        EXPECT_EQ(entry.id, entry.slot().entryID());
        EXPECT_EQ(entry.kind, Kind::checkpoint);
        EXPECT_EQ(entry.authority, m_authority);
    }
    EXPECT_EQ(decodeJson<StepCheckpoint>(entries[0].body), checkpoint(u"plan"_s, 5, u"n"_s));
    EXPECT_EQ(runTask(store().checkpoints(kRun)),
              (QList<StepCheckpoint>{checkpoint(u"plan"_s, 5, u"n"_s), checkpoint(u"build"_s, 6)}));
    // The time passed here would become the start of a tenure only if one had to be founded. One
    // exists, so it comes back with its start at second 5 and not 99.
    EXPECT_EQ(runTask(store().currentTenure(id, at(99))), founding);
}

// Once another authority holds the current tenure, this store may not write to the journal, yet
// the run must not lose its checkpoint. The row is therefore stored with tenure, ordinal and kind
// NULL: the run lists two checkpoints while the journal still has one entry.
TEST_F(JournalRows, CheckpointOffTheCurrentAuthorityIsStoredPlain)
{
    runTask(store().appendCheckpoint(id, kRun, checkpoint(u"plan"_s, 1)));
    beginTenure(store(), randomUuid(), 2);
    runTask(store().appendCheckpoint(id, kRun, checkpoint(u"build"_s, 3)));

    EXPECT_EQ(rows(), (QStringList{u"run-1|plan|T|1|checkpoint"_s, u"run-1|build|-|-|-"_s}));
    EXPECT_EQ(runTask(store().checkpoints(kRun)).size(), 2);
    EXPECT_EQ(journal().entries().size(), 1);
}

// An entry appended straight to the journal gets an empty runID, so no run lists it. Its step is
// the kind's name, except that a checkpoint whose body decodes gives its own step: "review" for
// the second row, and the fallback "checkpoint" for the third, whose body is not JSON.
TEST_F(JournalRows, EntriesOfOtherKindsBelongToNoRunAndStoreTheirStep)
{
    append(Kind::run, 1);
    append(Kind::checkpoint, 2, std::nullopt, encodeJson(checkpoint(u"review"_s, 2)));
    append(Kind::checkpoint, 3, std::nullopt, "not a checkpoint");
    EXPECT_EQ(rows(), (QStringList{u"|run|T|1|run"_s, u"|review|T|2|checkpoint"_s, u"|checkpoint|T|3|checkpoint"_s}));
    EXPECT_TRUE(runTask(store().checkpoints(kRun)).isEmpty());
}

TEST_F(JournalRows, ExplicitIdIsStoredAndAMissingOneIsTheSlotsOwn)
{
    const QUuid chosen = randomUuid();
    EXPECT_EQ(append(Kind::run, 1, chosen).id, chosen);
    const SessionJournalEntry derived = append(Kind::artifact, 2);
    EXPECT_EQ(derived.id, derived.slot().entryID());
    EXPECT_EQ(journal().entries().constLast(), derived);
}

// The authority recorded in the session's metadata is checked before an append. Letter case does
// not matter, and a blank or absent record leaves this store free to write; another authority's id
// stops the append, and the error reports that id.
TEST_F(JournalRows, TheRecordedAuthorityDecidesWhoWrites)
{
    struct Case {
        std::optional<QString> recorded;
        bool writable;
    };
    const QString own = uuidText(m_authority);
    const QString other = uuidText(randomUuid());
    const QList<Case> cases{{own.toLower(), true}, {u"  "_s, true}, {std::nullopt, true}, {other, false}};
    for (const Case& c : cases) {
        // Each pass stores the same session id again, so the metadata of the previous case is
        // replaced and cases do not build on one another.
        WorkSession s = session(id, at(0));
        if (c.recorded)
            s.metadata = StringMap{{QString::fromUtf16(kWorkSessionAuthorityKey), *c.recorded}};
        runTask(store().upsertSession(s));
        if (c.writable) {
            EXPECT_NO_THROW(append(Kind::run, 1)) << c.recorded.value_or(u"(none)"_s).toStdString();
        } else {
            const auto error = journalError([&] { append(Kind::run, 1); });
            EXPECT_EQ(error.code(), SessionJournal::JournalErrorCode::authorityElsewhere);
            EXPECT_EQ(error.sessionAuthority(), other);
        }
    }
    // One entry from each of the three writable cases; the refused append left no row.
    EXPECT_EQ(journal().entries().size(), 3);
}

TEST_F(JournalRows, BackfilledSessionKeepsPlainCheckpointsAndRefusesAppends)
{
    // A checkpoint stored by a build without the journal, back-filled on opening.
    SessionStore::migrator().migrate(raw(), u"v4_messages"_s);
    // This has to happen before the first store call. The schema is held at an earlier migration
    // here, and opening the store then turns the row into ordinal 1 of a founding tenure whose
    // authority is the null UUID.
    rawExecute(u"INSERT INTO session_checkpoints (sessionID, runID, step, at) VALUES (?, ?, 'old', ?)",
               {id, kRun, kStart});
    EXPECT_EQ(journal().tenures(), QList<SessionTenure>{SessionTenure::founding(id, QUuid(), kStart)});
    // The null authority is not this store's, so the new checkpoint takes the plain path while a
    // direct append, further down, is refused.
    runTask(store().appendCheckpoint(id, kRun, checkpoint(u"plan"_s, 1)));
    EXPECT_EQ(rows(), (QStringList{u"run-1|old|T|1|checkpoint"_s, u"run-1|plan|-|-|-"_s}));

    const auto error = journalError([&] { append(Kind::run, 2); });
    EXPECT_EQ(error.code(), SessionJournal::JournalErrorCode::authorityElsewhere);
    EXPECT_EQ(error.message(), u"this session's authority is 00000000-0000-0000-0000-000000000000 \u2014 a host that is "
                               u"not the authority reconciles by replay and does not write"_s);
    EXPECT_EQ(rows().size(), 2);
}

TEST_F(JournalRows, ATenureAtTheLargestStorableOrdinalTakesNoMoreEntries)
{
    // The session has no tenure yet, so asking for the current one founds it and gives the planted
    // row something to belong to.
    const SessionTenure tenure = runTask(store().currentTenure(id, at(0)));
    // The ordinal column holds signed 64-bit integers. With 9223372036854775807 taken, the next
    // ordinal would be 9223372036854775808, which no longer fits, so the tenure is full even
    // though it holds a single row.
    plantEntry(randomUuid(), tenure.id, std::numeric_limits<std::int64_t>::max(), u"run"_s);

    // The checkpoint is kept without a journal position; the append fails and writes nothing.
    runTask(store().appendCheckpoint(id, kRun, checkpoint(u"plan"_s, 1)));
    const auto error = journalError([&] { append(Kind::run, 2); });
    EXPECT_EQ(error.code(), SessionJournal::JournalErrorCode::ordinalsExhausted);
    EXPECT_EQ(rows(), (QStringList{u"|x|T|9223372036854775807|run"_s, u"run-1|plan|-|-|-"_s}));
}

// The number passed is how many journal rows to keep, counted from the newest. Of ordinals 1 to 4,
// keeping 2 removes 1 and 2, and keeping 0 then removes 3 and 4. A negative number removes
// nothing, and the plain row is neither counted nor deleted.
TEST_F(JournalRows, TrimKeepsTheNewestJournalRowsAndNoPlainCheckpoint)
{
    for (int i = 1; i <= 4; ++i)
        append(Kind::run, i);
    rawExecute(u"INSERT INTO session_checkpoints (sessionID, runID, step, at) VALUES (?, 'r', 'plain', ?)", {id, kStart});

    EXPECT_EQ(runTask(store().trimJournal(id, -1)), 0);
    EXPECT_EQ(runTask(store().trimJournal(id, 2)), 2);
    EXPECT_EQ(journal().entries().constFirst().ordinal, 3u);
    EXPECT_EQ(runTask(store().trimJournal(id, 0)), 2);
    EXPECT_EQ(rows(), QStringList{u"r|plain|-|-|-"_s});
    // The next ordinal follows from the highest one still stored. With the tenure's rows all
    // trimmed away, numbering begins at 1 again.
    EXPECT_EQ(append(Kind::run, 9).ordinal, 1u);
}

TEST_F(JournalRows, PagesAndTheEndCursor)
{
    // An empty journal's end is the same cursor as its start, so a reader may follow from it
    // without a special case.
    EXPECT_EQ(runTask(store().journalEndCursor(id)), SessionJournalCursor::start());
    for (int i = 1; i <= 3; ++i)
        append(Kind::run, i);
    // A limit of 0 is read as 1, so a page still moves the reader forward when entries are left.
    const SessionStore::JournalPage first = page(store(), 0);
    ASSERT_EQ(first.entries.size(), 1);
    EXPECT_TRUE(first.hasMore);
    const SessionJournalEntry last = journal().entries().constLast();
    EXPECT_EQ(runTask(store().journalEndCursor(id)), (SessionJournalCursor{last.tenure, last.ordinal}));
    // A cursor names the last entry already read: after ordinal 1 come 2 and 3, and these exhaust
    // the journal.
    const auto rest = runTask(store().journalPage(id, SessionJournalCursor{first.entries[0].tenure, 1}, 10));
    EXPECT_EQ(rest.entries.size(), 2);
    EXPECT_FALSE(rest.hasMore);
}

// A journal planted row by row: tenures A, B, an empty E and C in the chain, a tenure X the
// session does not hold; rows out of journal order, unreadable ones among them, every entry
// at the same time (journal order never looks at times: a slot is one row, so it never ties).
class JournalPages : public JournalRows {
protected:
    void SetUp() override
    {
        JournalRows::SetUp();
        // Opens the store so that the tables exist before rows are planted by raw SQL.
        store();
        plantTenure(kA, m_authority, 0);
        plantTenure(kB, kOther, 1, u"granted"_s);
        plantTenure(kE, kOther, 2, u"granted"_s);
        plantTenure(kC, kOther, 3, u"granted"_s);
        const auto plant = [this](const QUuid& tenure, database::DatabaseValue ordinal, database::DatabaseValue kind) {
            // The entry id stays NULL, so each readable entry gets the id derived from its slot.
            plantEntry(nullptr, tenure, std::move(ordinal), std::move(kind));
        };
        // Insertion order differs on purpose from journal order. A reader that followed the
        // insertion sequence would begin with C5, while the journal begins with A3.
        plant(kC, 5, u"run"_s);
        plant(kA, 6, u"run"_s);
        plant(kB, 2, u"taskStatus"_s);
        plant(kX, 10, u"run"_s);
        plant(kA, 3, u"run"_s);
        plant(kC, 1, nullptr);             // unreadable: the lowest readable in C is 2
        plant(kB, -1, u"run"_s);           // negative ordinal
        plant(kC, 2, u"artifact"_s);
        plant(kB, 1, u"run"_s);
        plant(kA, 5, u"gossip"_s);         // unreadable, between A4 and A6
        plant(kA, nullptr, u"run"_s);      // no ordinal
        plant(kA, 7, u"moved"_s);
        plant(kB, 3, u"run"_s);
        plant(kA, 4, u"run"_s);
        // A misses 1 and 2, C misses 1 (its row unreadable); the gap between C2 and C5 is
        // not counted.
        ASSERT_EQ(labels(journal().entries()), u"A3,A4,A6,A7,B1,B2,B3,C2,C5"_s);
    }

    // Turns random ids into fixed letters, so that an expected page can be written as short text
    // such as "A6,A7,B1".
    QString letter(const QUuid& tenure) const
    {
        return tenure == kA ? u"A"_s
            : tenure == kB  ? u"B"_s
            : tenure == kC  ? u"C"_s
            : tenure == kE  ? u"E"_s
            : tenure == kX  ? u"X"_s
                            : u"?"_s;
    }
    QString labels(const QList<SessionJournalEntry>& entries) const
    {
        QStringList out;
        for (const SessionJournalEntry& entry : entries)
            out.append(letter(entry.tenure) + QString::number(entry.ordinal));
        return out.join(u',');
    }

    // The ids are random, so sorting by them says nothing about the chain. X gets entries but no
    // tenure row, which makes it a tenure the session does not hold.
    const QUuid kA = randomUuid();
    const QUuid kB = randomUuid();
    const QUuid kE = randomUuid();
    const QUuid kC = randomUuid();
    const QUuid kX = randomUuid();
    const QUuid kOther = randomUuid();
};

// Checks each page twice: against a hand-written answer, and against what the fully loaded journal
// gives for the same cursor and limit. The first catches a mistake shared by both readers, the
// second a difference the short labels do not show, such as a wrong id or body.
TEST_F(JournalPages, ReadFromTheCursorOnTheyMatchTheWholeJournalsPage)
{
    // An unsigned cursor ordinal can exceed what the signed column holds. Cast plainly to 64-bit
    // signed, this value becomes -1, and a test for ordinals above it would let the whole tenure
    // through again.
    constexpr quint64 largest = std::numeric_limits<quint64>::max();
    // A reader that asked for limit + 1 rows to learn whether more follow would overflow at this
    // limit.
    constexpr qsizetype most = std::numeric_limits<qsizetype>::max();
    struct Case {
        SessionJournalCursor cursor;
        qsizetype limit;
        const char16_t* page;
        // True only if a readable entry is left after the page. From the start, limit 8 leaves C5
        // and gives true; limit 9 takes it and gives false.
        bool hasMore;
        // Counts ordinals missing after the cursor and before the first readable entry of each
        // tenure; holes further in do not count. After A1, A lacks 2 and C lacks 1, which makes 2.
        // After A4 only C's hole is left, so 1, although A5 is unreadable. A cursor without a
        // tenure, or with one the session does not hold, cannot rule out any hole and gets the
        // full 3.
        quint64 missing;
    };
    const Case cases[] = {
        // From the start; limits below 1 count as 1, a batch with unreadable rows reads on.
        {SessionJournalCursor::start(), 50, u"A3,A4,A6,A7,B1,B2,B3,C2,C5", false, 3},
        {SessionJournalCursor::start(), most, u"A3,A4,A6,A7,B1,B2,B3,C2,C5", false, 3},
        {SessionJournalCursor::start(), 9, u"A3,A4,A6,A7,B1,B2,B3,C2,C5", false, 3},
        {SessionJournalCursor::start(), 8, u"A3,A4,A6,A7,B1,B2,B3,C2", true, 3},
        {SessionJournalCursor::start(), 0, u"A3", true, 3},
        {SessionJournalCursor::start(), -5, u"A3", true, 3},
        {SessionJournalCursor::start(), 2, u"A3,A4", true, 3},
        {SessionJournalCursor::start(), 3, u"A3,A4,A6", true, 3},
        // In the middle of a tenure, on an unreadable slot, across tenures and the empty one.
        {{kA, 4}, 3, u"A6,A7,B1", true, 1},
        {{kA, 5}, 2, u"A6,A7", true, 1},
        {{kA, 1}, 1, u"A3", true, 2},
        {{kA, 7}, 4, u"B1,B2,B3,C2", true, 1},
        {{kB, 0}, 10, u"B1,B2,B3,C2,C5", false, 1},
        {{kB, 3}, 10, u"C2,C5", false, 1},
        {{kE, 0}, 10, u"C2,C5", false, 1},
        {{kC, 0}, 1, u"C2", true, 1},
        {{kC, 1}, 10, u"C2,C5", false, 0},
        {{kC, 2}, 10, u"C5", false, 0},
        // At the last entry and past the end.
        {{kC, 5}, 10, u"", false, 0},
        {{kC, 100}, 10, u"", false, 0},
        {{kC, largest}, 10, u"", false, 0},
        {{kA, 100}, 10, u"B1,B2,B3,C2,C5", false, 1},
        {{kA, largest}, 10, u"B1,B2,B3,C2,C5", false, 1},
        // A tenure the session does not hold, or none at all: nothing after it, every hole.
        {{kX, 0}, 10, u"", false, 3},
        {{randomUuid(), 3}, 10, u"", false, 3},
        // Without a tenure: from the first entry above the ordinal, whatever follows.
        {{std::nullopt, 3}, 10, u"A4,A6,A7,B1,B2,B3,C2,C5", false, 3},
        {{std::nullopt, 6}, 2, u"A7,B1", true, 3},
        {{std::nullopt, 7}, 10, u"", false, 3},
        {{std::nullopt, largest}, 10, u"", false, 3},
    };
    const SessionJournal whole = journal();
    for (const Case& c : cases) {
        const std::string label = (c.cursor.afterTenure ? letter(*c.cursor.afterTenure) : u"-"_s).toStdString() + " "
            + std::to_string(c.cursor.afterOrdinal) + " limit " + std::to_string(c.limit);
        const SessionStore::JournalPage read = page(c.cursor, c.limit);
        EXPECT_EQ(labels(read.entries), QString::fromUtf16(c.page)) << label;
        EXPECT_EQ(read.hasMore, c.hasMore) << label;
        EXPECT_EQ(read.missing, c.missing) << label;
        // The whole journal's own page, entries compared whole.
        const SessionJournal::Page expected = whole.page(c.cursor, c.limit);
        EXPECT_EQ(read.entries, expected.entries) << label;
        EXPECT_EQ(read.hasMore, expected.hasMore) << label;
        EXPECT_EQ(read.missing, whole.countAfter(c.cursor)) << label;
    }
}

TEST_F(JournalPages, FollowingTheLastEntryOfEachPageReadsTheJournalOnce)
{
    const QList<SessionJournalEntry> all = journal().entries();
    // Limits run from 1 to one above the nine entries, so page ends fall at many places, tenure
    // borders included, and the last limit has room to spare.
    for (qsizetype limit = 1; limit <= all.size() + 1; ++limit) {
        QList<SessionJournalEntry> read;
        SessionJournalCursor cursor = SessionJournalCursor::start();
        // At limit 1 the nine entries need nine pages. The bound allows ten, so a cursor that
        // fails to advance ends in a failed comparison and not in an endless loop.
        for (int pages = 0; pages <= all.size(); ++pages) {
            const SessionStore::JournalPage next = page(cursor, limit);
            read.append(next.entries);
            if (!next.hasMore || next.entries.isEmpty())
                break;
            // Both parts are needed: ordinals start over in each tenure, so the ordinal alone does
            // not name a place in the journal.
            cursor = SessionJournalCursor{next.entries.constLast().tenure, next.entries.constLast().ordinal};
        }
        EXPECT_EQ(read, all) << "limit " << limit;
    }
}

// Nine rows are planted and two can be read, ordinals 1 and 9. A row needs a known kind, a
// non-negative ordinal and a tenure the session holds in readable form; a missing or malformed
// entry id or a NULL body does not rule it out.
TEST_F(JournalRows, UnreadableRowsAreLeftOut)
{
    const QUuid tenure = SessionTenure::foundingID(id);
    const QUuid badTenure = randomUuid();
    store();
    plantTenure(tenure, m_authority, 0);
    // The entry word is not one the store knows, so this tenure is dropped, and its entry goes
    // with it.
    plantTenure(badTenure, m_authority, 1, u"stolen"_s);
    plantEntry(nullptr, tenure, 1, u"run"_s, nullptr);          // id from the slot, empty body
    plantEntry(randomUuid(), tenure, nullptr, u"run"_s);         // no ordinal
    plantEntry(randomUuid(), tenure, 3, u"gossip"_s);            // unknown kind
    plantEntry(randomUuid(), tenure, 4, nullptr);                // no kind
    plantEntry(randomUuid(), u"no-uuid"_s, 5, u"run"_s);         // no tenure
    plantEntry(randomUuid(), tenure, -6, u"run"_s);              // negative ordinal
    plantEntry(randomUuid(), badTenure, 1, u"run"_s);            // its tenure row is unreadable
    plantEntry(randomUuid(), randomUuid(), 1, u"run"_s);         // a tenure the session does not hold
    plantEntry(u"not-an-id"_s, tenure, 9, u"moved"_s);           // id from the slot

    const SessionJournal read = journal();
    EXPECT_EQ(read.tenures().size(), 1);
    ASSERT_EQ(read.entries().size(), 2);
    const SessionJournalEntry& first = read.entries()[0];
    EXPECT_EQ(first.id, first.slot().entryID());
    EXPECT_TRUE(first.body.isEmpty());
    // The planted entry rows name no authority, so it comes from the row of the tenure they belong
    // to.
    EXPECT_EQ(first.authority, m_authority);
    EXPECT_EQ(read.entries()[1].id, (SessionJournalEntry::Slot{tenure, 9}).entryID());
    // The highest ordinal decides, unreadable rows included; a negative highest counts as 0.
    EXPECT_EQ(raw().read([&](ReadTransaction& tx) { return SessionStore::nextOrdinal(tx, id, tenure); }), 10u);
    // A tenure without rows starts at 1.
    EXPECT_EQ(raw().read([&](ReadTransaction& tx) { return SessionStore::nextOrdinal(tx, id, randomUuid()); }), 1u);
}

// SQLite keeps 1.5 as a real number even in an integer column and cuts it to 1 when it is read as
// an integer. The page query has to order and filter by the cut value, or it would disagree with
// the loaded journal.
TEST_F(JournalRows, AStoredOrdinalThatIsNoIntegerIsPagedAsTheJournalReadsIt)
{
    const QUuid tenure = SessionTenure::foundingID(id);
    store();
    plantTenure(tenure, m_authority, 0);
    plantEntry(nullptr, tenure, 1.5, nullptr); // unreadable, read back as ordinal 1
    plantEntry(nullptr, tenure, 2.5, u"run"_s);
    const SessionJournal whole = journal();
    ASSERT_EQ(whole.entries().size(), 1);
    // The last cursor is the telling one. The second row is read as ordinal 2, so nothing follows
    // {tenure, 2}, yet comparing the stored 2.5 with 2 would return the entry again.
    const SessionJournalCursor cursors[] = {SessionJournalCursor::start(), {tenure, 1}, {tenure, 2}};
    for (const SessionJournalCursor& cursor : cursors) {
        for (const qsizetype limit : {1, 5}) {
            const SessionStore::JournalPage read = page(cursor, limit);
            EXPECT_EQ(read.entries, whole.page(cursor, limit).entries) << cursor.afterOrdinal << " " << limit;
            EXPECT_EQ(read.missing, whole.countAfter(cursor)) << cursor.afterOrdinal << " " << limit;
        }
    }
}

// Loading a journal does not found a tenure, unlike asking for the current one, and a plain
// checkpoint alone does not make an entry.
TEST_F(JournalRows, SessionWithoutTenuresHasAnEmptyJournal)
{
    store();
    rawExecute(u"INSERT INTO session_checkpoints (sessionID, runID, step, at) VALUES (?, 'r', 'plain', ?)", {id, kStart});
    const SessionJournal read = journal();
    EXPECT_TRUE(read.tenures().isEmpty());
    EXPECT_TRUE(read.entries().isEmpty());
}

// The entries are absorbed as one unit. The first would be fine by itself, but the second reuses
// an id that sits in another slot, so the call throws and neither the first entry nor the tenure
// it would have opened remains.
TEST_F(JournalRows, AnEntryIdHeldByAnotherSlotFailsTheWholeAbsorb)
{
    const SessionJournalEntry held = append(Kind::run, 1);
    SessionJournalEntry fresh{randomUuid(), randomUuid(), 1, at(2), randomUuid(), Kind::run, "a"};
    SessionJournalEntry colliding{held.id, fresh.tenure, 2, at(3), fresh.authority, Kind::run, "b"};
    EXPECT_ANY_THROW(runTask(store().absorbJournalEntries(id, {fresh, colliding})));
    EXPECT_EQ(journal().tenures().size(), 1);
    EXPECT_EQ(journal().entries(), QList<SessionJournalEntry>{held});
}

// Two machines, each with its own store file; pages travel between them as values.
class TwoMachines : public JournalRows {
protected:
    void SetUp() override
    {
        JournalRows::SetUp();
        ASSERT_TRUE(m_otherDir.isValid());
    }
    SessionStore& a() { return store(); }
    SessionStore& b()
    {
        // Opened on first use and then kept, so later calls reach the same store. It has its own
        // file and its own authority.
        if (!m_b)
            m_b.emplace(runTask(SessionStore::open(m_otherDir.filePath(u"sessions.sqlite"_s), m_bAuthority)));
        return *m_b;
    }
    SessionStore::Absorbed absorb(SessionStore& into, const QList<SessionJournalEntry>& entries)
    {
        return runTask(into.absorbJournalEntries(id, entries));
    }

    // Members are destroyed in reverse order, so the store declared below is gone before this
    // directory is removed. Keep the directory first.
    QTemporaryDir m_otherDir;
    QUuid m_bAuthority = randomUuid();
    std::optional<SessionStore> m_b;
};

TEST_F(TwoMachines, APageCarriedToBOpensATenureThereAndBDoesNotWriteInIt)
{
    runTask(a().appendCheckpoint(id, kRun, checkpoint(u"plan"_s, 1)));
    append(Kind::run, 2);
    append(Kind::approval, 3);
    const QList<SessionJournalEntry> carried = page(a()).entries;
    ASSERT_EQ(carried.size(), 3);

    // B knows nothing of the session yet. It opens the tenure from the entries themselves, under
    // the authority they carry, and so does not become its writer.
    const SessionStore::Absorbed first = absorb(b(), carried);
    EXPECT_EQ(first.applied, carried);
    EXPECT_TRUE(first.duplicates.isEmpty());
    const SessionJournal onB = runTask(b().loadJournal(id));
    ASSERT_EQ(onB.tenures().size(), 1);
    EXPECT_EQ(onB.tenures()[0].authority, m_authority);
    EXPECT_EQ(onB.tenures()[0].entry, SessionTenure::Entry::granted);
    EXPECT_EQ(onB.entries(), carried);

    // Carrying the same page twice is harmless: entries already held come back as duplicates and
    // nothing is written.
    const SessionStore::Absorbed again = absorb(b(), carried);
    EXPECT_TRUE(again.applied.isEmpty());
    EXPECT_EQ(again.duplicates, carried);
    EXPECT_TRUE(absorb(b(), {}).applied.isEmpty());

    const auto error = journalError([&] { runTask(b().appendJournalEntry(id, Kind::run, {}, at(4), std::nullopt)); });
    EXPECT_EQ(error.code(), SessionJournal::JournalErrorCode::authorityElsewhere);
    EXPECT_EQ(error.sessionAuthority(), uuidText(m_authority));
    EXPECT_EQ(runTask(b().loadJournal(id)), onB);
}

// Refusal does not throw. The entries come back in the duplicates list, in the order given, and
// the journal stays as it was.
TEST_F(TwoMachines, BRefusesEntriesThatWouldWriteWhereTheirSenderMayNot)
{
    const SessionJournalEntry fromA = append(Kind::run, 1);
    absorb(b(), {fromA});
    const SessionTenure bTenure = beginTenure(b(), m_bAuthority, 2);

    // A new random id for each entry keeps id collisions out of the picture, so a refusal comes
    // from the tenure, the authority or the ordinal.
    auto entry = [](const QUuid& tenure, quint64 ordinal, const QUuid& authority) {
        SessionJournalEntry e{randomUuid(), tenure, ordinal, at(5), authority, Kind::artifact, "x"};
        return e;
    };
    const QList<SessionJournalEntry> refused{
        entry(fromA.tenure, 2, randomUuid()),  // A's tenure under another authority
        entry(bTenure.id, 1, m_authority),     // B's own tenure, sent by A
        entry(bTenure.id, 1, m_bAuthority),    // B's own tenure, in B's name
        entry(randomUuid(), 1, m_bAuthority),  // a tenure B never opened, in B's name
        entry(fromA.tenure, quint64(std::numeric_limits<std::int64_t>::max()) + 1, m_authority),
    };
    const SessionJournal before = runTask(b().loadJournal(id));
    const SessionStore::Absorbed result = absorb(b(), refused);
    EXPECT_TRUE(result.applied.isEmpty());
    EXPECT_EQ(result.duplicates, refused);
    EXPECT_EQ(runTask(b().loadJournal(id)), before);

    // The largest storable ordinal is still taken.
    const SessionJournalEntry largest = entry(fromA.tenure, quint64(std::numeric_limits<std::int64_t>::max()), m_authority);
    // Accepted although B has begun a later tenure of its own and ordinals 2 onwards are absent:
    // an older tenure still takes entries from its own authority, and gaps are allowed.
    EXPECT_EQ(absorb(b(), {largest}).applied, QList<SessionJournalEntry>{largest});
    EXPECT_EQ(runTask(b().loadJournal(id)).entries().size(), 2);
}

// A page may hold entries of several authorities. Each tenure is opened under the authority of its
// own entries, not under that of the machine that sent the page.
TEST_F(TwoMachines, APageRelayingAThirdMachinesOlderTenureIsTakenIn)
{
    // A took the session over from C, whose tenure A learned from C's page.
    const QUuid c = randomUuid();
    const QUuid cTenure = SessionTenure::foundingID(id);
    const SessionJournalEntry fromC{(SessionJournalEntry::Slot{cTenure, 1}).entryID(), cTenure, 1, at(1), c, Kind::run, "c"};
    EXPECT_EQ(absorb(a(), {fromC}).applied.size(), 1);
    // The append that follows goes into the current tenure. Without this one, that would still be
    // C's, and A would be refused.
    const SessionTenure aTenure = beginTenure(a(), m_authority, 2);
    append(Kind::adopted, 3);

    const QList<SessionJournalEntry> carried = page(a()).entries;
    EXPECT_EQ(absorb(b(), carried).applied, carried);
    const SessionJournal onB = runTask(b().loadJournal(id));
    ASSERT_EQ(onB.tenures().size(), 2);
    EXPECT_EQ(onB.tenures()[0].authority, c);
    EXPECT_EQ(onB.tenures()[1].id, aTenure.id);
    // B was never told of the handover; it links A's tenure to C's because C's entries come first
    // in the page.
    EXPECT_EQ(onB.tenures()[1].predecessor, cTenure);
    EXPECT_EQ(onB.entries(), carried);
}

} // namespace
} // namespace quillmar::sessionstore::tests
