#pragma once
// What the session command executor runs over: its host and every provider but the workflow
// machines. `CapabilityHost` owns both; the host is shared with the executors it is handed
// to. Main thread only.

#include "QuillmarCore/SessionCommands/SessionCommandCapabilities.h"

#include <memory>

namespace quillmar::sessioncommands {
class SessionCommandHost;
} // namespace quillmar::sessioncommands

namespace quillmar::runtime {

class ISessionCommandHost {
public:
    virtual ~ISessionCommandHost() = default;
    [[nodiscard]] virtual std::shared_ptr<sessioncommands::SessionCommandHost> executorHost() = 0;
    // Every provider slot held by the host, but `machines`, which holds the given projector.
    [[nodiscard]] virtual sessioncommands::SessionCommandCapabilities
    capabilities(std::shared_ptr<sessioncommands::SessionMachineCapability> machines = nullptr) = 0;
};

} // namespace quillmar::runtime
