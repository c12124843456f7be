// Chat message rows: appending with the per-worker trim, the latest messages, portability,
// and the full-text search.

#include "QuillmarCore/Bots/WordSplitter.h"
#include "QuillmarCore/Policy/CredentialRedactor.h"
#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/SessionStore/SessionStoreLogging.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::sessionstore {

using database::DatabaseValue;
using database::ReadTransaction;
using database::Statement;
using database::WriteTransaction;

namespace {

// Wraps an empty list in a task. searchMessages is no coroutine itself, since it hands back the
// task of the read, so it needs this helper to answer without starting one.
QCoro::Task<QList<SessionStore::SearchHit>> noHits()
{
    co_return QList<SessionStore::SearchHit>{};
}

// Expects the message JSON in column 0 and keeps the order of the query. A row that fails to
// decode is logged and skipped, so the list can be shorter than the limit the query was given.
QList<ChatMessage> decodeMessages(Statement& rows)
{
    QList<ChatMessage> messages;
    while (rows.step()) {
        try {
            messages.append(decodeJson<ChatMessage>(rows.utf8(0)));
        } catch (const DecodingError& error) {
            qCWarning(lcSessionStore).noquote() << "messages: left out a row that does not decode:" << error.message();
        }
    }
    return messages;
}

} // namespace

// Stores the message and trims the worker's history in one write transaction. The JSON and the
// column values are made beforehand, and the lambda captures copies, so it does not lean on the
// caller's references.
QCoro::Task<void> SessionStore::appendMessage(const ChatMessage& message, const WorkSessionID& sessionID,
                                              const WorkerID& workerID) const
{
    // What was said is kept, and searched, with its credentials taken out.
    const QByteArray json = policy::CredentialRedactor::redactJsonStrings(encodeJson(message));
    const DatabaseValue sentAt(message.sentAt);
    const QString author = message.author.isWorker() ? QStringLiteral("worker") : QStringLiteral("user");
    return m_writer->write([id = message.id, sessionID, workerID, author, sentAt, json](WriteTransaction& tx) {
        // An id that is stored already keeps its old row untouched, including a portability set
        // since by setMessagePortability. The trim below runs all the same.
        tx.execute(u"INSERT INTO session_messages (id, sessionID, workerID, author, sentAt, json)\n"
                   u"VALUES (?, ?, ?, ?, ?, ?)\n"
                   u"ON CONFLICT(id) DO NOTHING",
                   {id, sessionID, workerID, author, sentAt, json});
        // Keeps the worker's newest messages across all its sessions, with rowid deciding between
        // equal times. Age goes by sentAt, not by arrival: were the cap 3 and the stored times 10,
        // 20 and 30, a message appended with time 5 would be deleted again at once.
        tx.execute(u"DELETE FROM session_messages WHERE workerID = ?1 AND id NOT IN (\n"
                   u"    SELECT id FROM session_messages WHERE workerID = ?1\n"
                   u"    ORDER BY sentAt DESC, rowid DESC LIMIT ?2)",
                   {workerID, messagesPerWorker});
    });
}

QCoro::Task<QList<ChatMessage>> SessionStore::recentWorkerMessages(const WorkerID& workerID, std::int64_t limit) const
{
    return m_writer->read([workerID, limit](ReadTransaction& tx) {
        // The inner query picks the newest rows, the outer one turns them oldest first. For times
        // 1 to 5 and a limit of 2, the inner yields 5, 4 and the caller gets 4, 5.
        Statement rows = tx.query(u"SELECT json FROM (\n"
                                  u"    SELECT json, sentAt, rowid FROM session_messages WHERE workerID = ?\n"
                                  u"    ORDER BY sentAt DESC, rowid DESC LIMIT ?)\n"
                                  u"ORDER BY sentAt ASC, rowid ASC",
                                  {workerID, limit});
        return decodeMessages(rows);
    });
}

QCoro::Task<QList<ChatMessage>> SessionStore::recentSessionMessages(const WorkSessionID& sessionID,
                                                                    std::int64_t limit) const
{
    return m_writer->read([sessionID, limit](ReadTransaction& tx) {
        // Same two-step order as in recentWorkerMessages, but over all workers of the session. The
        // trim counts per worker, so one session can hold more than messagesPerWorker rows.
        Statement rows = tx.query(u"SELECT json FROM (\n"
                                  u"    SELECT json, sentAt, rowid FROM session_messages WHERE sessionID = ?\n"
                                  u"    ORDER BY sentAt DESC, rowid DESC LIMIT ?)\n"
                                  u"ORDER BY sentAt ASC, rowid ASC",
                                  {sessionID, limit});
        return decodeMessages(rows);
    });
}

