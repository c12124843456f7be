/*
 * Takes an approval request from an agent adapter or a bridge tool call, judges it by the policy,
 * and either settles it here or passes it on to be asked. Both entry points refuse an id another
 * worker holds, claim the id, evaluate, note the task's risk and then branch on the verdict. An
 * automatic decision answers the source, writes a decision row and publishes an audit event, in an
 * order that differs between approval and rejection. The coroutines work on maps and lists of the
 * service and may outlive it, so a QPointer is checked before members are used again after a
 * suspension.
 */
#include "QuillmarCompanion/Runtime/Approvals/ApprovalService.h"

#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"

#include "QuillmarCore/Async/NextSignal.h"
#include "QuillmarCore/Policy/ApprovalTriage.h"
#include "QuillmarCore/Policy/RiskClassifier.h"
#include "QuillmarCore/Registry/EventBus.h"
#include "QuillmarCore/Registry/WorkerRegistry.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <exception>

namespace quillmar::runtime {

namespace {

// The two verdicts settled without a person; ask and askWithBiometrics take the asking path in
// both handlers.
bool isAutomatic(PolicyVerdict verdict)
{
    return verdict == PolicyVerdict::autoApprove || verdict == PolicyVerdict::autoReject;
}

// A tool's class from the adapter's rating of the call. The rating cannot tell a read from a
// write, so no tool input counts as a read: the class the ladder approves alone is never
// inferred from it.
RiskClass toolClassOf(RiskLevel risk)
{
    return risk == RiskLevel::critical ? RiskClass::destructive : RiskClass::write;
}

// Text that does not parse gives nullopt, which evaluateRequest takes as input nobody has read:
// {"a":1} comes back as an object, [1] as an array, and plain words or an empty text as nullopt.
std::optional<QJsonValue> parsedToolInput(const QString& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || document.isNull())
        return std::nullopt;
    if (document.isObject())
        return QJsonValue(document.object());
    // Neither null nor an object at this point, so the document holds an array.
    return QJsonValue(document.array());
}

// Only what the engine read in full may be approved by it.
policy::PolicyEngine::Evaluation neverApproved(policy::PolicyEngine::Evaluation evaluation)
{
    // Only an automatic approval is lowered. A rejection stays a rejection, and the risk class and
    // matched rule are kept for the steps that follow.
    if (evaluation.verdict == PolicyVerdict::autoApprove)
        evaluation.verdict = PolicyVerdict::ask;
    return evaluation;
}

// How risky the call is as its request and the policy judged it: a destructive call or one
// the policy refuses is critical, one it asks about at least caution.
RiskLevel judgedRisk(RiskLevel requested, const policy::PolicyEngine::Evaluation& evaluation)
{
    // Tested before the ask verdicts, so a destructive call the policy merely asks about still
    // reads as critical, not as caution.
    if (evaluation.riskClass == RiskClass::destructive || evaluation.verdict == PolicyVerdict::autoReject)
        return RiskLevel::critical;
    // Caution is a floor and never lowers a rating: a request rated critical stays critical when
    // asked about. This relies on the order of the RiskLevel values.
    if (evaluation.verdict == PolicyVerdict::ask || evaluation.verdict == PolicyVerdict::askWithBiometrics)
        return std::max(requested, RiskLevel::caution);
    return requested;
}

} // namespace

// True means the caller must reject and stop; this method only logs. It has to run before
// claimRequestID, which does not look at who holds an id.
bool ApprovalService::refuseTakenRequestID(const ApprovalRequest& request) const
{
    if (!heldByAnotherWorker(request.id, request.workerID))
        return false;
    qCWarning(lcRuntime).noquote() << u"approvals: request " + uuidText(request.id) + u" of worker "
                                          + request.workerID.description()
                                          + u" was refused: that id is pending from another worker";
    return true;
}

