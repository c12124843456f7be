/*
 * Binds four ports of the status service from one by-value bundle: the listen state by reference,
 * the other three as shared pointers moved out of it.
 */
#include "QuillmarCompanion/Runtime/Status/StatusWiring.h"

namespace quillmar::runtime {

void wireStatus(StatusService& status, StatusNeeds needs)
{
    status.ports().listenState.bind(needs.listenState);
    status.ports().broadcaster.bind(std::move(needs.broadcaster));
    status.ports().runtimeFacts.bind(std::move(needs.runtimeFacts));
    status.ports().usageLedger.bind(std::move(needs.usageLedger));
}

} // namespace quillmar::runtime
