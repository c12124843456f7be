// Session rows, their tombstones, deleting one session and emptying the store.

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/SessionStore/SessionStoreLogging.h"

#include "models/Sessions/WorkSession.h"

#include <algorithm>

namespace quillmar::sessionstore {

using database::DatabaseValue;
using database::ReadTransaction;
using database::Statement;
using database::WriteTransaction;

namespace {

// Coding comes before the first statement, so a coding failure writes nothing.
void writeSessionRow(WriteTransaction& tx, const WorkSession& session)
{
    const QByteArray json = encodeJson(session);
    const DatabaseValue createdAt(session.createdAt);
    const DatabaseValue updatedAt(session.updatedAt);
    const WorkSessionID& id = session.id;
    // createdAt is missing from the update list, so a session keeps the creation time of its first
    // insert in that column, while the json may carry another.
    tx.execute(u"INSERT INTO sessions (id, owner, status, solutionID, createdAt, updatedAt, json)\n"
               u"VALUES (?, ?, ?, ?, ?, ?, ?)\n"
               u"ON CONFLICT(id) DO UPDATE SET\n"
               u"    owner = excluded.owner, status = excluded.status,\n"
               u"    solutionID = excluded.solutionID, updatedAt = excluded.updatedAt,\n"
               u"    json = excluded.json",
               {id, session.owner, rawValue(session.status), session.solutionID, createdAt, updatedAt, json});
    // Storing a session again cancels its earlier deletion; otherwise the id would be listed both
    // as a session and as a tombstone.
    tx.execute(u"DELETE FROM session_tombstones WHERE id = ?", {id});
}

} // namespace

QCoro::Task<void> SessionStore::upsertSession(const WorkSession& session) const
{
    // Coded on the writer thread, where a session of many planned steps costs its caller
    // nothing.
    return m_writer->write([session](WriteTransaction& tx) { writeSessionRow(tx, session); });
}

// Defined in this file, which includes WorkSession.h, because destroying the held session needs
// its complete type.
SessionStore::NewestSession::NewestSession() = default;
SessionStore::NewestSession::~NewestSession() = default;

quint64 SessionStore::NewestSession::put(const WorkSession& session)
{
    std::lock_guard lock(m_mutex);
    // Replaces a session that is still waiting. An intermediate state may therefore never reach
    // the database, though the newest one does once a queued write succeeds.
    m_newest = std::make_unique<WorkSession>(session);
    // The number tells upsertNewestSession() which put its write has to cover.
    return ++m_put;
}

QCoro::Task<void> SessionStore::upsertNewestSession(std::shared_ptr<NewestSession> pending, quint64 number) const
{
    return m_writer->write([pending = std::move(pending), number](WriteTransaction& tx) {
        WorkSession session;
        quint64 newest = 0;
        {
            std::lock_guard lock(pending->m_mutex);
            // After puts 1, 2 and 3 with three writes queued, the first write stores the session
            // of put 3 and records 3 as written. The writes numbered 2 and 3 then return here
            // without touching the database.
            if (pending->m_written >= number || !pending->m_newest)
                return;
            session = *pending->m_newest;
            newest = pending->m_put;
        }
        // Runs without the lock, so put() does not wait for the database. If it throws, m_written
        // and m_newest are unchanged and a later write tries the same session again.
        writeSessionRow(tx, session);
        std::lock_guard lock(pending->m_mutex);
        pending->m_written = std::max(pending->m_written, newest);
        // A put made during the write leaves m_put ahead of m_written. The newer session must then
        // stay for its own write; otherwise the copy is released.
        if (pending->m_written == pending->m_put)
            pending->m_newest.reset();
    });
}

QCoro::Task<QList<WorkSession>> SessionStore::allSessions() const
{
    return m_writer->read([](ReadTransaction& tx) {
        QList<WorkSession> sessions;
        // The order comes from the column, while the sessions are decoded from the json alone. One
        // row that fails to decode is skipped, so it does not hide the rest.
        Statement rows = tx.query(u"SELECT json FROM sessions ORDER BY updatedAt DESC");
        while (rows.step()) {
            try {
                sessions.append(decodeJson<WorkSession>(rows.utf8(0)));
            } catch (const DecodingError& error) {
                qCWarning(lcSessionStore).noquote() << "sessions: left out a row that does not decode:" << error.message();
            }
        }
        return sessions;
    });
}

QCoro::Task<void> SessionStore::deleteSession(const WorkSessionID& sessionID, Date deletedAt) const
{
    const DatabaseValue deleted(deletedAt);
    return m_writer->write([sessionID, deleted](WriteTransaction& tx) {
        // The tables declare no foreign keys, so SQLite removes no dependent rows by itself and
        // each table is cleared by name. A new table with a sessionID needs its line here and in
        // wipe().
        tx.execute(u"DELETE FROM session_leases WHERE sessionID = ?", {sessionID});
        tx.execute(u"DELETE FROM session_checkpoints WHERE sessionID = ?", {sessionID});
        tx.execute(u"DELETE FROM session_tenures WHERE sessionID = ?", {sessionID});
        tx.execute(u"DELETE FROM session_runs WHERE sessionID = ?", {sessionID});
        tx.execute(u"DELETE FROM session_tasks WHERE sessionID = ?", {sessionID});
        // The delete trigger on session_messages takes the same texts out of the search index.
        tx.execute(u"DELETE FROM session_messages WHERE sessionID = ?", {sessionID});
        tx.execute(u"DELETE FROM sessions WHERE id = ?", {sessionID});
        // Written even when no such session was stored. Deleting again moves deletedAt to the
        // later call's time, whether that is earlier or later than the one held.
        tx.execute(u"INSERT INTO session_tombstones (id, deletedAt) VALUES (?, ?)\n"
                   u"ON CONFLICT(id) DO UPDATE SET deletedAt = excluded.deletedAt",
                   {sessionID, deleted});
    });
}

QCoro::Task<QSet<WorkSessionID>> SessionStore::tombstonedSessionIDs() const
{
    return m_writer->read([](ReadTransaction& tx) {
        QSet<WorkSessionID> ids;
        Statement rows = tx.query(u"SELECT id FROM session_tombstones");
        while (rows.step()) {
            // Text that is no valid id is passed over without a log line.
            if (const auto id = WorkSessionID::fromString(rows.text(0)))
                ids.insert(*id);
        }
        return ids;
    });
}

QCoro::Task<QHash<WorkSessionID, Date>> SessionStore::tombstones() const
{
    return m_writer->read([](ReadTransaction& tx) {
        QHash<WorkSessionID, Date> stones;
        Statement rows = tx.query(u"SELECT id, deletedAt FROM session_tombstones");
        while (rows.step()) {
            const auto id = rows.isNull(0) ? std::nullopt : WorkSessionID::fromString(rows.text(0));
            const auto deletedAt = rows.date(1);
            // Needs a readable time too, so a tombstone with a broken deletedAt is missing here
            // while tombstonedSessionIDs() still reports its id.
            if (id && deletedAt)
                stones.insert(*id, *deletedAt);
        }
        return stones;
    });
}

QCoro::Task<void> SessionStore::wipe() const
{
    return m_writer->write([](WriteTransaction& tx) {
        // session_tombstones is not touched: earlier deletions stay on record, and the sessions
        // removed here get no tombstone.
        tx.execute(u"DELETE FROM session_leases");
        tx.execute(u"DELETE FROM session_checkpoints");
        tx.execute(u"DELETE FROM session_tenures");
        tx.execute(u"DELETE FROM session_runs");
        // Tasks go too: left behind, they would keep the user's task texts on disk and come
        // back at the next start as tasks of sessions that no longer exist.
        tx.execute(u"DELETE FROM session_tasks");
        // SQLite does not take its fast whole-table delete on a table with triggers, so the search
        // index is emptied row by row along with the messages.
        tx.execute(u"DELETE FROM session_messages");
        tx.execute(u"DELETE FROM sessions");
    });
}

} // namespace quillmar::sessionstore
