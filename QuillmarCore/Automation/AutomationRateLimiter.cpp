/*
 * Decides whether an automation may take one more event, from two in-memory tables keyed by
 * automation. check tests the dedupe key, then the admissions of the last minute, and writes both
 * tables only when neither rule refuses; forget drops both entries.
 */
#include "QuillmarCore/Automation/AutomationRateLimiter.h"

namespace quillmar::automation {

AutomationRateLimiter::Decision AutomationRateLimiter::check(const QString& automationID, qint64 maxPerMinute,
                                                             qint64 dedupeWindowSeconds, const QString& dedupeKey,
                                                             Date now)
{
    const double window = double(dedupeWindowSeconds);
    if (dedupeWindowSeconds >= 1) {
        const auto seen = m_seen.constFind(automationID);
        if (seen != m_seen.constEnd()) {
            const auto at = seen->constFind(dedupeKey);
            // With a window of 30, a key admitted at second 0 is refused at 29.9 and admitted at
            // 30.
            if (at != seen->constEnd() && now.secondsSince(*at) < window)
                return {QStringLiteral("duplicate within %1s dedupe window").arg(dedupeWindowSeconds)};
        }
    }

    QList<Date> admitted = m_window.value(automationID);
    // A time exactly 60 seconds old still counts.
    admitted.removeIf([&](const Date& time) { return now.secondsSince(time) > 60.0; });
    // With a maximum of 3 and admissions at 0, 10 and 20, second 60 is refused and second 61
    // admitted. The refused event itself is not added, so refusals do not prolong the wait.
    if (maxPerMinute >= 1 && admitted.size() >= maxPerMinute) {
        m_window.insert(automationID, std::move(admitted));
        return {QStringLiteral("rate limit %1/min exceeded").arg(maxPerMinute)};
    }
    admitted.append(now);
    m_window.insert(automationID, std::move(admitted));

    if (dedupeWindowSeconds >= 1) {
        QHash<QString, Date>& keys = m_seen[automationID];
        keys.insert(dedupeKey, now);
        // Drops keys whose window has passed, so the table does not grow with old ones.
        keys.removeIf([&](const QHash<QString, Date>::iterator it) { return !(now.secondsSince(it.value()) < window); });
    }
    return {};
}

void AutomationRateLimiter::forget(const QString& automationID)
{
    m_window.remove(automationID);
    m_seen.remove(automationID);
}

} // namespace quillmar::automation
