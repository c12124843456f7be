// The supervisor's session journal over a real "sessions.sqlite": the tenure it writes under,
// appends kept to the newest 5 000, and pages served after a cursor with their gap, to the
// devices the reader rule lets read.

#include "QuillmarSupervisorKit/Runtime/SupervisorSessionJournal.h"

#include "SupervisorCaseFixture.h"

#include "protocol/Messages/Payload.h"

namespace quillmar::tests {
namespace session_journal_tests {

using namespace Qt::StringLiterals;
using supervisor::SupervisorSessionJournal;

// Builds the journal under test over the fixture's store and records each answer it sends. Tests
// add rows with append(), ask for a page through served(), and compare the page, the log and the
// tenures. Only m_phone and m_supervisor are known to the device callbacks, so the owner's right
// to read has to come from elsewhere than these.
class SupervisorSessionJournalTest : public SupervisorCaseFixture {
protected:
    void SetUp() override
    {
        SupervisorCaseFixture::SetUp();
        m_journal = makeJournal(m_sessions);
    }

    // Takes the manager as a parameter so that a test can swap in one without a store while the
    // machine, clock and device rules stay the same.
    std::unique_ptr<SupervisorSessionJournal> makeJournal(std::shared_ptr<sessions::SessionManager> manager)
    {
        return std::make_unique<SupervisorSessionJournal>(SupervisorSessionJournal::Deps{
            .sessions = std::move(manager),
            .machineID = m_machine,
            .clock = m_clock,
            .isPairedPhone = [this](const DeviceID& device) { return device == m_phone; },
            .supervisorDevices = [this](const WorkSessionID&) { return QList<QUuid>{m_supervisor.rawValue()}; },
            .sendToDevice = [this](DeviceID device, Payload payload) -> QCoro::Task<void> {
                m_sent.append({device, std::move(payload)});
                co_return;
            },
            .log = logger()});
    }

    // The ordinals are given out by the journal: on a fresh case, append(6) leaves entries 1 to 6
    // in a single tenure.
    void append(int count)
    {
        for (int i = 0; i < count; ++i)
            (void)runWithin(m_journal->appendJournal(m_case.id, SessionJournalEntry::Kind::run, "{}", m_clock->now()));
    }

    // The one answer sent for a request of `device`.
    Payload::SessionJournalCase served(SessionJournalCursor cursor, qint64 size, const DeviceID& device)
    {
        // Cleared first, so the count of one below speaks for this request alone. A refused device
        // also has to get exactly one answer.
        m_sent.clear();
        runWithin(m_journal->serveJournal(m_case.id, cursor, size, device));
        EXPECT_EQ(m_sent.size(), 1);
        EXPECT_EQ(m_sent.value(0).first, device);
        const auto* answer = m_sent.value(0).second.as<Payload::SessionJournalCase>();
        EXPECT_TRUE(answer);
        return answer ? *answer : Payload::SessionJournalCase{};
    }

