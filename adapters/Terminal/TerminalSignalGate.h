#pragma once
// Which terminal signals of one worker terminal pass on to the user and the phone: at most
// one notification every five seconds (counted from the last one admitted; refused ones are
// counted, not remembered), progress and folder reports only when they change. The window is
// measured on the continuous clock, so changing the wall clock cannot reopen it.
//
// A plain value owned by the holder of one worker terminal, changed by it alone.

#include "protocol/Messages/TerminalSignal.h"

#include <QString>

#include <chrono>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::terminal {

struct TerminalSignalGate {
    static constexpr std::chrono::seconds notificationInterval{5};

    // Notifications refused by the rate limit.
    qint64 droppedNotifications = 0;
    // The continuous time (Clock::continuousNow) of the last admitted notification.
    std::optional<std::chrono::nanoseconds> lastNotificationAt;
    // The last admitted progress signal.
    std::optional<TerminalSignal::Kind> lastProgress;
    // The last admitted folder.
    std::optional<QString> lastDirectory;

    // Whether the signal that arrived at `arrivedAt` (continuous time) passes; updates the gate.
    // An arrival before the last admitted notification is admitted.
    [[nodiscard]] bool admit(const TerminalSignal::Kind& kind, std::chrono::nanoseconds arrivedAt);
    // The same, arriving now on `clock`'s continuous time.
    [[nodiscard]] bool admit(const TerminalSignal::Kind& kind, const Clock& clock);
};

} // namespace quillmar::terminal