// The claim lasts as long as the returned pointer, so the caller must keep it in a named local
// until its last co_await is done. A discarded result would release the id at once.
std::shared_ptr<void> ApprovalService::claimRequestID(const ApprovalRequest& request)
{
    // A second request of one worker under an id it already holds leaves the first claim alone.
    if (m_askingRequests.contains(request.id))
        return nullptr;
    const QUuid id = request.id;
    m_askingRequests.insert(id, request.workerID);
    QPointer<ApprovalService> self(this);
    // The pointer is null but still owns the deleter, which runs when the last copy goes, on a
    // normal return as well as on an exception. The QPointer covers a claim that outlives the
    // service.
    return std::shared_ptr<void>(nullptr, [self, id](void*) {
        if (!self)
            return;
        // The withdrawal mark goes together with the claim; left behind, it would still be there
        // for a later request under the same id.
        self->m_askingRequests.remove(id);
        self->m_withdrawnAsking.remove(id);
    });
}

void ApprovalService::noteTaskRisk(const WorkerID& worker, RiskLevel requested,
                                   const policy::PolicyEngine::Evaluation& evaluation)
{
    // The worker's current task reads as risky as its riskiest call; the next sync shows it.
    if (const std::shared_ptr<registry::WorkerRegistry> registry = m_deps.stores->registry())
        registry->raiseCurrentTaskRisk(worker, judgedRisk(requested, evaluation));
}

// Three cases: no policy input is judged on the request's detail and cannot be approved
// automatically; a command is classified by the engine itself; a tool input gets its class from
// the request's risk. For example, a tool input rated critical is evaluated as destructive, and
// one that is no JSON has an autoApprove turned into ask.
policy::PolicyEngine::Evaluation ApprovalService::evaluateRequest(const policy::PolicyEngine& engine,
                                                                  const ApprovalRequest& request,
                                                                  const std::optional<adapters::PolicyInput>& input,
                                                                  int installsAutoApproved)
{
    using Kind = adapters::PolicyInput::Kind;
    const QString& text = input ? input->text : request.detail;
    const policy::PolicyEngine::Action action{request.workerID, policy::ApprovalTriage::commandFamily(text), text};
    // Comes before the lines below because they dereference input.
    if (!input)
        return neverApproved(engine.evaluate(action, installsAutoApproved));
    if (input->kind == Kind::command)
        return engine.evaluate(action, installsAutoApproved);
    const RiskClass riskClass = toolClassOf(request.risk);
    if (const std::optional<QJsonValue> toolInput = parsedToolInput(input->text))
        return engine.evaluateClassified(action, riskClass, installsAutoApproved, *toolInput);
    // A tool input that is no JSON has no path members to read.
    return neverApproved(engine.evaluateClassified(action, riskClass, installsAutoApproved));
}

QCoro::Task<void> ApprovalService::handleAdapterApproval(ApprovalRequest request, std::shared_ptr<IAgentAdapter> adapter)
{
    // Without an adapter there is nobody to answer, so nothing is claimed, counted or evaluated.
    if (!adapter)
        co_return;
    QPointer<ApprovalService> self(this);
    if (refuseTakenRequestID(request)) {
        co_await answerSource(self, adapter, request.id, ApprovalDecision::Verdict::reject);
        co_return;
    }
    // Held in the coroutine's frame until the decision or the asking has finished, which keeps the
    // id claimed across the suspensions below.
    const auto release = claimRequestID(request);
    const std::optional<adapters::PolicyInput> input = adapter->policyInput(request.id);
    // The lookup creates a state for a worker seen for the first time. The reference is used only
    // up to the next co_await; do not carry it past one, since the map or the service may have
    // changed by then.
    policy::SessionPolicyState& state = m_policyStates[request.workerID];
    const policy::PolicyEngine::Evaluation evaluation =
        evaluateRequest(policy(), request, input, state.installsAutoApproved);
    // Counted before anything suspends, so a second request of this worker that arrives while this
    // one is being recorded is judged with the new count.
    if (evaluation.verdict == PolicyVerdict::autoApprove && evaluation.riskClass == RiskClass::install)
        state.recordAutoApprovedInstall();
    noteTaskRisk(request.workerID, request.risk, evaluation);
    if (isAutomatic(evaluation.verdict)) {
        co_await decideAutomatically(std::move(request), std::move(adapter), evaluation);
        co_return;
    }
    // The local shared pointer keeps the asking object alive while the call on it is suspended.
    const std::shared_ptr<IApprovalAsk> ask = m_deps.ask.shared();
    co_await ask->askAdapterApproval(std::move(request), evaluation.verdict, std::move(adapter));
}

