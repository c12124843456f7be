#pragma once
// The colours of a case's activity and of a task's status (the words and symbols are the
// records'). Tokens, so they follow the palette and the appearance; planning cases, draft and
// queued tasks take the palette's tertiary ink.

#include "QuillmarUI/Tokens/QMColorToken.h"
#include "models/Sessions/SessionGroup.h"
#include "models/Sessions/WorkTaskStatus.h"

namespace quillmar::ui::SessionTints {

[[nodiscard]] QMColorToken tint(SessionActivity activity);
[[nodiscard]] QMColorToken tint(WorkTaskStatus status);

} // namespace quillmar::ui::SessionTints
