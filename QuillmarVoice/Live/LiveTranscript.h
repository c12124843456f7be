#pragma once
// Turns the transcript deltas of a live conversation into whole utterances: one open segment
// per speaker, closed when its speaker has been silent longer than that speaker's threshold,
// either because the next delta starts after a gap or because enough quiet time passed with
// no delta at all. It has no clock: its owner feeds it deltas and, separately, elapsed time.
// A plain value; its owner serialises access.

#include "models/Coding/Hashing.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quillmar::voice {

class LiveTranscript {
public:
    enum class Speaker { user, assistant };

    // One whole utterance of one speaker.
    struct Speech {
        Speaker speaker = Speaker::user;
        QString text;
        qint64 startMs = 0;
        qint64 endMs = 0;
        QUILLMAR_RECORD_FIELDS(Speech, speaker, text, startMs, endMs)
    };

    LiveTranscript(qint64 userSilenceMs, qint64 assistantSilenceMs);

    // Appends a delta to its speaker's segment; the speaker's previous utterance when the
    // delta starts more than the threshold after that segment's end.
    std::optional<Speech> apply(Speaker speaker, const QString& delta, qint64 startMs, qint64 endMs);
    // Counts `ms` of quiet for every open segment; the utterances whose quiet reached their
    // threshold, the user's first.
    QList<Speech> audioPushed(qint64 ms);
    // The speaker's open utterance, closed now.
    std::optional<Speech> close(Speaker speaker);
    // Every open utterance, closed now, the user's first.
    QList<Speech> closeAll();

    [[nodiscard]] std::optional<QString> pending(Speaker speaker) const;
    [[nodiscard]] bool isUserSpeaking() const { return m_open.contains(Speaker::user); }

private:
    struct Open {
        QString text;
        qint64 startMs = 0;
        qint64 endMs = 0;
        qint64 quietMs = 0;
        QUILLMAR_RECORD_FIELDS(Open, text, startMs, endMs, quietMs)
    };

    [[nodiscard]] qint64 threshold(Speaker speaker) const
    {
        return speaker == Speaker::user ? m_userSilenceMs : m_assistantSilenceMs;
    }

    qint64 m_userSilenceMs;
    qint64 m_assistantSilenceMs;
    QMap<Speaker, Open> m_open;

public:
    QUILLMAR_RECORD_FIELDS(LiveTranscript, m_userSilenceMs, m_assistantSilenceMs, m_open)
};

} // namespace quillmar::voice
