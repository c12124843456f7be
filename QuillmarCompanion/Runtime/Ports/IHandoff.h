#pragma once
// What the agent switch and the event pumps need of the hand-off: the agent a work session
// runs on now, and the hand-off acknowledgements workers print. Main thread.

#include "models/Coding/TypedID.h"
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
};

} // namespace quillmar::runtime
