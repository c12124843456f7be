#pragma once
// The four speech providers listening can use, the phone's own engine and three cloud
// services, each with its fixed catalogue: name and description, voices, the default voice of
// each of the two hosts, the key-store account that holds its API key (only named here, never
// read) and the page on which a user makes one. Constant data; any thread.

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace quillmar {

QUILLMAR_ENUM(ListenVoiceProvider, device, openAI, elevenLabs, gemini)

// One selectable voice: the identifier the provider's API takes and the name shown.
struct ListenVoiceOption {
    QString id;
    QString label;
    QUILLMAR_RECORD_FIELDS(ListenVoiceOption, id, label)
};

namespace listen_voice_provider {

// "This iPhone", "OpenAI", "ElevenLabs", "Google Gemini".
[[nodiscard]] QString displayName(ListenVoiceProvider provider);
[[nodiscard]] QString blurb(ListenVoiceProvider provider);
[[nodiscard]] bool isOnDevice(ListenVoiceProvider provider);
// ElevenLabs and Gemini speak a two-voice exchange in one request.
[[nodiscard]] bool rendersDialogue(ListenVoiceProvider provider);
// None for the device.
[[nodiscard]] std::optional<QString> keychainAccount(ListenVoiceProvider provider);
[[nodiscard]] std::optional<QUrl> apiKeyPage(ListenVoiceProvider provider);
// In catalogue order; none for the device.
[[nodiscard]] QList<ListenVoiceOption> voices(ListenVoiceProvider provider);
// The first and the second host's voice; two empty texts for the device.
[[nodiscard]] std::pair<QString, QString> defaultVoices(ListenVoiceProvider provider);

} // namespace listen_voice_provider

} // namespace quillmar
