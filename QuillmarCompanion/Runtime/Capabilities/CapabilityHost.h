#pragma once
// What the runtime does for the session command executor and for the crews of this Mac:
// the executor's host and every provider but the workflow machines, and the crews'
// dispatch. Nearly every requirement hands its arguments on unchanged to the owner that does
// the work and gives back its answer unchanged; publishing, the status line, the log lines
// and squad approvals are done here.
//
// Shared with the executors it is handed to; the runtime's services it reaches are held
// weakly, and a requirement that finds them gone does nothing. Main thread only. Log lines
// carry the core's messages, which hold names, paths and pasted text: credentials are
// redacted from them first.

#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/Ports/ISessionCommandHost.h"
#include "QuillmarCompanion/Runtime/Ports/ISquads.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Support/GuardedPort.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/SessionCommands/SessionCommandCapabilities.h"
#include "QuillmarCore/SessionCommands/SessionCommandHost.h"
#include "QuillmarCore/Tasks/SquadDispatch.h"

#include <QPointer>
#include <QStringList>

#include <memory>

namespace quillmar::registry {
class WorkerRegistry;
} // namespace quillmar::registry

namespace quillmar::runtime {

class IFleet;
class IStatusLine;

class CapabilityHost final : public sessioncommands::SessionCommandHost,
                             public sessioncommands::SessionInfrastructureCapability,
                             public sessioncommands::SessionRenderCapability,
                             public sessioncommands::SessionTrackerCapability,
                             public sessioncommands::SessionFileCapability,
                             public sessioncommands::SessionWorkflowCapability,
                             public sessioncommands::SessionCatalogCapability,
                             public sessioncommands::SessionAuthorityCapability,
                             public sessioncommands::SessionDispatchCapability,
                             public sessioncommands::SessionPlanningCapability,
                             public sessioncommands::SessionHandoffCapability,
                             public tasks::SquadDispatch,
                             public ISessionCommandHost,
                             public std::enable_shared_from_this<CapabilityHost> {
public:
    struct Deps {
        ServiceBasics basics;
        // The runtime's own services, set by the composition root; none once they are gone.
        GuardedPort<IStatusLine> status = nullptr;
        QPointer<IFleet> fleet = nullptr;
        LateBound<IApprovalGrants> approvals{QStringLiteral("CapabilityHost.approvals")};
        LateBound<ITaskActions> tasks{QStringLiteral("CapabilityHost.tasks")};
        LateBound<IKnowledgeActions> knowledge{QStringLiteral("CapabilityHost.knowledge")};
        LateBound<IMoveActions> moves{QStringLiteral("CapabilityHost.moves")};
        LateBound<ISupervisionActions> supervision{QStringLiteral("CapabilityHost.supervision")};
        LateBound<ICaptureDocuments> capture{QStringLiteral("CapabilityHost.capture")};
        LateBound<IHandoffActions> handoff{QStringLiteral("CapabilityHost.handoff")};
        LateBound<ISquads> squads{QStringLiteral("CapabilityHost.squads")};
    };

    // How long a crew's approval request lives, and how long its answer is waited for.
    static constexpr double kSquadApprovalLifetimeSeconds = 600;

    explicit CapabilityHost(Deps deps);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // Every provider slot held by this host, but `machines`, which holds the given projector.
    [[nodiscard]] sessioncommands::SessionCommandCapabilities
    capabilities(std::shared_ptr<sessioncommands::SessionMachineCapability> machines = nullptr) override;
    [[nodiscard]] std::shared_ptr<sessioncommands::SessionCommandHost> executorHost() override;

    // The executor's host.
    QCoro::Task<void> sessionsDidChange() override;
    // An empty text clears the status line.
    QCoro::Task<void> showStatus(QString text) override;
    // Also the crews' report line: one override serves both interfaces.
    QCoro::Task<void> log(QString text) override;
    QCoro::Task<void> logError(QString text) override;
    QCoro::Task<void> revokeStandingGrants(WorkSessionID sessionID) override;
    QCoro::Task<void> sessionVariablesDidChange(WorkSession session) override;
    QCoro::Task<void> messagesDidChangePortability(QSet<QUuid> messageIDs, bool portable) override;
    QCoro::Task<void> sharedContextDidChange(WorkSession session) override;

    // The providers.
    QCoro::Task<std::optional<QString>> releaseWorkspace(WorkSessionID sessionID, QString reason) override;
    QCoro::Task<void> removeWorker(WorkerID workerID) override;
    QCoro::Task<void> moveSession(WorkSessionID sessionID, QString targetHostID, Date now) override;
    QCoro::Task<std::optional<QString>> restyleDocument(WorkSessionID sessionID, QString templateName,
                                                       Date now) override;
    QCoro::Task<void> syncTracker(WorkSessionID sessionID) override;
    QCoro::Task<void> attachItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> attachWorkflow(QString name, QString rawURL, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> bindJob(WorkTaskID taskID, QString jobID, std::optional<QString> contractID, Date now) override;
    QCoro::Task<void> handOverAuthority(WorkSessionID sessionID, QString targetMachineID, Date now) override;
    QCoro::Task<void> runTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> planTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) override;
    QCoro::Task<void> handoffWorker(WorkerID workerID, QString agent, StringMap credentials, WorkSessionID sessionID,
                                    Date now) override;

    // The crews' dispatch. No lead in the session: declined at once, nothing raised. An
    // answer other than a yes that comes once the request has expired is a time-out.
    QCoro::Task<tasks::SquadApproval> requireSquadApproval(QString title, QString detail, RiskLevel risk,
                                           WorkSessionID sessionID) override;
    QCoro::Task<bool> spawnMember(SquadMemberLaunch launch) override;

    // The change that hands a session's variables to each of its workers as their session
    // facts; true when any worker changed.
    static bool pushSessionFacts(const WorkSession& session, registry::WorkerRegistry& registry);

private:
    Deps m_deps;
};

} // namespace quillmar::runtime
