#pragma once
// The crews' owner over the rest of the hub: the catalogue and the worker recipes, the plan
// files planners leave, the launch side's sandboxed spawn, skills and git identity, the
// fleet and stores, the approval cards, the session commands' dispatch and the launch notes.

#include "QuillmarCompanion/Runtime/Squads/SquadService.h"

#include <memory>

namespace quillmar::runtime {

class ApprovalService;
class CapabilityHost;
class FleetService;
class ICatalogRecipes;
class LaunchService;
class MessagingService;
class PlannerPlanFiles;
class RuntimeStores;

struct SquadsNeeds {
    const ServiceBasics& basics;
    QString applicationSupport;
    RuntimeStores& stores;
    std::shared_ptr<ICatalogRecipes> recipes;
    std::shared_ptr<PlannerPlanFiles> planFiles;
    LaunchService& launch;
    FleetService& fleet;
    ApprovalService& approvals;
    CapabilityHost& capabilities;
    MessagingService& messaging;
};

// The crew service, built and given what it reaches.
[[nodiscard]] std::shared_ptr<SquadService> wireSquads(SquadsNeeds needs);

} // namespace quillmar::runtime
