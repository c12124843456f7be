#pragma once
// The runtime's log channel ("com.quillmar.companion.runtime"): every part of the runtime
// writes here, each line beginning with a short lower-case topic ("recovery: …").

#include "models/Coding/Text.h"
#include "models/Foundation/Logging.h"

#include <QString>

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcRuntime)

namespace quillmar::runtime {

// The most characters of one peer text a log line shows (`text::loggable`).
inline constexpr qsizetype kLoggedPeerTextLength = text::kLoggedPeerTextLength;

// Text a peer sent, as a log line may show it (`text::loggable`).
[[nodiscard]] inline QString loggable(const QString& peerText) { return text::loggable(peerText); }

} // namespace quillmar::runtime
