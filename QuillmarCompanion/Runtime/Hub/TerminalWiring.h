#pragma once
// The terminal service of workers on this computer over the rest of the hub: the attached
// workers and the directory, the broadcast, the preview centre, the supervision's lease
// renewal, the host and shell, the Corrandel panes (their switch, attach, sessions, registry,
// closing event, leases, tagged folders, containers and surface revision), the terminal
// workers' starts, the terminal signals and the terminals in local boxes. Terminal workers in
// boxes and the listing of boxes keep their stand-in.

#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Process/CommandRunner.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::adapters {
class HostEnvironment;
}

namespace quillmar::runtime {

class CompanionRuntime;
class DeviceLinkService;
class FleetService;
class GatewayService;
class IIdentity;
class IPreviewCentre;
class IRuntimeFacts;
class LaunchService;
class RuntimeStores;
class SandboxService;
class StartupService;
class StatusService;
class SupervisionService;
class TerminalService;
class TerminalSignals;
class WorkerAttach;

struct TerminalsNeeds {
    const ServiceBasics& basics;
    CompanionRuntime& runtime;
    StatusService& status;
    FleetService& fleet;
    SupervisionService& supervision;
    DeviceLinkService& devices;
    RuntimeStores& stores;
    StartupService& startup;
    LaunchService& launch;
    WorkerAttach& attach;
    GatewayService& gateways;
    std::shared_ptr<SandboxService> sandbox;
    std::shared_ptr<IPreviewCentre> preview;
    std::shared_ptr<IRuntimeFacts> runtimeFacts;
    std::shared_ptr<IIdentity> identity;
    std::shared_ptr<TerminalSignals> terminalSignals;
    std::shared_ptr<adapters::HostEnvironment> hostEnvironment;
    std::function<QString()> temporaryFolder;
    std::optional<process::CommandRunner> engineRunner;
};

// The terminal service, built and given what it reaches; it follows the fleet's attached
// workers while the runtime lives.
[[nodiscard]] std::shared_ptr<TerminalService> wireTerminals(TerminalsNeeds needs);

} // namespace quillmar::runtime