    std::unique_ptr<SupervisorSessionJournal> m_journal;
    // Fresh random ids for each test, so m_phone and m_supervisor match neither each other nor the
    // stranger made up later.
    const DeviceID m_phone = DeviceID(QUuid::createUuid());
    const DeviceID m_supervisor = DeviceID(QUuid::createUuid());
    QList<std::pair<DeviceID, Payload>> m_sent;
};

TEST_F(SupervisorSessionJournalTest, TheCurrentTenureIsThisMachinesOpenedOnceAsGenesisOrGranted)
{
    // The case has no tenure yet, so asking for the current one opens it, as genesis under this
    // machine.
    const std::optional<SessionTenure> genesis = runWithin(m_journal->currentTenure(m_case.id));
    ASSERT_TRUE(genesis);
    EXPECT_EQ(genesis->authority, m_machine);
    EXPECT_EQ(genesis->entry, SessionTenure::Entry::genesis);
    // Asking again returns the same tenure; without that, each append could start a new one.
    EXPECT_EQ(runWithin(m_journal->currentTenure(m_case.id)), genesis);

    // Another machine now holds the case. The next question must open a new tenure for this
    // machine, entered as granted and pointing to a predecessor, rather than reuse the old
    // genesis.
    const QUuid elsewhere = QUuid::createUuid();
    (void)runWithin(m_sessions->store()->beginTenure(m_case.id, elsewhere, SessionTenure::Entry::granted,
                                                      m_clock->now(), QUuid::createUuid()));
    const std::optional<SessionTenure> granted = runWithin(m_journal->currentTenure(m_case.id));
    ASSERT_TRUE(granted);
    EXPECT_EQ(granted->authority, m_machine);
    EXPECT_EQ(granted->entry, SessionTenure::Entry::granted);
    EXPECT_EQ(granted->predecessor.has_value(), true);
    EXPECT_EQ(runWithin(m_journal->currentTenure(m_case.id)), granted);
    // Genesis, the other machine's and the granted one make three; the repeated questions added
    // none.
    EXPECT_EQ(runWithin(m_journal->loadJournal(m_case.id))->tenures().size(), 3);
}

TEST_F(SupervisorSessionJournalTest, AppendsKeepTheNewestFiveThousand)
{
    // The first 5 000 rows in one transaction, then the 5 001st through the journal.
    const SessionTenure tenure = *runWithin(m_journal->currentTenure(m_case.id));
    const WorkSessionID sessionID = m_case.id;
    const Date at = m_clock->now();
    // Goes past the journal and its trimming, straight to the store's writer, which puts the table
    // exactly at the cap in one step.
    runWithin(m_sessions->store()->writer()->write([&](database::WriteTransaction& transaction) {
        // Ordinals start at 1 and include the cap, so the rows run from 1 to 5000.
        for (quint64 ordinal = 1; ordinal <= SupervisorSessionJournal::journalCap; ++ordinal) {
            SessionJournalEntry entry;
            entry.tenure = tenure.id;
            entry.ordinal = ordinal;
            // The id is derived from the entry's slot, so tenure and ordinal have to be set before
            // this line.
            entry.id = entry.slot().entryID();
            entry.at = at;
            entry.authority = tenure.authority;
            entry.body = "{}";
            sessionstore::SessionStore::insertJournalRow(transaction, entry, sessionID);
        }
    }));
    // Gets ordinal 5001, which makes one row too many; ordinal 1 is evicted, and 2 to 5001 remain,
    // again 5000 in number.
    append(1);
    const std::optional<SessionJournal> journal = runWithin(m_journal->loadJournal(m_case.id));
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->entries().size(), SupervisorSessionJournal::journalCap);
    EXPECT_EQ(journal->entries().first().ordinal, 2u);
    EXPECT_EQ(journal->entries().last().ordinal, 5001u);
}

TEST_F(SupervisorSessionJournalTest, PagesAfterACursorSayHowManyEntriesAreGone)
{
    append(6);
    (void)runWithin(m_sessions->store()->trimJournal(m_case.id, 4));
    const QUuid tenure = runWithin(m_journal->currentTenure(m_case.id))->id;

    const struct {
        const char* what;
        SessionJournalCursor cursor;
        qint64 size;
        QList<quint64> ordinals;
        bool hasMore;
        qint64 gap;
    } cases[] = {
        {"before the oldest kept", {tenure, 0}, 50, {3, 4, 5, 6}, false, 2},
        {"no cursor tenure", SessionJournalCursor::start(), 2, {3, 4}, true, 2},
        {"within the kept ones", {tenure, 4}, 50, {5, 6}, false, 0},
        {"at the end", {tenure, 6}, 50, {}, false, 0},
        {"a page size below one", {tenure, 3}, 0, {4}, true, 0},
    };
    // The gap counts evicted entries between cursor and oldest kept one: after 0 the next would be
    // 1, the oldest is 3, so 2 are missing. After 4 nothing is missing. A page size of 0 is raised
    // to 1, so after 3 it gives entry 4 and says there is more.
    for (const auto& row : cases) {
        m_log.clear();
        const Payload::SessionJournalCase page = served(row.cursor, row.size, m_phone);
        QList<quint64> ordinals;
        for (const SessionJournalEntry& entry : page.entries)
            ordinals.append(entry.ordinal);
        EXPECT_EQ(ordinals, row.ordinals) << row.what;
        EXPECT_EQ(page.hasMore, row.hasMore) << row.what;
        EXPECT_EQ(page.gap, row.gap) << row.what;
        // A hole is logged once per answer, and a page without one writes nothing.
        EXPECT_EQ(m_log.size(), row.gap > 0 ? 1 : 0) << row.what;
    }
    // Asked again because the loop clears the log for each row and its last row has no gap, so the
    // first line now belongs to this request.
    served({tenure, 0}, 50, m_phone);
    EXPECT_EQ(m_log.value(0), u"answering a journal request with a 2-entry hole \u2014 evicted under the "
                              u"5000-entry cap, and said so rather than swallowed"_s);
}

TEST_F(SupervisorSessionJournalTest, OnlyPhonesOwnersAndSupervisorsAreServed)
{
    append(2);
    const struct {
        const char* what;
        DeviceID device;
        qsizetype entries;
    } cases[] = {
        {"paired phone", m_phone, 2},
        {"owner", m_owner, 2},
        {"supervisor", m_supervisor, 2},
        {"stranger", DeviceID(QUuid::createUuid()), 0},
    };
    for (const auto& row : cases) {
        m_log.clear();
        // The stranger is answered too, with an empty page, so a refusal does not look like a lost
        // request to the one who asked.
        EXPECT_EQ(served(SessionJournalCursor::start(), 50, row.device).entries.size(), row.entries) << row.what;
        // Only the refusal leaves a line; the three permitted readers are served silently.
        EXPECT_EQ(m_log.isEmpty(), row.entries > 0) << row.what;
    }
}

TEST_F(SupervisorSessionJournalTest, AJournalThatCannotBeReadIsAnsweredEmpty)
{
    // Replaces the journal from the set-up with one whose manager has no database behind it, while
    // m_case still comes from the real store.
    m_journal = makeJournal(sessions::SessionManager::memoryOnly(u"no store"_s, m_clock));
    const Payload::SessionJournalCase page = served(SessionJournalCursor::start(), 50, m_phone);
    // The empty page still names the session, so the phone can match it to its request.
    EXPECT_EQ(page.sessionID, m_case.id);
    EXPECT_TRUE(page.entries.isEmpty());
    EXPECT_FALSE(page.hasMore);
    EXPECT_EQ(page.gap, 0);
    // Without a store no tenure can be opened, and the result is empty rather than a made-up
    // genesis.
    EXPECT_FALSE(runWithin(m_journal->currentTenure(m_case.id)));
}

} // namespace session_journal_tests
} // namespace quillmar::tests
