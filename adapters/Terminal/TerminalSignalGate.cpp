/*
 * Each decision rests on what the gate admitted before, so a refused signal leaves the stored
 * time, progress and folder as they were. The clock overload just reads the time and hands over to
 * the other one.
 */
#include "adapters/Terminal/TerminalSignalGate.h"

#include "models/Foundation/Clock.h"

namespace quillmar::terminal {

bool TerminalSignalGate::admit(const TerminalSignal::Kind& kind, std::chrono::nanoseconds arrivedAt)
{
    if (std::holds_alternative<TerminalSignal::Notification>(kind)) {
        if (lastNotificationAt) {
            const std::chrono::nanoseconds since = arrivedAt - *lastNotificationAt;
            // 4.9 s after the last admitted one is refused, exactly 5 s passes.
            if (since >= std::chrono::nanoseconds::zero() && since < notificationInterval) {
                ++droppedNotifications;
                return false;
            }
        }
        lastNotificationAt = arrivedAt;
        return true;
    }
    if (std::holds_alternative<TerminalSignal::Progress>(kind)) {
        // An empty optional equals no value, so the first report passes.
        if (lastProgress == kind)
            return false;
        lastProgress = kind;
        return true;
    }
    if (const auto* directory = std::get_if<TerminalSignal::WorkingDirectory>(&kind)) {
        if (lastDirectory == directory->path)
            return false;
        lastDirectory = directory->path;
        return true;
    }
    return false;
}

bool TerminalSignalGate::admit(const TerminalSignal::Kind& kind, const Clock& clock)
{
    return admit(kind, clock.continuousNow());
}

} // namespace quillmar::terminal
