/*
 * Binds each late-bound port of the session service to something the caller already holds, so it
 * has to run before the service's work reads those ports, as `recoverSessions` does.
 */
#include "QuillmarCompanion/Runtime/Sessions/SessionsWiring.h"

namespace quillmar::runtime {

void wireSessions(SessionService& sessions, SessionsNeeds needs)
{
    sessions.ports().stores.bind(needs.stores);
    sessions.ports().fleet.bind(needs.fleet);
    sessions.ports().messaging.bind(needs.messaging);
    // `needs` is taken by value, so its shared pointers can be moved into the ports.
    sessions.ports().identity.bind(std::move(needs.identity));
    sessions.ports().recovery.bind(std::move(needs.recovery));
    sessions.ports().heldSessions.bind(std::move(needs.heldSessions));
    sessions.ports().squads.bind(std::move(needs.squads));
    sessions.ports().status.bind(needs.status);
    sessions.ports().tracker.bind(std::move(needs.tracker));
    sessions.ports().capabilities.bind(std::move(needs.capabilities));
    sessions.ports().macJobs.bind(std::move(needs.macJobs));
}

} // namespace quillmar::runtime
