#pragma once
// What the sandbox service is given once every service exists: for idle-park and engine
// control the workers, the broadcast to the phones, the status line, the gateways the switch
// restarts, this computer's identity and the supervision of boxes being torn down; for the
// spawn staging the stores, the launch notes, the solutions' names and knowledge, the
// knowledge copies (none: `BoxKnowledgeStaging`) and the curated memory (none: the stand-in);
// the approvals that wait for the user, the gateways a refused spawn gives its ingest token
// back to, the sandboxed spawn's own ports and the session a launcher left for a box's name.

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

struct SandboxNeeds {
    IFleet& fleet;
    std::shared_ptr<IBroadcaster> broadcaster = nullptr;
    IStatusLine& status;
    ISandboxGateways& gateways;
    std::shared_ptr<IIdentity> identity = nullptr;
    IBoxSupervision& supervision;
    RuntimeStores& stores;
    ILaunchNotes& launch;
    ISolutionNames& knowledge;
    std::shared_ptr<IKnowledgeStores> knowledgeStores = nullptr;
    std::shared_ptr<IKnowledgeStaging> knowledgeStaging = nullptr;
    // The curated memory notebooks of the knowledge curation; required.
    std::shared_ptr<ICurationMemory> curation = nullptr;
    std::shared_ptr<IApprovalFacts> approvals = nullptr;
    std::shared_ptr<IGateways> ingestTokens = nullptr;
    std::shared_ptr<SandboxSpawnPorts> spawnPorts = nullptr;
    std::function<std::optional<WorkSessionID>(const QString& name)> pendingSession = {};
};

void wireSandbox(SandboxService& sandbox, SandboxNeeds needs);

} // namespace quillmar::runtime
