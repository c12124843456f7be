#pragma once
// The runtime's log channel ("com.quillmar.companion.runtime"): every part of the runtime
// writes here, each line beginning with a short lower-case topic ("recovery: …").

#include "models/Foundation/Logging.h"

#include <QString>

QUILLMAR_DECLARE_LOGGING_CATEGORY(lcRuntime)

namespace quillmar::runtime {

// The most characters of one peer text a log line shows.
inline constexpr qsizetype kLoggedPeerTextLength = 120;

// Text a peer sent, as a log line may show it: cut to `kLoggedPeerTextLength` characters,
// every control or line-breaking character written as an escape, so a peer cannot write
// lines of its own into the log.
[[nodiscard]] QString loggable(const QString& peerText);

} // namespace quillmar::runtime
