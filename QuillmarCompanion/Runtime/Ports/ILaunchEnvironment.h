#pragma once
// The environment an agent process of this computer is launched with (`LaunchService` owns
// it): the host environment, the stored keys and the caller's extra entries, composed. Main
// thread only.

#include "QuillmarCompanion/Runtime/Ports/LaunchRecords.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ILaunchEnvironment {
public:
    virtual ~ILaunchEnvironment() = default;
    [[nodiscard]] virtual QCoro::Task<AgentEnvironment> workerLaunchEnvironment(AgentEnvironment extra = {}) = 0;
};

} // namespace quillmar::runtime
