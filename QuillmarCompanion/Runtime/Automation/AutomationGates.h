#pragma once
// The approval gates of automations: a finished run whose result handler asks for approval,
// a workflow machine state that waits for a person's yes or no, and the one-time approval of
// a catalog machine's commands. Each gate becomes an `ApprovalRequest` that the presenter puts
// before the user; the asking work waits until a decision arrives or the gate's time-to-live
// runs out. A gate that nobody answers fails closed: a result gate is not approved, a machine
// gate yields "approval.expired"; without a presenter every gate fails closed at once.
//
// Each waiting gate has one one-shot continuation in `pendingGates` or `pendingMachineGates`
// and its time-out in `gateTimeouts`. Every transition (a decision, an expiry) first takes the
// continuation out of its map and only then resumes it, so a decision and an expiry that race
// resume the gate once; a decision cancels the time-out. Only a device the request was shown
// on may decide it: a decision from any other device, or one that arrives before the request
// was shown, is refused and the gate keeps waiting.
//
// Main thread only. Tasks started here (time-outs, presentations) hold the gates weakly and
// end once they are gone; destroying the gates resumes every waiting gate with its failing
// value.

#include "models/Approvals/ApprovalDecision.h"
#include "models/Approvals/ApprovalRequest.h"
#include "models/Automation/ExecutionRecord.h"
#include "models/Automation/JSONValue.h"
#include "models/Automation/JobResult.h"
#include "models/AutomationRules/Automation.h"
#include "models/Coding/TypedID.h"
#include "models/Workflow/WorkflowEvent.h"

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <coroutine>
#include <list>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
} // namespace quillmar

namespace quillmar::async {
class CancellationSource;
} // namespace quillmar::async

