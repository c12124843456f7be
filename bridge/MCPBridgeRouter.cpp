#include "bridge/MCPBridgeRouter.h"

#include "bridge/MCPWire.h"
#include "models/Coding/Coding.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace quillmar::bridge {

namespace {

const QString kMethod = QStringLiteral("method");
const QString kID = QStringLiteral("id");

QByteArray withNewline(QByteArrayView bytes)
{
    QByteArray line;
    line.reserve(bytes.size() + 1);
    line.append(bytes);
    line.append('\n');
    return line;
}

bool isBatchWithToolsCall(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray batch = value.toArray();
    return std::any_of(batch.begin(), batch.end(), [](const QJsonValue& entry) {
        return entry.isObject() && entry.toObject().value(kMethod) == QStringLiteral("tools/call");
    });
}

// The call's arguments as the gateway reads them: an object or an array as compact JSON,
// anything else "{}".
QString argumentsText(const std::optional<QJsonValue>& arguments)
{
    if (!arguments || !(arguments->isObject() || arguments->isArray()))
        return QStringLiteral("{}");
    try {
        return QString::fromUtf8(canonicalJson(*arguments));
    } catch (...) {
        return QStringLiteral("{}");
    }
}

// The ticks of one held call, and whether its answer is out: no heartbeat follows it.
struct Counter {
    std::mutex mutex;
    qint64 value = 0;
    bool finished = false;
};

class Heartbeat final : public BridgeCancellable {
public:
    Heartbeat(std::shared_ptr<BridgeCancellable> timer, std::shared_ptr<Counter> counter)
        : m_timer(std::move(timer)), m_counter(std::move(counter))
    {
    }
    void cancel() override
    {
        m_timer->cancel();
        const std::lock_guard lock(m_counter->mutex);
        m_counter->finished = true;
    }

private:
    std::shared_ptr<BridgeCancellable> m_timer;
    std::shared_ptr<Counter> m_counter;
};

} // namespace

MCPBridgeRouter::MCPBridgeRouter(Config config, Writers writers, std::shared_ptr<BridgeGatewayClient> gateway,
                                 std::shared_ptr<BridgeScheduler> scheduler)
    : m_config(std::move(config)), m_writers(std::move(writers)), m_gateway(std::move(gateway)),
      m_scheduler(std::move(scheduler))
{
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
        // A batch may not carry a tool call past the gateway: it is dropped unanswered.
        if (!isBatchWithToolsCall(read.value))
            write(m_writers.toServer, line);
        return;
    case MCPWire::ClientLine::Kind::message:
        break;
    }
    const QJsonObject message = read.value.toObject();
    const QJsonValue method = message.value(kMethod);
    if (method == QStringLiteral("tools/call")) {
        interceptToolsCall(message, line);
        return;
    }
    if (method == QStringLiteral("tools/list")) {
        if (const auto key = MCPWire::idKey(message.value(kID))) {
            const std::lock_guard lock(m_stateMutex);
            m_pendingToolsListIDs.insert(*key);
        }
    }
    write(m_writers.toServer, line);
}

void MCPBridgeRouter::malformed(QByteArrayView line)
{
    // Parsers differ on what the strict reader refuses, so the server never sees it. When a
    // lenient reading still finds a request id, the agent gets its answer.
    const QJsonDocument lenient = QJsonDocument::fromJson(line.toByteArray());
    if (lenient.isObject() && lenient.object().contains(kID)) {
        deny(lenient.object().value(kID), denyMessage(QStringLiteral("tool"), kMalformedReason, false));
        return;
    }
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

void MCPBridgeRouter::interceptToolsCall(const QJsonObject& message, QByteArrayView rawLine)
{
    if (!message.contains(kID))
        return;
    const QJsonValue id = message.value(kID);
    const QJsonValue paramsValue = message.value(QStringLiteral("params"));
    const QJsonValue nameValue = paramsValue.toObject().value(QStringLiteral("name"));
    if (!paramsValue.isObject() || !nameValue.isString()) {
        deny(id, denyMessage(QStringLiteral("tool"), kMalformedReason, false));
        return;
    }
    const QJsonObject params = paramsValue.toObject();
    const QString name = nameValue.toString();
    std::optional<QJsonValue> arguments;
    if (params.contains(QStringLiteral("arguments")))
        arguments = params.value(QStringLiteral("arguments"));
    std::optional<QJsonValue> progressToken;
    const QJsonValue meta = params.value(QStringLiteral("_meta"));
    if (meta.isObject() && meta.toObject().contains(QStringLiteral("progressToken")))
        progressToken = meta.toObject().value(QStringLiteral("progressToken"));

    const std::optional<ToolPinTable::ToolPin> pin = m_pinTable.currentPin(name);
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

    if (status.changed)
        m_gateway->postEvent(BridgeEvent{
            BridgePinViolationEvent{m_config.workerName, name, status.previous.value_or(QString()), currentHash}});

    const std::shared_ptr<BridgeCancellable> heartbeat = armHeartbeat(progressToken);
    const BridgeDecision decision = m_gateway->requestDecision(query);
    if (heartbeat)
        heartbeat->cancel();

    if (!decision.isAllow()) {
        deny(id, denyMessage(name, decision.reason, status.changed));
        return;
    }
    m_pinTable.recordApproval(name, currentHash);
    if (const auto key = MCPWire::idKey(id)) {
        const std::lock_guard lock(m_stateMutex);
        m_forwardedToolCallIDs.insert(*key);
    }
    write(m_writers.toServer, rawLine);
}

std::shared_ptr<BridgeCancellable> MCPBridgeRouter::armHeartbeat(const std::optional<QJsonValue>& progressToken)
{
    // Only a string or a number can be handed back as the agent sent it.
    if (!progressToken || !(progressToken->isString() || progressToken->isDouble() || progressToken->isBool()))
        return nullptr;
    auto counter = std::make_shared<Counter>();
    const Writer toClient = m_writers.toClient;
    const QJsonValue token = *progressToken;
    auto timer = m_scheduler->scheduleRepeating(m_config.heartbeatInterval, [counter, toClient, token] {
        // Written under the counter's lock, so no tick lands after the call's answer.
        const std::lock_guard lock(counter->mutex);
        if (counter->finished || !toClient)
            return;
        const qint64 progress = ++counter->value;
        toClient(withNewline(MCPWire::progressNotification(token, progress, kHeartbeatText)));
    });
    return std::make_shared<Heartbeat>(std::move(timer), std::move(counter));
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
    if (!parsed.isObject()) {
        write(m_writers.toClient, line);
        return;
    }
    const QJsonObject message = parsed.toObject();
    if (message.value(kMethod) == QStringLiteral("notifications/tools/list_changed")) {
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
        }
        const QJsonValue result = message.value(QStringLiteral("result"));
        if (wasList && result.isObject()) {
            const QJsonValue tools = result.toObject().value(QStringLiteral("tools"));
            const QJsonArray list = tools.toArray();
            const bool allObjects =
                std::all_of(list.begin(), list.end(), [](const QJsonValue& entry) { return entry.isObject(); });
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
    if (!reason.isEmpty())
        text += QStringLiteral(" \u2014 ") + reason;
    return text + QStringLiteral(". Do not retry this exact call; ask the user or choose a different action.");
}

} // namespace quillmar::bridge