// The class comes from the tool's name here, not from the request's rating as for an adapter. An
// automatic approval stands only when the call has both a policy text and a parsed tool input;
// with either one missing it becomes ask.
policy::PolicyEngine::Evaluation ApprovalService::evaluateBridgeCall(const policy::PolicyEngine& engine,
                                                                     const gateways::BridgeToolCall& call,
                                                                     int installsAutoApproved)
{
    const RiskClass riskClass = policy::RiskClassifier::classifyToolCall(call.toolName, std::nullopt);
    // A call without arguments is judged on its card's detail, never approved on it.
    if (call.policyInput.isEmpty()) {
        const policy::PolicyEngine::Action action{call.request.workerID,
                                                  policy::ApprovalTriage::commandFamily(call.request.detail),
                                                  call.request.detail};
        return neverApproved(engine.evaluateClassified(action, riskClass, installsAutoApproved));
    }
    const policy::PolicyEngine::Action action{call.request.workerID,
                                              policy::ApprovalTriage::commandFamily(call.policyInput),
                                              call.policyInput};
    if (call.toolInput)
        return engine.evaluateClassified(action, riskClass, installsAutoApproved, *call.toolInput);
    return neverApproved(engine.evaluateClassified(action, riskClass, installsAutoApproved));
}

QCoro::Task<void> ApprovalService::handleBridgeToolCall(gateways::BridgeToolCall call)
{
    if (refuseTakenRequestID(call.request)) {
        const bool held = m_deps.bridgeGateway->resolve(call.request.id, ApprovalDecision::Verdict::reject);
        Q_UNUSED(held);
        co_return;
    }
    const auto release = claimRequestID(call.request);
    policy::SessionPolicyState& state = m_policyStates[call.request.workerID];
    const policy::PolicyEngine::Evaluation evaluation = evaluateBridgeCall(policy(), call, state.installsAutoApproved);
    if (evaluation.verdict == PolicyVerdict::autoApprove && evaluation.riskClass == RiskClass::install)
        state.recordAutoApprovedInstall();
    noteTaskRisk(call.request.workerID, call.request.risk, evaluation);
    if (isAutomatic(evaluation.verdict)) {
        // A null adapter is how decideAutomatically and answerSource recognise a bridge call,
        // which is answered through the gateway.
        const std::shared_ptr<IAgentAdapter> noAdapter;
        co_await decideAutomatically(std::move(call.request), noAdapter, evaluation);
        co_return;
    }
    // Stays nullopt when the call brought no policy text, so askApproval can tell that case from a
    // text.
    std::optional<QString> policyText;
    if (!call.policyInput.isEmpty())
        policyText = std::move(call.policyInput);
    co_await askApproval(std::move(call.request), evaluation.verdict, std::move(policyText));
}

