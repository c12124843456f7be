/*
 * Fills the automation centre's hooks with callbacks onto the hub's services and then gives it a
 * way to start runs. A gate goes through GatesThroughLink, which raises it with the approvals
 * service or, once that service is gone, lists it in the fleet's registry and broadcasts it
 * itself. Runs go through an AutomationRunDispatch that the runtime owns and the centre reaches by
 * its spawnJob hook. The centre's Configuration is set first and the two run hooks are added to it
 * last, after the dispatch has its ports. Callbacks can be called long after the wiring returns,
 * so they hold the services weakly.
 */
#include "QuillmarCompanion/Runtime/Hub/AutomationCentreWiring.h"

#include "QuillmarCompanion/AutomationSources/AttachmentSpool.h"
#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationCenter.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationRunDispatch.h"
#include "QuillmarCompanion/Runtime/Automation/AutomationService.h"
#include "QuillmarCompanion/Runtime/Capture/SkillPackCenter.h"
#include "QuillmarCompanion/Runtime/CompanionRuntime.h"
#include "QuillmarCompanion/Runtime/Gateways/AvailabilityProbe.h"
#include "QuillmarCompanion/Runtime/Devices/DeviceLinkService.h"
#include "QuillmarCompanion/Runtime/Devices/PairingCenter.h"
#include "QuillmarCompanion/Runtime/Fleet/FleetService.h"
#include "QuillmarCompanion/Runtime/Hub/AutomationRunPorts.h"
#include "QuillmarCompanion/Runtime/Hub/WiringThroughs.h"
#include "QuillmarCompanion/Runtime/Launch/LaunchService.h"
#include "QuillmarCompanion/Runtime/Launch/NativeStarts.h"
#include "QuillmarCompanion/Runtime/Remote/RemoteCloudService.h"
#include "QuillmarCompanion/Runtime/Sessions/SessionService.h"
#include "QuillmarCompanion/Runtime/Startup/StartupService.h"
#include "QuillmarCompanion/Runtime/Status/StatusService.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/PortWiring.h"
#include "QuillmarCompanion/Runtime/Support/SandboxPaths.h"

#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"
#include "protocol/Messages/Payload.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

// The automation gates' presenter: a gate's request is made pending through the approvals
// service (kept in the event store with origin authority, so a restart records it as
// rejected), listed in the registry, where the window's approvals show it, and sent to the
// paired devices; the devices and this computer are the ones that may decide it. Withdrawing
// it takes it out of the pending approvals and off the list, and the snapshot that follows
// tells the devices.
class GatesThroughLink final : public IAutomationGatePresenter {
public:
    GatesThroughLink(QPointer<ApprovalService> approvals, QPointer<FleetService> fleet,
                     QPointer<DeviceLinkService> devices, std::shared_ptr<IPairingCentre> pairing,
                     QPointer<RuntimeStores> stores, std::function<Date()> now)
        : m_approvals(std::move(approvals)), m_fleet(std::move(fleet)), m_devices(std::move(devices)),
          m_pairing(std::move(pairing)), m_stores(std::move(stores)), m_now(std::move(now))
    {
    }

