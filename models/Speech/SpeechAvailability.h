#pragma once
// The speech engines that can serve the current request: the on-device model where the system
// offers it, an outside service when its key is set.

#include "models/Coding/Hashing.h"
#include "models/Speech/SpeechProvider.h"

#include <QSet>

namespace quillmar {

struct SpeechAvailability {
    QSet<SpeechProvider> providers;

    // No engine at all.
    [[nodiscard]] static const SpeechAvailability& empty();

    QUILLMAR_RECORD_FIELDS(SpeechAvailability, providers)
};

} // namespace quillmar
