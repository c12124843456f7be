/*
 * Checks how the session store keeps, trims, rewrites and searches chat messages. Messages go in
 * through appendMessage, or by raw SQL when a test needs bulk or damaged rows, and come back
 * through the recent-message calls and the full-text search. The index covers a message's JSON,
 * field names and values alike, so a changed field has to reach the index too. matchQuery turns
 * typed text into an FTS5 expression, and its table of cases explains the hits that the search
 * tests expect.
 */
#include "QtPrinters.h"
#include "SessionStoreFixture.h"

#include <gmock/gmock.h>

#include <algorithm>

namespace quillmar::sessionstore::tests {
namespace {

// Keeps the order of the list, so comparing ids also compares the order of the results.
QList<QUuid> idsOf(const QList<ChatMessage>& messages)
{
    QList<QUuid> ids;
    for (const ChatMessage& m : messages)
        ids.append(m.id);
    return ids;
}

QList<QUuid> idsOf(const QList<SessionStore::SearchHit>& hits)
{
    QList<QUuid> ids;
    for (const SessionStore::SearchHit& hit : hits)
        ids.append(hit.message.id);
    return ids;
}

class MessageRows : public SessionStoreTest {
protected:
    // Returns the message as sent, which need not be in the store afterwards: one older than
    // everything a full worker keeps is trimmed at once.
    ChatMessage append(const WorkSessionID& session, const WorkerID& worker, const QString& text, Date sentAt)
    {
        ChatMessage m = message(worker, text, sentAt);
        runTask(store().appendMessage(m, session, worker));
        return m;
    }

    // Many rows of one worker in one transaction, as the store itself would write them.
    void plant(const WorkSessionID& session, const WorkerID& worker, int n, double firstSecond)
    {
        // Times run from firstSecond to firstSecond + n - 1, so 500 rows from 100 fill seconds 100
        // to 599 and the next call can go on at 600.
        raw().write([&](database::WriteTransaction& tx) {
            for (int i = 0; i < n; ++i) {
                const ChatMessage m = message(worker, QStringLiteral("filler"), at(firstSecond + i));
                tx.execute(u"INSERT INTO session_messages (id, sessionID, workerID, author, sentAt, json)"
                           u" VALUES (?, ?, ?, 'worker', ?, ?)",
                           {m.id, session, worker, m.sentAt, encodeJson(m)});
            }
        });
    }

