/*
 * Stands between the agent and the server: lines pass through in both directions, but a
 * `tools/call` is held until the gateway has decided on it. The reader of the agent's lines only
 * queues calls; the thread in `m_judge` takes them one at a time, asks the gateway, and forwards
 * or denies. Server lines feed the pin table with tool lists and have their progress shifted where
 * heartbeats were sent before. `m_stateMutex` guards the queue, the held call and the remembered
 * ids; `m_forwardMutex` keeps the order of what the agent's side sends to the server. Where both
 * are needed, `m_forwardMutex` is taken first.
 */
#include "bridge/MCPBridgeRouter.h"

#include "bridge/MCPWire.h"
#include "models/Coding/Coding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace quillmar::bridge {

namespace {

const QString kMethod = QStringLiteral("method");
const QString kID = QStringLiteral("id");

// Line and line feed go to the writer in one piece, so a writer that takes a mutex per call cannot
// have another line land between them.
QByteArray withNewline(QByteArrayView bytes)
{
    QByteArray line;
    line.reserve(bytes.size() + 1);
    line.append(bytes);
    line.append('\n');
    return line;
}

// The call's arguments as the gateway reads them: an object or an array as compact JSON,
// anything else "{}".
QString argumentsText(const std::optional<QJsonValue>& arguments)
{
    // A missing value and a plain one such as `5` or `"x"` both give "{}".
    if (!arguments || !(arguments->isObject() || arguments->isArray()))
        return QStringLiteral("{}");
    try {
        return QString::fromUtf8(canonicalJson(*arguments));
    } catch (...) {
        return QStringLiteral("{}");
    }
}

const QString kToolsCall = QStringLiteral("tools/call");

} // namespace

