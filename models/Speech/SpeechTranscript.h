#pragma once
// The provider-neutral result of turning recorded speech into text: the whole text, the timed
// segments in time order (each with the speaker label the engine gave, if any), and which
// engine and model produced it.
//
// JSON form: the keys are the member names; "language", "durationSeconds" and a segment's
// "speaker" are left out when absent and are the only members that may be missing on reading
// (nothing else is filled in by default).

#include "models/Coding/Coding.h"
#include "models/Coding/Hashing.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar {

struct SpeechTranscript {
    struct Segment {
        // Seconds from the beginning of the speech.
        double start = 0;
        double end = 0;
        std::optional<QString> speaker;
        QString text;

        void encode(JsonObjectWriter& out) const;
        static Segment decode(const JsonObjectReader& in);

        QUILLMAR_RECORD_FIELDS(Segment, start, end, speaker, text)
    };

    QString text;
    // The language code as the engine reported it.
    std::optional<QString> language;
    QList<Segment> segments;
    // The segments carry speaker labels.
    bool diarized = false;
    // The raw value of the `SpeechProvider` that produced the transcript.
    QString provider;
    QString model;
    std::optional<double> durationSeconds;

    // The segments' texts, each trimmed of white space and line breaks, the empty ones left
    // out, joined with one blank.
    [[nodiscard]] static QString joined(const QList<Segment>& segments);

    // The JSON form as compact text with the keys of every object sorted, as a worker receives
    // it; "{}" for a transcript that has no JSON form (a time that is not a finite number).
    [[nodiscard]] QString jsonText() const;

    void encode(JsonObjectWriter& out) const;
    static SpeechTranscript decode(const JsonObjectReader& in);

    QUILLMAR_RECORD_FIELDS(SpeechTranscript, text, language, segments, diarized, provider, model, durationSeconds)
};

} // namespace quillmar
