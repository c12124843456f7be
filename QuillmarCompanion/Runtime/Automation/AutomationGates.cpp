/*
 * Turns a question to a person into a coroutine that waits. Opening a gate stores a continuation
 * under the request's id, then starts a time-out and a presentation side by side; the presentation
 * fills `m_shownOn`, without which no decision is accepted. A decision or an expiry takes the
 * continuation out and resumes the asker inside its own call. That resumed code may destroy the
 * gates, so coroutines that go on after a wait or a resume hold a weak reference to `m_life` and
 * test it before they touch a member again.
 */
#include "QuillmarCompanion/Runtime/Automation/AutomationGates.h"

#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/AsyncError.h"
#include "QuillmarCore/Async/CancellationToken.h"
#include "QuillmarCore/Async/ClockTimer.h"
#include "QuillmarCore/AutomationKit/EventPathResolver.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cmath>
#include <exception>
#include <utility>

namespace quillmar::runtime {

namespace {

// A century, the longest any gate waits: far enough that nobody waits longer, near enough
// that a deadline on the continuous clock cannot overflow.
constexpr double kLongestWaitSeconds = 100.0 * 365.25 * 24 * 3600;

// Every verdict other than approve counts as declined; expiry has its own event and does not come
// through here.
WorkflowEvent machineAnswer(ApprovalDecision::Verdict verdict)
{
    return verdict == ApprovalDecision::Verdict::approve ? WorkflowEvent::approvalApproved
                                                         : WorkflowEvent::approvalDeclined;
}

} // namespace

// The time-out of one gate. `stop` is shared with the running coroutine, which still reads it
// after this entry has left `m_gateTimeouts`.
struct AutomationGates::TimeOut {
    std::shared_ptr<async::CancellationSource> stop = std::make_shared<async::CancellationSource>();
    QCoro::Task<void> task;
};

AutomationGates::AutomationGates(const Clock& clock) : m_clock(clock) {}

AutomationGates::~AutomationGates()
{
    // The gates go with the process; whatever still waits fails closed rather than hanging,
    // and a gate the resumed work opens now fails closed at once.
    m_closed = true;
    // Ends `m_life` before anything is cancelled or resumed, so a coroutine woken below finds it
    // expired and leaves the members alone.
    m_life.reset();
    for (const auto& timeout : std::as_const(m_gateTimeouts))
        timeout->stop->cancel();
    m_gateTimeouts.clear();
    // The maps are emptied into locals first: resumed work that calls back in finds no gate
    // waiting, and it cannot change the containers these loops walk.
    auto results = std::exchange(m_pendingGates, {});
    auto machines = std::exchange(m_pendingMachineGates, {});
    for (auto& waiting : results)
        waiting.resume(false);
    for (auto& waiting : machines)
        waiting.resume(WorkflowEvent::approvalExpired);
}

// A presentation under way keeps the presenter it started with, while recording a decision and
// withdrawing a request use whichever one is set at that moment.
void AutomationGates::setPresenter(std::shared_ptr<IAutomationGatePresenter> presenter)
{
    m_presenter = std::move(presenter);
}

std::chrono::nanoseconds AutomationGates::timeToLive(double seconds)
{
    // NaN needs its own test because every comparison with it is false. The cap is 3,155,760,000
    // s, about 3.16e18 ns, and a qint64 holds about 9.22e18; 1.5 s gives 1,500,000,000 ns.
    if (std::isnan(seconds) || seconds > kLongestWaitSeconds)
        seconds = kLongestWaitSeconds;
    if (seconds < 0)
        seconds = 0;
    return std::chrono::nanoseconds(static_cast<qint64>(std::floor(seconds * 1e9)));
}

ApprovalRequest AutomationGates::request(const std::optional<WorkerID>& worker, QString title, QString detail) const
{
    ApprovalRequest request;
    request.id = randomUuid();
    request.workerID = worker.value_or(WorkerID::random());
    request.taskID = std::nullopt;
    request.title = std::move(title);
    request.detail = std::move(detail);
    request.risk = RiskLevel::critical;
    request.requiresBiometrics = false;
    request.createdAt = m_clock.now();
    // The request itself names no expiry; the wait is ended by the entry in `m_gateTimeouts`.
    request.expiresAt = std::nullopt;
    request.concern = std::nullopt;
    return request;
}

// The entry goes into `m_gateTimeouts` before the coroutine starts, because a QCoro task runs at
// once up to its first suspension. Should a wait of 0 end right there, the expiry finds the entry
// to remove and stores its answer in the continuation, and the asker then reads it without
// suspending.
void AutomationGates::arm(const ApprovalRequest& request, Kind kind)
{
    auto timeout = std::make_shared<TimeOut>();
    m_gateTimeouts.insert(request.id, timeout);
    timeout->task = timeOut(m_life, this, timeToLive(m_ttlSeconds), request.id, kind, timeout->stop);

    m_presentations.remove_if([](const QCoro::Task<void>& task) { return task.isReady(); });
    m_presentations.push_back(present(m_life, this, m_presenter, request));
}

QCoro::Task<bool> AutomationGates::requireApproval(Automation automation, ExecutionRecord record, JobResult result)
{
    co_return co_await requireCommandApproval(kResultTitlePrefix.toString() + automation.name,
                                              gateDetail(result.summary, result.output), record.workerID);
}

// The arguments are taken by value so that they live in the coroutine's frame and do not depend on
// the caller's objects across the wait.
QCoro::Task<bool> AutomationGates::requireCommandApproval(QString title, QString detail, std::optional<WorkerID> worker)
{
    if (!m_presenter || m_closed)
        co_return false;
    const ApprovalRequest gate = request(worker, std::move(title), std::move(detail));
    // Copies of a continuation share one state, so answering the copy in the map wakes this
    // coroutine. It must be in the map before `arm`, since both the time-out and the presentation
    // look the gate up there. No member is read after the wait, as the gates may be gone by then.
    GateContinuation<bool> waiting;
    m_pendingGates.insert(gate.id, waiting);
    arm(gate, Kind::result);
    co_return co_await waiting;
}

QCoro::Task<WorkflowEvent> AutomationGates::machineApproval(Automation automation, ExecutionRecord record,
                                                            QString stateID, std::optional<QString> prompt)
{
    if (!m_presenter || m_closed)
        co_return WorkflowEvent::approvalExpired;
    // A prompt that is present is used as it is, even when empty. Otherwise automation "Backup" in
    // state "review" gives "'Backup' is waiting at 'review'."
    QString detail = prompt ? *prompt
                            : QStringLiteral("'") + automation.name + QStringLiteral("' is waiting at '") + stateID
                                  + QStringLiteral("'.");
    const ApprovalRequest gate =
        request(record.workerID, kMachineTitlePrefix.toString() + automation.name, std::move(detail));
    GateContinuation<WorkflowEvent> waiting;
    m_pendingMachineGates.insert(gate.id, waiting);
    arm(gate, Kind::machine);
    co_return co_await waiting;
}

// Stays true while a decision is being recorded, because the continuation leaves its map only
// afterwards; a second decision is therefore still claimed by `resolveApproval` and refused there.
bool AutomationGates::isWaiting(const QUuid& requestID) const
{
    return m_pendingGates.contains(requestID) || m_pendingMachineGates.contains(requestID);
}

// An expiry passes false for `cancel`: coming from `timeOut`, the sleep is already over, and a
// timer that fires later finds no pending gate.
void AutomationGates::dropTimeout(const QUuid& requestID, bool cancel)
{
    const std::shared_ptr<TimeOut> timeout = m_gateTimeouts.take(requestID);
    if (timeout && cancel)
        timeout->stop->cancel();
}

// A failed withdrawal is only logged, since the gate has its answer by now. The local copy keeps
// the presenter alive across the wait even if `setPresenter` replaces it.
QCoro::Task<void> AutomationGates::clear(QUuid requestID)
{
    const std::shared_ptr<IAutomationGatePresenter> presenter = m_presenter;
    if (!presenter)
        co_return;
    try {
        co_await presenter->clearGate(requestID);
    } catch (const std::exception& failure) {
        qCWarning(lcRuntime).noquote() << u"gates: withdrawing request " + uuidText(requestID)
                                              + u" failed: " + messageOf(failure);
    }
}

QCoro::Task<bool> AutomationGates::resolveApproval(ApprovalDecision decision)
{
    const QUuid id = decision.requestID;
    if (!isWaiting(id))
        co_return false;
    // `value` gives an empty set for a gate whose presentation has not returned, so an early
    // decision is refused by the same test. The result is true all the same: the id belongs here
    // and no other handler should get it.
    if (!m_shownOn.value(id).contains(decision.decidedBy)) {
        qCWarning(lcRuntime).noquote() << u"gates: a decision on request " + uuidText(id) + u" came from device "
                                              + decision.decidedBy.description()
                                              + u", which was not shown it; refused, the gate keeps waiting";
        co_return true;
    }
    // From here a second decision finds the gate shown to nobody, and the time-out is off.
    m_shownOn.remove(id);
    const ApprovalRequest request = m_shownRequests.take(id);
    dropTimeout(id, true);
    const std::weak_ptr<Life> life = m_life;
    // The decision is on record before it takes effect: an approval not written is a refusal.
    bool recorded = false;
    // With no presenter left `recorded` stays false, so an approval is turned into a refusal
    // below.
    if (const std::shared_ptr<IAutomationGatePresenter> presenter = m_presenter) {
        try {
            recorded = co_await presenter->recordDecision(request, decision);
        } catch (const std::exception& failure) {
            qCWarning(lcRuntime).noquote() << u"gates: recording the decision on request " + uuidText(id)
                                                  + u" failed: " + messageOf(failure);
        }
    }
    // The gates may have been destroyed during the wait; `life` sits in the coroutine's frame and
    // can be asked without touching them.
    if (life.expired())
        co_return true;
    bool approved = decision.verdict == ApprovalDecision::Verdict::approve;
    // A rejection takes effect even when it was not recorded. Both variables change because a
    // result gate is answered from `approved` and a machine gate from `decision.verdict`.
    if (approved && !recorded) {
        qCCritical(lcRuntime).noquote() << u"gates: request " + uuidText(id)
                                               + u" counts as refused: its approval was not recorded";
        approved = false;
        decision.verdict = ApprovalDecision::Verdict::reject;
    }
    // A destruction while the record was written has already failed the gate.
    if (m_pendingGates.contains(id)) {
        GateContinuation<bool> waiting = m_pendingGates.take(id);
        waiting.resume(approved);
    } else if (m_pendingMachineGates.contains(id)) {
        GateContinuation<WorkflowEvent> waiting = m_pendingMachineGates.take(id);
        waiting.resume(machineAnswer(decision.verdict));
    } else {
        co_return true;
    }
    // The resumed work ran up to its next wait; the gates may be gone by now.
    if (!life.expired())
        co_await clear(id);
    co_return true;
}

// The asker is resumed before the request is withdrawn, so it does not wait for the presenter. The
// shown entries go first, which leaves nothing behind for a late decision to match.
QCoro::Task<void> AutomationGates::expireGate(QUuid requestID)
{
    if (!m_pendingGates.contains(requestID))
        co_return;
    GateContinuation<bool> waiting = m_pendingGates.take(requestID);
    m_shownOn.remove(requestID);
    m_shownRequests.remove(requestID);
    dropTimeout(requestID, false);
    const std::weak_ptr<Life> life = m_life;
    waiting.resume(false);
    if (!life.expired())
        co_await clear(requestID);
}

// The same steps for a machine gate, whose asker gets `approvalExpired` and can tell silence from
// a refusal.
QCoro::Task<void> AutomationGates::expireMachineGate(QUuid requestID)
{
    if (!m_pendingMachineGates.contains(requestID))
        co_return;
    GateContinuation<WorkflowEvent> waiting = m_pendingMachineGates.take(requestID);
    m_shownOn.remove(requestID);
    m_shownRequests.remove(requestID);
    dropTimeout(requestID, false);
    const std::weak_ptr<Life> life = m_life;
    waiting.resume(WorkflowEvent::approvalExpired);
    if (!life.expired())
        co_await clear(requestID);
}

// Static, with a raw pointer beside the weak `life`: `gates` may be dereferenced only after `life`
// was found alive, and that has to be tested again after each wait.
QCoro::Task<void> AutomationGates::timeOut(std::weak_ptr<Life> life, AutomationGates* gates,
                                           std::chrono::nanoseconds wait, QUuid requestID, Kind kind,
                                           std::shared_ptr<async::CancellationSource> stop)
{
    if (life.expired())
        co_return;
    try {
        co_await async::sleepFor(gates->m_clock, wait, stop->token());
    } catch (const async::AsyncError&) {
        co_return;
    }
    // Cancelling may come after the sleep has ended but before this coroutine goes on, so the flag
    // is read again; otherwise a gate whose decision is being recorded could expire.
    if (life.expired() || stop->isCancelled())
        co_return;
    if (kind == Kind::result)
        co_await gates->expireGate(requestID);
    else
        co_await gates->expireMachineGate(requestID);
}

QCoro::Task<void> AutomationGates::present(std::weak_ptr<Life> life, AutomationGates* gates,
                                           std::shared_ptr<IAutomationGatePresenter> presenter,
                                           ApprovalRequest request)
{
    QList<DeviceID> shownOn;
    try {
        shownOn = co_await presenter->presentGate(request);
    } catch (const std::exception& failure) {
        // Nobody can decide a request that was not shown: the gate ends at its time-to-live.
        qCWarning(lcRuntime).noquote() << u"gates: showing request " + uuidText(request.id)
                                              + u" failed: " + messageOf(failure);
        co_return;
    }
    if (life.expired())
        co_return;
    // Stored only while the gate waits, as entries for an ended gate would never be removed. An
    // empty device list is stored too, and such a gate can end only without a decision.
    if (gates->isWaiting(request.id)) {
        gates->m_shownOn.insert(request.id, QSet<DeviceID>(shownOn.cbegin(), shownOn.cend()));
        gates->m_shownRequests.insert(request.id, request);
        co_return;
    }
    // The gate ended while it was being shown: the late request is withdrawn as well.
    co_await gates->clear(request.id);
}

std::optional<QString> AutomationGates::prettyJSON(const JSONValue& value)
{
    QJsonValue json;
    try {
        json = value.toQJsonValue();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    QByteArray bytes;
    if (json.isObject()) {
        bytes = QJsonDocument(json.toObject()).toJson(QJsonDocument::Indented);
    } else if (json.isArray()) {
        bytes = QJsonDocument(json.toArray()).toJson(QJsonDocument::Indented);
    } else {
        // A bare scalar: the one-element array's text without its brackets.
        const QByteArray wrapped = QJsonDocument(QJsonArray{json}).toJson(QJsonDocument::Compact);
        bytes = wrapped.mid(1, wrapped.size() - 2);
    }
    QString text = QString::fromUtf8(bytes);
    while (text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

// A "schema" that is not a string, or an output with no JSON form, falls through to the plain
// lines. Summary "Done" with {"items": [1], "ok": true, "path": "a.txt"} gives "Done", "ok: true"
// and "path: a.txt"; the array is left out.
QString AutomationGates::gateDetail(const QString& summary, const std::optional<JSONValue>& output)
{
    const JSONValue::Object* object = output ? output->objectValue() : nullptr;
    if (object) {
        const auto schema = object->constFind(QStringLiteral("schema"));
        if (schema != object->cend() && schema->stringValue()) {
            if (std::optional<QString> pretty = prettyJSON(*output))
                return *pretty;
        }
    }
    QStringList lines{summary};
    if (object) {
        // QMap keeps its keys in ascending order of their UTF-16 units.
        for (auto it = object->cbegin(); it != object->cend(); ++it) {
            const JSONValue& value = it.value();
            QString text;
            // The condition tests whether the member is a boolean, not its value, so a false flag
            // is still listed as "false".
            if (const std::optional<bool> flag = value.boolValue())
                text = *flag ? QStringLiteral("true") : QStringLiteral("false");
            else if (const std::optional<double> number = value.numberValue())
                text = automationkit::EventPathResolver::numberText(*number);
            else if (const QString* string = value.stringValue())
                text = *string;
            else
                continue;
            lines.append(it.key() + u": " + text);
        }
    }
    return lines.join(u'\n');
}

} // namespace quillmar::runtime
