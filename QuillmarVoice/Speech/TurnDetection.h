#pragma once
// Turn detection inside one capture: when the person started to speak (loudness and a speech
// classifier agree) and when their turn ended (trailing silence), with the pause that ends a
// turn by what they asked for. Plain values: the caller measures frames and passes durations
// in seconds and levels in dBFS (0 is the loudest; quieter is more negative).

#include <string_view>

namespace quillmar::voice {

// Loudness turned into a confirmation that someone speaks: an uninterrupted run of loud
// frames of at least the minimum duration. Once confirmed, it stays confirmed.
class VoiceActivityGate {
public:
    VoiceActivityGate(float energyThresholdDBFS, double minimumVoiceDuration)
        : m_energyThresholdDBFS(energyThresholdDBFS), m_minimumVoiceDuration(minimumVoiceDuration)
    {
    }

    // True on exactly the frame that confirms voice. Digital silence (minus infinity) is a
    // quiet frame; any other level or duration that is not finite changes nothing; a negative
    // duration counts as 0.
    bool observe(float rmsDBFS, double duration);

    [[nodiscard]] bool isLoud() const { return m_loudFor > 0; }
    [[nodiscard]] bool isConfirmed() const { return m_confirmed; }
    [[nodiscard]] float energyThresholdDBFS() const { return m_energyThresholdDBFS; }
    [[nodiscard]] double minimumVoiceDuration() const { return m_minimumVoiceDuration; }

    friend bool operator==(const VoiceActivityGate&, const VoiceActivityGate&) = default;

private:
    float m_energyThresholdDBFS = 0;
    double m_minimumVoiceDuration = 0;
    double m_loudFor = 0;
    bool m_confirmed = false;
};

enum class TurnSignal {
    // The person started to speak; given once per detector.
    speechStarted,
    // The trailing silence reached the threshold.
    endOfTurn,
    quiet,
};

// Seconds of silence after speech, counted only once speech has been heard.
struct SilenceStopDetector {
    double trailingSilenceThreshold = 0;
    bool hasHeardSpeech = false;
    double trailingSilence = 0;

    friend bool operator==(const SilenceStopDetector&, const SilenceStopDetector&) = default;
};

// One turn's detector: the gate, the classifier and the trailing-silence counter fused into
// one signal per observation. Observations of either kind may come in any order. A new turn
// takes a new detector with a fresh gate.
class TurnDetector {
public:
    TurnDetector(double trailingSilenceThreshold, VoiceActivityGate gate)
        : m_gate(gate), m_silence{.trailingSilenceThreshold = trailingSilenceThreshold}
    {
    }

    TurnSignal observeEnergy(float rmsDBFS, double duration);
    TurnSignal observeClassifier(bool speechDetected, double duration);

    [[nodiscard]] const VoiceActivityGate& gate() const { return m_gate; }
    [[nodiscard]] bool speechConfirmed() const { return m_announcedStart; }

    friend bool operator==(const TurnDetector&, const TurnDetector&) = default;

private:
    TurnSignal announceIfBothAgree();

    VoiceActivityGate m_gate;
    SilenceStopDetector m_silence;
    bool m_classifierHeardVoice = false;
    bool m_announcedStart = false;
};

struct ResolvedIntent;

// How long a pause ends a turn, by what the utterance resolved to.
namespace EndOfSpeechPausePolicy {
// Utterances that resolved to a worker command.
inline constexpr double command = 1.5;
// Everything else.
inline constexpr double freeform = 2.0;
// By the resolved intent's case name: "approve", "reject", "pause", "resume", "stop", "retry",
// "keepLocal", "status", "summarize" and "why" are commands; "freeform", "unsupported",
// "unclear" and any other name are not.
[[nodiscard]] double pause(std::u16string_view intentCase);
// By the resolved intent itself.
[[nodiscard]] double pause(const ResolvedIntent& intent);
} // namespace EndOfSpeechPausePolicy

} // namespace quillmar::voice