// The ticks of one held call, and whether its answer is out: no heartbeat follows it.
class MCPBridgeRouter::Heartbeat {
public:
    // `m_timer` has no lock: `armHeartbeat` sets it before any other thread can reach the
    // heartbeat to cancel it, and `tick` does not use it.
    void start(std::shared_ptr<BridgeCancellable> timer) { m_timer = std::move(timer); }
    void cancel()
    {
        if (m_timer)
            m_timer->cancel();
        // Cancelling the timer does not wait for a tick already under way. Taking the lock does:
        // after this a tick has either been written or will find `m_finished` set. The timer is
        // cancelled before the lock is taken, so the two locks are not nested.
        const std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    // Under the lock, so no tick lands after the call's answer.
    void tick(const Writer& toClient, const QJsonValue& token)
    {
        const std::lock_guard lock(m_mutex);
        if (m_finished || !toClient)
            return;
        toClient(withNewline(MCPWire::progressNotification(token, ++m_ticks, kHeartbeatText)));
    }
    [[nodiscard]] qint64 ticks()
    {
        const std::lock_guard lock(m_mutex);
        return m_ticks;
    }

private:
    std::shared_ptr<BridgeCancellable> m_timer;
    std::mutex m_mutex;
    qint64 m_ticks = 0;
    bool m_finished = false;
};

// The thread in `m_judge` starts during construction and uses the other members at once, so they
// have to be declared, and thereby built, before it.
MCPBridgeRouter::MCPBridgeRouter(Config config, Writers writers, std::shared_ptr<BridgeGatewayClient> gateway,
                                 std::shared_ptr<BridgeScheduler> scheduler)
    : m_config(std::move(config)), m_writers(std::move(writers)), m_gateway(std::move(gateway)),
      m_scheduler(std::move(scheduler)), m_judge([this](const std::stop_token& stop) { judgeCalls(stop); })
{
}

MCPBridgeRouter::~MCPBridgeRouter()
{
    // Closing comes first because the judging thread may be inside `requestDecision`; withdrawing
    // the held call is what reaches it there, while the stop request ends its wait for the next
    // call.
    close();
    m_judge.request_stop();
}

void MCPBridgeRouter::write(const Writer& writer, QByteArrayView bytes) const
{
    if (writer)
        writer(withNewline(bytes));
}

void MCPBridgeRouter::handleClientLine(QByteArrayView line)
{
    const MCPWire::ClientLine read = MCPWire::readClientLine(line);
    switch (read.kind) {
    case MCPWire::ClientLine::Kind::malformed:
        malformed(line);
        return;
    case MCPWire::ClientLine::Kind::notMessage:
        if (read.value.isArray()) {
            handleBatch(read.value.toArray());
        } else {
            // A JSON value that is neither object nor array is passed on as it came, in order with
            // the other forwarded lines.
            const std::lock_guard forward(m_forwardMutex);
            write(m_writers.toServer, line);
        }
        return;
    case MCPWire::ClientLine::Kind::message:
        break;
    }
    handleMessage(read.value.toObject(), line);
}

void MCPBridgeRouter::handleBatch(const QJsonArray& batch)
{
    // Each element on its own, as if it had come on a line of its own; the answers come back
    // one line each.
    if (batch.isEmpty()) {
        refuse(QJsonValue::Null, MCPWire::kInvalidRequest, QStringLiteral("Invalid Request: an empty batch"));
        return;
    }
    for (const QJsonValue& element : batch) {
        if (!element.isObject()) {
            refuse(QJsonValue::Null, MCPWire::kInvalidRequest,
                   QStringLiteral("Invalid Request: a batch element that is not an object"));
            continue;
        }
        const QJsonObject message = element.toObject();
        // The element is written out again as compact JSON, and that text, not the agent's own
        // bytes, is what the server gets. A batch of two calls and a string gives two queued calls
        // and one refusal.
        handleMessage(message, QJsonDocument(message).toJson(QJsonDocument::Compact));
    }
}

void MCPBridgeRouter::handleMessage(const QJsonObject& message, QByteArrayView line)
{
    const QJsonValue method = message.value(kMethod);
    // Calls leave before the forwarding lock is taken and are not judged here, so the agent's next
    // lines, a cancellation among them, are read while a verdict is pending.
    if (method == kToolsCall) {
        queueToolsCall(message, line);
        return;
    }
    // Held across `withdraw` and the write: a cancellation either finds its call still undecided
    // and is swallowed, or is written after the forwarded call.
    const std::lock_guard forward(m_forwardMutex);
    if (method == QStringLiteral("notifications/cancelled") && withdraw(message))
        return;
    if (method == QStringLiteral("tools/list")) {
        if (const auto key = MCPWire::idKey(message.value(kID))) {
            const std::lock_guard lock(m_stateMutex);
            // Remembered before the request is written, since the answer may arrive on another
            // thread right after.
            m_pendingToolsListIDs.insert(*key);
        }
    }
    write(m_writers.toServer, line);
}

void MCPBridgeRouter::queueToolsCall(const QJsonObject& message, QByteArrayView rawLine)
{
    // A call without an id could not be answered if denied, so it is dropped: not queued, not
    // forwarded.
    if (!message.contains(kID))
        return;
    const QJsonValue id = message.value(kID);
    const QJsonValue params = message.value(QStringLiteral("params"));
    const QJsonValue name = params.toObject().value(QStringLiteral("name"));
    if (!params.isObject() || !name.isString()) {
        refuse(id, MCPWire::kInvalidParams, QStringLiteral("Invalid params: ") + kMalformedReason);
        return;
    }
    bool full = false;
    {
        const std::lock_guard lock(m_stateMutex);
        if (m_closed)
            return;
        // The call being judged has already left the queue and does not count towards the limit.
        full = std::ssize(m_waiting) >= kWaitingCalls;
        if (!full)
            m_waiting.push_back(Call{message, rawLine.toByteArray(), MCPWire::idKey(id)});
    }
    // The denial is written after the state lock is released, so a slow writer to the agent does
    // not hold up the other threads.
    if (full) {
        deny(id, denyMessage(name.toString(), kTooManyWaitingReason, false));
        return;
    }
    m_callWaiting.notify_one();
}

// True means the cancellation ends here: its call was still queued, or was held without a
// decision. False lets the caller forward it, as for a call the server already has or an id that
// is not a call's.
bool MCPBridgeRouter::withdraw(const QJsonObject& cancellation)
{
    const auto key = MCPWire::idKey(cancellation.value(QStringLiteral("params")).toObject().value(QStringLiteral("requestId")));
    if (!key)
        return false;
    std::shared_ptr<Heartbeat> heartbeat;
    std::shared_ptr<BridgeWithdrawal> withdrawal;
    {
        const std::lock_guard lock(m_stateMutex);
        // `key` is known to be set here, so a queued call whose id gave no key cannot match. With
        // duplicate ids the earliest queued call goes.
        const auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Call& call) { return call.key == key; });
        if (waiting != m_waiting.end()) {
            m_waiting.erase(waiting);
            return true;
        }
        if (!m_held || m_held->key != key || m_held->decided)
            return false;
        // Set before the withdrawal is signalled, so the judging thread finds the flag however
        // `requestDecision` returns.
        m_held->withdrawn = true;
        heartbeat = m_held->heartbeat;
        withdrawal = m_held->withdrawal;
    }
    // Null when the call has no usable progress token or `interceptToolsCall` has not stored the
    // heartbeat yet; in the second case that method sees `withdrawn` and cancels it itself.
    if (heartbeat)
        heartbeat->cancel();
    withdrawal->withdraw();
    return true;
}

