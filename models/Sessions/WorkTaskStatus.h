#pragma once
// Where a work task stands. Coded as its raw value; on its own an unknown text fails to
// decode (inside a task it reads as `draft`).

#include "models/Coding/Coding.h"

namespace quillmar {

QUILLMAR_ENUM(WorkTaskStatus, draft, planning, queued, running, waiting, done, failed, cancelled)

// done, failed, cancelled
[[nodiscard]] constexpr bool isTerminal(WorkTaskStatus status)
{
    return status == WorkTaskStatus::done || status == WorkTaskStatus::failed || status == WorkTaskStatus::cancelled;
}

[[nodiscard]] constexpr bool isRunning(WorkTaskStatus status)
{
    return status == WorkTaskStatus::running;
}

[[nodiscard]] constexpr bool isWaiting(WorkTaskStatus status)
{
    return status == WorkTaskStatus::waiting;
}

// draft, planning, queued
[[nodiscard]] constexpr bool isPending(WorkTaskStatus status)
{
    return status == WorkTaskStatus::draft || status == WorkTaskStatus::planning || status == WorkTaskStatus::queued;
}

} // namespace quillmar
