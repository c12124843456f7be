/*
 * Writes transcripts to JSON, reads them back and joins segment texts. A transcript's segments are
 * coded by the nested record's own `encode` and `decode`, so each pair must agree on its keys.
 * `jsonText` builds on the same encoding, which makes a key changed there visible to the workers
 * as well.
 */
#include "models/Speech/SpeechTranscript.h"

#include "models/Coding/Text.h"

#include <QJsonDocument>
#include <QStringList>

namespace quillmar {

void SpeechTranscript::Segment::encode(JsonObjectWriter& out) const
{
    out.write(u"start", start);
    out.write(u"end", end);
    out.write(u"speaker", speaker);
    out.write(u"text", text);
}

SpeechTranscript::Segment SpeechTranscript::Segment::decode(const JsonObjectReader& in)
{
    Segment segment;
    segment.start = in.required<double>(u"start");
    segment.end = in.required<double>(u"end");
    segment.speaker = in.optional<QString>(u"speaker");
    segment.text = in.required<QString>(u"text");
    return segment;
}

QString SpeechTranscript::joined(const QList<Segment>& segments)
{
    QStringList texts;
    for (const Segment& segment : segments) {
        // Blank texts are dropped before joining, since each would add a second blank: "a", " ",
        // "b" gives "a b".
        QString piece = text::trimmed(segment.text);
        if (!piece.isEmpty())
            texts.append(std::move(piece));
    }
    return texts.join(u' ');
}

QString SpeechTranscript::jsonText() const
{
    // Qt's compact writer (its objects keep their keys sorted) gives the bytes workers have
    // always received, numbers included.
    try {
        return QString::fromUtf8(QJsonDocument(toJson(*this).toObject()).toJson(QJsonDocument::Compact));
    } catch (const EncodingError&) {
        // A single infinite time in one segment is enough to end here, and the whole transcript is
        // given up, not just that segment.
        return QStringLiteral("{}");
    }
}

void SpeechTranscript::encode(JsonObjectWriter& out) const
{
    out.write(u"text", text);
    out.write(u"language", language);
    out.write(u"segments", segments);
    out.write(u"diarized", diarized);
    out.write(u"provider", provider);
    out.write(u"model", model);
    out.write(u"durationSeconds", durationSeconds);
}

SpeechTranscript SpeechTranscript::decode(const JsonObjectReader& in)
{
    SpeechTranscript transcript;
    transcript.text = in.required<QString>(u"text");
    transcript.language = in.optional<QString>(u"language");
    // A segment lacking a required key fails the reading of the whole transcript; it is not
    // skipped.
    transcript.segments = in.required<QList<Segment>>(u"segments");
    transcript.diarized = in.required<bool>(u"diarized");
    transcript.provider = in.required<QString>(u"provider");
    transcript.model = in.required<QString>(u"model");
    transcript.durationSeconds = in.optional<double>(u"durationSeconds");
    return transcript;
}

} // namespace quillmar
