// The approval trail beside the chain: decisions recorded once, and requests still waiting.
// The pending-approvals table code is shared with the session store.

#include "QuillmarCore/EventStore/EventStore.h"
#include "QuillmarCore/EventStore/EventStoreLogging.h"

#include "QuillmarCore/Policy/CredentialRedactor.h"

#include "models/Coding/Coding.h"

#include <limits>

namespace quillmar::eventstore {

using database::DatabaseValue;
using database::ReadTransaction;
using database::Statement;
using database::Transaction;
using database::WriteTransaction;

// ---------------------------------------------------------------------------------------
// Decisions

QCoro::Task<bool> EventStore::recordApprovalDecision(const ApprovalDecisionRecord& record) const
{
    // The column holds a signed 64-bit integer, so the largest version that fits is
    // 9223372036854775807. One more would turn negative in the cast below, and approvalDecisions
    // leaves negative versions out. The throw comes straight from this call, before any write is
    // handed over.
    if (record.policyVersion > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw EncodingError(QStringLiteral("policyVersion"),
                            QStringLiteral("The policy version is too large to be stored."));
    }
    const DatabaseValue decidedAt(record.decidedAt);
    // The row keeps what was decided on with its credentials taken out: the decision itself
    // was made on the whole text, which stays in memory.
    ApprovalDecisionRecord stored = record;
    stored.title = policy::CredentialRedactor::redact(record.title);
    stored.detail = policy::CredentialRedactor::redact(record.detail);
    // Inside the job, record names the redacted copy and not the parameter. It is held by value
    // because the parameter is a reference and the job may run after this call has returned.
    return m_owner->write([record = std::move(stored), decidedAt](WriteTransaction& tx) {
        // A second decision that clashes with a stored key is skipped without an error and changes
        // nothing in the first row.
        tx.execute(u"INSERT OR IGNORE INTO approval_decisions\n"
                   u"(requestID, verdict, decidedBy, decidedAt, biometricsSatisfied, source,\n"
                   u" workerID, taskID, title, detail, risk, policyVersion, matchedRuleID)\n"
                   u"VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {record.requestID, record.verdict, record.decidedBy, decidedAt, record.biometricsSatisfied,
                    rawValue(record.source), record.workerID, record.taskID, record.title, record.detail, record.risk,
                    static_cast<std::int64_t>(record.policyVersion), record.matchedRuleID});
        // True means this call inserted the row; false means the insert was ignored.
        return tx.changes() > 0;
    });
}

// Returns the newest decisions first. The limit is applied by the query, before unreadable rows
// are dropped, so the list can be shorter than the limit even when more rows exist.
QCoro::Task<QList<EventStore::ApprovalDecisionRecord>> EventStore::approvalDecisions(std::int64_t limit) const
{
    return m_owner->read([limit](ReadTransaction& tx) {
        QList<ApprovalDecisionRecord> records;
        Statement rows = tx.query(u"SELECT * FROM approval_decisions ORDER BY decidedAt DESC LIMIT ?", {limit});
        // SELECT * leaves the column order to the table, so positions are looked up by name, once
        // before the loop.
        const int requestID = rows.columnIndex(u"requestID");
        const int verdict = rows.columnIndex(u"verdict");
        const int decidedBy = rows.columnIndex(u"decidedBy");
        const int decidedAt = rows.columnIndex(u"decidedAt");
        const int biometricsSatisfied = rows.columnIndex(u"biometricsSatisfied");
        const int source = rows.columnIndex(u"source");
        const int workerID = rows.columnIndex(u"workerID");
        const int taskID = rows.columnIndex(u"taskID");
        const int title = rows.columnIndex(u"title");
        const int detail = rows.columnIndex(u"detail");
        const int risk = rows.columnIndex(u"risk");
        const int policyVersion = rows.columnIndex(u"policyVersion");
        const int matchedRuleID = rows.columnIndex(u"matchedRuleID");
        while (rows.step()) {
            // A row whose id or source does not parse is passed over without a log line; a bad
            // date or version further down is logged.
            const auto id = parseUuid(rows.text(requestID));
            const auto parsedSource = enumFromRawValue<ApprovalDecisionRecord::Source>(rows.text(source));
            if (!id || !parsedSource)
                continue;
            // Neither can come from this store's own writes; leave such a row out.
            const auto date = rows.date(decidedAt);
            // The sign has to be checked before the cast back to unsigned: a stored -1 would
            // otherwise read as version 18446744073709551615.
            const std::int64_t version = rows.int64(policyVersion);
            if (!date || version < 0) {
                qCWarning(lcEventStore).noquote()
                    << "decisions: left out the unreadable decision for request" << rows.text(requestID);
                continue;
            }
            ApprovalDecisionRecord record;
            record.requestID = *id;
            record.verdict = rows.text(verdict);
            record.decidedBy = rows.text(decidedBy);
            record.decidedAt = *date;
            record.biometricsSatisfied = rows.int64(biometricsSatisfied) != 0;
            record.source = *parsedSource;
            record.workerID = rows.text(workerID);
            record.taskID = rows.optionalText(taskID);
            record.title = rows.text(title);
            record.detail = rows.text(detail);
            record.risk = rows.text(risk);
            record.policyVersion = static_cast<std::uint64_t>(version);
            record.matchedRuleID = rows.optionalText(matchedRuleID);
            records.append(std::move(record));
        }
        return records;
    });
}