// A rejection goes answer, row, wait for the request's event, audit event. An approval goes wait,
// audit event and row, and the answer last, because the source may run the call as soon as it
// hears yes.
QCoro::Task<void> ApprovalService::decideAutomatically(ApprovalRequest request, std::shared_ptr<IAgentAdapter> adapter,
                                                       policy::PolicyEngine::Evaluation evaluation)
{
    QPointer<ApprovalService> self(this);
    const bool approve = evaluation.verdict == PolicyVerdict::autoApprove;
    const DeviceID decider = m_deps.identity->deviceID();
    // This and the next two values are copied out because request is moved into recordApproval,
    // while the id and worker are still needed after it.
    const bool bridgeCall = !adapter;
    const WorkerID worker = request.workerID;
    const QUuid requestID = request.id;

    // A verdict reached without a matching rule leaves both the id and the label empty.
    const std::optional<QString> ruleID =
        evaluation.matchedRule ? std::optional(uuidText(evaluation.matchedRule->id)) : std::nullopt;
    const std::optional<QString> rule =
        evaluation.matchedRule ? std::optional(evaluation.matchedRule->label) : std::nullopt;
    const policy::PolicyDecisionNote note =
        approve ? policy::PolicyDecisionNote::autoApproved(rule) : policy::PolicyDecisionNote::autoRejected(rule);
    const QString label = note.autoDecisionText();

    // A rejection is answered first: the source waits on it, and a lost row never lets
    // anything run.
    if (!approve) {
        co_await answerSource(self, adapter, requestID, ApprovalDecision::Verdict::reject);
        if (!self)
            co_return;
        // The outcome changes nothing here, as the source has already been told no.
        const Recording recording = co_await recordDecision(request, rawValue(ApprovalDecision::Verdict::reject),
                                                            decider, false, ApprovalDecisionRecord::Source::policyAuto,
                                                            ruleID);
        Q_UNUSED(recording);
        if (!self)
            co_return;
    }
    // An agent's request has an event of its own, which the audit event follows; a bridge
    // call has none.
    if (!bridgeCall) {
        co_await awaitRequestRecorded(self, requestID);
        if (!self)
            co_return;
    }
    if (!approve) {
        const bool audited = co_await publishAudit(worker, label);
        Q_UNUSED(audited);
        co_return;
    }
    // The approval's audit event and then its row, which says what the source is told.
    const ApprovalBooks books = co_await recordApproval(std::move(request), label, decider, false,
                                                        ApprovalDecisionRecord::Source::policyAuto, ruleID);
    if (!self)
        co_return;
    // The approval's event went into the chain without its row: the chain tells the denial
    // before the source hears it.
    if (books == ApprovalBooks::rowMissing) {
        const bool told = co_await publishAudit(worker, kUnrecordedApprovalLabel.toString());
        if (!self)
            co_return;
        Q_UNUSED(told);
    }
    // Approve goes out for a recorded approval alone; every other outcome of the books is answered
    // as a rejection.
    co_await answerSource(self, adapter, requestID,
                          books == ApprovalBooks::recorded ? ApprovalDecision::Verdict::approve
                                                           : ApprovalDecision::Verdict::reject);
}

// Reaches the service only through self, and does not touch it after the co_await, so the service
// may go away while the adapter is being told.
QCoro::Task<void> ApprovalService::answerSource(QPointer<ApprovalService> self, std::shared_ptr<IAgentAdapter> adapter,
                                                QUuid requestID, ApprovalDecision::Verdict verdict)
{
    if (!self)
        co_return;
    if (!adapter) {
        // A call no longer held (its deadline passed) was denied already.
        const bool held = self->m_deps.bridgeGateway->resolve(requestID, verdict);
        Q_UNUSED(held);
        co_return;
    }
    ApprovalDecision decision = self->macDecision(requestID, verdict);
    // A failed delivery is logged and goes no further, so the caller still carries on with its row
    // and audit event.
    try {
        co_await adapter->resolveApproval(std::move(decision));
    } catch (const std::exception& error) {
        qCWarning(lcRuntime).noquote() << u"approvals: the decision for request " + uuidText(requestID)
                                              + u" was not delivered: " + messageOf(error);
    }
}

