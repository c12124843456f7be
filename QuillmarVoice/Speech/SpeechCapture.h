#pragma once
// The vocabulary of listening: how a capture starts and ends, why it paused or ended, what it
// reports to the screen, when the microphone re-opens by itself after a spoken reply, and the
// transcript that survives a pause. Plain values: the capturing code feeds them and reads them.

#include <QString>
#include <QStringList>

#include <variant>

namespace quillmar::voice {

struct CaptureOptions {
    // The capture ends by itself when the speaker falls silent.
    bool stopsOnSilence = false;
    // Listening stays open while a reply is spoken, so the speaker can talk over it.
    bool duplex = false;

    friend bool operator==(const CaptureOptions&, const CaptureOptions&) = default;
};

enum class CaptureMode {
    tapToggle,
    holdToTalk,
    handsFree,
};
[[nodiscard]] CaptureOptions captureOptions(CaptureMode mode);
[[nodiscard]] bool impliesSpokenReply(CaptureMode mode);

// Why a running capture was suspended.
struct CaptureInterruption {
    enum class Kind {
        // The device's audio was taken by a call or another app's sound.
        audioSession,
        // The headphones went away.
        routeLost,
        engineReset,
        // The app left the foreground.
        background,
    };
    Kind kind = Kind::audioSession;
    // For audioSession only: the platform's word that capture may go on when that ends.
    bool resumable = false;

    [[nodiscard]] static CaptureInterruption audioSession(bool resumable) { return {Kind::audioSession, resumable}; }
    [[nodiscard]] static CaptureInterruption routeLost() { return {Kind::routeLost, false}; }
    [[nodiscard]] static CaptureInterruption engineReset() { return {Kind::engineReset, false}; }
    [[nodiscard]] static CaptureInterruption background() { return {Kind::background, false}; }

    [[nodiscard]] bool resumesAutomatically() const;
    // The text shown to the user.
    [[nodiscard]] QString message() const;

    friend bool operator==(const CaptureInterruption& a, const CaptureInterruption& b)
    {
        return a.kind == b.kind && (a.kind != Kind::audioSession || a.resumable == b.resumable);
    }
};

// Why a capture ended.
struct CaptureEnding {
    struct Finalized {
        friend bool operator==(Finalized, Finalized) = default;
    };
    struct Silence {
        friend bool operator==(Silence, Silence) = default;
    };
    struct Stopped {
        friend bool operator==(Stopped, Stopped) = default;
    };
    std::variant<CaptureInterruption, Finalized, Silence, Stopped> value;

    [[nodiscard]] static CaptureEnding interrupted(CaptureInterruption why) { return {why}; }
    // The recognizer delivered its final transcript.
    [[nodiscard]] static CaptureEnding finalized() { return {Finalized{}}; }
    // Ended on trailing silence.
    [[nodiscard]] static CaptureEnding silence() { return {Silence{}}; }
    // The user stopped it.
    [[nodiscard]] static CaptureEnding stopped() { return {Stopped{}}; }

    [[nodiscard]] bool isInterrupted() const { return std::holds_alternative<CaptureInterruption>(value); }

    friend bool operator==(const CaptureEnding&, const CaptureEnding&) = default;
};

// What a capture reports while it runs.
struct CaptureEvent {
    struct Resumed {
        friend bool operator==(Resumed, Resumed) = default;
    };
    struct SpeechStarted {
        friend bool operator==(SpeechStarted, SpeechStarted) = default;
    };
    std::variant<CaptureInterruption, CaptureEnding, Resumed, SpeechStarted> value;

    [[nodiscard]] static CaptureEvent suspended(CaptureInterruption why) { return {why}; }
    [[nodiscard]] static CaptureEvent ended(CaptureEnding how) { return {how}; }
    [[nodiscard]] static CaptureEvent resumed() { return {Resumed{}}; }
    [[nodiscard]] static CaptureEvent speechStarted() { return {SpeechStarted{}}; }

    friend bool operator==(const CaptureEvent&, const CaptureEvent&) = default;
};

// When the microphone re-opens by itself after each spoken reply.
class HandsFreePolicy {
public:
    explicit HandsFreePolicy(int maxSilentCycles) : m_maxSilentCycles(maxSilentCycles) {}

    // A speaking mode (hold to talk, hands-free) engages with the count at 0; tap to toggle
    // changes nothing.
    void engage(CaptureMode mode);
    void heardSpeech() { m_silentCycles = 0; }
    // A listening cycle ended without speech: whether to listen again. The cycle that reaches
    // the limit disengages.
    [[nodiscard]] bool heardNothing();
    void disengage();

    [[nodiscard]] int maxSilentCycles() const { return m_maxSilentCycles; }
    [[nodiscard]] int silentCycles() const { return m_silentCycles; }
    [[nodiscard]] bool isEngaged() const { return m_engaged; }
    [[nodiscard]] bool shouldListenAfterReply() const { return m_engaged; }

    friend bool operator==(const HandsFreePolicy&, const HandsFreePolicy&) = default;

private:
    int m_maxSilentCycles = 0;
    int m_silentCycles = 0;
    bool m_engaged = false;
};

// The transcript of one capture: finished segments kept across pauses, and the recognizer's
// partial text of the segment in progress.
class SegmentedTranscript {
public:
    // Replaces the live text, unchanged.
    void update(const QString& live) { m_live = live; }
    // Closes the segment in progress: its trimmed text is kept unless blank.
    void cut();

    [[nodiscard]] QString text() const;
    [[nodiscard]] bool isEmpty() const;
    [[nodiscard]] const QStringList& kept() const { return m_kept; }
    [[nodiscard]] const QString& live() const { return m_live; }
    [[nodiscard]] qsizetype cutCount() const { return m_kept.size(); }

    friend bool operator==(const SegmentedTranscript&, const SegmentedTranscript&) = default;

private:
    QStringList m_kept;
    QString m_live;
};

} // namespace quillmar::voice
