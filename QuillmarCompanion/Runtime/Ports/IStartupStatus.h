#pragma once
// What the start-up reads and writes of the runtime's status beyond the status line: the run
// and start flags, the schedule loop's state, the facts of this computer's runtimes, and the
// runtime status sent to the phones.

#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <optional>

namespace quillmar::runtime {

class IRuntimeFacts;

class IStartupStatus : public IStatusLine {
public:
    // True from the start until a fatal start-up failure.
    [[nodiscard]] virtual bool isRunning() const = 0;
    virtual void setRunning(bool running) = 0;
    // Guards the start so that it runs once.
    [[nodiscard]] virtual bool didStart() const = 0;
    virtual void setDidStart(bool started) = 0;
    virtual void setLastScheduleTickAt(std::optional<Date> at) = 0;
    virtual void setScheduleLoopRunning(bool running) = 0;
    [[nodiscard]] virtual const IRuntimeFacts& runtimeFacts() const = 0;
    // The runtime status as it is now, to every paired phone.
    [[nodiscard]] virtual QCoro::Task<void> broadcastRuntimeStatus() = 0;
};

} // namespace quillmar::runtime
