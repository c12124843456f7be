/*
 * Records what the runtime broadcasts. Each hub or knowledge broadcast passes a line to `note`,
 * then moves its value into the list of its kind. Most calls complete without suspending; only
 * events and terminal output can keep the caller waiting, as the test's settings direct. The three
 * output readers join chunks from `outputs`, so they see only what was kept.
 */
#include "FakeBroadcaster.h"

#include <qcoro/qcorotimer.h>

#include <chrono>

namespace quillmar::runtime::tests {

FakeBroadcaster::FakeBroadcaster() : FakeBroadcaster(std::make_shared<QStringList>()) {}
// A null log is accepted: `note` then writes nothing, while the lists still fill.
FakeBroadcaster::FakeBroadcaster(CallLog log, Lines lines) : log(std::move(log)), lines(lines) {}
FakeBroadcaster::~FakeBroadcaster() = default;

void FakeBroadcaster::note(Lines kind, const QString& line) const
{
    // One broadcaster logs one kind: set to `knowledge`, it drops the hub lines, and the reverse.
    if (log && lines == kind)
        log->append(line);
}

QCoro::Task<void> FakeBroadcaster::broadcastSnapshot(RegistrySnapshot snapshot)
{
    // The line is built before the move, after which the snapshot's contents can no longer be
    // relied on.
    note(Lines::hubCalls, u"snapshot v" + QString::number(snapshot.version));
    snapshots.append(std::move(snapshot));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastEvent(WorkerEvent event)
{
    note(Lines::hubCalls, u"event " + QString::number(event.ordinal));
    // Recorded before the hold, so a test can see that the event arrived while its sender is still
    // waiting.
    events.append(std::move(event));
    // Looks at the flag every 2 ms. The test must clear `holdEvents`, or the sender never resumes.
    while (holdEvents)
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
}

QCoro::Task<void> FakeBroadcaster::broadcastRuntimeStatus(MacRuntimeStatus status)
{
    note(Lines::hubCalls, QStringLiteral("runtimeStatus"));
    statuses.append(std::move(status));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastInstallEvalResult(InstallEvalResult result)
{
    note(Lines::hubCalls, u"installEvalResult " + result.solutionID);
    installEvalResults.append(std::move(result));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastChatMessage(ChatMessage message)
{
    note(Lines::hubCalls, QStringLiteral("chatMessage"));
    chatMessages.append(std::move(message));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastApprovalRequest(ApprovalRequest request)
{
    note(Lines::hubCalls, u"approvalRequest " + request.title);
    approvalRequests.append(std::move(request));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastKnowledgeStores(QList<KnowledgeStoreSummary> stores)
{
    note(Lines::knowledge, u"broadcast knowledgeStore " + QString::number(stores.size()));
    knowledgeStores.append(std::move(stores));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastKnowledgeSnapshot(KnowledgeSnapshot snapshot)
{
    // A snapshot without a solution id is logged as "broadcast knowledgeSnapshot -".
    note(Lines::knowledge, u"broadcast knowledgeSnapshot " + snapshot.solutionID.value_or(QStringLiteral("-")));
    knowledgeSnapshots.append(std::move(snapshot));
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastTerminalOutput(TerminalChunk chunk)
{
    // Taken before the increment, so it holds for exactly one chunk, kept or not.
    const bool first = outputCount == 0;
    ++outputCount;
    outputBytes += chunk.data.size();
    // Runs before the chunk is moved into `outputs`, so the watcher sees its data whole.
    if (watchOutput)
        watchOutput(chunk);
    if (keepsOutput)
        outputs.append(std::move(chunk));
    // A stalled first chunk does not yield as well. With `yieldEvery` at 3, chunks 3, 6 and 9
    // yield; at 0 the test for a positive value also prevents a division by zero.
    if (first && stallFirstOutput.count() > 0)
        co_await QCoro::sleepFor(stallFirstOutput);
    else if (yieldEvery > 0 && outputCount % yieldEvery == 0)
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

QCoro::Task<void> FakeBroadcaster::broadcastTerminalSessions(WorkerID workerID, QList<TerminalSession> sessions)
{
    terminalSessions.append({workerID, std::move(sessions)});
    co_return;
}

QCoro::Task<void> FakeBroadcaster::broadcastTerminalSignal(TerminalSignal signal)
{
    terminalSignals.append(std::move(signal));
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

QByteArray FakeBroadcaster::sessionOutput(const QString& session) const
{
    QByteArray all;
    // Chunks of different workers that use the same session id are joined in the order they were
    // sent.
    for (const TerminalChunk& chunk : outputs)
        if (chunk.sessionID == session)
            all += chunk.data;
    return all;
}

QByteArray FakeBroadcaster::allOutput() const
{
    QByteArray all;
    for (const TerminalChunk& chunk : outputs)
        all += chunk.data;
    return all;
}

} // namespace quillmar::runtime::tests
