#pragma once
// What the automation service is given once every service exists: the fleet and the stores,
// the skill catalog of the launch side, the automation centre, the tasks it launches, the
// host's text recognition of an automation's files, the catalog mirror's jobs
// and the sandboxed spawn its container workers start through.

#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"

#include <memory>

namespace quillmar::runtime {

struct AutomationNeeds {
    IFleet& fleet;
    RuntimeStores& stores;
    ISkillCatalog& launch;
    std::shared_ptr<IAutomationCentre> centre;
    async::LaunchedTasks& tasks;
    std::shared_ptr<IHostOCR> ocr;
    std::shared_ptr<IAutomationJobs> jobs;
    std::shared_ptr<ISandboxSpawn> sandbox;
};

void wireAutomation(AutomationService& automation, AutomationNeeds needs);

} // namespace quillmar::runtime
