#include "QuillmarCompanion/Runtime/Sandbox/SandboxWiring.h"

#include "QuillmarCompanion/Runtime/Sandbox/BoxKnowledgeStaging.h"

namespace quillmar::runtime {

void wireSandbox(SandboxService& sandbox, SandboxNeeds needs)
{
    SandboxService::Deps& ports = sandbox.ports();
    // A refused sandboxed spawn gives its ingest token back through the native starts' gateways.
    ports.ingestTokens.bind(std::move(needs.ingestTokens));
    ports.spawnPorts = std::move(needs.spawnPorts);
    // Idle-park reads the workers and the approvals that wait for the user; engine control
    // tells the phones, writes the status line and restarts the gateways on the switch.
    ports.fleet.bind(needs.fleet);
    ports.broadcaster.bind(std::move(needs.broadcaster));
    ports.status.bind(needs.status);
    ports.gateways.bind(needs.gateways);
    ports.identity.bind(std::move(needs.identity));
    ports.supervision.bind(needs.supervision);
    // Spawn staging: sessions, launch notes, solution names and knowledge, curated memory.
    ports.stores.bind(needs.stores);
    ports.launch.bind(needs.launch);
    ports.knowledge.bind(needs.knowledge);
    ports.knowledgeStaging.bind(needs.knowledgeStaging ? std::move(needs.knowledgeStaging)
                                                       : std::make_shared<BoxKnowledgeStaging>());
    ports.curation.bind(std::move(needs.curation));
    ports.approvals.bind(std::move(needs.approvals));
    ports.pendingSession = std::move(needs.pendingSession);
    ports.knowledgeStores.bind(std::move(needs.knowledgeStores));
}

} // namespace quillmar::runtime
