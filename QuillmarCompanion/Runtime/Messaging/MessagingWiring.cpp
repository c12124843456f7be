/*
 * Binds the messaging service's late-bound ports to what the caller supplies, which has to happen
 * before a message or a turn's end reaches one of them.
 */
#include "QuillmarCompanion/Runtime/Messaging/MessagingWiring.h"

#include "QuillmarCompanion/Runtime/Support/PortWiring.h"

namespace quillmar::runtime {

void wireMessaging(MessagingService& messaging, MessagingNeeds needs)
{
    // The caller keeps ownership of these three, given by reference; the shared ports below are
    // moved in.
    messaging.ports().stores.bind(needs.stores);
    messaging.ports().fleet.bind(needs.fleet);
    messaging.ports().status.bind(needs.status);
    messaging.ports().broadcaster.bind(std::move(needs.broadcaster));
    messaging.ports().sandbox.bind(std::move(needs.sandbox));
    messaging.ports().tags.bind(std::move(needs.tags));
    messaging.ports().memory.bind(std::move(needs.memory));
    // Null unless the caller sets it, and bound unchecked.
    messaging.ports().external.bind(std::move(needs.external));
    messaging.ports().squads.bind(std::move(needs.squads));
    messaging.ports().sandboxSpawn.bind(std::move(needs.sandboxSpawn));
    messaging.ports().applicationSupport = std::move(needs.applicationSupport);
}

} // namespace quillmar::runtime
