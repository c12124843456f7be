#pragma once
// The agent switch of a running worker: the agent a session runs on now, the agents this
// computer could hand a worker to, the takeover brief the incoming agent starts from, the
// acknowledgement lines that settle a switch, and the switch itself, natively on this
// computer (stop the old adapter, start the new one in the same folder under the same worker
// id, put the old one back when the new one does not come up) or through a swap request to
// a worker behind the ingest gateway. A refused switch is shown on the status line, as a move
// note on the session's first root task and in a fresh snapshot for the phone.
//
// Where it is stricter than the plain recipe:
// - one switch per worker at a time: a second request while one runs is refused;
// - an acknowledgement line from a worker's own event stream counts only while a swap this
//   computer sent that worker is waiting for its answer; any other such line is logged and
//   ignored (the native switch hands its own lines in directly);
// - the new agent's keys go only into the child's environment (and the swap frame's
//   environment): never into a log line, the status line, the brief or the worker's metadata.
//
// Main thread only; the operations hold this service weakly across every wait.

#include "QuillmarCompanion/Runtime/Handoff/HandoffPorts.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IAgentAdapter.h"
#include "QuillmarCompanion/Runtime/Ports/ICapabilityOwners.h"
#include "QuillmarCompanion/Runtime/Ports/IHandoff.h"
#include "QuillmarCompanion/Runtime/Ports/ITurnEndStep.h"
#include "QuillmarCompanion/Runtime/Ports/IWorkerState.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Sessions/AgentSwitch.h"

#include "models/Sessions/HandoffAck.h"
#include "models/Sessions/WorkTask.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

namespace quillmar::runtime {

class HandoffApprovals;
class IFleet;
class IStatusLine;
class IWorkerJournal;
class RuntimeStores;

// The pure rules of the switch, shared with the supervisor.
using sessions::agentForRuntime;
using sessions::candidateMetadata;
using sessions::composeTakeoverBrief;
using sessions::currentAgentOf;
using sessions::normalizedAgentName;
using sessions::storedStrikes;
// The MCP configuration file an agent of the runtime reads, relative to its workspace.
[[nodiscard]] QString mcpConfigPath(const QString& runtime);

class HandoffService final : public QObject, public IHandoff, public IHandoffActions, public IWorkerState {
    Q_OBJECT
public:
    static constexpr QStringView kCurrentKey = u"handoff.current";
    static constexpr QStringView kPendingKey = u"handoff.pendingTo";
    static constexpr QStringView kNativeStep = u"handoff:native";
    static constexpr QStringView kMoveNotePrefix = u"Move \u2014 ";

    struct Deps {
        ServiceBasics basics;
        LateBound<IFleet> fleet{QStringLiteral("HandoffService.fleet")};
        LateBound<RuntimeStores> stores{QStringLiteral("HandoffService.stores")};
        LateBound<IStatusLine> status{QStringLiteral("HandoffService.status")};
        LateBound<IWorkerJournal> journal{QStringLiteral("HandoffService.journal")};
        LateBound<IHandoffStarts> starts{QStringLiteral("HandoffService.starts")};
        LateBound<HandoffApprovals> approvals{QStringLiteral("HandoffService.approvals")};
    };

    explicit HandoffService(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The agent the session runs on, with the runtime of one of its listed workers.
    std::optional<QString> currentAgent(const WorkSession& session) override;
    [[nodiscard]] std::optional<QString> currentAgent(const WorkSession& session, const Worker& worker) const;
    // A line from the worker's own event stream: an acknowledgement counts only while a swap
    // sent to that worker waits for its answer.
    QCoro::Task<void> receiveHandoffAck(QString label, WorkerID worker) override;
    // The usage-limit return: each session whose return date has come and whose policy asks
    // for it is handed back to the agent the work was taken from, when this computer can fund
    // it (after the card in mode ask); otherwise its return marks go with a note.
    QCoro::Task<void> checkUsageLimitResets(Date now) override { return considerUsageLimitReturns(now); }
    QCoro::Task<void> considerUsageLimitReturns(Date now);
    QCoro::Task<void> clearHandoffReturn(WorkSession session, Date now);
    // After a finished turn: clears the strikes on success; on a failure the session's policy
    // allows, counts a strike or hands the work to the first fundable fallback (after the card
    // in mode ask). Never fails.
    QCoro::Task<void> considerAutoHandoff(WorkerID workerID, bool success, std::optional<QString> failureKind,
                                          std::optional<QString> failureResetHint, Date now);
    // The session command: the credentials it carries are not used; the keys come from this
    // computer.
    QCoro::Task<void> handoffWorker(WorkerID workerID, QString agent, StringMap credentials, WorkSessionID sessionID,
                                    Date now) override;
    QCoro::Task<void> handoffWorker(WorkerID workerID, QString agent, WorkSessionID sessionID, Date now);

    // The sentence on the status line, in the log, as the session's move note and in a
    // broadcast snapshot. Never fails.
    QCoro::Task<void> refuseHandoff(QString sentence, WorkSessionID sessionID);
    // The acknowledgement's bookkeeping, whoever composed the line: the worker's runtime, the
    // session's marks, the status line. A line that is no acknowledgement changes nothing.
    QCoro::Task<void> acknowledge(QString line, WorkerID worker);
    QCoro::Task<void> settlePendingHandoff(HandoffAck ack, WorkerID worker);
    // The brief the incoming agent starts from; empty without a session manager.
    [[nodiscard]] QString takeoverBrief(const WorkSessionID& sessionID, const WorkerID& workerID,
                                        const QString& incomingName) const;
    [[nodiscard]] QCoro::Task<QMap<QString, QString>> handoffCandidates();

    // A removed worker answers no switch: its session's pending mark goes (or the session would
    // never hand off on its own again), and so does a swap still waiting for its answer.
    void forget(const WorkerID& worker) override;
    QCoro::Task<void> releaseContainer(QString) override { co_return; }

    // Workers a swap request was sent to and whose answer has not come yet.
    [[nodiscard]] const QSet<WorkerID>& awaitingAcknowledgement() const { return m_awaitingAck; }

private:
    QCoro::Task<void> nativeHandoff(WorkerID workerID, AgentOption option, AgentEnvironment credentials,
                                    WorkSessionID sessionID, Date now);
    QCoro::Task<void> externalSwap(WorkerID workerID, AgentOption option, AgentEnvironment credentials,
                                   WorkSessionID sessionID, std::shared_ptr<IAgentAdapter> adapter);
    // Whether the adapter the worker has now came up connected under that id.
    [[nodiscard]] bool cameUp(const std::optional<WorkerID>& answer, const WorkerID& workerID) const;
    // The folder the worker's agent works in on this computer.
    [[nodiscard]] std::optional<QString> workingFolder(const WorkerID& workerID, const Worker& worker) const;
    QCoro::Task<void> publishLine(WorkerID workerID, QString line);
    void writeMoveNote(const WorkSessionID& sessionID, const QString& sentence, Date now);
    [[nodiscard]] std::optional<Worker> listedWorker(const WorkerID& workerID) const;

    Deps m_deps;
    QSet<WorkerID> m_inFlight;
    QSet<WorkerID> m_awaitingAck;
};

// The automatic hand-off's place in a finished turn's chain.
class HandoffTurnEndStep final : public ITurnEndStep {
public:
    explicit HandoffTurnEndStep(HandoffService* handoff);
    [[nodiscard]] QString name() const override;
    QCoro::Task<bool> run(WorkerID worker, WorkerEvent event) override;

private:
    QPointer<HandoffService> m_handoff;
};

} // namespace quillmar::runtime
