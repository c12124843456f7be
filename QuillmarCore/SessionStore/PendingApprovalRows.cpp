// Approvals that wait for a decision, in the table and coding the event store shares.

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/SessionStore/SessionStore.h"

namespace quillmar::sessionstore {

using database::ReadTransaction;
using database::WriteTransaction;
using eventstore::EventStore;

// The payload is encoded before the write starts, so the transaction only has to store the row.
// Record and payload are captured by value, independent of the caller's reference.
QCoro::Task<void> SessionStore::upsertPendingApproval(const PendingApprovalRecord& record) const
{
    const QString payload = EventStore::pendingApprovalPayload(record);
    return m_writer->write(
        [record, payload](WriteTransaction& tx) { EventStore::upsertPendingApprovalRow(tx, record, payload); });
}

QCoro::Task<void> SessionStore::removePendingApproval(const QUuid& requestID) const
{
    return m_writer->write([requestID](WriteTransaction& tx) { EventStore::deletePendingApprovalRow(tx, requestID); });
}

// Reads through the event store's own row function, so both stores decode these rows by the same
// code.
QCoro::Task<QList<PendingApprovalRecord>> SessionStore::pendingApprovals() const
{
    return m_writer->read([](ReadTransaction& tx) { return EventStore::pendingApprovalRows(tx); });
}

// Removes the rows without regard to a request id, unlike removePendingApproval.
QCoro::Task<void> SessionStore::clearPendingApprovals() const
{
    return m_writer->write([](WriteTransaction& tx) { EventStore::clearPendingApprovalRows(tx); });
}

} // namespace quillmar::sessionstore
