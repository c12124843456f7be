#include "QuillmarCompanion/Runtime/Handoff/HandoffApprovals.h"

#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/Async/Wakeup.h"

#include "models/Foundation/Clock.h"

#include <QPointer>

namespace quillmar::runtime {

struct HandoffApprovals::Waiter {
    explicit Waiter(const Clock& clock, QObject* context) : expiry(clock), resumed(context) {}
    async::ClockTimer expiry;
    async::Wakeup resumed;
    bool approved = false;
};

HandoffApprovals::HandoffApprovals(const Clock& clock, std::shared_ptr<IHandoffCards> cards, QObject* parent)
    : QObject(parent), m_clock(clock), m_cards(std::move(cards))
{
}

HandoffApprovals::~HandoffApprovals() = default;

QCoro::Task<bool> HandoffApprovals::requireHandoffApproval(QString title, QString detail, WorkerID workerID,
                                                           WorkSessionID sessionID)
{
    const Date createdAt = m_clock.now();
    ApprovalRequest card{.id = QUuid::createUuid(),
                         .workerID = workerID,
                         .taskID = std::nullopt,
                         .title = std::move(title),
                         .detail = std::move(detail),
                         .risk = RiskLevel::caution,
                         .requiresBiometrics = false,
                         .createdAt = createdAt,
                         .expiresAt = createdAt.addingSeconds(double(kExpiry.count())),
                         .concern = std::nullopt};
    const QUuid id = card.id;
    auto waiter = std::make_shared<Waiter>(m_clock, this);
    m_waiters.insert(id, waiter);
    QPointer<HandoffApprovals> self(this);
    waiter->expiry.start(kExpiry, [self, id] {
        if (self)
            self->resolveHandoffApproval(id, false);
    });
    const std::shared_ptr<IHandoffCards> cards = m_cards;
    m_tasks.launch(QStringLiteral("raising a hand-off card"), cards->raise(std::move(card), sessionID));
    // The waiter is held here too: resolution takes it out of the table before it wakes us.
    co_await waiter->resumed.changed();
    // The card holds its worker as waiting for an approval until it is withdrawn: the caller
    // goes on once it is, or the switch it was asked for would find the worker mid-turn.
    co_await cards->retract(id);
    co_return waiter->approved;
}

void HandoffApprovals::resolveHandoffApproval(const QUuid& cardID, bool approved)
{
    if (const std::shared_ptr<Waiter> waiter = m_waiters.take(cardID)) {
        waiter->expiry.stop();
        waiter->approved = approved;
        // The waiting caller withdraws the card.
        waiter->resumed.wake();
        return;
    }
    m_tasks.launch(QStringLiteral("withdrawing a hand-off card"), m_cards->retract(cardID));
}

QCoro::Task<bool> HandoffApprovals::resumeApprovalWaiter(ApprovalDecision decision)
{
    if (!m_waiters.contains(decision.requestID))
        co_return false;
    resolveHandoffApproval(decision.requestID, decision.verdict == ApprovalDecision::Verdict::approve);
    co_return true;
}

} // namespace quillmar::runtime

#include "moc_HandoffApprovals.cpp"
