/*
 * Binds each member of the needs to the service's port of the same name; shared pointers are moved
 * out of the by-value `needs`, while referenced objects stay owned by the caller.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationWiring.h"

#include "QuillmarCompanion/Runtime/Ports/AutomationPorts.h"

namespace quillmar::runtime {

void wireAutomation(AutomationService& automation, AutomationNeeds needs)
{
    automation.ports().fleet.bind(needs.fleet);
    automation.ports().stores.bind(needs.stores);
    automation.ports().launch.bind(needs.launch);
    automation.ports().centre.bind(std::move(needs.centre));
    automation.ports().tasks.bind(needs.tasks);
    automation.ports().ocr.bind(std::move(needs.ocr));
    automation.ports().jobs.bind(std::move(needs.jobs));
    automation.ports().sandbox.bind(std::move(needs.sandbox));
}

} // namespace quillmar::runtime