void MCPBridgeRouter::close()
{
    std::shared_ptr<Heartbeat> heartbeat;
    std::shared_ptr<BridgeWithdrawal> withdrawal;
    {
        const std::lock_guard lock(m_stateMutex);
        m_closed = true;
        m_waiting.clear();
        // A call already decided is left to finish its forwarding or its denial.
        if (m_held && !m_held->decided) {
            m_held->withdrawn = true;
            heartbeat = m_held->heartbeat;
            withdrawal = m_held->withdrawal;
        }
    }
    if (heartbeat)
        heartbeat->cancel();
    if (withdrawal)
        withdrawal->withdraw();
    m_callWaiting.notify_all();
}

void MCPBridgeRouter::judgeCalls(const std::stop_token& stop)
{
    while (true) {
        Call call;
        {
            std::unique_lock lock(m_stateMutex);
            // Closing ends the loop even if the stop token was not triggered.
            if (!m_callWaiting.wait(lock, stop, [&] { return m_closed || !m_waiting.empty(); }) || m_closed)
                return;
            // Taking the call from the queue and marking it held happen under one lock, so a
            // cancellation finds it in one place or the other and not in neither.
            call = std::move(m_waiting.front());
            m_waiting.pop_front();
            Held held;
            held.key = call.key;
            m_held.emplace(std::move(held));
        }
        interceptToolsCall(call);
        const std::lock_guard lock(m_stateMutex);
        m_held.reset();
    }
}

void MCPBridgeRouter::malformed(QByteArrayView line)
{
    // Parsers differ on what the strict reader refuses, so the server never sees it. When a
    // lenient reading still finds a request with an id, the agent gets its answer: a call
    // the malformed-call denial, any other request an invalid-request error.
    const QJsonDocument lenient = QJsonDocument::fromJson(line.toByteArray());
    const QJsonObject object = lenient.object();
    if (lenient.isObject() && object.contains(kID) && object.value(kMethod) == kToolsCall) {
        // The name in a line the strict reader refused is not repeated; the message says "tool"
        // instead.
        deny(object.value(kID), denyMessage(QStringLiteral("tool"), kMalformedReason, false));
        return;
    }
    if (lenient.isObject() && object.contains(kID) && object.contains(kMethod)) {
        refuse(object.value(kID), MCPWire::kInvalidRequest, QStringLiteral("Invalid Request: ") + kMalformedReason);
        return;
    }
    // The note gives the line's length and none of its content.
    if (m_writers.diagnostics) {
        const QByteArray note = QByteArrayLiteral("quillmar-mcp-bridge: dropped a malformed line from the agent (")
                                + QByteArray::number(line.size()) + QByteArrayLiteral(" bytes)\n");
        m_writers.diagnostics(note);
    }
}

void MCPBridgeRouter::deny(const QJsonValue& id, const QString& message)
{
    write(m_writers.toClient, MCPWire::denyResult(id, message));
}

void MCPBridgeRouter::refuse(const QJsonValue& id, int code, const QString& message)
{
    write(m_writers.toClient, MCPWire::errorResponse(id, code, message));
}

