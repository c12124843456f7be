#pragma once
// Speech output: the interface every engine offers, and the system voice over espeak-ng.
// espeak-ng is process-wide state, so every synthesis runs on one owner thread, one at a time;
// callers await their stream. espeak-ng itself is a module loaded at the first system voice used;
// without it the system voice reports itself unavailable.

#include "QuillmarCore/Async/Stream.h"
#include "QuillmarVoice/Speech/SpeechEngine.h"
#include "QuillmarVoice/Speech/Synth/SpeechSynthModule.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace quillmar::voice {

// A stream of an engine ends with this failure when the engine reports an error.
struct VoiceEngineFailure : std::exception {
    explicit VoiceEngineFailure(VoiceEngineError e) : error(std::move(e)) {}
    [[nodiscard]] const char* what() const noexcept override { return "voice engine error"; }
    VoiceEngineError error;
};

class VoiceOutputEngine {
public:
    virtual ~VoiceOutputEngine() = default;
    // Starts speaking at once; the stream carries encoded audio blocks for engines that
    // synthesize remotely and nothing for engines that play themselves. Dropping the stream
    // stops the speech.
    [[nodiscard]] virtual async::Stream<QByteArray> speak(const QString& text) = 0;
};

// The first installed voice whose language is the code (letter case aside), else the first
// whose language begins with the code's first two characters, else none. espeak-ng has no
// quality levels, so every voice counts as of default quality and the earlier listed wins.
[[nodiscard]] std::optional<QString> chooseSystemVoice(const QString& languageCode, const QList<SystemVoice>& voices);

class SystemSpeechEngine final : public VoiceOutputEngine {
public:
    // Mono signed 16-bit little-endian samples at sampleRate(), in order, on the thread that
    // called speak().
    using SampleSink = std::function<void(const QByteArray& samples)>;

    // Plays through espeak-ng's own audio output.
    SystemSpeechEngine() = default;
    // Hands the synthesized samples to the sink instead; nothing is played.
    explicit SystemSpeechEngine(SampleSink sink) : m_sink(std::move(sink)) {}

    // Blank text ends the stream with emptyText; otherwise one synthesis of the trimmed text,
    // in the voice for the system's language, and the stream ends normally when the speech
    // finished or was stopped, or with unavailableOnPlatform when espeak-ng cannot be set up
    // (no audio output to play on, or its module is missing). It never carries a block.
    [[nodiscard]] async::Stream<QByteArray> speak(const QString& text) override;

    [[nodiscard]] static QList<SystemVoice> installedVoices();
    [[nodiscard]] static int sampleRate();

private:
    SampleSink m_sink;
};

} // namespace quillmar::voice
