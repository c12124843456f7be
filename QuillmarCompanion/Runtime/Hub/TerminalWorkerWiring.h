#pragma once
// What the opening of terminal workers reaches in the composed runtime: the launch service's
// environment, the stored credentials for the agent, the attach step, the tagged-folder maps
// and flags of the gateways and the status line. Every callback holds its service weakly and
// does nothing (or attaches nothing) once it is gone.

#include "QuillmarCompanion/Runtime/Terminals/TerminalWorkers.h"

#include <functional>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

class GatewayService;
class LaunchService;
class StatusService;
class WorkerAttach;

[[nodiscard]] TerminalWorkerStarts terminalWorkerStarts(LaunchService& launch, WorkerAttach& attach,
                                                        GatewayService& gateways, StatusService& status,
                                                        const UserDefaults& defaults,
                                                        std::function<QString()> temporaryFolder);

} // namespace quillmar::runtime
