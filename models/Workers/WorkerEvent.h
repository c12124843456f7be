#pragma once
// One thing a worker did or that happened to it. Producers stamp a fresh random `id`, the
// time and `ordinal` 0; the event store hands back a copy numbered by its row, with the time
// rounded to whole milliseconds.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"
#include "models/Coding/TypedID.h"
#include "models/Workers/WorkerEventKind.h"

namespace quillmar {

struct WorkerEvent {
    // Fixed once the event is made; lists and views key events by it.
    QUuid id;
    // A runtime notice that concerns no worker carries a fresh id that names none.
    WorkerID workerID;
    std::optional<TaskID> taskID;
    WorkerEventKind kind;
    Date timestamp;
    // Position in the event store; 0 until appended.
    quint64 ordinal = 0;

    void encode(JsonObjectWriter& out) const;
    static WorkerEvent decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(WorkerEvent, id, workerID, taskID, kind, timestamp, ordinal)
};

} // namespace quillmar
