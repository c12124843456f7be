#pragma once
// The four speech engines that turn recorded speech into text: the on-device model and three
// outside services. Coded as their raw values ("apple-speech", "elevenlabs", "gemini",
// "openai"); `allCases<SpeechProvider>()` lists them in this order.

#include "models/Coding/Coding.h"

#include <QHashFunctions>
#include <QString>

namespace quillmar {

// The enumeration sits in a scope struct so that its qHash (needed for QSet) and its
// properties are hidden friends, found only for a `SpeechProvider`.
struct SpeechProviderScope {
    enum class SpeechProvider { apple, elevenlabs, gemini, openai };

    friend constexpr auto quillmarRawValues(SpeechProvider)
    {
        return rawValueList(u"apple-speech", u"elevenlabs", u"gemini", u"openai");
    }

    friend size_t qHash(SpeechProvider provider, size_t seed = 0) noexcept
    {
        return ::qHash(static_cast<int>(provider), seed);
    }

    // The engine labels who speaks: elevenlabs and gemini.
    friend constexpr bool labelsSpeakers(SpeechProvider provider)
    {
        return provider == SpeechProvider::elevenlabs || provider == SpeechProvider::gemini;
    }

    // The engine runs on this machine: apple.
    friend constexpr bool isOnDevice(SpeechProvider provider) { return provider == SpeechProvider::apple; }

    // The name of the engine's model: "SpeechTranscriber", "scribe_v1", "gemini-2.5-flash",
    // "whisper-1".
    friend QString model(SpeechProvider provider);
};

using SpeechProvider = SpeechProviderScope::SpeechProvider;

} // namespace quillmar
