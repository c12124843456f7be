#pragma once
// The watcher worker of a live field session: the built-in live-vision worker started for the
// session's work session, where the session's runtime preference puts it, with the environment
// that lets it join the session's video room. Main thread.

#include "models/Automation/RuntimePreference.h"
#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ILiveVisionWatcher {
public:
    virtual ~ILiveVisionWatcher() = default;
    // Starts the watcher; a failure to start is reported by the starter, never thrown.
    virtual QCoro::Task<void> startLiveVisionWatcher(WorkSessionID session, RuntimePreference target,
                                                     StringMap environment) = 0;
};

} // namespace quillmar::runtime
