#pragma once
// The one road by which an event reaches the bus, whoever produced it: the event pumps
// publish what an agent reported, and every service publishes the events it makes here too,
// so an event is stamped and recorded in one place. Only the pump runs what follows an
// agent's event (promotion, the approval signal, the end-of-turn chain).

#include "models/Foundation/Date.h"
#include "models/Workers/WorkerEvent.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

class IEventPublisher {
public:
    virtual ~IEventPublisher() = default;
    // The event as the bus stored it (ordinal 0: its append failed, logged by the bus), or
    // none while there is no bus. Throws what the bus throws.
    [[nodiscard]] virtual QCoro::Task<std::optional<WorkerEvent>> publishEvent(WorkerEvent event) = 0;
    // A new event of the worker: a fresh id, no task, made at `at`, published as above.
    [[nodiscard]] virtual QCoro::Task<std::optional<WorkerEvent>> publishNew(WorkerID worker, WorkerEventKind kind,
                                                                           Date at) = 0;
};

} // namespace quillmar::runtime
