#pragma once
// The status word that badges, cards, menus and panels show for a worker state: "Idle" … "Error".

#include "models/Workers/WorkerStatus.h"

namespace quillmar {

[[nodiscard]] QString displayLabel(WorkerStatus status);

} // namespace quillmar
