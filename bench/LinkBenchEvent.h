#pragma once
// A realistic phone-link message for the link benchmarks: a worker's tool call as the
// activity feed shows it.

#include "protocol/Messages/Payload.h"

namespace quillmar::bench {

inline Payload toolCallEvent()
{
    WorkerEvent event;
    event.id = randomUuid();
    event.workerID = WorkerID::random();
    event.taskID = TaskID::random();
    event.kind = WorkerEventKind::toolInvoked(QStringLiteral("toolu_01XyZ9fQ3kLm7"), QStringLiteral("Bash"),
                                              QStringLiteral("cargo test --workspace -- --nocapture parser::quoted"));
    event.timestamp = Date::fromUnixMilliseconds(1'765'000'000'123);
    event.ordinal = 48'213;
    return Payload::EventCase{event};
}

} // namespace quillmar::bench