    // Gives back the ids of the devices that may decide the gate. With two paired devices the path
    // through the approvals service returns three ids, theirs and this computer's; the fallback
    // path returns the two alone.
    QCoro::Task<QList<DeviceID>> presentGate(ApprovalRequest request) override
    {
        QList<DeviceID> reached;
        // The concrete centre can list its paired devices. Another implementation of the interface
        // offers just the locally connected set, so a paired device that is away is then missing
        // from the result.
        if (const auto centre = std::dynamic_pointer_cast<PairingCenter>(m_pairing)) {
            for (const PairingCenter::PairedDevice& device : centre->pairedDevices())
                reached.append(device.id);
        } else {
            const QSet<DeviceID> connected = m_pairing->locallyConnected();
            reached = QList<DeviceID>(connected.cbegin(), connected.cend());
        }
        // Both the own id and the call are taken from the service before the coroutine suspends,
        // because the service may be gone by the time it resumes.
        if (const QPointer<ApprovalService> approvals = m_approvals) {
            // Listed, it is the window's to decide as well.
            reached.append(approvals->ports().identity->deviceID());
            // The request is moved away here, so the return that follows must stay: the fallback
            // below would otherwise list and send an emptied request.
            co_await approvals->raiseInAppApproval(std::move(request), PendingApprovalRecord::Origin::authority,
                                                   std::nullopt);
            co_return reached;
        }
        if (const QPointer<FleetService> fleet = m_fleet) {
            // The change captures its own copy of the request, since the original is moved into
            // the payload further down.
            IFleet::RegistryChange change = [request](registry::WorkerRegistry& registry) {
                registry.addPendingApproval(request);
                return true;
            };
            const bool listed = co_await fleet->updateRegistry(false, std::move(change));
            Q_UNUSED(listed);
        }
        // Reached with or without a fleet: a gate that could not be listed is still broadcast.
        Payload payload = Payload::ApprovalRequestCase{._0 = std::move(request)};
        co_await broadcastThrough(m_devices, std::move(payload));
        co_return reached;
    }

    // Undoes whichever path presentGate took. The approvals service is asked first; if it is gone,
    // or says the request was not pending there, the registry entry is removed directly.
    QCoro::Task<void> clearGate(QUuid requestID) override
    {
        if (const QPointer<ApprovalService> approvals = m_approvals) {
            const bool wasPending = co_await approvals->retractInAppApproval(requestID);
            // A request the approvals service did hold is finished with here. One listed by the
            // fallback path gives false and goes on to the registry.
            if (wasPending)
                co_return;
        }
        const QPointer<FleetService> fleet = m_fleet;
        if (!fleet)
            co_return;
        IFleet::RegistryChange change = [requestID](registry::WorkerRegistry& registry) {
            registry.removePendingApproval(requestID);
            return true;
        };
        const bool withdrawn = co_await fleet->updateRegistry(true, std::move(change));
        Q_UNUSED(withdrawn);
    }

    // The decision's row in the approval decisions, as the approvals service writes one.
    QCoro::Task<bool> recordDecision(ApprovalRequest request, ApprovalDecision decision) override
    {
        // False means no row was written because the stores are gone or no event store is open.
        // The store is held as a local value, so it stays in the coroutine's frame while the write
        // is awaited.
        const QPointer<RuntimeStores> stores = m_stores;
        const std::optional<eventstore::EventStore> store = stores ? stores->store() : std::nullopt;
        if (!store)
            co_return false;
        ApprovalDecisionRecord record;
        record.requestID = request.id;
        record.verdict = rawValue(decision.verdict);
        record.decidedBy = decision.decidedBy.description();
        record.decidedAt = m_now();
        record.biometricsSatisfied = decision.biometricsSatisfied;
        const QPointer<ApprovalService> approvals = m_approvals;
        // Only a decision whose decider equals this computer's own id counts as local. A decision
        // by a phone's id is recorded as a device's, and so is every decision once the approvals
        // service is gone, since there is then no id to compare with.
        const bool here = approvals && decision.decidedBy == approvals->ports().identity->deviceID();
        record.source = here ? ApprovalDecisionRecord::Source::macLocal : ApprovalDecisionRecord::Source::device;
        record.workerID = request.workerID.description();
        // A gate without a task keeps an empty optional rather than an empty string, so the two
        // can be told apart in the row.
        record.taskID = request.taskID ? std::optional(request.taskID->description()) : std::nullopt;
        record.title = request.title;
        record.detail = request.detail;
        record.risk = rawValue(request.risk);
        co_return co_await store->recordApprovalDecision(record);
    }

private:
    QPointer<ApprovalService> m_approvals;
    QPointer<FleetService> m_fleet;
    QPointer<DeviceLinkService> m_devices;
    // Held strongly, unlike the services around it, and used by presentGate without a check, so it
    // must not be null.
    std::shared_ptr<IPairingCentre> m_pairing;
    QPointer<RuntimeStores> m_stores;
    std::function<Date()> m_now;
};

} // namespace

