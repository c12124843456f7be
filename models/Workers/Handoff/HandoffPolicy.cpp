/*
 * Reads a hand-off policy from a case's metadata and produces the entries that store it again. It
 * also decides what a failed turn means and which fallback agent comes next. These methods keep no
 * state: the strike count, the current agent and the available agents come from the caller.
 */
#include "models/Workers/Handoff/HandoffPolicy.h"

#include "models/Coding/Text.h"

#include <limits>

namespace quillmar {

QSet<QString> HandoffPolicy::metadataKeys()
{
    return {modeKey, fallbackKey, returnKey, returnToKey, returnAtKey, strikesKey, pendingToKey, currentKey};
}

HandoffPolicy::Mode HandoffPolicy::parseMode(QStringView text)
{
    if (text == u"ask")
        return Mode::ask;
    if (text == u"auto")
        return Mode::auto_;
    // The match is exact, so "Auto" or " ask" also ends up here as off.
    return Mode::off;
}

HandoffPolicy HandoffPolicy::fromVariables(const std::optional<StringMap>& metadata)
{
    HandoffPolicy policy;
    if (!metadata || metadata->isEmpty())
        return policy;
    if (const auto mode = metadata->constFind(modeKey); mode != metadata->constEnd())
        policy.mode = parseMode(mode.value());
    // A missing key yields a null string, which splits into no pieces and leaves the fallback list
    // empty.
    const QString fallback = metadata->value(fallbackKey);
    for (const QString& piece : fallback.split(u',', Qt::SkipEmptyParts)) {
        const QString agent = text::trimmedSpacesAndTabs(piece);
        // A piece of blanks survives SkipEmptyParts and is dropped here: "a, ,b" gives the agents
        // a and b, in that order.
        if (!agent.isEmpty())
            policy.fallback.append(agent);
    }
    if (const auto ret = metadata->constFind(returnKey); ret != metadata->constEnd())
        policy.returnWhenReset = ret.value() == u"1";
    return policy;
}

QMap<QString, std::optional<QString>> HandoffPolicy::metadataEntries() const
{
    // A setting at its default maps to nullopt, meaning its key is removed; fromVariables reads a
    // missing key as that same default.
    QMap<QString, std::optional<QString>> entries;
    entries.insert(modeKey, mode == Mode::off ? std::nullopt : std::optional<QString>(rawValue(mode)));
    entries.insert(fallbackKey, fallback.isEmpty() ? std::nullopt : std::optional<QString>(fallback.join(u',')));
    entries.insert(returnKey, returnWhenReset ? std::optional<QString>(QStringLiteral("1")) : std::nullopt);
    return entries;
}

HandoffPolicy::Trigger HandoffPolicy::trigger(const std::optional<QString>& failureKind, qint64 strikesBefore)
{
    if (!failureKind)
        return {Trigger::None{QStringLiteral("the shim recognised no failure kind, and silence is not a trigger")}};
    const QString& kind = *failureKind;
    if (kind == u"quota")
        return {Trigger::Handoff{QStringLiteral("hit its usage limit")}};
    if (kind == u"context-overflow")
        return {Trigger::Handoff{QStringLiteral("ran out of context after every restart it had")}};
    // With a threshold of 2, strikesBefore 0 returns Strike with count 1, and strikesBefore 1
    // makes 2 and hands off.
    if (kind == u"capacity" || kind == u"provider-server-error") {
        // A count that cannot grow any further is long past the threshold.
        if (strikesBefore == std::numeric_limits<qint64>::max()) {
            // Adding one to the largest qint64 would be signed overflow, which is undefined, so
            // the sum is done unsigned.
            const quint64 strikes = static_cast<quint64>(strikesBefore) + 1;
            return {Trigger::Handoff{QString(u"was rate-limited or refused " + QString::number(strikes) + u" times in a row")}};
        }
        const qint64 strikes = strikesBefore + 1;
        if (strikes >= capacityStrikesBeforeHandoff)
            return {Trigger::Handoff{QString(u"was rate-limited or refused " + QString::number(strikes) + u" times in a row")}};
        return {Trigger::Strike{strikes}};
    }
    // Any other kind neither hands off nor counts as a strike.
    return {Trigger::None{QString(u"a " + kind + u" failure follows the work to any agent")}};
}

HandoffPolicy::Pick HandoffPolicy::nextAgent(const std::optional<QString>& currentAgent,
                                             const QSet<QString>& available) const
{
    Pick pick;
    for (const QString& agent : fallback) {
        // The current agent is skipped without being listed as passed over. With fallback a, b, c,
        // current a and only c available, the pick is c and passedOver holds b.
        if (currentAgent && agent == *currentAgent)
            continue;
        if (available.contains(agent)) {
            pick.agent = agent;
            return pick;
        }
        pick.passedOver.append(agent);
    }
    // No fallback was available: agent stays empty and passedOver names every fallback except the
    // current agent.
    return pick;
}

QString HandoffPolicy::encodeInstant(Date date)
{
    return dates::iso8601SecondsString(date).value_or(QString());
}

std::optional<Date> HandoffPolicy::decodeInstant(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    // Text that does not parse gives none, the same result as no text at all.
    return dates::parseIso8601Seconds(*text);
}

} // namespace quillmar
