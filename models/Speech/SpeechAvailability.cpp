/*
 * Provides one shared constant without engines, built on the first call.
 */
#include "models/Speech/SpeechAvailability.h"

namespace quillmar {

const SpeechAvailability& SpeechAvailability::empty()
{
    static const SpeechAvailability none;
    return none;
}

} // namespace quillmar
