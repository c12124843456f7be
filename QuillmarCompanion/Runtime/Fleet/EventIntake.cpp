#include "QuillmarCompanion/Runtime/Fleet/EventIntake.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include <qcoro/qcorosignal.h>

#include <QMetaObject>
#include <QScopeGuard>

#include <memory>
#include <mutex>

#include <coroutine>
#include <utility>

namespace quillmar::runtime {

namespace {

// The wake-up target shared with the delivering threads; cleared before the intake ends.
struct WakeTarget {
    std::mutex mutex;
    IntakeWakeUp* object = nullptr;

    void wake()
    {
        std::lock_guard lock(mutex);
        if (object)
            QMetaObject::invokeMethod(object, [target = object] { Q_EMIT target->woke(); }, Qt::QueuedConnection);
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        object = nullptr;
    }
};

// Suspends until the intake's wake-up resumes the handle it leaves.
struct WakeWait {
    std::coroutine_handle<>& slot;
    [[nodiscard]] bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { slot = handle; }
    void await_resume() const noexcept {}
};

void logRecovered(std::uint64_t dropped, qsizetype recovered)
{
    qCWarning(lcRuntime).noquote() << QStringLiteral("event intake: %1 events dropped by the bus, %2 read back from the store")
                                          .arg(dropped)
                                          .arg(recovered);
}

QCoro::Task<void> consume(registry::EventSubscription subscription, QPointer<FleetService> fleet)
{
    auto wakeUp = std::make_unique<IntakeWakeUp>();
    auto target = std::make_shared<WakeTarget>();
    target->object = wakeUp.get();
    // Several wake-ups may be queued for one wait: only the first resumes it, the others find
    // no waiter. (A signal awaiter would be resumed once per queued wake-up, after its end.)
    std::coroutine_handle<> waiting;
    const QMetaObject::Connection resumer = QObject::connect(wakeUp.get(), &IntakeWakeUp::woke, wakeUp.get(), [&waiting] {
        if (const std::coroutine_handle<> handle = std::exchange(waiting, {}))
            handle.resume();
    });
    // Cleared before the wake-up object goes, however the frame ends; the object itself goes
    // once the event loop is back, since its signal may be what ended the frame.
    const auto clearTarget = qScopeGuard([target, resumer, &wakeUp] {
        target->clear();
        QObject::disconnect(resumer);
        wakeUp.release()->deleteLater();
    });
    subscription.setWakeUp([target] { target->wake(); });

    quint64 lastOrdinal = 0;
    for (;;) {
        registry::EventSubscription::Delivery delivery = subscription.nextCountingDrops();
        if (!delivery.event) {
            if (subscription.isEnded())
                break;
            co_await WakeWait{waiting};
            continue;
        }
        if (!fleet)
            continue;
        if (delivery.droppedBefore > 0) {
            std::optional<eventstore::EventStore> store = fleet->ports().stores->store();
            const QList<WorkerEvent> missed =
                co_await readMissedEvents(std::move(store), delivery.droppedBefore, delivery.event->ordinal, lastOrdinal);
            logRecovered(delivery.droppedBefore, missed.size());
            for (const WorkerEvent& event : missed) {
                if (!fleet)
                    break;
                co_await fleet->handleBusEvent(event);
            }
        }
        if (!fleet)
            continue;
        lastOrdinal = std::max(lastOrdinal, delivery.event->ordinal);
        co_await fleet->handleBusEvent(std::move(*delivery.event));
    }
}

} // namespace

QCoro::Task<void> runEventIntake(registry::EventBus& bus, QPointer<FleetService> fleet)
{
    return consume(bus.subscribe(), std::move(fleet));
}

QCoro::Task<QList<WorkerEvent>> readMissedEvents(std::optional<eventstore::EventStore> store, std::uint64_t count,
                                                 quint64 before, quint64 after)
{
    // An event whose append failed has no ordinal: nothing to place the gap by.
    if (!store || count == 0 || before == 0)
        co_return QList<WorkerEvent>{};
    // The newest rows may run past `before` while others publish: widen until the gap is in.
    auto limit = static_cast<std::int64_t>(count) + 64;
    for (;;) {
        QList<WorkerEvent> rows;
        try {
            rows = co_await store->recentEvents(limit);
        } catch (...) {
            co_return QList<WorkerEvent>{};
        }
        QList<WorkerEvent> inGap;
        for (const WorkerEvent& row : rows) {
            if (row.ordinal < before && row.ordinal > after)
                inGap.append(row);
        }
        const bool reachedGapStart = !rows.isEmpty() && rows.first().ordinal <= after + 1;
        if (static_cast<std::uint64_t>(inGap.size()) >= count || rows.size() < limit || reachedGapStart)
            co_return inGap.mid(std::max<qsizetype>(0, inGap.size() - static_cast<qsizetype>(count)));
        limit *= 2;
    }
}

} // namespace quillmar::runtime

#include "moc_EventIntake.cpp"