    std::int64_t messagesOf(const WorkerID& worker)
    {
        return raw().read([worker](database::ReadTransaction& tx) {
            // COUNT(*) gives a number even when no row matches, so the optional can be
            // dereferenced.
            return *tx.int64Value(u"SELECT COUNT(*) FROM session_messages WHERE workerID = ?", {worker});
        });
    }
};

TEST_F(MessageRows, SecondAppendOfOneIdKeepsTheFirstMessage)
{
    const WorkSessionID session = WorkSessionID::random();
    const WorkerID worker = WorkerID::random();
    const ChatMessage first = append(session, worker, QStringLiteral("first words"), at(1));
    // The copy keeps the id and changes only the body, so the second append collides on the id.
    ChatMessage changed = first;
    changed.body = ChatMessage::Body::text(QStringLiteral("other words"));
    runTask(store().appendMessage(changed, session, worker));

    EXPECT_EQ(runTask(store().recentSessionMessages(session, 10)), QList<ChatMessage>{first});
    // The ignored append must leave the index alone too, or a word would be found that the stored
    // message does not contain.
    EXPECT_TRUE(runTask(store().searchMessages(QStringLiteral("other"), 10, 3)).isEmpty());

    // The author column says who wrote it; a user's message is filed under the worker it went to.
    const ChatMessage fromUser = message(worker, QStringLiteral("hello"), at(2), true);
    runTask(store().appendMessage(fromUser, session, worker));
    const QStringList authors = raw().read([](database::ReadTransaction& tx) {
        QStringList out;
        database::Statement s = tx.query(u"SELECT author FROM session_messages ORDER BY sentAt");
        while (s.step())
            out.append(s.text(0));
        return out;
    });
    EXPECT_EQ(authors, (QStringList{QStringLiteral("worker"), QStringLiteral("user")}));
    EXPECT_EQ(runTask(store().recentWorkerMessages(worker, 10)), (QList<ChatMessage>{first, fromUser}));
}

TEST_F(MessageRows, EachWorkerKeepsItsNewestThousandAcrossSessions)
{
    const WorkSessionID a = WorkSessionID::random();
    const WorkSessionID b = WorkSessionID::random();
    const WorkerID worker = WorkerID::random();
    const WorkerID other = WorkerID::random();
    // Creates the tables that plant writes to through raw().
    store();
    // Seconds 100 to 599 and 600 to 1099 give the worker exactly 1000 rows over two sessions. The
    // other worker's five rows are older than all of these, so a limit that ignored the worker
    // would drop them first.
    plant(a, worker, 500, 100);
    plant(b, worker, 500, 600);
    plant(a, other, 5, 0);
    // Lists come oldest first, so this is the row at second 100, which the next append must push
    // out.
    const QUuid oldest = runTask(store().recentWorkerMessages(worker, 1000)).first().id;

    const ChatMessage newest = append(b, worker, QStringLiteral("newest"), at(5000));
    EXPECT_EQ(messagesOf(worker), SessionStore::messagesPerWorker);
    EXPECT_EQ(messagesOf(other), 5);
    // Asks for more than the limit, so that rows a trim had left over would show.
    const QList<ChatMessage> kept = runTask(store().recentWorkerMessages(worker, 2000));
    EXPECT_FALSE(idsOf(kept).contains(oldest));
    EXPECT_EQ(kept.last(), newest);

    // Older than every kept message: trimmed away by its own append.
    const ChatMessage stale = append(a, worker, QStringLiteral("stale"), at(1));
    // The oldest kept row is now at second 101, so the message at second 1 is the one to go, and
    // its index entry goes with it.
    EXPECT_EQ(messagesOf(worker), SessionStore::messagesPerWorker);
    EXPECT_FALSE(idsOf(runTask(store().recentWorkerMessages(worker, 2000))).contains(stale.id));
    EXPECT_TRUE(runTask(store().searchMessages(QStringLiteral("stale"), 10, 3)).isEmpty());
}

TEST_F(MessageRows, LatestMessagesComeOldestFirstWithTiesInInsertionOrder)
{
    const WorkSessionID session = WorkSessionID::random();
    const WorkSessionID elsewhere = WorkSessionID::random();
    const WorkerID worker = WorkerID::random();
    const ChatMessage early = append(session, worker, QStringLiteral("early"), at(1));
    const ChatMessage tieOne = append(session, worker, QStringLiteral("tie one"), at(5));
    const ChatMessage tieTwo = append(session, worker, QStringLiteral("tie two"), at(5));
    const ChatMessage late = append(elsewhere, worker, QStringLiteral("late"), at(9));

    EXPECT_EQ(runTask(store().recentSessionMessages(session, 10)), (QList<ChatMessage>{early, tieOne, tieTwo}));
    EXPECT_EQ(runTask(store().recentSessionMessages(session, 2)), (QList<ChatMessage>{tieOne, tieTwo}));
    // Of two rows with the same time, the one inserted later counts as newer: late takes the first
    // place and tieTwo the second, ahead of tieOne.
    EXPECT_EQ(runTask(store().recentWorkerMessages(worker, 2)), (QList<ChatMessage>{tieTwo, late}));
    // A row that does not decode is left out, so fewer come back.
    rawExecute(u"UPDATE session_messages SET json = 'broken' WHERE id = ?", {tieTwo.id});
    // The limit of 2 is spent on tieOne and tieTwo before decoding, so early does not move up to
    // fill the gap.
    EXPECT_EQ(runTask(store().recentSessionMessages(session, 2)), QList<ChatMessage>{tieOne});
}

TEST_F(MessageRows, PortabilityIsRewrittenAndReindexed)
{
    const WorkSessionID session = WorkSessionID::random();
    const WorkerID worker = WorkerID::random();
    const ChatMessage m = append(session, worker, QStringLiteral("secret plans"), at(1));
    // The portability value is part of the indexed JSON, so searching for its name shows whether
    // the index followed the row.
    EXPECT_TRUE(runTask(store().searchMessages(QStringLiteral("localOnly"), 10, 3)).isEmpty());

    EXPECT_TRUE(runTask(store().setMessagePortability(m.id, true)));
    ChatMessage expected = m;
    expected.portability = ChatMessage::Portability::localOnly;
    EXPECT_EQ(runTask(store().recentSessionMessages(session, 1)), QList<ChatMessage>{expected});
    EXPECT_EQ(idsOf(runTask(store().searchMessages(QStringLiteral("localOnly"), 10, 3))), QList<QUuid>{m.id});

    EXPECT_TRUE(runTask(store().setMessagePortability(m.id, false)));
    expected.portability = ChatMessage::Portability::portable;
    EXPECT_EQ(runTask(store().recentSessionMessages(session, 1)), QList<ChatMessage>{expected});
    EXPECT_TRUE(runTask(store().searchMessages(QStringLiteral("localOnly"), 10, 3)).isEmpty());

    // False means that nothing was changed: here no row has the id, and below the row's JSON does
    // not decode as a message. The final count shows that such a row is not overwritten.
    EXPECT_FALSE(runTask(store().setMessagePortability(randomUuid(), true)));
    rawExecute(u"UPDATE session_messages SET json = '{}' WHERE id = ?", {m.id});
    EXPECT_FALSE(runTask(store().setMessagePortability(m.id, true)));
    EXPECT_EQ(count(u"SELECT COUNT(*) FROM session_messages WHERE json = '{}'"), 1);
}

// Text becomes lower-case words; single letters go, stopwords go unless nothing else is left, and
// at most eight words stay. Each is quoted, which makes FTS5 read OR or NEAR as a plain word, and
// AND joins them.
TEST(MessageMatchQuery, BuildsQuotedWordsOnlyFromTheText)
{
    // In the last case x is dropped before the words are counted: deploy, or, near, build, test,
    // body, secret and first make exactly eight. If x took a place, first would be missing.
    const struct {
        QString text;
        QString expected;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("?! ... --"), QString()},
        {QStringLiteral("a b c I"), QString()},
        {QStringLiteral("The Zeppelin"), QStringLiteral("\"zeppelin\"")},
        {QStringLiteral("the and was"), QStringLiteral("\"the\" AND \"and\" AND \"was\"")},
        {QStringLiteral("one two three four five six seven eight nine ten"),
         QStringLiteral("\"one\" AND \"two\" AND \"three\" AND \"four\" AND \"five\" AND \"six\" AND \"seven\" AND "
                        "\"eight\"")},
        {QStringLiteral("go go go"), QStringLiteral("\"go\" AND \"go\" AND \"go\"")},
        {QStringLiteral("CRÈME brûlée"), QStringLiteral("\"crème\" AND \"brûlée\"")},
        // Operators and quotes of FTS5 leave nothing but words.
        {QStringLiteral("\"deploy\" OR x* NEAR(build test) body:secret ^first"),
         QStringLiteral("\"deploy\" AND \"or\" AND \"near\" AND \"build\" AND \"test\" AND \"body\" AND \"secret\" AND "
                        "\"first\"")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionStore::matchQuery(c.text), c.expected) << c.text.toStdString();
}

// Each list has a session of its own and a higher index means a newer message: found at seconds 0
// to 4, trickle at 50 to 52, flood at 100 to 109. The expected orders rely on this.
class MessageSearch : public MessageRows {
protected:
    void SetUp() override
    {
        MessageRows::SetUp();
        worker = WorkerID::random();
        for (int i = 0; i < 4; ++i)
            sessions.append(WorkSessionID::random());
        const QStringList texts = {
            QStringLiteral("Deploy the Café build"),                  // 0
            QStringLiteral("deploy was green"),                       // 1
            QStringLiteral("the and was"),                            // 2
            QStringLiteral("one two three four five six seven eight"), // 3
            QStringLiteral("NEAR the col: OR quoted \"words\""),      // 4
        };
        for (int i = 0; i < texts.size(); ++i)
            found.append(append(sessions[0], worker, texts[i], at(i)));
        // Ten matches in one session, three in another, all newer.
        for (int i = 0; i < 10; ++i)
            flood.append(append(sessions[1], worker, QStringLiteral("flood report"), at(100 + i)));
        for (int i = 0; i < 3; ++i)
            trickle.append(append(sessions[2], worker, QStringLiteral("flood report"), at(50 + i)));
    }

