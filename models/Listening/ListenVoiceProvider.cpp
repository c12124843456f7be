/*
 * Maps a speech provider to its fixed facts through one switch or comparison per question, with no
 * state kept between calls. The device is the odd one out: it has no key account, no key page, no
 * listed voices and empty default voices, so callers must handle those absent answers. Adding a
 * provider means extending the switches here and deciding its answer in `rendersDialogue`.
 */
#include "models/Listening/ListenVoiceProvider.h"

namespace quillmar::listen_voice_provider {

QString displayName(ListenVoiceProvider provider)
{
    // There is no default label, so a compiler with switch warnings on can point out a provider
    // that lacks a case. The return after the switch covers a value outside the enumerators.
    switch (provider) {
    case ListenVoiceProvider::device:
        return QStringLiteral("This phone");
    case ListenVoiceProvider::openAI:
        return QStringLiteral("OpenAI");
    case ListenVoiceProvider::elevenLabs:
        return QStringLiteral("ElevenLabs");
    case ListenVoiceProvider::gemini:
        return QStringLiteral("Google Gemini");
    }
    return QString();
}

QString blurb(ListenVoiceProvider provider)
{
    switch (provider) {
    case ListenVoiceProvider::device:
        return QStringLiteral("Free, offline, starts instantly");
    case ListenVoiceProvider::openAI:
        // The middle dot is written as an escape, so the literal does not depend on how the source
        // file is encoded.
        return QStringLiteral("gpt-4o-mini-tts \u00B7 natural \u00B7 cheap");
    case ListenVoiceProvider::elevenLabs:
        return QStringLiteral("Text-to-Dialogue v3 \u00B7 most expressive");
    case ListenVoiceProvider::gemini:
        return QStringLiteral("Native two-voice TTS \u00B7 low cost");
    }
    return QString();
}

bool isOnDevice(ListenVoiceProvider provider)
{
    return provider == ListenVoiceProvider::device;
}

bool rendersDialogue(ListenVoiceProvider provider)
{
    // A newly added provider answers false until it is named here, and no switch warning draws
    // attention to it.
    return provider == ListenVoiceProvider::elevenLabs || provider == ListenVoiceProvider::gemini;
}

std::optional<QString> keychainAccount(ListenVoiceProvider provider)
{
    // These texts are lookup names: after changing one, a key stored under the old name is no
    // longer found. The providers do not share one prefix, so a name cannot be derived from the
    // provider's raw value.
    switch (provider) {
    case ListenVoiceProvider::device:
        return std::nullopt;
    case ListenVoiceProvider::openAI:
        return QStringLiteral("quillmar.llm.openai.apiKey");
    case ListenVoiceProvider::elevenLabs:
        return QStringLiteral("quillmar.tts.elevenlabs.apiKey");
    case ListenVoiceProvider::gemini:
        return QStringLiteral("quillmar.llm.gemini.apiKey");
    }
    return std::nullopt;
}

std::optional<QUrl> apiKeyPage(ListenVoiceProvider provider)
{
    // An absent page is an empty optional rather than an empty URL, so the caller can tell that
    // there is nothing to open.
    switch (provider) {
    case ListenVoiceProvider::device:
        return std::nullopt;
    case ListenVoiceProvider::openAI:
        return QUrl(QStringLiteral("https://platform.openai.com/api-keys"));
    case ListenVoiceProvider::elevenLabs:
        return QUrl(QStringLiteral("https://elevenlabs.io/app/settings/api-keys"));
    case ListenVoiceProvider::gemini:
        return QUrl(QStringLiteral("https://aistudio.google.com/app/apikey"));
    }
    return std::nullopt;
}

QList<ListenVoiceOption> voices(ListenVoiceProvider provider)
{
    QList<ListenVoiceOption> out;
    switch (provider) {
    case ListenVoiceProvider::device:
        break;
    case ListenVoiceProvider::openAI:
        // The API identifiers are lower case, and the label is made from the identifier: "alloy"
        // is shown as "Alloy".
        for (const char* id : {"alloy", "ash", "ballad", "coral", "echo", "fable", "onyx", "nova", "sage", "shimmer", "verse"}) {
            const QString name = QString::fromLatin1(id);
            out.append({name, name.left(1).toUpper() + name.mid(1).toLower()});
        }
        break;
    case ListenVoiceProvider::elevenLabs:
        // Here the identifier is opaque and cannot serve as a label, so each one is paired with a
        // written name.
        out = {{QStringLiteral("21m00Tcm4TlvDq8ikWAM"), QStringLiteral("Rachel (warm)")},
               {QStringLiteral("pNInz6obpgDQGcFmaJgB"), QStringLiteral("Adam (deep)")},
               {QStringLiteral("EXAVITQu4vr4xnSDxMaL"), QStringLiteral("Bella (soft)")},
               {QStringLiteral("ErXwobaYiN019PkySvjV"), QStringLiteral("Antoni (mellow)")},
               {QStringLiteral("TxGEqnHWrfWFTfGW9XjX"), QStringLiteral("Josh (bright)")},
               {QStringLiteral("yoZ06aMxZJJ28mfd3POQ"), QStringLiteral("Sam (even)")},
               {QStringLiteral("AZnzlk1XvdvUeBnXmlld"), QStringLiteral("Domi (confident)")}};
        break;
    case ListenVoiceProvider::gemini:
        // These identifiers are already capitalised names, so the same text serves as both
        // identifier and label.
        for (const char* id : {"Kore", "Puck", "Charon", "Aoede", "Fenrir", "Leda", "Orus", "Zephyr"})
            out.append({QString::fromLatin1(id), QString::fromLatin1(id)});
        break;
    }
    return out;
}

std::pair<QString, QString> defaultVoices(ListenVoiceProvider provider)
{
    // Each pair repeats identifiers from the same provider's list in `voices`; a voice removed or
    // renamed there has to be changed here too, or the default points at a voice the list does not
    // offer.
    switch (provider) {
    case ListenVoiceProvider::device:
        return {};
    case ListenVoiceProvider::openAI:
        return {QStringLiteral("nova"), QStringLiteral("onyx")};
    case ListenVoiceProvider::elevenLabs:
        return {QStringLiteral("21m00Tcm4TlvDq8ikWAM"), QStringLiteral("pNInz6obpgDQGcFmaJgB")};
    case ListenVoiceProvider::gemini:
        return {QStringLiteral("Kore"), QStringLiteral("Puck")};
    }
    return {};
}

} // namespace quillmar::listen_voice_provider
