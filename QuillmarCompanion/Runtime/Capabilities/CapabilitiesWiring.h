#pragma once
// What the capability host is given once every service exists: the status line and the
// fleet, the crews, and the owners of the session commands' grants, tasks, knowledge,
// moves, supervision, capture documents and hand-offs.

#include "QuillmarCompanion/Runtime/Capabilities/CapabilityHost.h"

#include <memory>

namespace quillmar::runtime {

struct CapabilitiesNeeds {
    IStatusLine& status;
    IFleet& fleet;
    std::shared_ptr<ISquads> squads;
    std::shared_ptr<IApprovalGrants> approvals;
    std::shared_ptr<ITaskActions> tasks;
    std::shared_ptr<IKnowledgeActions> knowledge;
    std::shared_ptr<IMoveActions> moves;
    std::shared_ptr<ISupervisionActions> supervision;
    std::shared_ptr<ICaptureDocuments> capture;
    std::shared_ptr<IHandoffActions> handoff;
};

void wireCapabilities(CapabilityHost& capabilities, CapabilitiesNeeds needs);

} // namespace quillmar::runtime
