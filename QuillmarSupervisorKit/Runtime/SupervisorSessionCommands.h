#pragma once
// The phone's edits of the cases the supervisor holds, applied by the shared session-command
// executor with this unit as its host and as its file and dispatch providers (the hand-off
// provider is the runtime's; every other one is absent, so the executor declines those
// commands, each with one log line). The box publishes snapshots to paired phones, writes
// status lines to its log and steers only a worker it already holds: running a task sends
// the task's run prompt to the first held worker of the case, and never starts one.
//
// A case's held worker: an adopted worker belongs to the session its channel is mapped to, or,
// on a channel with no mapping, to the session whose id is the worker's id. Lives on the
// runtime's thread; every requirement is awaited by the executor.

#include "QuillmarCore/SessionCommands/SessionCommandCapabilities.h"
#include "QuillmarCore/SessionCommands/SessionCommandHost.h"
#include "QuillmarCore/SessionCommands/SessionCommandOutcome.h"
#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"

#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
struct SessionCommand;
}

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::supervisor {

class SupervisorSessionCommands final : public sessioncommands::SessionCommandHost,
                                        public sessioncommands::SessionFileCapability,
                                        public sessioncommands::SessionDispatchCapability,
                                        public std::enable_shared_from_this<SupervisorSessionCommands> {
public:
    struct Deps {
        std::shared_ptr<sessions::SessionManager> sessions;
        // The gateway's adopted sessions, in its order.
        std::function<QList<SupervisorGateway::AdoptedSession>()> adoptedSessions;
        // The session a relay channel is mapped to; none for a channel without a mapping.
        std::function<std::optional<WorkSessionID>(const QString& channel)> sessionByChannel;
        // Sends a frame to the worker on the channel (a failure is the send's own line).
        std::function<QCoro::Task<void>(QString channel, IngestServerFrame frame)> sendFrame;
        // Raises the snapshot version and sends the snapshot to every paired phone.
        std::function<QCoro::Task<void>()> publishSnapshot;
        // Drops the held approvals whose worker id is the session's id (local gates, the
        // store's pending rows, waiters resumed with false); answers how many left.
        std::function<QCoro::Task<qsizetype>(WorkSessionID sessionID)> dropHeldApprovals;
        // Asks the peer holding a drop-zone item for it (`SupervisorPeerTransfers::pullPeerFile`).
        std::function<QCoro::Task<void>(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID)> pullPeerFile;
        std::function<void(const QString&)> log;
    };

    [[nodiscard]] static std::shared_ptr<SupervisorSessionCommands> make(Deps deps);

    // Files and dispatch from this unit, hand-off as given, every other provider absent.
    [[nodiscard]] sessioncommands::SessionCommandCapabilities capabilities(
        std::shared_ptr<sessioncommands::SessionHandoffCapability> handoff);
    // Runs the command through an executor owned by `owner` (the identity's device); a
    // declined command is one log line and nothing else.
    [[nodiscard]] QCoro::Task<sessioncommands::Outcome> apply(
        SessionCommand command, DeviceID owner, Date now,
        std::shared_ptr<sessioncommands::SessionHandoffCapability> handoff = nullptr);

    // The first held worker of the case, in the gateway's order.
    [[nodiscard]] std::optional<SupervisorGateway::AdoptedSession> heldWorker(const WorkSessionID& sessionID) const;

    // SessionCommandHost.
    QCoro::Task<void> sessionsDidChange() override;
    QCoro::Task<void> showStatus(QString text) override;
    QCoro::Task<void> log(QString text) override;
    QCoro::Task<void> logError(QString text) override;
    // The session stopped being active (closed, archived or deleted): its held approvals go.
    QCoro::Task<void> revokeStandingGrants(WorkSessionID sessionID) override;
    QCoro::Task<void> sessionVariablesDidChange(WorkSession session) override;
    QCoro::Task<void> messagesDidChangePortability(QSet<QUuid> messageIDs, bool portable) override;
    QCoro::Task<void> sharedContextDidChange(WorkSession session) override;

    // SessionFileCapability.
    QCoro::Task<void> attachItem(QUuid itemID, WorkTaskID taskID, WorkSessionID sessionID, Date now) override;
    // SessionDispatchCapability: steers the case's held worker with the task.
    QCoro::Task<void> runTask(WorkTaskID taskID, WorkSessionID sessionID, Date now) override;

private:
    explicit SupervisorSessionCommands(Deps deps) : m_deps(std::move(deps)) {}

    Deps m_deps;
};

} // namespace quillmar::supervisor