    QList<QUuid> search(const QString& text, std::int64_t limit = 20, std::int64_t perSession = 3)
    {
        return idsOf(runTask(store().searchMessages(text, limit, perSession)));
    }

    WorkerID worker;
    QList<WorkSessionID> sessions;
    QList<ChatMessage> found, flood, trickle;
};

TEST_F(MessageSearch, MatchesWordsWhateverTheirCaseAndAccents)
{
    // matchQuery lowers the case but leaves accents alone, so the index itself has to treat Café
    // and cafe as one word.
    EXPECT_EQ(search(QStringLiteral("CAFE")), QList<QUuid>{found[0].id});
    EXPECT_EQ(search(QStringLiteral("café deploy")), QList<QUuid>{found[0].id});
    // Newest first: found[1] was sent one second after found[0].
    EXPECT_EQ(search(QStringLiteral("DEPLOY")), (QList<QUuid>{found[1].id, found[0].id}));
    // Stopwords are left out when other words remain, and searched for when they are all.
    EXPECT_EQ(search(QStringLiteral("was the deploy")), (QList<QUuid>{found[1].id, found[0].id}));
    // found[0] has "the" and found[1] has "was", but only found[2] has all three words.
    EXPECT_EQ(search(QStringLiteral("the and was")), QList<QUuid>{found[2].id});
    // Whole words only: no prefix match.
    EXPECT_TRUE(search(QStringLiteral("depl")).isEmpty());
    // Only the first eight words count.
    EXPECT_EQ(search(QStringLiteral("one two three four five six seven eight nine ten")), QList<QUuid>{found[3].id});
}

TEST_F(MessageSearch, TextWithoutUsableWordsOrWithOperatorsNeverFails)
{
    EXPECT_TRUE(search(QString()).isEmpty());
    EXPECT_TRUE(search(QStringLiteral("!!! ... ???")).isEmpty());
    EXPECT_TRUE(search(QStringLiteral("a b c d")).isEmpty());
    QStringList many;
    for (int i = 0; i < 10000; ++i)
        many.append(QStringLiteral("word%1").arg(i));
    // Only word0 to word7 are searched for, and no message contains them.
    EXPECT_TRUE(search(many.join(u' ')).isEmpty());
    // Becomes near, col, or and words, joined by AND, and text 4 has all four.
    EXPECT_EQ(search(QStringLiteral("NEAR( col: OR \"words")), QList<QUuid>{found[4].id});
    for (const char16_t* text : {u"\"", u"*", u"NEAR(", u"col:", u"^", u"OR", u"deploy*", u"\"deploy\" OR \"x"})
        EXPECT_NO_THROW(search(QString::fromUtf16(text))) << QString::fromUtf16(text).toStdString();
}

TEST_F(MessageSearch, FindsJsonFieldNamesInEveryMessage)
{
    // The default caps would give three hits from each of three sessions, 9 in all. With both
    // raised to 100, all 5 + 10 + 3 = 18 messages come back.
    EXPECT_EQ(search(QStringLiteral("sentAt"), 100, 100).size(), found.size() + flood.size() + trickle.size());
}

TEST_F(MessageSearch, EachSessionGivesAtMostItsNewestPerSessionHits)
{
    // The cap per session applies before the total. Flood gives its newest three and trickle fills
    // the two places left; the other way round, flood alone would take all five.
    const QList<QUuid> expected = {flood[9].id, flood[8].id, flood[7].id, trickle[2].id, trickle[1].id};
    EXPECT_EQ(search(QStringLiteral("flood"), 5, 3), expected);
    EXPECT_EQ(search(QStringLiteral("flood"), 20, 1), (QList<QUuid>{flood[9].id, trickle[2].id}));
    // A cap of zero means no hits, not an unlimited number.
    EXPECT_TRUE(search(QStringLiteral("flood"), 20, 0).isEmpty());
    EXPECT_TRUE(search(QStringLiteral("flood"), 0, 3).isEmpty());
}

TEST_F(MessageSearch, RowsWithoutValidIdsOrJsonAreLeftOut)
{
    rawExecute(u"UPDATE session_messages SET sessionID = 'nobody' WHERE id = ?", {flood[9].id});
    rawExecute(u"UPDATE session_messages SET workerID = 'nobody' WHERE id = ?", {flood[8].id});
    rawExecute(u"UPDATE session_messages SET json = '{\"flood\": 1}' WHERE id = ?", {flood[7].id});
    // Damaged rows use up neither cap. If flood[8] and flood[7] counted towards their session's
    // three, flood[6] would be its last hit and trickle[2] would come second.
    EXPECT_EQ(search(QStringLiteral("flood"), 2, 3), (QList<QUuid>{flood[6].id, flood[5].id}));
}

} // namespace
} // namespace quillmar::sessionstore::tests
