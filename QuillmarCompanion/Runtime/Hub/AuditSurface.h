#pragma once
// What the Audit panel reads and asks for, and nothing else: the tail of the audit chain (its
// newest events and recorded approval decisions) and the verification of the whole chain.
// `RuntimeAuditRecords` is the hub's forwarder: it takes them from the hub's event store, each
// read awaited on the store's own thread; with no store open both lists are empty. A read that
// fails throws the store's error. The names the records are shown by (whoever decided, each
// worker) come from the hub as it is now: none for a device no longer paired or a worker no
// longer listed. Main thread only.

#include "QuillmarCore/EventStore/ApprovalDecisionRecord.h"
#include "QuillmarCore/EventStore/ChainVerification.h"

#include "models/Workers/WorkerEvent.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPointer>

#include <cstdint>
#include <optional>

namespace quillmar::runtime {

class CompanionRuntime;

class AuditRecords {
public:
    virtual ~AuditRecords() = default;

    // The newest `limit` events, as the store gives them (lowest ordinal first).
    [[nodiscard]] virtual QCoro::Task<QList<WorkerEvent>> recentEvents(std::int64_t limit) = 0;
    // At most `limit` decisions, newest first.
    [[nodiscard]] virtual QCoro::Task<QList<ApprovalDecisionRecord>> recentApprovalDecisions(std::int64_t limit) = 0;
    // Never throws: a walk that fails reads as an unverifiable chain.
    [[nodiscard]] virtual QCoro::Task<eventstore::ChainVerification> verifyAuditChain() = 0;
    // The name of the device a decision's `decidedBy` holds the id of: this computer's own
    // name, or a paired device's.
    [[nodiscard]] virtual std::optional<QString> deviceName(const QString&) const { return std::nullopt; }
    [[nodiscard]] virtual std::optional<QString> workerName(const WorkerID&) const { return std::nullopt; }
};

// The hub's forwarder; it holds the hub weakly.
class RuntimeAuditRecords final : public AuditRecords {
public:
    explicit RuntimeAuditRecords(CompanionRuntime& runtime);

    [[nodiscard]] QCoro::Task<QList<WorkerEvent>> recentEvents(std::int64_t limit) override;
    [[nodiscard]] QCoro::Task<QList<ApprovalDecisionRecord>> recentApprovalDecisions(std::int64_t limit) override;
    [[nodiscard]] QCoro::Task<eventstore::ChainVerification> verifyAuditChain() override;
    [[nodiscard]] std::optional<QString> deviceName(const QString& decidedBy) const override;
    [[nodiscard]] std::optional<QString> workerName(const WorkerID& worker) const override;

private:
    QPointer<CompanionRuntime> m_runtime;
};

} // namespace quillmar::runtime
