/*
 * Maps each engine to its model's name; without a `default`, compilers that check enum switches
 * can point out an engine added without a name.
 */
#include "models/Speech/SpeechProvider.h"

namespace quillmar {

QString model(SpeechProvider provider)
{
    switch (provider) {
    case SpeechProvider::apple:
        return QStringLiteral("SpeechTranscriber");
    case SpeechProvider::elevenlabs:
        return QStringLiteral("scribe_v1");
    case SpeechProvider::gemini:
        return QStringLiteral("gemini-2.5-flash");
    case SpeechProvider::openai:
        return QStringLiteral("whisper-1");
    }
    return {};
}

} // namespace quillmar