// Takes its needs by value and uses some of them up by moving. The services must be alive during
// the call; afterwards the callbacks look after themselves through their guards.
void wireAutomationCentre(AutomationCentreNeeds needs)
{
    // These references are shorthand for this function's body. Those to the shared pointers refer
    // into `needs`, which ends with the call, so no stored callback may capture them by reference.
    const ServiceBasics& basics = needs.basics;
    CompanionRuntime& runtime = needs.runtime;
    const std::shared_ptr<AutomationCenter>& automationCenter = needs.centre;
    AutomationService& automation = needs.automation;
    DeviceLinkService& devices = needs.devices;
    ApprovalService& approvals = needs.approvals;
    FleetService& fleet = needs.fleet;
    RuntimeStores& stores = needs.stores;
    StatusService& status = needs.status;
    LaunchService& launch = needs.launch;
    NativeStarts& nativeStarts = needs.nativeStarts;
    RemoteCloudService& remoteCloud = needs.remoteCloud;
    StartupService& startup = needs.startup;
    const std::shared_ptr<IPairingCentre>& pairing = needs.pairing;
    const std::shared_ptr<ITossbinCentre>& tossbin = needs.tossbin;
    // The centre is shared and may outlive the link service, hence the guard in place of a
    // reference.
    automationCenter->sendPayload = [guard = QPointer<DeviceLinkService>(&devices)](Payload payload) {
        return broadcastThrough(guard, std::move(payload));
    };
    // The clock is captured as a plain pointer, so it must outlive the presenter; the other
    // services are passed as guarded pointers.
    automationCenter->gatePresenter =
        std::make_shared<GatesThroughLink>(QPointer<ApprovalService>(&approvals), QPointer<FleetService>(&fleet),
                                           QPointer<DeviceLinkService>(&devices), pairing,
                                           QPointer<RuntimeStores>(&stores), [clock = &basics.clock] { return clock->now(); });
    // This computer's decisions on the gates reach the centre as a phone's do.
    approvals.setAutomationGates(automationCenter);
    automationCenter->statusLine = [guard = QPointer<StatusService>(&status)](QString line) {
        if (guard)
            guard->setStatusMessage(std::move(line));
    };
    {
        // The vault and the drop folder's centre are held weakly so that the hooks do not keep
        // them alive.
        const std::weak_ptr<ICredentialVault> vault = launch.ports().vault.shared();
        const std::weak_ptr<ITossbinCentre> dropZone = tossbin;
        // The notes writer is the exception: the hook shares ownership of it, so it lives at least
        // as long as the hook does. `needs.notes` is empty from here on.
        const std::shared_ptr<IAutomationNotes> notes = std::move(needs.notes);
        automationCenter->setRuntimeHooks(AutomationCenter::Configuration{
            .writeSolutionNote = [notes](QString solutionID, QString title, QString body) {
                notes->writeSolutionNote(std::move(solutionID), std::move(title), std::move(body));
            },
            .sourceCredential = [vault](QString name) { return vaultSecret(vault, std::move(name)); },
            .tossbinFolderPath = [dropZone] {
                // Locked on each call, so the folder is the current one. An empty string means the
                // centre is gone.
                const std::shared_ptr<ITossbinCentre> tossbin = dropZone.lock();
                return tossbin ? tossbin->folder() : QString();
            },
            // Made at start-up before the centre is configured.
            .machineProjector = [sessions = QPointer<SessionService>(&needs.sessions)] {
                // Looked up when the hook is called rather than stored now, so the answer is the
                // projector the session service has at that moment, or null once the service is
                // gone.
                return sessions ? sessions->workflowProjector() : nullptr;
            },
        });
    }

    // Automation runs on registered hosts: their workers' registration answers the automation
    // service's waiting runs.
    remoteCloud.automationCloudPorts() = RemoteCloudService::AutomationCloudPorts{
        .recordRun =
            [runs = QPointer<AutomationService>(&automation)](const QString& name, const QString& automationID,
                                                              const QString& runID) {
                // The run is filed under the name it is given here, and the three callbacks below
                // find their entries by that name, so callers must use the same one throughout.
                if (runs)
                    runs->recordPendingAutomation(name, PendingAutomationRun{automationID, runID});
            },
        .forgetRun =
            [runs = QPointer<AutomationService>(&automation)](const QString& name) {
                // Forgetting is a take whose result is thrown away.
                if (runs)
                    (void)runs->takeAutomationRunMetadata(name);
            },
        .storeWait =
            [runs = QPointer<AutomationService>(&automation)](const QString& name,
                                                              std::shared_ptr<AutomationSpawnContinuation> wait) {
                if (runs)
                    runs->storeAutomationContinuation(name, std::move(wait));
            },
        .takeWait = [runs = QPointer<AutomationService>(&automation)](
                        const QString& name) -> std::shared_ptr<AutomationSpawnContinuation> {
            // Null tells the caller that there is nobody to answer, either because the service is
            // gone or because it returned no wait for that name.
            return runs ? runs->takeAutomationContinuation(name) : nullptr;
        },
        .jobs = automation.ports().jobs.shared(),
        .skills = automation.ports().launch.shared(),
        .stop = startup.launched().token(),
    };

    // Automation runs reach workers: the job starter over the boxed, native, existing-worker
    // and cloud paths behind the skill-pack centre's runtime-pack health gate, and the probe
    // of this computer's facts.
    {
        // The runtime is the parent and deletes the dispatch; the centre gets no more than a
        // guarded pointer to it below.
        auto* runs = new AutomationRunDispatch(
            AutomationRunDispatch::Deps{
                .basics = basics,
                .service = &automation,
                .cloud = automationCloudThrough(QPointer<RemoteCloudService>(&remoteCloud)),
                .spoolFolder =
                    [centre = std::weak_ptr<AutomationCenter>(automationCenter)] {
                        // Held weakly so that the dispatch, which lives with the runtime, does not
                        // keep the centre alive. A centre that is gone and one without a spool
                        // both give an empty folder.
                        const std::shared_ptr<AutomationCenter> held = centre.lock();
                        const automationsources::AttachmentSpool* spool = held ? held->sources().spool() : nullptr;
                        return spool ? spool->dir() : QString();
                    },
                .stagingRoot = SandboxPaths::stagingRoot(needs.applicationSupport),
                .boxUnavailable = [facts = QPointer<CompanionRuntime>(&runtime)]() -> std::optional<QString> {
                    // The host's facts are read afresh on each call, so a box that becomes
                    // available or unavailable is noticed without wiring again. No value means no
                    // reason against it was found.
                    return facts ? boxUnavailableReason(facts->hostFactInputs()) : std::nullopt;
                },
            },
            &runtime);
        // The ports are bound before spawnJob is handed over at the end, so the centre cannot
        // start a run on a dispatch that is only half connected.
        runs->ports().fleet.bind(fleet);
        runs->ports().stores.bind(stores);
        runs->ports().status.bind(status);
        runs->ports().native.bind(std::make_shared<NativeStartsForAutomations>(launch, nativeStarts));
        runs->ports().packGate.bind(needs.skillPacks);
        // Asks the launch service each time instead of keeping a copy of the list; with the
        // service gone the list is empty.
        needs.skillPacks->setBuiltInSkills([shipped = QPointer<LaunchService>(&launch)] {
            return shipped ? shipped->builtInSkills().builtInSkills() : QList<Skill>{};
        });
        // Edits in place the Configuration given to setRuntimeHooks above, which left these two
        // hooks unset. This step therefore has to come after that call.
        AutomationCenter::Configuration& hooks = automationCenter->runtimeHooks();
        hooks.availabilityProbe = runtime.runtimeAvailabilityProbe();
        hooks.spawnJob = spawnJobThrough(QPointer<AutomationRunDispatch>(runs));
    }
}

} // namespace quillmar::runtime
