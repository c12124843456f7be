/*
 * Turns a routing policy and the wish for speaker labels into a list of engines to try. The full
 * order is built first, then adjusted for speakers, and only then cut down to what is available,
 * so filtering never changes the ranking.
 */
#include "models/Speech/SpeechLadder.h"

#include "models/Coding/Text.h"

#include <algorithm>

namespace quillmar::SpeechLadder {

bool wantsSpeakers(const QString& request)
{
    static constexpr QStringView kPhrases[] = {u"speaker", u"who said", u"who spoke",
                                               u"diariz", u"who is talking", u"each person"};
    // The phrases are in lower case, so the request has to be lowered before the search.
    const QString lowered = text::lowercased(request);
    return std::any_of(std::begin(kPhrases), std::end(kPhrases),
                       [&lowered](QStringView phrase) { return lowered.contains(phrase); });
}

QList<SpeechProvider> order(RoutePolicy policy, bool speakers)
{
    using enum SpeechProvider;
    QList<SpeechProvider> base;
    switch (policy) {
    case RoutePolicy::balanced:
        base = {apple, elevenlabs, gemini, openai};
        break;
    case RoutePolicy::cost:
        base = {apple, gemini, elevenlabs, openai};
        break;
    case RoutePolicy::quality:
        base = {elevenlabs, gemini, openai, apple};
        break;
    case RoutePolicy::latency:
        base = {apple, elevenlabs, openai, gemini};
        break;
    }
    // A stable partition is needed: a plain one may shuffle the engines within each part and lose
    // the policy's order.
    if (speakers)
        std::stable_partition(base.begin(), base.end(), [](SpeechProvider provider) { return labelsSpeakers(provider); });
    return base;
}

QList<SpeechProvider> ladder(RoutePolicy policy, bool speakers, const SpeechAvailability& availability)
{
    QList<SpeechProvider> usable = order(policy, speakers);
    // With no providers available this removes everything, and the caller gets an empty list.
    usable.removeIf([&availability](SpeechProvider provider) { return !availability.providers.contains(provider); });
    return usable;
}

} // namespace quillmar::SpeechLadder
