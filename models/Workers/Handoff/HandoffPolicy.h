#pragma once
// A case's hand-off policy: whether its work moves to another agent when the running agent
// fails in a way another agent would not (usage limit, context overflow, repeated refusals),
// to which agents, and whether it comes back once the first agent's limit resets. The
// policy and the hand-off bookkeeping live in the case's metadata map under the "handoff."
// keys; everything here is pure and never fails.

#include "models/Coding/Coding.h"
#include "models/Foundation/Date.h"
#include "models/Coding/StringMap.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

QT_FORWARD_DECLARE_CLASS(QTimeZone)

namespace quillmar {

struct HandoffPolicy {
    // `auto_` is the case "auto" (a reserved word here).
    enum class Mode { off, ask, auto_ };
    friend constexpr auto quillmarRawValues(Mode) { return rawValueList(u"off", u"ask", u"auto"); }

    // What one failed turn means for the hand-off.
    struct Trigger {
        struct Handoff {
            QString reason; // completes "<agent> …", e.g. "hit its usage limit"
            friend bool operator==(const Handoff&, const Handoff&) = default;
        };
        struct Strike {
            qint64 count = 0; // consecutive strikes counted now, this one included
            friend bool operator==(const Strike&, const Strike&) = default;
        };
        struct None {
            QString why; // for the log
            friend bool operator==(const None&, const None&) = default;
        };
        std::variant<Handoff, Strike, None> value;
        friend bool operator==(const Trigger&, const Trigger&) = default;
    };

    // The fallback pick: the agent to hand off to (none when no fallback is available) and
    // the fallback agents passed over on the way because they were not available.
    struct Pick {
        std::optional<QString> agent;
        QStringList passedOver;
        friend bool operator==(const Pick&, const Pick&) = default;
    };

    Mode mode = Mode::off;
    QStringList fallback;
    bool returnWhenReset = false;

    friend bool operator==(const HandoffPolicy&, const HandoffPolicy&) = default;

    // The policy keys, written by `metadataEntries`.
    static inline const QString modeKey = QStringLiteral("handoff.mode");
    static inline const QString fallbackKey = QStringLiteral("handoff.fallback");
    static inline const QString returnKey = QStringLiteral("handoff.return");
    // Bookkeeping kept by the runtime and the supervisor.
    static inline const QString returnToKey = QStringLiteral("handoff.returnTo");
    static inline const QString returnAtKey = QStringLiteral("handoff.returnAt");
    static inline const QString strikesKey = QStringLiteral("handoff.strikes");
    static inline const QString pendingToKey = QStringLiteral("handoff.pendingTo");
    static inline const QString currentKey = QStringLiteral("handoff.current");

    // A rate-limit or refusal failure hands off at this many strikes in a row.
    static constexpr qint64 capacityStrikesBeforeHandoff = 2;

    // All eight "handoff." keys.
    [[nodiscard]] static QSet<QString> metadataKeys();

    // The policy kept in a case's metadata map; no map gives off, no fallback, no return.
    [[nodiscard]] static HandoffPolicy fromVariables(const std::optional<StringMap>& metadata);

    // The mode for a mode text as the session store applies it: "ask" and "auto" exactly,
    // everything else (unknown text included) is off.
    [[nodiscard]] static Mode parseMode(QStringView text);

    // The three policy keys, each with the value to write or none for "remove the key".
    [[nodiscard]] QMap<QString, std::optional<QString>> metadataEntries() const;

    // What a failed turn with `failureKind` means after `strikesBefore` strikes in a row.
    [[nodiscard]] static Trigger trigger(const std::optional<QString>& failureKind, qint64 strikesBefore);

    // The first fallback agent, other than the current one, that is available now.
    [[nodiscard]] Pick nextAgent(const std::optional<QString>& currentAgent, const QSet<QString>& available) const;

    // "YYYY-MM-DDTHH:MM:SSZ" in UTC (the empty text for a date that has no such form).
    [[nodiscard]] static QString encodeInstant(Date date);
    // Exactly that form, the zone as "Z" or an offset; anything else is none.
    [[nodiscard]] static std::optional<Date> decodeInstant(const std::optional<QString>& text);

    // When a usage limit resets, read from the agent's hint: "in 2h 30m" (relative to `now`)
    // or a clock time such as "3:45 pm (Europe/Berlin)" (the next such time after `now`,
    // in `calendarZone` when the hint names no zone). None for anything not understood.
    [[nodiscard]] static std::optional<Date> resetDate(const std::optional<QString>& hint, Date now,
                                                       const QTimeZone& calendarZone);
};

} // namespace quillmar