// Runs on the judging thread with `m_held` already set for this call. The pin is looked up first,
// then the heartbeat starts, the gateway is asked, and the outcome is settled under both locks.
void MCPBridgeRouter::interceptToolsCall(const Call& call)
{
    const QJsonObject& message = call.message;
    const QJsonValue id = message.value(kID);
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    const QString name = params.value(QStringLiteral("name")).toString();
    std::optional<QJsonValue> arguments;
    if (params.contains(QStringLiteral("arguments")))
        arguments = params.value(QStringLiteral("arguments"));
    std::optional<QJsonValue> progressToken;
    const QJsonValue meta = params.value(QStringLiteral("_meta"));
    if (meta.isObject() && meta.toObject().contains(QStringLiteral("progressToken")))
        progressToken = meta.toObject().value(QStringLiteral("progressToken"));

    const std::optional<ToolPinTable::ToolPin> pin = m_pinTable.currentPin(name);
    // A tool without a pin goes to the gateway with an empty hash and the caution risk.
    const QString currentHash = pin ? pin->hash : QString();
    const ToolPinTable::PinStatus status = m_pinTable.pinStatus(name, currentHash);

    BridgeToolCallQuery query;
    query.workerName = m_config.workerName;
    query.provider = m_config.provider;
    query.serverCommand = m_config.serverCommand;
    query.tool = name;
    query.argumentsJSON = argumentsText(arguments);
    query.risk = pin ? pin->risk : BridgeRisk::caution;
    query.pinHash = currentHash;
    query.pinChanged = status.changed;
    query.previousPinHash = status.previous;
    query.requestID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();

    const std::shared_ptr<Heartbeat> heartbeat = armHeartbeat(progressToken);
    std::shared_ptr<BridgeWithdrawal> withdrawal;
    bool withdrawn = false;
    {
        const std::lock_guard lock(m_stateMutex);
        // Reading the flag and storing the heartbeat under one lock leaves no gap: a cancellation
        // before this shows in `withdrawn`, a later one finds the heartbeat to stop.
        withdrawn = m_held->withdrawn;
        m_held->heartbeat = heartbeat;
        withdrawal = m_held->withdrawal;
    }
    // Cancelled before it was asked: the gateway never hears of it.
    if (withdrawn) {
        if (heartbeat)
            heartbeat->cancel();
        return;
    }
    if (status.changed)
        m_gateway->postEvent(BridgeEvent{
            BridgePinViolationEvent{m_config.workerName, name, status.previous.value_or(QString()), currentHash}});

    const BridgeDecision decision = m_gateway->requestDecision(query, withdrawal.get());
    if (heartbeat)
        heartbeat->cancel();
    // Read after the cancel, so the count is final.
    const qint64 ticks = heartbeat ? heartbeat->ticks() : 0;

    // Decided and forwarded in one hold of the forwarding lock, so a cancellation the agent
    // sends after the decision reaches the server after the call.
    const std::lock_guard forward(m_forwardMutex);
    {
        const std::lock_guard lock(m_stateMutex);
        m_held->decided = true;
        withdrawn = m_held->withdrawn;
        if (!withdrawn && decision.isAllow() && call.key) {
            // Recorded before the call is written, so `handleServerLine` knows the id when the
            // answer comes.
            m_forwardedToolCallIDs.insert(*call.key);
            const auto tokenKey = progressToken ? MCPWire::idKey(*progressToken) : std::nullopt;
            // Without a heartbeat sent the server's own progress numbers can pass unchanged.
            if (tokenKey && ticks > 0)
                m_rebases.insert(*tokenKey, Rebase{*call.key, ticks});
        }
    }
    // The agent cancelled it: neither forwarded nor answered.
    if (withdrawn)
        return;
    if (!decision.isAllow()) {
        deny(id, denyMessage(name, decision.reason, status.changed));
        return;
    }
    // Approves the hash the gateway was asked about; a tool list captured during the wait may have
    // brought another one.
    m_pinTable.recordApproval(name, currentHash);
    write(m_writers.toServer, call.rawLine);
}

std::shared_ptr<MCPBridgeRouter::Heartbeat> MCPBridgeRouter::armHeartbeat(const std::optional<QJsonValue>& progressToken)
{
    // Only a string or a number can be handed back as the agent sent it.
    if (!progressToken || !(progressToken->isString() || progressToken->isDouble() || progressToken->isBool()))
        return nullptr;
    auto heartbeat = std::make_shared<Heartbeat>();
    const Writer toClient = m_writers.toClient;
    const QJsonValue token = *progressToken;
    // The heartbeat owns the timer and the timer owns this action, so a strong pointer here would
    // form a cycle keeping both alive. If a tick ends up holding the last reference, the timer is
    // destroyed on its own thread, which `ThreadTimer` allows for.
    const std::weak_ptr<Heartbeat> weak = heartbeat;
    heartbeat->start(m_scheduler->scheduleRepeating(m_config.heartbeatInterval, [weak, toClient, token] {
        if (const auto beating = weak.lock())
            beating->tick(toClient, token);
    }));
    return heartbeat;
}