// ---------------------------------------------------------------------------------------
// Pending approvals

QCoro::Task<void> EventStore::savePendingApproval(const PendingApprovalRecord& record) const
{
    // The payload is encoded and redacted before the job is handed over, so the write itself only
    // has to run one statement.
    const QString payload = pendingApprovalPayload(record);
    return m_owner->write([record, payload](WriteTransaction& tx) { upsertPendingApprovalRow(tx, record, payload); });
}

QCoro::Task<void> EventStore::removePendingApproval(const QUuid& requestID) const
{
    return m_owner->write([requestID](WriteTransaction& tx) { deletePendingApprovalRow(tx, requestID); });
}

QCoro::Task<QList<EventStore::PendingApprovalRecord>> EventStore::pendingApprovals() const
{
    return m_owner->read([](ReadTransaction& tx) { return pendingApprovalRows(tx); });
}

QCoro::Task<void> EventStore::clearPendingApprovals() const
{
    return m_owner->write([](WriteTransaction& tx) { clearPendingApprovalRows(tx); });
}

// There is no IF NOT EXISTS, so this fails on a database that already has the table. Pending
// requests are rebuilt from payload alone; requestID serves replacing and deleting, raisedAt the
// reading order.
void EventStore::pendingApprovalsTable(WriteTransaction& tx)
{
    tx.execute(u"CREATE TABLE pending_approvals (\n"
               u"    requestID TEXT PRIMARY KEY,\n"
               u"    workerID TEXT NOT NULL,\n"
               u"    raisedAt DATETIME NOT NULL,\n"
               u"    payload TEXT NOT NULL\n"
               u")");
}

// Saving a request again under the same id replaces its whole row, including raisedAt, so its
// place in the reading order follows the latest save. The payload must come from
// pendingApprovalPayload for pendingApprovalRows to decode it.
void EventStore::upsertPendingApprovalRow(WriteTransaction& tx, const PendingApprovalRecord& record,
                                          const QString& payload)
{
    tx.execute(u"INSERT OR REPLACE INTO pending_approvals (requestID, workerID, raisedAt, payload)\n"
               u"VALUES (?, ?, ?, ?)",
               {record.request.id, record.request.workerID, record.request.createdAt, payload});
}

// An id with no row deletes nothing and is not an error, so removing a request twice is harmless.
void EventStore::deletePendingApprovalRow(WriteTransaction& tx, const QUuid& requestID)
{
    tx.execute(u"DELETE FROM pending_approvals WHERE requestID = ?", {requestID});
}

void EventStore::clearPendingApprovalRows(WriteTransaction& tx)
{
    tx.execute(u"DELETE FROM pending_approvals");
}

// Redaction runs first, on text whose slashes are still plain, and the escaping follows. A string
// such as src/main is stored as src\/main, which JSON reads back as src/main, so decoding needs no
// reverse step.
QString EventStore::pendingApprovalPayload(const PendingApprovalRecord& record)
{
    // Kept across a restart only to be settled, never to be forwarded: its strings are stored
    // with their credentials taken out.
    QByteArray json = policy::CredentialRedactor::redactJsonStrings(encodeJson(record, DateForm::platformDefault));
    // The plain coding escapes "/". In this JSON text a "/" only ever stands inside a string
    // and never inside an escape sequence, so escaping every one is exact.
    json.replace('/', QByteArrayView("\\/"));
    return QString::fromUtf8(json);
}

// Oldest request first. The strings come back as they were stored, with credentials already
// removed, so a record read here can differ from the one that was saved.
QList<EventStore::PendingApprovalRecord> EventStore::pendingApprovalRows(Transaction& tx)
{
    QList<PendingApprovalRecord> records;
    Statement rows = tx.query(u"SELECT payload FROM pending_approvals ORDER BY raisedAt ASC");
    while (rows.step()) {
        // The try sits inside the loop so that one payload that does not decode costs only its own
        // row. Other kinds of error still end the whole read.
        try {
            // The date form has to match the one used in pendingApprovalPayload, or stored dates
            // would not be read the way they were written.
            records.append(fromJson<PendingApprovalRecord>(parseJson(rows.utf8(0)), DateForm::platformDefault));
        } catch (const DecodingError& error) {
            qCWarning(lcEventStore).noquote() << "pending: left out a stored approval that does not decode:"
                                              << error.message();
        }
    }
    return records;
}

} // namespace quillmar::eventstore
