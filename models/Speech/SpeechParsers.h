#pragma once
// The answers of the outside speech engines turned into a `SpeechTranscript`, and the
// instruction that asks a general language model (Gemini) to transcribe audio.
//
// Parsing is pure and tolerant: unknown keys are ignored, a member of the wrong type counts
// as missing and takes its default, and only the failures each parser names throw a
// `SpeechParseError` (never the JSON reader's own error, never a partial transcript). A list
// member ("words", "segments") counts only when it is an array of objects; otherwise it is
// empty. A number that is not finite counts as missing. Times are kept as the engine sent
// them, in its order, but no segment ends before it starts: such an end is raised to the
// start. Texts stay texts; nothing here logs them.

#include "models/Speech/SpeechParseError.h"
#include "models/Speech/SpeechProvider.h"
#include "models/Speech/SpeechTranscript.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace quillmar::SpeechParsers {

// An ElevenLabs speech-to-text answer: its "words" ("word" and "spacing" entries; others
// are skipped) grouped into segments, a new one whenever the speaker changes or the next
// entry starts more than `maxGapSeconds` after the segment ends. Diarized when any entry had
// a text "speaker_id". "text" is the answer's own, else the segments joined; the duration is
// the last segment's end. Throws `notJSON` only.
[[nodiscard]] SpeechTranscript elevenlabs(QByteArrayView body, const QString& model, double maxGapSeconds);

// An OpenAI-compatible transcription answer (`verbose_json`): its "text" (required, else
// `missing` "text"), its timed "segments" (entries without a text "text" skipped), or one
// segment from 0 to "duration" holding the whole text when there are none.
[[nodiscard]] SpeechTranscript openAIVerbose(QByteArrayView body, const QString& model);

// A language model's reply holding a transcript object somewhere in its prose: the first
// complete JSON object (`text::firstJSONObjectRange`; none, or not an object, is `notJSON`),
// whose "segments" with a non-blank text become the segments ("start" and "end" also read
// from numeric text; none at all is `missing` "segments").
[[nodiscard]] SpeechTranscript promptedJSON(const QString& reply, SpeechProvider provider, const QString& model);

// The instruction sent with the audio to Gemini, asking for a JSON reply `promptedJSON` reads:
// labelled speakers or none, and the language the audio is probably in when a hint is given.
[[nodiscard]] QString geminiPrompt(bool labelSpeakers, const std::optional<QString>& languageHint);

} // namespace quillmar::SpeechParsers
