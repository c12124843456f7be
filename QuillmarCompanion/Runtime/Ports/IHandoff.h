#pragma once
// What the agent switch, the event pumps and the maintenance loop need of the hand-off: the
// agent a work session runs on now, the hand-off acknowledgements workers print, and the
// check of usage limits that should have reset. Main thread.

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Sessions/WorkSession.h"

#include <qcoro/qcorotask.h>

#include <QString>

#include <optional>

namespace quillmar::runtime {

class IHandoff {
public:
    virtual ~IHandoff() = default;
    // The session's "handoff.current" agent when it names a known option, else the agent of
    // its resume variables or of its workers; none when unknown.
    [[nodiscard]] virtual std::optional<QString> currentAgent(const WorkSession& session) = 0;
    // A line of free text the worker printed: a hand-off acknowledgement resumes whoever waits
    // for it; any other label is ignored. Never throws.
    virtual QCoro::Task<void> receiveHandoffAck(QString label, WorkerID worker) = 0;
    // The work parked on an agent's usage limit whose reset time has passed at `now`: handed
    // back, offered as a hand-off, or kept where it is. Never throws.
    [[nodiscard]] virtual QCoro::Task<void> checkUsageLimitResets(Date now) = 0;
};

} // namespace quillmar::runtime
