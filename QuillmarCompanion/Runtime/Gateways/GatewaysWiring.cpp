#include "QuillmarCompanion/Runtime/Gateways/GatewaysWiring.h"

#include "QuillmarCompanion/Runtime/Gateways/SpeechTranscription.h"
#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Fleet/WorkerDirectory.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"

#include "QuillmarCore/Async/LaunchedTasks.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Paths.h"

#include <QPointer>

#include <algorithm>

namespace quillmar::runtime {

void wireGateways(GatewayService& gateways, GatewaysNeeds needs)
{
    GatewayService::BridgePorts& bridge = gateways.bridgePorts();
    bridge.fleet.bind(needs.fleet);
    bridge.approvals.bind(needs.bridgeApprovals);
    bridge.tasks.bind(needs.tasks);
    bridge.status.bind(needs.status);

    // Tagged sessions: their workers are filed as attached ones are, and run on this computer.
    GatewayService::TagDeps& tags = gateways.tagPorts();
    tags.clock = &needs.basics.clock;
    tags.defaults = &needs.basics.defaults;
    tags.machineID = needs.machineID;
    tags.home = std::move(needs.tagHome);
    tags.fleet.bind(needs.fleet);
    tags.stores.bind(needs.stores);
    tags.approvals.bind(needs.tagApprovals);
    tags.filing.bind(std::move(needs.filing));
    tags.status.bind(needs.status);
    tags.broadcaster.bind(std::move(needs.broadcaster));
    tags.identity.bind(std::move(needs.identity));
    if (const QStringList unbound = gateways.unboundTagPorts(); !unbound.isEmpty())
        throw WiringError::unbound(unbound.join(u", "));

    // The /tag chat commands: the case edits, memory and chat of the session's worker, and the
    // hand-off's keys, recipe and container start.
    GatewayService::TagCommandPorts& tagCommands = gateways.tagCommandPorts();
    tagCommands.sessionCommands.bind(needs.sessionCommands);
    tagCommands.memory.bind(needs.memory);
    tagCommands.messaging.bind(std::move(needs.messaging));
    tagCommands.launch.bind(needs.launch);
    tagCommands.sandbox.bind(std::move(needs.sandbox));
    tagCommands.recipes = std::move(needs.recipes);
    if (const QStringList unbound = gateways.unboundTagCommandPorts(); !unbound.isEmpty())
        throw WiringError::unbound(unbound.join(u", "));

    // The ingest gateway and the egress proxy, made at step 36.
    GatewayService::IngressPorts& ingress = gateways.ingressPorts();
    ingress.defaults = &needs.basics.defaults;
    ingress.status.bind(needs.status);
    const std::shared_ptr<BridgeWorkerIndex> reattachIndex = needs.reattachIndex;
    ingress.reattachIndex = std::move(needs.reattachIndex);
    ingress.catalog = [guard = QPointer<RuntimeStores>(&needs.stores)]() -> std::shared_ptr<ICatalogMirror> {
        if (!guard)
            return nullptr;
        try {
            return guard->catalog();
        } catch (const PathError& error) {
            qCWarning(lcRuntime).noquote() << u"capability routes: no catalog: " + error.message();
            return nullptr;
        }
    };
    ingress.ingest.bind(std::move(needs.ingest));
    ingress.egress.bind(std::move(needs.egress));
    ingress.speech.bind(givenOr<ISpeech>(std::move(needs.speech), [&basics = needs.basics] {
        return std::make_shared<SpeechTranscription>(basics.defaults, basics.clock);
    }));
    ingress.adoption.bind(std::move(needs.adoption));
    ingress.callbacks = std::move(needs.callbacks);
    // A refusal joins the audit trail of the worker it was made for: a listed worker by its name
    // or its box's; a box whose proxy token the runtime holds but that has not registered yet
    // under the id its registration will take (kept for its name), the box named in the line.
    // One for no registered token stays a log line.
    ingress.egressRefused = [&fleet = needs.fleet, &tasks = needs.tasks, &clock = needs.basics.clock,
                             gateways = QPointer<GatewayService>(&gateways), reattachIndex,
                             stores = QPointer<RuntimeStores>(&needs.stores)](const EgressAuditEvent& event) {
        if (!stores || !gateways)
            return;
        const QList<Worker>& workers = fleet.directory().workers();
        auto worker = std::find_if(workers.cbegin(), workers.cend(),
                                   [&](const Worker& listed) { return listed.name == event.workerName; });
        if (worker == workers.cend()) {
            worker = std::find_if(workers.cbegin(), workers.cend(),
                                  [&](const Worker& listed) { return listed.containerName() == event.workerName; });
        }
        std::optional<WorkerID> id;
        QString line;
        if (worker != workers.cend()) {
            id = worker->id;
            line = GatewayService::egressRefusalText(event);
        } else if (gateways->egressProxyTokens().contains(event.workerName) && reattachIndex) {
            id = reattachIndex->lookup(event.workerName);
            if (!id) {
                id = WorkerID::random();
                reattachIndex->set(event.workerName, *id);
            }
            line = GatewayService::egressRefusalText(event, event.workerName);
        }
        if (!id)
            return;
        tasks.launch(u"egress refusal " + event.workerName,
                     [](QPointer<RuntimeStores> stores, WorkerID id, QString line, Date at) -> QCoro::Task<void> {
                         if (stores)
                             (void)co_await stores->publishNew(std::move(id), WorkerEventKind::unknown(std::move(line)), at);
                     }(stores, *id, std::move(line), clock.now()));
    };
    // A box of the last run whose way out is gone says so in its worker's trail.
    ingress.egressLost = [&fleet = needs.fleet, &tasks = needs.tasks, &clock = needs.basics.clock,
                          stores = QPointer<RuntimeStores>(&needs.stores)](const QString& box, const QString& line) {
        if (!stores)
            return;
        const QList<Worker>& workers = fleet.directory().workers();
        const auto worker = std::find_if(workers.cbegin(), workers.cend(),
                                         [&](const Worker& listed) { return listed.containerName() == box; });
        if (worker == workers.cend())
            return;
        tasks.launch(u"egress lost " + box,
                     [](QPointer<RuntimeStores> stores, WorkerID id, QString line, Date at) -> QCoro::Task<void> {
                         if (stores)
                             (void)co_await stores->publishNew(std::move(id), WorkerEventKind::unknown(std::move(line)), at);
                     }(stores, worker->id, line, clock.now()));
    };
}

} // namespace quillmar::runtime
