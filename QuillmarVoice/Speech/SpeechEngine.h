#pragma once
// The speech output choice and what every engine shares: the stored voice settings with the
// engine's raw values, the user's engine choice, the naming of cached synthesized phrases and
// the errors engines report. Pure; usable from any thread.

#include <QString>

#include <array>
#include <optional>
#include <utility>
#include <variant>

namespace quillmar::voice {

// The stored voice settings and their raw values.
namespace VoiceKeys {
inline const QString resolverLevel = QStringLiteral("qm.voice.resolverLevel");
inline const QString ttsEngine = QStringLiteral("qm.voice.ttsEngine");
inline const QString voiceId = QStringLiteral("qm.voice.voiceId");
} // namespace VoiceKeys

// The engine values the settings store: the system voice, and ElevenLabs as the settings card
// writes it.
inline const QString kElevenLabsEngine = QStringLiteral("elevenLabs");
inline const QString kSystemVoiceEngine = QStringLiteral("apple");
// Whether a stored engine names ElevenLabs, in any letter case: every reader of the one stored
// text reads it the same way.
[[nodiscard]] bool isElevenLabsEngine(const QString& stored);

// The user's choice of speech output engine.
class TTSEngineKind {
public:
    enum class Case {
        // The system speech synthesizer.
        apple,
        // The ElevenLabs cloud voice, which needs the user's key.
        elevenLabs,
    };

    static constexpr Case apple = Case::apple;
    static constexpr Case elevenLabs = Case::elevenLabs;
    static constexpr std::array<Case, 2> allCases{Case::apple, Case::elevenLabs};
    // The user defaults key of the choice, stored as text.
    static const QString appStorageKey;

    constexpr TTSEngineKind(Case value) : m_case(value) {}

    // The stored text, or nothing: ElevenLabs in any letter case, else the system voice. The
    // stored text itself is only read.
    [[nodiscard]] static TTSEngineKind fromStorage(const std::optional<QString>& storageValue);
    // Exactly "apple" or "elevenlabs".
    [[nodiscard]] static std::optional<TTSEngineKind> fromRawValue(const QString& rawValue);

    [[nodiscard]] QString rawValue() const;
    [[nodiscard]] Case value() const { return m_case; }
    // The engine to use: the cloud voice only when chosen and its key is present.
    [[nodiscard]] TTSEngineKind resolved(bool hasCloudKey) const;

    friend bool operator==(TTSEngineKind, TTSEngineKind) = default;

private:
    Case m_case;
};

namespace PhraseCacheKey {
// The voice id, ".", and the lower-case hex SHA-256 of the phrase's UTF-8 bytes once its ends
// are trimmed.
[[nodiscard]] QString derive(const QString& voiceId, const QString& text);
} // namespace PhraseCacheKey

// The errors an engine reports; no user-facing text of their own.
struct VoiceEngineError {
    // The voice service answered with a failure status.
    struct Http {
        int status = 0;
        friend bool operator==(const Http&, const Http&) = default;
    };
    // The request failed in transport.
    struct Network {
        QString description;
        friend bool operator==(const Network&, const Network&) = default;
    };
    struct MissingAPIKey {
        friend bool operator==(MissingAPIKey, MissingAPIKey) = default;
    };
    // Nothing to speak.
    struct EmptyText {
        friend bool operator==(EmptyText, EmptyText) = default;
    };
    struct UnavailableOnPlatform {
        friend bool operator==(UnavailableOnPlatform, UnavailableOnPlatform) = default;
    };
    std::variant<Http, Network, MissingAPIKey, EmptyText, UnavailableOnPlatform> value;

    [[nodiscard]] static VoiceEngineError http(int status) { return {Http{status}}; }
    [[nodiscard]] static VoiceEngineError network(QString description) { return {Network{std::move(description)}}; }
    [[nodiscard]] static VoiceEngineError missingAPIKey() { return {MissingAPIKey{}}; }
    [[nodiscard]] static VoiceEngineError emptyText() { return {EmptyText{}}; }
    [[nodiscard]] static VoiceEngineError unavailableOnPlatform() { return {UnavailableOnPlatform{}}; }

    friend bool operator==(const VoiceEngineError&, const VoiceEngineError&) = default;
};

} // namespace quillmar::voice