// Reports written for a new row, alreadyDecided when the store kept an earlier decision for the
// request, and notWritten when there is no store or the write threw. Callers must tell these
// apart, since only the first means this decision is the one on record.
QCoro::Task<ApprovalService::Recording> ApprovalService::recordDecision(ApprovalRequest request, QString verdict,
                                                                        DeviceID decidedBy, bool biometricsSatisfied,
                                                                        ApprovalDecisionRecord::Source source,
                                                                        std::optional<QString> matchedRuleID)
{
    QPointer<ApprovalService> self(this);
    const std::optional<eventstore::EventStore> store = m_deps.stores->store();
    if (!store) {
        qCWarning(lcRuntime).noquote() << u"approvals: the decision for request " + uuidText(request.id)
                                              + u" was not recorded: there is no event store";
        co_return Recording::notWritten;
    }
    // Filled completely before the suspension, so the time and policy version are those of this
    // moment even if the policy changes during the write.
    ApprovalDecisionRecord record;
    record.requestID = request.id;
    record.verdict = verdict;
    record.decidedBy = decidedBy.description();
    record.decidedAt = m_deps.basics.clock.now();
    record.biometricsSatisfied = biometricsSatisfied;
    record.source = source;
    record.workerID = request.workerID.description();
    record.taskID = request.taskID ? std::optional(request.taskID->description()) : std::nullopt;
    record.title = request.title;
    record.detail = request.detail;
    record.risk = rawValue(request.risk);
    record.policyVersion = policy().version();
    record.matchedRuleID = std::move(matchedRuleID);

    bool written = false;
    try {
        // Delivered once the row's transaction has committed.
        written = co_await store->recordApprovalDecision(record);
    } catch (const std::exception& error) {
        qCCritical(lcRuntime).noquote() << u"approvals: the decision for request " + uuidText(request.id)
                                               + u" was not recorded: " + QString::fromUtf8(error.what());
        co_return Recording::notWritten;
    }
    // With the service gone, the row's outcome is still reported, but the journal cannot be
    // reached and the note is left out.
    if (!self)
        co_return written ? Recording::written : Recording::alreadyDecided;
    if (!written) {
        qCInfo(lcRuntime).noquote() << u"[Approvals] decision for " + uuidText(request.id)
                                           + u" already recorded \u2014 kept first";
        co_return Recording::alreadyDecided;
    }
    // The note follows a newly written row only, so a repeated decision adds none. Its failure
    // does not undo the row, and the result stays written.
    try {
        m_deps.journal->writeDecisionNote(record);
    } catch (const std::exception& error) {
        qCInfo(lcRuntime).noquote() << u"approvals: the decision note for request " + uuidText(request.id)
                                           + u" was not written: " + QString::fromUtf8(error.what());
    }
    co_return Recording::written;
}

void ApprovalService::noteRequestRecorded(const QUuid& requestID)
{
    // A repeated id is neither stored twice nor signalled again.
    if (m_recordedRequests.contains(requestID))
        return;
    // Ids nobody waits for would otherwise pile up; at the limit the oldest makes room.
    if (m_recordedRequests.size() >= kRecordedRequestLimit)
        m_recordedRequests.removeFirst();
    // Stored before the signal: a waiter woken by it looks the id up in this list, and would go
    // back to waiting if it were not there yet.
    m_recordedRequests.append(requestID);
    Q_EMIT requestRecorded(requestID);
}

// Returns once the request's event is recorded or the time is up, without saying which. The list
// is checked before waiting, so an event recorded earlier is not missed.
QCoro::Task<void> ApprovalService::awaitRequestRecorded(QPointer<ApprovalService> self, QUuid requestID)
{
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(kRequestEventWait);
    // The signal fires for other requests too, so each wake-up checks for this id again, and for
    // the service itself.
    while (self && !self->m_recordedRequests.contains(requestID)) {
        // The timer bounds the whole wait, not each round: with a limit of, say, 1000 ms and
        // another request's signal after 300 ms, the next round waits about 700 ms. remainingTime
        // gives -1 for a stopped timer, which ends the wait as well.
        const auto remaining = std::chrono::milliseconds(limit.remainingTime());
        if (!limit.isActive() || remaining <= std::chrono::milliseconds(0)) {
            qCDebug(lcRuntime).noquote() << u"approvals: no event of request " + uuidText(requestID)
                                                + u" was recorded in time; its audit event goes in without it";
            co_return;
        }
        co_await async::nextSignal(self.data(), &ApprovalService::requestRecorded, remaining);
    }
    // The entry is used up by this wait, which frees its place in the bounded list.
    if (self)
        self->m_recordedRequests.removeOne(requestID);
}

} // namespace quillmar::runtime
