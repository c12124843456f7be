#pragma once
// What the session service is given once every service exists: the stores, the fleet, the
// restored chats, this computer's identity, the recovery helpers and the held sessions, the
// crews, the status line, the tracker sync of a case's tasks, the session commands' host and
// the jobs on this computer.

#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"

#include <memory>

namespace quillmar::runtime {

struct SessionsNeeds {
    RuntimeStores& stores;
    IFleet& fleet;
    IRestoredChats& messaging;
    std::shared_ptr<IIdentity> identity;
    std::shared_ptr<IRecoveryHelpers> recovery;
    std::shared_ptr<IHeldSessions> heldSessions;
    std::shared_ptr<ISquads> squads;
    IStatusLine& status;
    std::shared_ptr<ITrackerSync> tracker;
    std::shared_ptr<ISessionCommandHost> capabilities;
    std::shared_ptr<IMacJobs> macJobs;
};

void wireSessions(SessionService& sessions, SessionsNeeds needs);

} // namespace quillmar::runtime
