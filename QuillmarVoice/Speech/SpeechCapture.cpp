/*
 * Holds the rules of listening as plain state, with no audio and no locking. A mode is mapped to
 * its options, an interruption to its wording, and two small objects carry what must outlast a
 * single listening cycle: the run of silent cycles and the text gathered so far.
 */
#include "QuillmarVoice/Speech/SpeechCapture.h"

namespace quillmar::voice {

CaptureOptions captureOptions(CaptureMode mode)
{
    switch (mode) {
    case CaptureMode::tapToggle:
        return {.stopsOnSilence = true, .duplex = false};
    case CaptureMode::holdToTalk:
        return {.stopsOnSilence = false, .duplex = false};
    case CaptureMode::handsFree:
        return {.stopsOnSilence = true, .duplex = true};
    }
    return {};
}

bool impliesSpokenReply(CaptureMode mode)
{
    return mode != CaptureMode::tapToggle;
}

bool CaptureInterruption::resumesAutomatically() const
{
    // The flag counts for audioSession alone, as in operator==; set on another kind it has no
    // effect.
    return kind == Kind::audioSession && resumable;
}

QString CaptureInterruption::message() const
{
    switch (kind) {
    case Kind::audioSession:
        return QStringLiteral("Paused by a call or another sound. Kept what you said.");
    case Kind::routeLost:
        return QStringLiteral("Your headphones disconnected. Kept what you said.");
    case Kind::engineReset:
        return QStringLiteral("Audio restarted. Kept what you said.");
    case Kind::background:
        return QStringLiteral("Paused when you left the app. Kept what you said.");
    }
    return {};
}

void HandsFreePolicy::engage(CaptureMode mode)
{
    if (mode == CaptureMode::tapToggle) {
        return;
    }
    m_engaged = true;
    m_silentCycles = 0;
}

bool HandsFreePolicy::heardNothing()
{
    if (!m_engaged) {
        return false;
    }
    ++m_silentCycles;
    // The count is raised before the test: with a limit of 3, two silent cycles return true and
    // the third returns false. A limit of 1 or less ends at the first.
    if (m_silentCycles < m_maxSilentCycles) {
        return true;
    }
    disengage();
    return false;
}

void HandsFreePolicy::disengage()
{
    m_engaged = false;
    m_silentCycles = 0;
}

void SegmentedTranscript::cut()
{
    const QString trimmed = m_live.trimmed();
    if (!trimmed.isEmpty()) {
        m_kept.append(trimmed);
    }
    // Clearing makes a second cut() in a row add nothing.
    m_live.clear();
}

QString SegmentedTranscript::text() const
{
    QStringList parts = m_kept;
    const QString live = m_live.trimmed();
    if (!live.isEmpty()) {
        parts.append(live);
    }
    return parts.join(QLatin1Char(' '));
}

bool SegmentedTranscript::isEmpty() const
{
    return m_kept.isEmpty() && m_live.trimmed().isEmpty();
}

} // namespace quillmar::voice