namespace quillmar::runtime {

// The runtime's side of a gate: makes a request pending and shows it, and withdraws it.
class IAutomationGatePresenter {
public:
    virtual ~IAutomationGatePresenter() = default;
    // Records the request as pending and shows it; gives the devices it was shown on (this
    // computer's own device id among them when it is shown here). Only they may decide it.
    [[nodiscard]] virtual QCoro::Task<QList<DeviceID>> presentGate(ApprovalRequest request) = 0;
    [[nodiscard]] virtual QCoro::Task<void> clearGate(QUuid requestID) = 0;
    // Writes a decision of a shown request to the audit record before it takes effect; false
    // when it was not written, and an approval then counts as a refusal.
    [[nodiscard]] virtual QCoro::Task<bool> recordDecision(ApprovalRequest request, ApprovalDecision decision) = 0;
};

// The wait of one gate: answered at most once; a later answer is dropped. The waiting
// coroutine is resumed inside the answering call.
template <typename T>
class GateContinuation {
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

public:
    // True when this call answered the gate.
    bool resume(T value)
    {
        if (m_state->value)
            return false;
        m_state->value = std::move(value);
        if (std::coroutine_handle<> waiter = std::exchange(m_state->waiter, {}))
            waiter.resume();
        return true;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : m_state(std::move(state)) {}
        [[nodiscard]] bool await_ready() const { return m_state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { m_state->waiter = waiter; }
        T await_resume() { return *m_state->value; }

    private:
        std::shared_ptr<State> m_state;
    };
    [[nodiscard]] Awaiter operator co_await() const { return Awaiter(m_state); }

private:
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

class AutomationGates {
public:
    static constexpr double kDefaultTTLSeconds = 3600.0;
    static constexpr QStringView kResultTitlePrefix = u"Automation gate: ";
    static constexpr QStringView kMachineTitlePrefix = u"Approval: ";

    // `clock` must outlive the gates; it dates the requests and times the gates out.
    explicit AutomationGates(const Clock& clock);
    ~AutomationGates();
    AutomationGates(const AutomationGates&) = delete;
    AutomationGates& operator=(const AutomationGates&) = delete;

    // None: every gate fails closed at once, and nothing is shown.
    void setPresenter(std::shared_ptr<IAutomationGatePresenter> presenter);
    // Read when a gate opens: a gate keeps the time-to-live it opened with.
    void setGateTTLSeconds(double seconds) { m_ttlSeconds = seconds; }
    [[nodiscard]] double gateTTLSeconds() const { return m_ttlSeconds; }

    // The engine's result gate: true only when a person approved.
    [[nodiscard]] QCoro::Task<bool> requireApproval(Automation automation, ExecutionRecord record, JobResult result);
    // The engine's machine gate: approved, declined or expired.
    [[nodiscard]] QCoro::Task<WorkflowEvent> machineApproval(Automation automation, ExecutionRecord record,
                                                             QString stateID, std::optional<QString> prompt);
    // A gate of the application's own with result-gate answers (the approval of a catalog
    // machine's commands); with no worker a new worker id stands in.
    [[nodiscard]] QCoro::Task<bool> requireCommandApproval(QString title, QString detail,
                                                           std::optional<WorkerID> worker);

    // Offered every decision from the phone first: true when the request is one of these
    // gates (the gate is then decided, or the decision refused because its device was not
    // shown the request); false for any other id, which is left for the next handler.
    [[nodiscard]] QCoro::Task<bool> resolveApproval(ApprovalDecision decision);
    // The ends of a gate's time-to-live; nothing for a gate decided meanwhile.
    [[nodiscard]] QCoro::Task<void> expireGate(QUuid requestID);
    [[nodiscard]] QCoro::Task<void> expireMachineGate(QUuid requestID);

    // -- What waits now, for the centre's views and for tests
    [[nodiscard]] QList<QUuid> pendingGates() const { return m_pendingGates.keys(); }
    [[nodiscard]] QList<QUuid> pendingMachineGates() const { return m_pendingMachineGates.keys(); }
    [[nodiscard]] QList<QUuid> gateTimeouts() const { return m_gateTimeouts.keys(); }

    // A result gate's detail: the pretty JSON of an output object with a string "schema";
    // else the summary, then one "key: value" line per scalar member of an output object in
    // ascending key order.
    [[nodiscard]] static QString gateDetail(const QString& summary, const std::optional<JSONValue>& output);
    // Pretty-printed with sorted keys and unescaped slashes; none when the value has no JSON
    // form (a number that is not finite).
    [[nodiscard]] static std::optional<QString> prettyJSON(const JSONValue& value);
    // The wait a time-to-live gives: a negative one counts as 0, one that is not a number or
    // beyond a century waits a century.
    [[nodiscard]] static std::chrono::nanoseconds timeToLive(double seconds);

private:
    struct Life {};
    struct TimeOut;
    enum class Kind { result, machine };

    [[nodiscard]] ApprovalRequest request(const std::optional<WorkerID>& worker, QString title, QString detail) const;
    // Starts the gate's time-out and its presentation; the continuation is in its map already.
    void arm(const ApprovalRequest& request, Kind kind);
    // Removes the gate's time-out; cancels it when `cancel`.
    void dropTimeout(const QUuid& requestID, bool cancel);
    [[nodiscard]] bool isWaiting(const QUuid& requestID) const;
    [[nodiscard]] QCoro::Task<void> clear(QUuid requestID);

    static QCoro::Task<void> timeOut(std::weak_ptr<Life> life, AutomationGates* gates, std::chrono::nanoseconds wait,
                                     QUuid requestID, Kind kind, std::shared_ptr<async::CancellationSource> stop);
    static QCoro::Task<void> present(std::weak_ptr<Life> life, AutomationGates* gates,
                                     std::shared_ptr<IAutomationGatePresenter> presenter, ApprovalRequest request);

    const Clock& m_clock;
    std::shared_ptr<IAutomationGatePresenter> m_presenter;
    double m_ttlSeconds = kDefaultTTLSeconds;
    bool m_closed = false;
    QHash<QUuid, GateContinuation<bool>> m_pendingGates;
    QHash<QUuid, GateContinuation<WorkflowEvent>> m_pendingMachineGates;
    QHash<QUuid, std::shared_ptr<TimeOut>> m_gateTimeouts;
    // The devices each waiting gate was shown on, once its presentation returned.
    QHash<QUuid, QSet<DeviceID>> m_shownOn;
    // What each shown gate put before the user, for the audit record of its decision.
    QHash<QUuid, ApprovalRequest> m_shownRequests;
    // Presentations still running; ended ones are let go when the next one starts.
    std::list<QCoro::Task<void>> m_presentations;
    std::shared_ptr<Life> m_life = std::make_shared<Life>();
};

} // namespace quillmar::runtime