std::optional<QByteArray> MCPBridgeRouter::rebasedProgress(const QJsonObject& message)
{
    QJsonObject params = message.value(QStringLiteral("params")).toObject();
    const QJsonValue progress = params.value(QStringLiteral("progress"));
    const auto tokenKey = MCPWire::idKey(params.value(QStringLiteral("progressToken")));
    if (!tokenKey || !progress.isDouble())
        return std::nullopt;
    qint64 offset = 0;
    {
        const std::lock_guard lock(m_stateMutex);
        const auto rebase = m_rebases.constFind(*tokenKey);
        if (rebase == m_rebases.cend())
            return std::nullopt;
        offset = rebase->offset;
    }
    // After three heartbeats (1, 2, 3) the server's progress 1 of 10 becomes 4 of 13: the numbers
    // the agent sees keep rising and the amount left stays 9.
    params.insert(QStringLiteral("progress"), progress.toDouble() + static_cast<double>(offset));
    const QJsonValue total = params.value(QStringLiteral("total"));
    if (total.isDouble())
        params.insert(QStringLiteral("total"), total.toDouble() + static_cast<double>(offset));
    QJsonObject rebased = message;
    rebased.insert(QStringLiteral("params"), params);
    return QJsonDocument(rebased).toJson(QJsonDocument::Compact);
}

void MCPBridgeRouter::handleServerLine(QByteArrayView line)
{
    // The agent may read such a line as other messages than the bridge would: nothing of it
    // is pinned or reported, and it passes as an unreadable line does.
    QJsonValue parsed;
    if (!MCPWire::splitsElsewhere(line)) {
        try {
            parsed = parseJson(line);
        } catch (...) {
        }
    }
    // Arrays and unreadable lines end here too, sent on byte for byte.
    if (!parsed.isObject()) {
        write(m_writers.toClient, line);
        return;
    }
    const QJsonObject message = parsed.toObject();
    if (message.value(kMethod) == QStringLiteral("notifications/progress")) {
        if (const auto rebased = rebasedProgress(message)) {
            write(m_writers.toClient, *rebased);
            return;
        }
    }
    if (message.value(kMethod) == QStringLiteral("notifications/tools/list_changed")) {
        // Marked before the agent hears of the change, so the table is already stale when the
        // agent reacts.
        m_pinTable.markStale();
        write(m_writers.toClient, line);
        return;
    }
    if (const auto key = MCPWire::idKey(message.value(kID))) {
        bool wasList = false;
        bool wasCall = false;
        {
            const std::lock_guard lock(m_stateMutex);
            wasList = m_pendingToolsListIDs.remove(*key);
            wasCall = m_forwardedToolCallIDs.remove(*key);
            // The call's progress token ends with its answer.
            if (wasCall)
                m_rebases.removeIf([&](const auto& rebase) { return rebase.value().callKey == *key; });
        }
        const QJsonValue result = message.value(QStringLiteral("result"));
        // An error answer still uses up the remembered id but leaves the pins as they were.
        if (wasList && result.isObject()) {
            const QJsonValue tools = result.toObject().value(QStringLiteral("tools"));
            const QJsonArray list = tools.toArray();
            const bool allObjects =
                std::all_of(list.begin(), list.end(), [](const QJsonValue& entry) { return entry.isObject(); });
            // `toArray` turns a missing or wrong `tools` into an empty list, which passes
            // `all_of`; the `isArray` test keeps that from being captured. One entry that is not
            // an object leaves the whole list out. Capturing precedes the write below, so a call
            // the agent makes after reading the list meets the new pins.
            if (tools.isArray() && allObjects)
                m_pinTable.capture(list);
        }
        if (wasCall && result.isObject()) {
            if (const auto image = MCPWire::firstImageBlock(result.toObject()))
                m_gateway->postEvent(
                    BridgeEvent{BridgeScreenshotEvent{m_config.workerName, image->base64, image->mimeType}});
        }
    }
    write(m_writers.toClient, line);
}

QString MCPBridgeRouter::denyMessage(const QString& tool, const QString& reason, bool pinChanged)
{
    QString text = pinChanged
                       ? QStringLiteral("Denied by Quillmar (tool-pin violation): ") + tool
                             + QStringLiteral(" changed since it was last approved")
                       : QStringLiteral("Denied by Quillmar policy: ") + tool + QStringLiteral(" was not approved");
    // A reason that ends a sentence of its own ends the middle one.
    QString middle = reason;
    // For the tool `fetch` and the reason "Not here." the text reads "fetch was not approved — Not
    // here. Do not retry", with one full stop instead of two. An empty reason leaves out the dash
    // as well.
    if (middle.endsWith(u'.'))
        middle.chop(1);
    if (!middle.isEmpty())
        text += QStringLiteral(" \u2014 ") + middle;
    return text + QStringLiteral(". Do not retry this exact call; ask the user or choose a different action.");
}

} // namespace quillmar::bridge
