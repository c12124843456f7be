/*
 * Fuses loudness and a speech classifier into turn signals. Energy frames feed the gate, a
 * positive classifier verdict sets a flag that stays set, and whichever of the two agrees last
 * announces the start, so neither has to come first. After the start, energy frames yield only
 * quiet, and classifier verdicts alone move the trailing silence. The pause functions choose a
 * silence length from the intent.
 */
#include "QuillmarVoice/Speech/TurnDetection.h"

#include "QuillmarVoice/Intents/ResolvedIntent.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmar::voice {

namespace {

double counted(double duration)
{
    // std::max alone would let a NaN or an infinity into the running sums, where it would stay.
    return std::isfinite(duration) ? std::max(duration, 0.0) : 0.0;
}

} // namespace

bool VoiceActivityGate::observe(float rmsDBFS, double duration)
{
    // Digital silence measures minus infinity: it is quiet, not a frame to skip, so it breaks
    // a loud run like any quiet frame.
    const bool digitalSilence = std::isinf(rmsDBFS) && rmsDBFS < 0;
    if ((!std::isfinite(rmsDBFS) && !digitalSilence) || !std::isfinite(duration)) {
        return false;
    }
    if (digitalSilence || rmsDBFS < m_energyThresholdDBFS) {
        m_loudFor = 0;
        return false;
    }
    m_loudFor += counted(duration);
    if (m_confirmed) {
        return false;
    }
    // With a minimum of 0.25, two loud frames of 0.125 in a row confirm on the second; a quiet
    // frame between them restarts the sum at 0.
    if (m_loudFor >= m_minimumVoiceDuration) {
        m_confirmed = true;
        return true;
    }
    return false;
}

TurnSignal TurnDetector::observeEnergy(float rmsDBFS, double duration)
{
    m_gate.observe(rmsDBFS, duration);
    if (m_announcedStart || !m_gate.isConfirmed() || !m_classifierHeardVoice) {
        return TurnSignal::quiet;
    }
    m_announcedStart = true;
    return TurnSignal::speechStarted;
}

TurnSignal TurnDetector::observeClassifier(bool speechDetected, double duration)
{
    if (speechDetected) {
        m_classifierHeardVoice = true;
        if (m_announcedStart) {
            m_silence.hasHeardSpeech = true;
            m_silence.trailingSilence = 0;
            return TurnSignal::quiet;
        }
        return announceIfBothAgree();
    }
    if (!m_announcedStart) {
        return announceIfBothAgree();
    }
    if (!m_silence.hasHeardSpeech) {
        return TurnSignal::quiet;
    }
    m_silence.trailingSilence += counted(duration);
    // The sum is not cleared here: with a threshold of 1.5, silent frames of 0.5 give endOfTurn on
    // the third and on each one after it, until speech resets the sum.
    return m_silence.trailingSilence >= m_silence.trailingSilenceThreshold ? TurnSignal::endOfTurn : TurnSignal::quiet;
}

TurnSignal TurnDetector::announceIfBothAgree()
{
    if (!m_gate.isConfirmed() || !m_classifierHeardVoice) {
        return TurnSignal::quiet;
    }
    m_announcedStart = true;
    m_silence.hasHeardSpeech = true;
    m_silence.trailingSilence = 0;
    return TurnSignal::speechStarted;
}

double EndOfSpeechPausePolicy::pause(std::u16string_view intentCase)
{
    // The worker commands are the intents' cases that carry only a worker.
    const auto& commands = intent_detail::kWorkerCaseNames;
    return std::ranges::find(commands, intentCase) != commands.end() ? command : freeform;
}

double EndOfSpeechPausePolicy::pause(const ResolvedIntent& intent)
{
    return std::visit([](const auto& value) { return pause(std::decay_t<decltype(value)>::kCaseName); }, intent.value);
}

} // namespace quillmar::voice
