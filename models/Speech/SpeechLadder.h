#pragma once
// In which order the speech engines are tried for one request. The transcription service
// asks `wantsSpeakers` of the request's text, then tries the engines of `ladder` one after
// the other until one yields a transcript; an empty ladder means no engine is available.

#include "models/Catalog/ModelRoute.h"
#include "models/Speech/SpeechAvailability.h"
#include "models/Speech/SpeechProvider.h"

#include <QList>
#include <QString>

namespace quillmar::SpeechLadder {

// The request asks who speaks: its lower-cased text holds "speaker", "who said", "who spoke",
// "diariz", "who is talking" or "each person" anywhere (inside longer words too).
[[nodiscard]] bool wantsSpeakers(const QString& request);

// Every engine in the order of the policy:
//     balanced   apple, elevenlabs, gemini, openai
//     cost       apple, gemini, elevenlabs, openai
//     quality    elevenlabs, gemini, openai, apple
//     latency    apple, elevenlabs, openai, gemini
// With speakers wanted the engines that label speakers come first, each part in that order.
[[nodiscard]] QList<SpeechProvider> order(RoutePolicy policy, bool speakers);

// `order` keeping only the available engines, in the same order; may be empty.
[[nodiscard]] QList<SpeechProvider> ladder(RoutePolicy policy, bool speakers, const SpeechAvailability& availability);

} // namespace quillmar::SpeechLadder
