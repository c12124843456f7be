/*
 * Decides whether an utterance is a status query or goes to the agent, and matches a spoken name
 * to a worker. Classifying chains the quick command parser, the rule-based resolver and `route`.
 * Name matching normalises both sides alike and tries exact matches before prefixes.
 */
#include "QuillmarVoice/Intents/VoiceRouteClassifier.h"

#include "QuillmarVoice/Intents/IntentResolver.h"

#include "models/Coding/Text.h"

namespace quillmar::voice {

namespace {

VoiceRouteKind classifyByRules(const QString& transcript)
{
    return VoiceRouteClassifier::route(RuleBasedResolver::intent(QuickCommandParser().parse(transcript)));
}

template <typename Name>
std::optional<Worker> firstEqual(const QString& spoken, const QList<Worker>& among, Name name)
{
    // When several workers share the name, the first in the list wins.
    for (const Worker& worker : among) {
        if (WakeNameResolver::normalised(name(worker)) == spoken)
            return worker;
    }
    return std::nullopt;
}

template <typename Name>
std::optional<Worker> onlyPrefixed(const QString& spoken, const QList<Worker>& among, Name name)
{
    const Worker* found = nullptr;
    for (const Worker& worker : among) {
        if (!WakeNameResolver::normalised(name(worker)).startsWith(spoken))
            continue;
        // A second match makes the prefix ambiguous: "at" finds no one when both "atlas" and
        // "athena" are listed.
        if (found)
            return std::nullopt;
        found = &worker;
    }
    if (!found)
        return std::nullopt;
    return *found;
}

} // namespace

VoiceRouteClassifier::Classify VoiceRouteClassifier::ruleBased()
{
    return &classifyByRules;
}

VoiceRouteKind VoiceRouteClassifier::route(const ResolvedIntent& intent)
{
    // Every other case is forwarded, Unsupported and Unclear included.
    return intent.is<ResolvedIntent::Status>() ? VoiceRouteKind::statusQuery : VoiceRouteKind::forwardToAgent;
}

QString WakeNameResolver::normalised(const QString& name)
{
    return text::trimmed(text::foldedForComparison(name));
}

std::optional<Worker> WakeNameResolver::resolve(const QString& spokenName, const QList<Worker>& among) const
{
    const QString spoken = normalised(spokenName);
    // An empty name is a prefix of every name and would select the worker of a one-worker list.
    if (spoken.isEmpty())
        return std::nullopt;
    const auto wakeName = [](const Worker& worker) -> const QString& { return worker.wakeName; };
    const auto displayName = [](const Worker& worker) -> const QString& { return worker.name; };
    // Exact matches on either name come first, so a worker called "max" is found even beside
    // "maxine". Within each round the wake name goes before the display name.
    if (auto worker = firstEqual(spoken, among, wakeName))
        return worker;
    if (auto worker = firstEqual(spoken, among, displayName))
        return worker;
    if (auto worker = onlyPrefixed(spoken, among, wakeName))
        return worker;
    return onlyPrefixed(spoken, among, displayName);
}

} // namespace quillmar::voice
