#pragma once
// Why a live voice session did not start, or why its event stream ended early.

#include "models/Foundation/Error.h"

#include <QString>

namespace quillmar::voice {

enum class LiveSessionErrorCode {
    rejected,
    closedBeforeStart,
    alreadyStarted,
    startTimedOut,
    // The consumer left too many events unread; the session ended rather than hold more.
    eventsUnread,
};

class LiveSessionError : public ErrorWithCode<LiveSessionErrorCode> {
public:
    // `message` is shown as it is.
    [[nodiscard]] static LiveSessionError rejected(const QString& message);
    [[nodiscard]] static LiveSessionError closedBeforeStart(const QString& message);
    [[nodiscard]] static LiveSessionError alreadyStarted();
    [[nodiscard]] static LiveSessionError startTimedOut();
    [[nodiscard]] static LiveSessionError eventsUnread();

    [[nodiscard]] const QString& errorDescription() const noexcept { return message(); }

    friend bool operator==(const LiveSessionError& a, const LiveSessionError& b)
    {
        return a.code() == b.code() && a.message() == b.message();
    }

private:
    LiveSessionError(LiveSessionErrorCode code, QString message) : ErrorWithCode(code, std::move(message)) {}
};

} // namespace quillmar::voice
