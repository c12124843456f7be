#pragma once
// Where spoken requests meet the fleet: the classifier that tells a status question (answered
// by the companion itself) from a request for the worker's agent, and the resolver that maps a
// name as heard to one worker of a list. Both are pure, keep no state and log nothing.

#include "QuillmarVoice/Intents/ResolvedIntent.h"

#include "models/Workers/Worker.h"

#include <QList>
#include <QString>

#include <optional>

namespace quillmar::voice {

// The voice router's two routes.
enum class VoiceRouteKind { statusQuery, forwardToAgent };

namespace VoiceRouteClassifier {
// The classifier: transcript to route, synchronous, safe on any thread, capturing nothing.
using Classify = VoiceRouteKind (*)(const QString& transcript);

// A status question exactly when the words left after the wake name and the filler words
// form one of the status phrases of the quick command parser.
[[nodiscard]] Classify ruleBased();
// `statusQuery` for `status`, with or without a worker; `forwardToAgent` for everything else.
[[nodiscard]] VoiceRouteKind route(const ResolvedIntent& intent);
} // namespace VoiceRouteClassifier

class WakeNameResolver {
public:
    // The worker the spoken name designates, folded for case and diacritics and trimmed on
    // both sides: the first exact wake name, else the first exact display name, else the one
    // worker whose wake name begins with it, else the one whose display name does; none
    // otherwise (also for a blank name).
    [[nodiscard]] std::optional<Worker> resolve(const QString& spokenName, const QList<Worker>& among) const;

    // The form both sides are compared in.
    [[nodiscard]] static QString normalised(const QString& name);
};

} // namespace quillmar::voice
