#pragma once
// The approval card the runtime raises before it changes a session's agent on its own (after
// a failure, or to hand the work back once a usage limit has reset): sent to the paired phones
// like any approval, waited for here, and answered by the user's decision or by a ten-minute
// expiry on the continuous clock. Its decision ends in this table and never reaches a worker
// or the policy engine.
//
// The router hands this table only decisions that a paired device sent for itself. A card is
// decided once: the waiter leaves the table before it is resumed, so a replayed or late
// decision finds nothing and goes on to the ordinary approval handling.
//
// Main thread only; nothing survives a restart.

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

// Where a card goes up and comes down again: pending with origin authority, bound to the
// session, listed and sent to the phones; and taken back out of all of that.
class IHandoffCards {
public:
    virtual ~IHandoffCards() = default;
    [[nodiscard]] virtual QCoro::Task<void> raise(ApprovalRequest card, WorkSessionID sessionID) = 0;
    [[nodiscard]] virtual QCoro::Task<void> retract(QUuid cardID) = 0;
};

class HandoffApprovals final : public QObject, public IApprovalWaiters {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kExpiry{600};

    HandoffApprovals(const Clock& clock, std::shared_ptr<IHandoffCards> cards, QObject* parent = nullptr);
    ~HandoffApprovals() override;

    // True only when the user approves the card; false for any other verdict or the expiry.
    // Answers once the card is withdrawn, so its worker is no longer held for it.
    [[nodiscard]] QCoro::Task<bool> requireHandoffApproval(QString title, QString detail, WorkerID workerID,
                                                           WorkSessionID sessionID);
    // Ends the wait for one card (when it still waits) and withdraws the card in any case.
    void resolveHandoffApproval(const QUuid& cardID, bool approved);
    // The decision's card resolved with (verdict is approve); false when no card waits for it.
    QCoro::Task<bool> resumeApprovalWaiter(ApprovalDecision decision) override;

    [[nodiscard]] qsizetype waitingCount() const { return m_waiters.size(); }

private:
    struct Waiter;
    const Clock& m_clock;
    std::shared_ptr<IHandoffCards> m_cards;
    QHash<QUuid, std::shared_ptr<Waiter>> m_waiters;
    // Raising and withdrawing cards; neither resolves nor fails a card.
    async::LaunchedTasks m_tasks;
};

} // namespace quillmar::runtime
