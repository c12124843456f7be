#pragma once
// The runtime's intake of worker events: one subscription to the event bus, read on the main
// thread, each event's chain (`FleetService::handleBusEvent`) awaited before the next event
// is taken. The fleet is held through a guard: once it is gone, events are taken and dropped
// until the bus ends the stream.
//
// When the subscription dropped events for its buffer limit, the intake reads them back from
// the event store (the ones just before the next delivered event, in ordinal order) and runs
// the chain on them first, so the registry still folds them and the phones still get them.

#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"

#include "QuillmarCore/Registry/EventBus.h"

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>

#include <optional>

namespace quillmar::runtime {

// Wakes the intake on the main thread when the subscription has news.
class IntakeWakeUp final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void woke();
};

// Subscribes now and returns when the bus's stream ends.
[[nodiscard]] QCoro::Task<void> runEventIntake(registry::EventBus& bus, QPointer<FleetService> fleet);

// The `count` stored events just before ordinal `before` and after ordinal `after`, oldest
// first; none when the store is absent or fails.
[[nodiscard]] QCoro::Task<QList<WorkerEvent>> readMissedEvents(std::optional<eventstore::EventStore> store,
                                                               std::uint64_t count, quint64 before, quint64 after);

} // namespace quillmar::runtime
