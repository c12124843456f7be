#include "QuillmarCompanion/Runtime/Hub/RegistrationWiring.h"

namespace quillmar::runtime {

void wireRegistration(ExternalRegistration& registration, RegistrationNeeds needs)
{
    ExternalRegistration::Deps& registering = registration.ports();
    registering.launch.bind(needs.launch);
    registering.automation.bind(needs.automation);
    registering.stores.bind(needs.stores);
    registering.fleet.bind(needs.fleet);
    registering.status.bind(needs.status);
    registering.owners.bind(std::move(needs.owners));
    registering.approvals.bind(std::move(needs.approvals));
    registering.messaging.bind(std::move(needs.messaging));
    registering.automationCentre.bind(std::move(needs.automationCentre));
    registering.tasks.bind(needs.tasks);
}

} // namespace quillmar::runtime
