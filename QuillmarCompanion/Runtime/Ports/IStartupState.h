#pragma once
// What a service reads of the start-up: whether the runtime is stopping, this computer's
// identity, the owner of the tasks nobody awaits, and what the screen tool answered.

#include "QuillmarCompanion/Runtime/Ports/StartupPorts.h"

#include "adapters/ComputerUse/PeekabooHost.h"

#include <optional>

namespace quillmar::async {
class LaunchedTasks;
} // namespace quillmar::async

namespace quillmar::runtime {

class IStartupState {
public:
    virtual ~IStartupState() = default;
    [[nodiscard]] virtual bool isStopping() const = 0;
    [[nodiscard]] virtual const StartupIdentity& identity() const = 0;
    [[nodiscard]] virtual async::LaunchedTasks& launched() = 0;
    [[nodiscard]] virtual const std::optional<computeruse::PeekabooHost::Readiness>& peekabooReadiness() const = 0;
};

} // namespace quillmar::runtime
