/*
 * Turns the answers of speech engines into a `SpeechTranscript` and writes the prompt whose reply
 * one of the parsers reads. Each parser gets its JSON object through `bodyObject`, then reads
 * members through small helpers that make a wrong type look like an absent member, so defaults are
 * chosen at the point of use. Segments are collected first and early ends raised after that; a
 * duration taken from the segments comes last, because it relies on the corrected ends. No state
 * is kept between calls.
 */
#include "models/Speech/SpeechParsers.h"

#include "models/Coding/Text.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quillmar::SpeechParsers {

namespace {

// The body as a JSON object; anything else is `notJSON`, whatever the reader said.
QJsonObject bodyObject(QByteArrayView body)
{
    QJsonValue value;
    try {
        value = parseJson(body);
    } catch (const DecodingError&) {
        throw SpeechParseError::notJSON();
    }
    if (!value.isObject())
        throw SpeechParseError::notJSON();
    return value.toObject();
}

// An absent key yields an undefined value, which is no string, so absent, null and wrongly typed
// members all give nullopt. An empty string is still a value and is returned as one.
std::optional<QString> textMember(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// A JSON number that is finite; anything else counts as missing.
std::optional<double> numberMember(const QJsonObject& object, QStringView key)
{
    // `isDouble` holds for whole numbers as well, so 3 and 3.5 both pass, while the text "3" does
    // not.
    const QJsonValue value = object.value(key);
    if (!value.isDouble() || !std::isfinite(value.toDouble()))
        return std::nullopt;
    return value.toDouble();
}

// A text read whole as a number, the same in every locale: "12.5", "1e3", "-2", "+2";
// not "", " 1", "1 " or anything that is not finite.
std::optional<double> numberText(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // `from_chars` takes a leading minus but no plus, so a single plus is removed first. "+-2"
    // keeps its plus and therefore fails; without that exception it would be read as -2.
    if (bytes.startsWith('+') && !bytes.startsWith("+-") && !bytes.startsWith("++"))
        bytes.remove(0, 1);
    double number = 0;
    const char* end = bytes.constData() + bytes.size();
    // Reading stops at the first character that does not fit, so "12.5s" gives 12.5 with `stop`
    // before `end` and is refused. "inf" and "nan" are read without an error, which is why
    // finiteness is tested separately.
    const auto [stop, error] = std::from_chars(bytes.constData(), end, number);
    if (bytes.isEmpty() || error != std::errc() || stop != end || !std::isfinite(number))
        return std::nullopt;
    return number;
}

// A model's number: a JSON number, or a text that reads whole as one; 0 otherwise.
double lenientNumber(const QJsonObject& object, QStringView key)
{
    // The text "12.5" gives 12.5, while "1:30" stops at the colon and gives 0.
    const QJsonValue value = object.value(key);
    if (value.isString())
        return numberText(value.toString()).value_or(0);
    return numberMember(object, key).value_or(0);
}

// The member as a list of objects; empty unless it is an array whose every element is one.
QJsonArray objectList(const QJsonObject& object, QStringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return {};
    QJsonArray list = value.toArray();
    // One element of another type empties the whole list, so the loops over the result can call
    // `toObject()` on each element without a check of their own.
    const bool allObjects = std::all_of(list.begin(), list.end(), [](const QJsonValue& element) { return element.isObject(); });
    return allObjects ? list : QJsonArray();
}

// Each segment ends no earlier than it starts.
void raiseEarlyEnds(QList<SpeechTranscript::Segment>& segments)
{
    // Only the end moves: a segment from 5 to 3 becomes one from 5 to 5.
    for (SpeechTranscript::Segment& segment : segments)
        segment.end = std::max(segment.end, segment.start);
}

// This is the end of the last element, not the largest end: segments ending at 9 and then 7 give
// 7. Call it after `raiseEarlyEnds`, or it may return an end that is still to be raised.
std::optional<double> lastEnd(const QList<SpeechTranscript::Segment>& segments)
{
    return segments.isEmpty() ? std::nullopt : std::optional<double>(segments.constLast().end);
}

} // namespace

// Works in one pass with a single `open` segment: each entry either extends it or closes it and
// starts the next. With a `maxGapSeconds` of 1, entries of one speaker at 0 to 0.5, 0.6 to 1 and
// 2.5 to 3 give two segments, 0 to 1 and 2.5 to 3, since the last gap is 1.5.
SpeechTranscript elevenlabs(QByteArrayView body, const QString& model, double maxGapSeconds)
{
    const QJsonObject answer = bodyObject(body);
    SpeechTranscript transcript;
    transcript.language = textMember(answer, u"language_code");
    std::optional<SpeechTranscript::Segment> open;
    for (const QJsonValue& value : objectList(answer, u"words")) {
        const QJsonObject entry = value.toObject();
        // An entry without a type is taken as a word. Skipped kinds neither extend the open
        // segment nor affect `diarized`.
        const QString kind = textMember(entry, u"type").value_or(QStringLiteral("word"));
        if (kind != u"word" && kind != u"spacing")
            continue;
        SpeechTranscript::Segment piece;
        piece.text = textMember(entry, u"text").value_or(QString());
        piece.start = numberMember(entry, u"start").value_or(0);
        // Without an end the entry has no length, so the gap to the next entry is measured from
        // its start.
        piece.end = numberMember(entry, u"end").value_or(piece.start);
        piece.speaker = textMember(entry, u"speaker_id");
        transcript.diarized = transcript.diarized || piece.speaker.has_value();
        // Two absent speakers compare equal, so an answer without labels is split by gaps alone. A
        // gap of exactly `maxGapSeconds` still joins, and so does an overlap, whose gap is
        // negative.
        if (open && piece.speaker == open->speaker && piece.start - open->end <= maxGapSeconds) {
            // Nothing is put between the texts, because the "spacing" entries bring the blanks
            // themselves.
            open->text += piece.text;
            open->end = std::max(open->end, piece.end);
            continue;
        }
        if (open)
            transcript.segments.append(std::move(*open));
        // Moving out of `*open` leaves the optional engaged with a moved-from segment, so it has
        // to be assigned anew here.
        open = std::move(piece);
    }
    if (open)
        transcript.segments.append(std::move(*open));
    // Trimming comes before the removal so that a segment made only of spacing becomes empty and
    // is dropped. Dropped segments then count neither for the joined text nor for the duration.
    for (SpeechTranscript::Segment& segment : transcript.segments)
        segment.text = text::trimmedSpacesAndTabs(segment.text);
    transcript.segments.removeIf([](const SpeechTranscript::Segment& segment) { return segment.text.isEmpty(); });
    raiseEarlyEnds(transcript.segments);
    transcript.text = textMember(answer, u"text").value_or(SpeechTranscript::joined(transcript.segments));
    transcript.durationSeconds = lastEnd(transcript.segments);
    transcript.provider = rawValue(SpeechProvider::elevenlabs);
    transcript.model = model;
    return transcript;
}

SpeechTranscript openAIVerbose(QByteArrayView body, const QString& model)
{
    const QJsonObject answer = bodyObject(body);
    const std::optional<QString> text = textMember(answer, u"text");
    if (!text)
        throw SpeechParseError::missing(QStringLiteral("text"));
    SpeechTranscript transcript;
    transcript.text = *text;
    for (const QJsonValue& value : objectList(answer, u"segments")) {
        const QJsonObject entry = value.toObject();
        const std::optional<QString> piece = textMember(entry, u"text");
        if (!piece)
            continue;
        // A text that is blank after trimming stays as an empty segment, and its presence is
        // enough to prevent the fallback below.
        transcript.segments.append({numberMember(entry, u"start").value_or(0), numberMember(entry, u"end").value_or(0),
                                    std::nullopt, text::trimmedSpacesAndTabs(*piece)});
    }
    transcript.language = textMember(answer, u"language");
    transcript.durationSeconds = numberMember(answer, u"duration");
    // With a "duration" of 12.5 the single segment runs from 0 to 12.5; without one it runs from 0
    // to 0, and `durationSeconds` stays absent.
    if (transcript.segments.isEmpty())
        transcript.segments.append({0, transcript.durationSeconds.value_or(0), std::nullopt, transcript.text});
    raiseEarlyEnds(transcript.segments);
    transcript.provider = rawValue(SpeechProvider::openai);
    transcript.model = model;
    return transcript;
}

SpeechTranscript promptedJSON(const QString& reply, SpeechProvider provider, const QString& model)
{
    const std::optional<text::TextRange> range = text::firstJSONObjectRange(reply);
    if (!range)
        throw SpeechParseError::notJSON();
    // The range is applied to the UTF-16 text before the conversion to UTF-8; applied to the bytes
    // it would be off after the first non-ASCII character. The cut piece may still be malformed
    // JSON, which `bodyObject` reports as `notJSON`.
    const QJsonObject object = bodyObject(QStringView(reply).mid(range->start, range->length).toUtf8());
    SpeechTranscript transcript;
    for (const QJsonValue& value : objectList(object, u"segments")) {
        const QJsonObject entry = value.toObject();
        const QString piece = text::trimmedSpacesAndTabs(textMember(entry, u"text").value_or(QString()));
        if (piece.isEmpty())
            continue;
        std::optional<QString> speaker = textMember(entry, u"speaker");
        // An empty label means no speaker, and clearing it first keeps it from setting `diarized`.
        if (speaker && speaker->isEmpty())
            speaker.reset();
        transcript.diarized = transcript.diarized || speaker.has_value();
        transcript.segments.append({lenientNumber(entry, u"start"), lenientNumber(entry, u"end"), std::move(speaker), piece});
    }
    // Reached when "segments" is absent, is no list of objects, or holds only blank texts.
    if (transcript.segments.isEmpty())
        throw SpeechParseError::missing(QStringLiteral("segments"));
    raiseEarlyEnds(transcript.segments);
    transcript.text = textMember(object, u"text").value_or(SpeechTranscript::joined(transcript.segments));
    transcript.language = textMember(object, u"language");
    transcript.provider = rawValue(provider);
    transcript.model = model;
    transcript.durationSeconds = lastEnd(transcript.segments);
    return transcript;
}

// The key names in this text are the ones `promptedJSON` looks up, so a key renamed here has to be
// renamed there too.
QString geminiPrompt(bool labelSpeakers, const std::optional<QString>& languageHint)
{
    QString prompt = QStringLiteral(
        "Transcribe this audio exactly as spoken. Return ONLY a JSON object of the form {\"language\": \"<BCP-47 code>\", "
        "\"segments\": [{\"start\": <seconds>, \"end\": <seconds>, \"speaker\": \"<S1|S2|\u2026>\", \"text\": "
        "\"<verbatim>\"}]}. Segments are in time order, one per utterance, with start and end as numbers in seconds. "
        "Do not summarize, translate or correct grammar. Mark unintelligible stretches as [unclear].");
    prompt += labelSpeakers ? QStringLiteral(" Label each speaker consistently (S1, S2, \u2026).")
                            : QStringLiteral(" If speakers cannot be told apart, omit the speaker field.");
    if (languageHint && !languageHint->isEmpty())
        prompt += u" The audio is probably in " + *languageHint + u'.';
    return prompt;
}

} // namespace quillmar::SpeechParsers
