#pragma once
// The supervisor's side of what its gateway reports about the workers it holds: the worker
// records, the ring of recent events, the journal entries of adoption, release and activity,
// "supervisor-state.json" saved after every change, and what the phone is told. Whatever
// belongs to another part of the runtime (approvals, settling a step, tenures, hand-overs,
// what a finished task leads to) is reached through the hooks it is built with.
//
// Main thread (the runtime's). The runtime, the state and the hooks outlive every operation.

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorJournaling.h"
#include "QuillmarSupervisorKit/Runtime/SupervisorState.h"

#include "QuillmarCore/SessionStore/SessionStore.h"

#include "protocol/Messages/PayloadFwd.h"
#include "protocol/Supervisor/SupervisorIdentity.h"

#include "models/Workers/Worker.h"

#include <QHash>
#include <QList>

#include <functional>
#include <optional>

#include <qcorotask.h>

namespace quillmar {
class Clock;
}

namespace quillmar::supervisor {

class SupervisorWorkerEffects {
public:
    // The events the ring keeps, the newest last.
    static constexpr qsizetype kRecentEventLimit = 100;
    static inline const QString kStateWriteFailure =
        QStringLiteral("could not write supervisor-state.json — a restart will refuse its replayed backlog");

    using AdoptedSession = SupervisorGateway::AdoptedSession;

    struct Hooks {
        std::function<void(const QString& line)> log;
        // One phone-link payload to every paired peer.
        std::function<QCoro::Task<void>(Payload payload)> broadcast;
        // Raises the snapshot version and broadcasts the registry snapshot.
        std::function<QCoro::Task<void>()> publishSnapshot;
        // Gives the worker's session a tenure when it has none.
        std::function<QCoro::Task<void>(WorkSessionID session)> ensureTenure;
        // Settles the running step of a released worker.
        std::function<QCoro::Task<void>(WorkerID worker, QString reason)> releaseWorkerStep;
        // Ends every approval of a released worker (its gates as not approved).
        std::function<QCoro::Task<void>(WorkerID worker)> endApprovalsOf;
        // A worker's approval request, judged by the policy or put to the phone.
        std::function<QCoro::Task<void>(ApprovalRequest request)> decideApproval;
        std::function<QCoro::Task<void>(QUuid tenure, AdoptedSession session, QString channel)> authorityPinned;
        // The session a channel's work is filed in, when the runtime recorded one.
        std::function<std::optional<WorkSessionID>(const QString& channel)> sessionOfChannel;
        std::function<QCoro::Task<void>(WorkerID worker, WorkSessionID session, bool success,
                                        std::optional<QString> summary)>
            finishWorkerTask;
        std::function<QCoro::Task<void>(WorkerID worker, QString workerName, WorkSessionID session, bool success,
                                        std::optional<QString> failureKind, std::optional<QString> failureResetHint,
                                        Date at)>
            considerAutoHandoff;
        std::function<QCoro::Task<void>(QString label, WorkerID worker, WorkSessionID session)> noteWorkerSignal;
        // Appends to a session's journal; unset, entries go straight to the store.
        SupervisorJournaling::Appender appendJournal;
    };

    // `state` is the runtime's, saved into `workspaceRoot`; `machineID` is this supervisor's.
    SupervisorWorkerEffects(SupervisorState& state, QString workspaceRoot, QUuid machineID,
                            std::optional<sessionstore::SessionStore> store, const Clock& clock, Hooks hooks);

    [[nodiscard]] const QHash<WorkerID, Worker>& workers() const { return m_workers; }
    // For a change of a record made elsewhere (a worker's runtime after a swap).
    [[nodiscard]] QHash<WorkerID, Worker>& workers() { return m_workers; }
    [[nodiscard]] const QList<WorkerEvent>& recentEvents() const { return m_recentEvents; }

    // Squad stamps the next adoption on `channel` takes into its worker's metadata.
    void stampChannel(const QString& channel, const StringMap& stamps) { m_squadStamps.insert(channel, stamps); }

    // Into the ring (the oldest dropped past the limit) and onto the worker's record.
    void recordWorkerEvent(const WorkerEvent& event, const WorkerID& worker);

    // Applies one effect and everything it leads to; `channel` is the one the frame came on.
    [[nodiscard]] QCoro::Task<void> apply(SupervisorGateway::Effect effect, QString channel);

    // At start: every recorded adoption whose channel is still granted is adopted again on the
    // gateway (a channel that already has a session is left alone). Answers how many entries
    // the state holds, resumed or not.
    [[nodiscard]] QCoro::Task<qsizetype> resumeAdoptions(SupervisorGateway& gateway,
                                                         QList<SupervisorWorkerGrant> grants);

    // Saves the state after a change made elsewhere (an outbound high-water mark); a failure
    // is logged and the save is tried again at the next change.
    bool saveState();
    [[nodiscard]] bool stateSaved() const { return !m_saveOwed; }

    // Worker text as the phone and the journal see it: every control and bidirectional
    // control of the event's texts as U+FFFD.
    [[nodiscard]] static WorkerEvent cleaned(WorkerEvent event);

private:
    [[nodiscard]] QCoro::Task<void> adopted(SupervisorGateway::Effect::Adopted effect, QString channel);
    [[nodiscard]] QCoro::Task<void> released(SupervisorGateway::Effect::Released effect);
    [[nodiscard]] QCoro::Task<void> event(SupervisorGateway::Effect::Event effect);
    [[nodiscard]] QCoro::Task<void> followUp(WorkerEvent event, AdoptedSession session);
    void log(const QString& line) const;

    SupervisorState& m_state;
    QString m_root;
    QUuid m_machineID;
    std::optional<sessionstore::SessionStore> m_store;
    const Clock& m_clock;
    Hooks m_hooks;
    QHash<WorkerID, Worker> m_workers;
    QList<WorkerEvent> m_recentEvents;
    QHash<QString, StringMap> m_squadStamps;
    bool m_saveOwed = false;
};

} // namespace quillmar::supervisor