// Returns false, with nothing written, when the id is unknown or its JSON is NULL or does not
// decode. True means the row was rewritten, even if the flag already had that value.
QCoro::Task<bool> SessionStore::setMessagePortability(const QUuid& messageID, bool localOnly) const
{
    return m_writer->write([messageID, localOnly](WriteTransaction& tx) {
        // Declared outside the block so that the message outlives the select statement, which is
        // destroyed before the update runs.
        std::optional<ChatMessage> message;
        {
            Statement row = tx.query(u"SELECT json FROM session_messages WHERE id = ?", {messageID});
            if (!row.step() || row.isNull(0))
                return false;
            try {
                message = decodeJson<ChatMessage>(row.utf8(0));
            } catch (const DecodingError& error) {
                qCWarning(lcSessionStore).noquote()
                    << "portability: the stored message" << uuidText(messageID) << "does not decode:" << error.message();
                return false;
            }
        }
        message->portability = localOnly ? ChatMessage::Portability::localOnly : ChatMessage::Portability::portable;
        const QByteArray json = encodeJson(*message);
        // Only the JSON changes. The sentAt and workerID columns stay, so the message keeps its
        // place in the order and in the trim.
        tx.execute(u"UPDATE session_messages SET json = ? WHERE id = ?", {json, messageID});
        return true;
    });
}

// Builds the full-text expression that searchMessages runs. The result is empty when the text has
// no token of at least two characters.
QString SessionStore::matchQuery(const QString& text)
{
    QStringList candidates;
    for (const QString& token : bots::wordSplitter(text::lowercased(text))) {
        if (text::characterCount(token) >= 2)
            candidates.append(token);
    }
    QStringList tokens;
    std::copy_if(candidates.cbegin(), candidates.cend(), std::back_inserter(tokens),
                 [](const QString& token) { return !bots::searchStopwords().contains(token); });
    // A text made up of stopwords alone is searched by those words instead of finding nothing.
    if (tokens.isEmpty())
        tokens = candidates;
    // Every token is letters and digits only, so quoting it makes it a plain word to FTS5:
    // no operator, column filter or prefix can come from the user's text.
    QStringList quoted;
    for (const QString& token : tokens.mid(0, kMaximumSearchTokens))
        quoted.append(u'"' + token + u'"');
    // A message must contain every kept token: "x Red kite" loses the single letter and, if
    // neither word is a stopword, becomes "red" AND "kite", each in its quotes.
    return quoted.join(u" AND ");
}

QCoro::Task<QList<SessionStore::SearchHit>> SessionStore::searchMessages(const QString& text, std::int64_t limit,
                                                                         std::int64_t perSession) const
{
    const QString expression = matchQuery(text);
    if (expression.isEmpty())
        return noHits();
    return m_writer->read([expression, limit, perSession](ReadTransaction& tx) {
        QList<SearchHit> hits;
        // SQLite takes a negative LIMIT as no limit, so values below 1 are answered here.
        if (limit <= 0 || perSession <= 0)
            return hits;
        QHash<WorkSessionID, std::int64_t> perSessionCounts;
        // With limit 10 and perSession 3, at most the 30 newest matches are read, and the loop
        // picks its hits from those.
        Statement rows = tx.query(u"SELECT m.sessionID, m.workerID, m.json\n"
                                  u"FROM session_messages_fts f\n"
                                  u"JOIN session_messages m ON m.rowid = f.rowid\n"
                                  u"WHERE session_messages_fts MATCH ?\n"
                                  u"ORDER BY m.sentAt DESC, m.rowid DESC\n"
                                  u"LIMIT ?",
                                  {expression, limit * std::max<std::int64_t>(perSession, 1)});
        while (rows.step()) {
            const auto sessionID = rows.isNull(0) ? std::nullopt : WorkSessionID::fromString(rows.text(0));
            const auto workerID = rows.isNull(1) ? std::nullopt : WorkerID::fromString(rows.text(1));
            if (!sessionID || !workerID || rows.isNull(2))
                continue;
            // A session seen for the first time starts at zero. The reference stays valid because
            // nothing is inserted into the hash before the increment below.
            std::int64_t& count = perSessionCounts[*sessionID];
            if (count >= perSession)
                continue;
            try {
                hits.append(SearchHit{*sessionID, *workerID, decodeJson<ChatMessage>(rows.utf8(2))});
            } catch (const DecodingError& error) {
                qCWarning(lcSessionStore).noquote() << "search: left out a row that does not decode:" << error.message();
                continue;
            }
            // Counted only after a successful decode, so an unreadable row uses up none of its
            // session's share.
            ++count;
            if (hits.size() >= limit)
                break;
        }
        return hits;
    });
}

} // namespace quillmar::sessionstore
