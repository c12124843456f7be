// Session leases: which holder works on a session now, and for how long without renewal.

#include "QuillmarCore/SessionStore/SessionStore.h"
#include "QuillmarCore/SessionStore/SessionStoreLogging.h"

namespace quillmar::sessionstore {

using database::DatabaseValue;
using database::ReadTransaction;
using database::Statement;
using database::Transaction;
using database::WriteTransaction;

void SessionStore::writeLease(WriteTransaction& tx, const SessionLease& lease)
{
    tx.execute(u"INSERT INTO session_leases (sessionID, holder, acquiredAt, renewedAt, ttlSeconds, priority)\n"
               u"VALUES (?, ?, ?, ?, ?, ?)\n"
               u"ON CONFLICT(sessionID) DO UPDATE SET\n"
               u"    holder = excluded.holder, acquiredAt = excluded.acquiredAt, renewedAt = excluded.renewedAt,\n"
               u"    ttlSeconds = excluded.ttlSeconds, priority = excluded.priority",
               {lease.sessionID, lease.holder, lease.acquiredAt, lease.renewedAt, lease.ttlSeconds,
                static_cast<std::int64_t>(lease.priority)});
}

std::optional<SessionLease> SessionStore::readLease(Transaction& tx, const WorkSessionID& sessionID)
{
    Statement row = tx.query(u"SELECT holder, acquiredAt, renewedAt, ttlSeconds, priority\n"
                             u"FROM session_leases WHERE sessionID = ?",
                             {sessionID});
    if (!row.step())
        return std::nullopt;
    const auto acquiredAt = row.date(1);
    const auto renewedAt = row.date(2);
    // A row that holds NULL or a value of another kind where a lease needs its value says
    // nothing reliable about who works on the session: it counts as no lease, and the next
    // acquisition overwrites it.
    if (row.isNull(0) || !acquiredAt || !renewedAt || row.isNull(3) || row.isNull(4)) {
        qCWarning(lcSessionStore).noquote() << "lease: the lease row of session" << sessionID.description()
                                            << "cannot be read; it counts as no lease";
        return std::nullopt;
    }
    return SessionLease{sessionID, row.text(0), *acquiredAt, *renewedAt, row.real(3), row.int64(4)};
}

QCoro::Task<std::optional<SessionLease>> SessionStore::lease(const WorkSessionID& sessionID) const
{
    return m_writer->read([sessionID](ReadTransaction& tx) { return readLease(tx, sessionID); });
}

QCoro::Task<std::optional<SessionLease>> SessionStore::acquireLease(const WorkSessionID& sessionID,
                                                                    const QString& holder, double ttlSeconds,
                                                                    qint64 priority, Date now,
                                                                    std::optional<QSet<QString>> liveHolders) const
{
    return m_writer->write(
        [sessionID, holder, ttlSeconds, priority, now,
         liveHolders = std::move(liveHolders)](WriteTransaction& tx) -> std::optional<SessionLease> {
            const std::optional<SessionLease> current = readLease(tx, sessionID);
            if (current && current->holder != holder && !current->isExpired(now)) {
                if (!liveHolders || liveHolders->contains(current->holder))
                    return std::nullopt;
                // The standing holder's box or terminal is gone: its lease no longer guards a
                // writer. Read and replaced in this one transaction, so no other take-over of
                // the same session comes in between.
                qCInfo(lcSessionStore).noquote() << u"lease: taking over the stale lease of " + current->holder
                                                        + u" on session " + sessionID.description();
            }
            const Date acquiredAt = current && current->holder == holder ? current->acquiredAt : now;
            const SessionLease lease{sessionID, holder, acquiredAt, now, ttlSeconds, priority};
            writeLease(tx, lease);
            return lease;
        });
}

QCoro::Task<std::optional<SessionLease>> SessionStore::renewLease(const WorkSessionID& sessionID,
                                                                  const QString& holder, Date now) const
{
    return m_writer->write([sessionID, holder, now](WriteTransaction& tx) -> std::optional<SessionLease> {
        std::optional<SessionLease> current = readLease(tx, sessionID);
        if (!current || current->holder != holder)
            return std::nullopt;
        current->renewedAt = now;
        writeLease(tx, *current);
        return current;
    });
}

QCoro::Task<bool> SessionStore::releaseLease(const WorkSessionID& sessionID, const QString& holder) const
{
    return m_writer->write([sessionID, holder](WriteTransaction& tx) {
        tx.execute(u"DELETE FROM session_leases WHERE sessionID = ? AND holder = ?", {sessionID, holder});
        return tx.changes() > 0;
    });
}

} // namespace quillmar::sessionstore
