#pragma once
// What a tagged session's hand-off to another agent reaches of worker launch (`LaunchService`
// owns it): the built-in agent options with keys on this computer, the environment an agent
// process starts with, and the session the new worker is to be filed into. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/LaunchRecords.h"

#include <qcoro/qcorotask.h>

#include <QString>

namespace quillmar::runtime {

class IHandoffLaunch {
public:
    virtual ~IHandoffLaunch() = default;
    // Over the environment of an agent process without extra entries.
    [[nodiscard]] virtual QCoro::Task<BackendReadiness> backendReadiness() = 0;
    [[nodiscard]] virtual QCoro::Task<AgentEnvironment> workerLaunchEnvironment(AgentEnvironment extra = {}) = 0;
    // The session hint filed under the worker name's key (`Worker::nameSlug`), replacing an
    // earlier one; the change announced once.
    virtual void notePendingSessionHint(const QString& nameKey, PendingSessionHint hint) = 0;
};

} // namespace quillmar::runtime
