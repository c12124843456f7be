/*
 * Groups finished turns by context until a burst is full or has gone quiet. `add` opens or extends
 * the pending burst under its key, and each way out, by size, by age or by draining, also removes
 * it from `m_pending`.
 */
#include "models/Knowledge/BurstBuffer.h"

namespace quillmar {

QString CaptureContext::burstKey() const
{
    const QChar nul(u'\0');
    return scope + nul + conversation + nul + actor.value_or(QString()) + nul
           + (autonomous ? QStringLiteral("auto") : QString());
}

bool CaptureContext::isAutonomousTurn() const
{
    return autonomous || (actor && actor->startsWith(u"system:"));
}

QList<Burst> BurstBuffer::add(const TurnPair& turn, const CaptureContext& context, Date now)
{
    // Nothing is stored on this path, so the turn leaves at once as a burst of its own.
    if (quiet <= 0)
        return {Burst{context, {turn}}};
    const QString key = context.burstKey();
    auto entry = m_pending.find(key);
    if (entry == m_pending.end())
        entry = m_pending.insert(key, Pending{Burst{context, {}}, now});
    entry->burst.turns.append(turn);
    entry->lastActivity = now;
    // A limit of one or less releases a burst on its first turn.
    if (entry->burst.turns.size() < maxTurns)
        return {};
    Burst full = std::move(entry->burst);
    m_pending.erase(entry);
    return {std::move(full)};
}

QList<Burst> BurstBuffer::takeDue(Date now)
{
    QList<Burst> due;
    for (auto entry = m_pending.begin(); entry != m_pending.end();) {
        // Whole milliseconds, so a burst exactly `quiet` seconds old is due.
        if (now.elapsedMillisecondsSince(entry->lastActivity) >= quiet * 1000.0) {
            due.append(std::move(entry->burst));
            // `erase` returns the next entry, so only the other branch advances.
            entry = m_pending.erase(entry);
        } else {
            ++entry;
        }
    }
    return due;
}

QList<Burst> BurstBuffer::drainAll()
{
    QList<Burst> all;
    all.reserve(m_pending.size());
    for (Pending& entry : m_pending)
        all.append(std::move(entry.burst));
    m_pending.clear();
    return all;
}

} // namespace quillmar
