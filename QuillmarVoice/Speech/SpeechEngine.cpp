/*
 * Reads the engine choice from settings, narrows it to the engine that can be used with the key at
 * hand, and names cached phrases. Everything is computed from the arguments and constants, with no
 * state kept between calls.
 */
#include "QuillmarVoice/Speech/SpeechEngine.h"

#include <QCryptographicHash>

namespace quillmar::voice {

const QString TTSEngineKind::appStorageKey = VoiceKeys::ttsEngine;

bool isElevenLabsEngine(const QString& stored)
{
    return stored.compare(kElevenLabsEngine, Qt::CaseInsensitive) == 0;
}

TTSEngineKind TTSEngineKind::fromStorage(const std::optional<QString>& storageValue)
{
    // The settings card stores "elevenLabs" and other programs may store "elevenlabs": both
    // are the cloud voice.
    return storageValue && isElevenLabsEngine(*storageValue) ? elevenLabs : apple;
}

std::optional<TTSEngineKind> TTSEngineKind::fromRawValue(const QString& rawValue)
{
    // Letter case matters here, unlike in fromStorage(): the settings card's "elevenLabs" matches
    // no raw value and gives nothing.
    for (const Case c : allCases) {
        if (TTSEngineKind(c).rawValue() == rawValue) {
            return TTSEngineKind(c);
        }
    }
    return std::nullopt;
}

QString TTSEngineKind::rawValue() const
{
    return m_case == Case::elevenLabs ? QStringLiteral("elevenlabs") : kSystemVoiceEngine;
}

TTSEngineKind TTSEngineKind::resolved(bool hasCloudKey) const
{
    return m_case == Case::elevenLabs && hasCloudKey ? elevenLabs : apple;
}

QString PhraseCacheKey::derive(const QString& voiceId, const QString& text)
{
    // Trimming lets " Hello " and "Hello" share one entry; inner spaces and letter case still tell
    // phrases apart.
    const QByteArray digest = QCryptographicHash::hash(text.trimmed().toUtf8(), QCryptographicHash::Sha256);
    return voiceId + QLatin1Char('.') + QString::fromLatin1(digest.toHex());
}

} // namespace quillmar::voice
