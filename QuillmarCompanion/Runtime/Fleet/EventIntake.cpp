#include "QuillmarCompanion/Runtime/Fleet/EventIntake.h"

#include "QuillmarCompanion/Runtime/Hub/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include <qcoro/qcorosignal.h>

#include <QMetaObject>
#include <QScopeGuard>

#include <memory>
#include <mutex>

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
    // Cleared before the wake-up object goes, however the frame ends.
    const auto clearTarget = qScopeGuard([target] { target->clear(); });
    subscription.setWakeUp([target] { target->wake(); });

    quint64 lastOrdinal = 0;
    for (;;) {
        registry::EventSubscription::Delivery delivery = subscription.nextCountingDrops();
        if (!delivery.event) {
            if (subscription.isEnded())
                break;
            co_await qCoro(wakeUp.get(), &IntakeWakeUp::woke);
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
