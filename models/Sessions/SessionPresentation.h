#pragma once
// The words and symbols with which every view shows the state of a case, of its plan steps and
// of its tasks (the colours are the design system's, beside the views). Pure.

#include "models/Sessions/SessionGroup.h"
#include "models/Sessions/WorkTaskStatus.h"

#include <QString>

namespace quillmar::SessionPresentation {

// "Attention" for `error`.
[[nodiscard]] QString label(SessionActivity activity);
[[nodiscard]] QString symbol(SessionActivity activity);
[[nodiscard]] QString label(SessionBucket bucket);
[[nodiscard]] QString symbol(SessionStepStatus status);
[[nodiscard]] QString label(WorkTaskStatus status);
[[nodiscard]] QString symbol(WorkTaskStatus status);

} // namespace quillmar::SessionPresentation
