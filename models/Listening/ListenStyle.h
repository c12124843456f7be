#pragma once
// How a spoken brief is voiced: by one narrator or by two hosts who talk it through. Coded as
// its raw value, "anchor" or "show"; any other text fails to decode.

#include "models/Coding/Coding.h"

#include <QString>

namespace quillmar {

QUILLMAR_ENUM(ListenStyle, anchor, show)

namespace listen_style {
// "Anchor", "Show".
[[nodiscard]] QString label(ListenStyle style);
// "One narrator reads your brief.", "Two hosts talk it through."
[[nodiscard]] QString blurb(ListenStyle style);
// 1 for the anchor, 2 for the show.
[[nodiscard]] int voiceCount(ListenStyle style);
} // namespace listen_style

} // namespace quillmar
