#pragma once
// Whether an automation may take one more event: a duplicate rule (a dedupe key admitted for
// the same automation within the window is refused) tested first, then a per-minute rule
// (the automation's admissions within the last 60 seconds). Only admitted events are
// recorded; nothing is persisted, so a restart starts with empty windows.
//
// A plain value owned by the engine; not safe for concurrent use.

#include "models/Foundation/Date.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace quillmar::automation {

class AutomationRateLimiter {
public:
    // Allowed when `refusal` is none; otherwise the sentence the skipped run records.
    struct Decision {
        std::optional<QString> refusal;
        [[nodiscard]] bool allowed() const { return !refusal; }
        friend bool operator==(const Decision&, const Decision&) = default;
    };

    // A maximum of 0 or less switches the per-minute rule off, a window of 0 or less the
    // duplicate rule.
    [[nodiscard]] Decision check(const QString& automationID, qint64 maxPerMinute, qint64 dedupeWindowSeconds,
                                 const QString& dedupeKey, Date now);
    void forget(const QString& automationID);

private:
    // Admission times per automation, oldest first.
    QHash<QString, QList<Date>> m_window;
    // Per automation, when each dedupe key was last admitted.
    QHash<QString, QHash<QString, Date>> m_seen;
};

} // namespace quillmar::automation
