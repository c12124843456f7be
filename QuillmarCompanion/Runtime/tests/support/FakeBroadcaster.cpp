#include "FakeBroadcaster.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace quillmar::runtime::tests {

FakeBroadcaster::FakeBroadcaster() : FakeBroadcaster(std::make_shared<QStringList>()) {}
FakeBroadcaster::FakeBroadcaster(CallLog log) : log(std::move(log)) {}
FakeBroadcaster::~FakeBroadcaster() = default;

QCoro::Task<void> FakeBroadcaster::broadcastSnapshot(RegistrySnapshot snapshot)
{
    log->append(u"snapshot v" + QString::number(snapshot.version));
    snapshots.append(std::move(snapshot));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastEvent(WorkerEvent event)
{
    log->append(u"event " + QString::number(event.ordinal));
    events.append(std::move(event));
    while (holdEvents)
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
}

QCoro::Task<void> FakeBroadcaster::broadcastRuntimeStatus(MacRuntimeStatus status)
{
    log->append(QStringLiteral("runtimeStatus"));
    statuses.append(std::move(status));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastInstallEvalResult(InstallEvalResult result)
{
    log->append(u"installEvalResult " + result.solutionID);
    installEvalResults.append(std::move(result));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastChatMessage(ChatMessage message)
{
    log->append(QStringLiteral("chatMessage"));
    chatMessages.append(std::move(message));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastApprovalRequest(ApprovalRequest request)
{
    log->append(u"approvalRequest " + request.title);
    approvalRequests.append(std::move(request));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastTerminalOutput(TerminalChunk chunk)
{
    outputs.append(std::move(chunk));
    co_return;
}

QByteArray FakeBroadcaster::outputOf(const WorkerID& worker) const
{
    QByteArray all;
    for (const TerminalChunk& chunk : outputs)
        if (chunk.workerID == worker && chunk.sessionID == u"main")
            all += chunk.data;
    return all;
}

} // namespace quillmar::runtime::tests
