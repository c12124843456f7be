#pragma once
// What the opening of terminal workers reaches in the composed runtime: the launch service's
// environment, the stored credentials for the agent, the attach step, the tagged-folder maps
// and flags of the gateways and the status line. Every callback holds its service weakly and
// does nothing (or attaches nothing) once it is gone.

#include "QuillmarCompanion/Runtime/Terminals/TerminalWorkers.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace quillmar {
class UserDefaults;
}

namespace quillmar::runtime {

class GatewayService;
class LaunchService;
class StatusService;
class WorkerAttach;

// A terminal worker's adapter attached through the attach step while it lives; none once it
// is gone or when nothing was attached.
QCoro::Task<std::optional<WorkerID>> attachTerminalWorker(QPointer<WorkerAttach> attach,
                                                          std::shared_ptr<adapters::AgentAdapter> adapter,
                                                          TerminalAttachRequest request);

[[nodiscard]] TerminalWorkerStarts terminalWorkerStarts(LaunchService& launch, WorkerAttach& attach,
                                                        GatewayService& gateways, StatusService& status,
                                                        const UserDefaults& defaults,
                                                        std::function<QString()> temporaryFolder);

} // namespace quillmar::runtime
