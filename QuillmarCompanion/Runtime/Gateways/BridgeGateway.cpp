// The MCP bridge approval gateway of this launch: made at start-up with a fresh token, its
// held tool calls and notices handed to the approval intake on the main thread while the
// intake lives, and the endpoint that wrapped MCP servers are pointed at.

#include "QuillmarCompanion/Runtime/Gateways/GatewayService.h"

#include "QuillmarCompanion/Runtime/Ports/IGatewayApprovals.h"
#include "QuillmarCompanion/Runtime/Fleet/BridgeWorkerIndex.h"
#include "QuillmarCompanion/Runtime/Ports/IFleet.h"
#include "QuillmarCompanion/Runtime/RuntimeLogging.h"
#include "QuillmarCore/Async/LaunchedTasks.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"

#include "adapters/Bridge/BridgeBinary.h"

#include "models/Foundation/Error.h"

#include <QMetaObject>
#include <QPointer>
#include <QUuid>

#include <exception>

using namespace Qt::StringLiterals;

namespace quillmar::runtime {

QStringList GatewayService::unboundBridgePorts() const
{
    return unboundNames(m_bridgePorts.fleet, m_bridgePorts.approvals, m_bridgePorts.tasks, m_bridgePorts.status);
}

QCoro::Task<void> GatewayService::startBridgeGateway()
{
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The index itself, not the fleet: the gateway may ask after the fleet is gone.
    const std::shared_ptr<BridgeWorkerIndex> index = m_bridgePorts.fleet->bridgeWorkerIndex();
    gateways::BridgeApprovalGateway::WorkerResolver resolveWorker =
        [index](const QString& workerName) { return index->lookup(workerName); };
    m_bridgeGateway = std::make_unique<gateways::BridgeApprovalGateway>(
        token, std::chrono::nanoseconds(kBridgeApprovalDeadline), std::move(resolveWorker));

    // Each call and notice becomes a task of its own on the main thread, after the gateway's
    // handler has returned; when the intake is gone the gateway's deadline denies the call.
    // The intake's owner object is each call's context and tells when it is gone.
    IBridgeCallIntake* const calls = &*m_bridgePorts.approvals;
    const QPointer<QObject> intake(dynamic_cast<QObject*>(calls));
    const QPointer<async::LaunchedTasks> tasks(&*m_bridgePorts.tasks);
    m_bridgeGateway->setOnToolCallApproval([calls, intake, tasks](const gateways::BridgeToolCall& call) {
        if (!intake)
            return;
        QMetaObject::invokeMethod(
            intake.data(),
            [calls, intake, tasks, call] {
                if (!intake || !tasks)
                    return;
                tasks->launch(u"bridge tool call"_s, calls->handleBridgeToolCall(call));
            },
            Qt::QueuedConnection);
    });
    m_bridgeGateway->setOnBridgeEvent([calls, intake, tasks](const gateways::BridgeApprovalGateway::Notice& notice) {
        if (!intake)
            return;
        QMetaObject::invokeMethod(
            intake.data(),
            [calls, intake, tasks, notice] {
                if (!intake || !tasks)
                    return;
                tasks->launch(u"bridge notice"_s, calls->handleBridgeNotice(notice));
            },
            Qt::QueuedConnection);
    });

    m_bridgeGateway->setOnToolCallWithdrawn([calls, intake, tasks](const QUuid& requestID) {
        if (!intake)
            return;
        QMetaObject::invokeMethod(
            intake.data(),
            [calls, intake, tasks, requestID] {
                if (!intake || !tasks)
                    return;
                tasks->launch(u"bridge tool call withdrawn"_s, calls->withdrawBridgeToolCall(requestID));
            },
            Qt::QueuedConnection);
    });

    try {
        const quint16 port = m_bridgeGateway->start();
        m_bridgeGatewayToken = token;
        qCInfo(lcRuntime).noquote() << u"MCP approval gateway on 127.0.0.1:"_s + QString::number(port);
    } catch (const std::exception& error) {
        // No token: no MCP server is wrapped in the bridge for the rest of the launch.
        m_bridgeGatewayToken.reset();
        m_bridgePorts.status->setStatusMessage(u"MCP gateway failed to start: "_s + messageOf(error));
    }
    co_return;
}

std::optional<bridgewrap::BridgeWrap::Endpoint> GatewayService::bridgeWrapEndpoint(const QString& workerName) const
{
    if (!m_bridgeGateway || !m_bridgeGateway->isListening())
        return std::nullopt;
    const std::optional<quint16> port = m_bridgeGateway->port();
    if (!port || *port == 0 || !m_bridgeGatewayToken)
        return std::nullopt;
    const std::optional<QString> binary =
        m_bridgePorts.locateBridge ? m_bridgePorts.locateBridge() : bridgewrap::BridgeBinary::locate();
    if (!binary)
        return std::nullopt;
    return bridgewrap::BridgeWrap::Endpoint{.binaryPath = *binary,
                                            .gatewayOrigin = u"http://127.0.0.1:"_s + QString::number(*port),
                                            .token = *m_bridgeGatewayToken,
                                            .workerName = workerName};
}

bool GatewayService::resolve(const QUuid& requestID, ApprovalDecision::Verdict verdict)
{
    return m_bridgeGateway && m_bridgeGateway->resolve(requestID, verdict);
}

} // namespace quillmar::runtime
