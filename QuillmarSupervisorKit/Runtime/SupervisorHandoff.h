#pragma once
// The agent switch of a held worker on the supervisor, the automatic hand-off after a failed
// turn and the hand-back once the first agent's limit has reset. All hand-off state lives in
// the case's metadata under the "handoff." keys (`HandoffPolicy`); the rules of names and
// briefs are the shared ones of `QuillmarCore/Sessions/AgentSwitch.h`.
//
// The box keeps no credential vault: a switch goes ahead only with the keys its request
// carries. Those keys go to the worker inside the sealed swap frame and nowhere else (no log
// line, no metadata, no journal) and are dropped once the frame is sent.
//
// A worker's acknowledgement line is worker text: it counts only once, for a worker a swap was
// sent to and for that swap's case (`SwapAwaits`).
//
// Everything runs on the supervisor's one thread; each metadata write, send and approval wait
// is a suspension point. The runtime owns these units for its whole life.

#include "QuillmarSupervisorKit/Gateway/SupervisorGateway.h"

#include "QuillmarCore/SessionCommands/SessionCommandCapabilities.h"

#include "models/Approvals/ApprovalRequest.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"
#include "models/Workers/Worker.h"
#include "models/Workers/WorkerEvent.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::sessions {
class SessionManager;
}

namespace quillmar::supervisor {

// The case of an adopted worker: the one bound to its channel, else the case whose id is the
// worker's id.
using CaseOfChannel = std::function<std::optional<WorkSessionID>(const QString& channel)>;
[[nodiscard]] WorkSessionID caseOfAdopted(const SupervisorGateway::AdoptedSession& adopted,
                                          const CaseOfChannel& caseOfChannel);
// The first of the gateway's live adopted sessions whose case is `caseID`; none when none is.
[[nodiscard]] std::optional<SupervisorGateway::AdoptedSession>
heldWorkerOfCase(const QList<SupervisorGateway::AdoptedSession>& adopted, const CaseOfChannel& caseOfChannel,
                 const WorkSessionID& caseID);

// An approval card the supervisor raises and waits on: the arguments of its own approval wait.
struct HandoffCard {
    static constexpr double kLifetimeSeconds = 600;
    QString title;
    QString detail;
    RiskLevel risk = RiskLevel::caution;
    WorkerID attributedTo;
    WorkSessionID in;
    double ttlSeconds = kLifetimeSeconds;
    Date now;
    QUILLMAR_RECORD_FIELDS(HandoffCard, title, detail, risk, attributedTo, in, ttlSeconds, now)
};

// What the hand-off units use of the runtime.
struct HandoffHost {
    std::shared_ptr<sessions::SessionManager> sessions;
    // The case's held worker (`heldWorkerOfCase` over the gateway's adopted sessions).
    std::function<std::optional<SupervisorGateway::AdoptedSession>(const WorkSessionID&)> heldWorker;
    // The runtime's record of a worker, and the change of its runtime.
    std::function<std::optional<Worker>(const WorkerID&)> worker;
    std::function<void(const WorkerID&, const QString& runtime)> setWorkerRuntime;
    // A holder-to-worker frame on a channel, sealed by the send.
    std::function<QCoro::Task<void>(QString channel, IngestServerFrame frame)> sendFrame;
    // One more snapshot version, built and broadcast.
    std::function<QCoro::Task<void>()> publishSnapshot;
    // A notice broadcast as the payload case `event`.
    std::function<QCoro::Task<void>(WorkerEvent event)> broadcastEvent;
    // True only when the card was approved; false when declined, expired or dropped.
    std::function<QCoro::Task<bool>(HandoffCard card)> requireApproval;
    std::function<void(const QString& line)> log;
};

// The workers a swap was sent to whose acknowledgement has not come yet, with the case each
// swap was for. Shared by the switch (which expects) and the hand-off (which takes). With a
// saver every change is handed to it whole, so the waits outlive a restart.
class SwapAwaits {
public:
    using Awaiting = QHash<WorkerID, WorkSessionID>;
    using Saver = std::function<void(const Awaiting& awaiting)>;

