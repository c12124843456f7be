#pragma once
// What the registration of workers behind the ingest gateway is given: the launch notes, the
// automation runs, the stores, the fleet, the status line, the hub's owners of what a
// registered worker reaches, the approval intake and chats of the attach step, the automation
// centre and the launched tasks.

#include "QuillmarCompanion/Runtime/Launch/ExternalRegistration.h"

#include <memory>

namespace quillmar::runtime {

struct RegistrationNeeds {
    LaunchService& launch;
    AutomationService& automation;
    RuntimeStores& stores;
    IFleet& fleet;
    IStatusLine& status;
    std::shared_ptr<IRegistrationOwners> owners = nullptr;
    std::shared_ptr<IApprovalIntake> approvals = nullptr;
    std::shared_ptr<IWorkerMessaging> messaging = nullptr;
    std::shared_ptr<IAutomationCentre> automationCentre = nullptr;
    async::LaunchedTasks& tasks;
};

void wireRegistration(ExternalRegistration& registration, RegistrationNeeds needs);

} // namespace quillmar::runtime
