#pragma once
// What the gateway service is given once every service exists: for the MCP bridge approval
// gateway the fleet, the approval intake, the launched tasks and the status line; for the
// tagged sessions the clock and settings, this computer's machine id and the hooks' home,
// the stores, the tag approvals, the filing of their workers, the broadcast to the phones and
// this computer's identity; for the /tag chat commands the session commands, the memory,
// the chats, the hand-off's launch and container start and the catalog's recipes; for the
// ingest gateway and the egress proxy the reattach index, the catalog, the gateways
// themselves, the speech transcription (none: the runtime's own), the adoption owner (the
// hub's adoption centre) and the registration's callbacks.

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include <functional>
#include <memory>

namespace quillmar::runtime {

struct GatewaysNeeds {
    const ServiceBasics& basics;
    IFleet& fleet;
    RuntimeStores& stores;
    IStatusLine& status;
    async::LaunchedTasks& tasks;
    IBridgeCallIntake& bridgeApprovals;
    ITagApprovals& tagApprovals;
    QUuid machineID = {};
    // The user's own when empty.
    QString tagHome = {};
    std::shared_ptr<IWorkerSessionFiling> filing = nullptr;
    std::shared_ptr<IBroadcaster> broadcaster = nullptr;
    std::shared_ptr<IIdentity> identity = nullptr;
    ISessionCommands& sessionCommands;
    IMemoryPolicy& memory;
    std::shared_ptr<IWorkerMessaging> messaging = nullptr;
    IHandoffLaunch& launch;
    std::shared_ptr<ISandboxSpawn> sandbox = nullptr;
    std::shared_ptr<ICatalogRecipes> recipes = nullptr;
    std::shared_ptr<BridgeWorkerIndex> reattachIndex = nullptr;
    std::shared_ptr<IIngestGateways> ingest = nullptr;
    std::shared_ptr<IEgressProxies> egress = nullptr;
    std::shared_ptr<ISpeech> speech = nullptr;
    std::shared_ptr<IAdoption> adoption = nullptr;
    std::function<IngestCallbacks()> callbacks = {};
};

// Binds the bridge, tag, tag command and ingress ports; a tag or tag command port left
// unbound is refused here by name.
void wireGateways(GatewayService& gateways, GatewaysNeeds needs);

} // namespace quillmar::runtime