    SwapAwaits() = default;
    // Begins with the waits a run before this one kept.
    SwapAwaits(Awaiting kept, Saver save) : m_awaiting(std::move(kept)), m_save(std::move(save)) {}

    void expect(const WorkerID& worker, const WorkSessionID& caseID);
    // True once: for a worker awaited for that case; the wait ends then.
    bool take(const WorkerID& worker, const WorkSessionID& caseID);
    // A worker that left answers no swap.
    void forget(const WorkerID& worker);
    [[nodiscard]] bool awaits(const WorkerID& worker) const { return m_awaiting.contains(worker); }
    // Whether a swap for the case waits on any worker.
    [[nodiscard]] bool awaitsCase(const WorkSessionID& caseID) const;
    [[nodiscard]] const Awaiting& awaiting() const { return m_awaiting; }

private:
    void saved() const;

    Awaiting m_awaiting;
    Saver m_save;
};

// The session command "handoff" on the box: the held worker of the case is told to swap its
// runtime to the requested catalogue agent, with the keys the request carries.
class SupervisorAgentSwitch final : public sessioncommands::SessionHandoffCapability {
public:
    SupervisorAgentSwitch(HandoffHost host, std::shared_ptr<SwapAwaits> awaits);

    // Each refusal is one log line and sends nothing.
    QCoro::Task<void> handoffWorker(WorkerID workerID, QString agent, StringMap credentials, WorkSessionID sessionID,
                                    Date now) override;
    // Lists the case's held worker in the case before a hand-off command names it: the
    // executor refuses a worker its case does not list, and the box files a held worker under
    // its channel's case, never in the case's list. Nothing for any other worker or case.
    void listHeldWorker(const WorkSessionID& caseID, const WorkerID& workerID, const DeviceID& owner, Date now);
    // The brief for the incoming agent from the case's tasks.
    [[nodiscard]] QString takeoverBrief(const WorkSessionID& sessionID, const QString& agentName) const;

private:
    HandoffHost m_host;
    std::shared_ptr<SwapAwaits> m_awaits;
};

// After each finished turn of an adopted worker: strikes, the hand-off decision, the approval
// card and the key request to the phone; and the worker's acknowledgement of a switch.
class SupervisorAutoHandoff {
public:
    SupervisorAutoHandoff(HandoffHost host, std::shared_ptr<SwapAwaits> awaits);

    // Never fails. While a hand-off card of the case is open, a further failure decides nothing.
    QCoro::Task<void> considerAutoHandoff(WorkerID workerID, QString workerName, WorkSessionID caseID, bool succeeded,
                                          std::optional<QString> failureKind, std::optional<QString> resetHint,
                                          Date now);
    // Any label of an `unknown` event of an adopted worker; only an acknowledgement the worker
    // owes counts.
    QCoro::Task<void> receiveHandoffAck(QString label, WorkerID workerID, WorkSessionID caseID, Date now);
    // At start: removes each case's "handoff.pendingTo" that no awaited swap stands behind
    // (a run before this one asked for a key and ended before a swap went out), one line each,
    // so the case's later hand-offs are not held up by it. How many were removed.
    qsizetype clearUnbackedPending(Date now);

private:
    HandoffHost m_host;
    std::shared_ptr<SwapAwaits> m_awaits;
    QSet<WorkSessionID> m_cardOpen;
};

// On each maintenance tick: the cases whose first agent's limit has reset are offered back to
// it, once.
class SupervisorHandBack {
public:
    explicit SupervisorHandBack(HandoffHost host);

    // One walk at a time: a tick that comes while an earlier walk waits on a card does nothing,
    // so the runtime starts it without waiting for it.
    QCoro::Task<void> checkHandBacks(Date now);
    // Removes "handoff.returnAt", then "handoff.returnTo".
    void clearHandoffReturn(const WorkSessionID& caseID, Date now);
    [[nodiscard]] bool walking() const { return m_walking; }

private:
    HandoffHost m_host;
    bool m_walking = false;
};

// A one-line notice to the phone about a worker: an `unknown` event with that label.
[[nodiscard]] WorkerEvent handoffNotice(const WorkerID& worker, const QString& label, Date now);

} // namespace quillmar::supervisor
