#pragma once
// The persona prompts given to the realtime speech model as a session's instructions. The
// speech model knows nothing by itself: both personas say that every fact comes from the
// backend model, which they name when there is a name.

#include <QString>

#include <optional>

namespace quillmar::voice::LiveMouthPrompt {

// The owner's own voice assistant.
[[nodiscard]] QString quillmarVoice(const std::optional<QString>& brainLabel);
// An assistant answering a telephone call on the owner's behalf.
[[nodiscard]] QString frontDesk(const std::optional<QString>& brainLabel);

} // namespace quillmar::voice::LiveMouthPrompt
