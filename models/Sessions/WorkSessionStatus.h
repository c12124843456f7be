#pragma once
// Where a work session (a case) stands. `active` and `paused` are open; `archived` and
// `failed` are closed. Coded as its raw value; on its own an unknown text fails to decode
// (inside a session it reads as `active`).

#include "models/Coding/Coding.h"

namespace quillmar {

QUILLMAR_ENUM(WorkSessionStatus, active, paused, archived, failed)

[[nodiscard]] constexpr bool isOpen(WorkSessionStatus status)
{
    return status == WorkSessionStatus::active || status == WorkSessionStatus::paused;
}

} // namespace quillmar
