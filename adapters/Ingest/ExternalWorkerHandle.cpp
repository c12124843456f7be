/*
 * Turns the calls the runtime makes on a worker into ingest server frames or channel calls,
 * without waiting for the worker's answer. Prompts, commands, workspace and swap requests meet in
 * `deliver`, while approvals, stopping and health each have a channel of their own. The coroutines
 * here await nothing, so a finished task means only that the frame or call was handed over. The
 * pending output takes no part in this: it waits under its mutex until it is taken.
 */
#include "adapters/Ingest/ExternalWorkerHandle.h"

#include "adapters/Framework/WorkerEventStream.h"

namespace quillmar::ingest {

ExternalWorkerHandle::ExternalWorkerHandle(RuntimeManifest manifest, WorkerID workerID, QString sessionToken,
                                           QString workerName, ExternalWorkerChannels channels)
    : m_manifest(std::move(manifest)),
      m_workerID(workerID),
      m_sessionToken(std::move(sessionToken)),
      m_workerName(std::move(workerName)),
      m_events(std::make_shared<adapters::WorkerEventStream>()),
      m_channels(std::move(channels))
{
}

QCoro::Task<std::optional<adapters::DiscoveredAgent>> ExternalWorkerHandle::discover()
{
    co_return std::nullopt;
}

QCoro::Task<RuntimeHealth> ExternalWorkerHandle::health()
{
    // Asked afresh on each call, never cached; an unset probe reads as offline.
    const bool live = m_channels.liveProbe && m_channels.liveProbe();
    co_return live ? RuntimeHealth::healthy : RuntimeHealth::offline;
}

QCoro::Task<> ExternalWorkerHandle::start(Worker worker, QString folder)
{
    Q_UNUSED(worker);
    Q_UNUSED(folder);
    co_return;
}

QCoro::Task<> ExternalWorkerHandle::handle(WorkerCommand command)
{
    deliver(IngestServerFrame::Command{m_workerID, ingestCommandVerb(command)});
    co_return;
}

QCoro::Task<> ExternalWorkerHandle::send(QString prompt)
{
    deliver(IngestServerFrame::Prompt{m_workerID, std::move(prompt)});
    co_return;
}

QCoro::Task<> ExternalWorkerHandle::resolveApproval(ApprovalDecision decision)
{
    if (m_channels.resolveThroughGateway)
        m_channels.resolveThroughGateway(decision);
    co_return;
}

QCoro::Task<> ExternalWorkerHandle::stop()
{
    if (m_channels.detachThroughGateway)
        m_channels.detachThroughGateway();
    co_return;
}

QCoro::Task<> ExternalWorkerHandle::sendPrompt(QString text)
{
    deliver(IngestServerFrame::Prompt{m_workerID, std::move(text)});
    co_return;
}

void ExternalWorkerHandle::publishWorkspace(const QString& remoteURL, const QString& branch, const QString& message)
{
    deliver(IngestServerFrame::PublishWorkspace{m_workerID, remoteURL, branch, message});
}

void ExternalWorkerHandle::swapRuntime(const QString& runtime, const QMap<QString, QString>& environment,
                                       const QMap<QString, QString>& workspaceFiles, const QString& brief,
                                       bool handoffNote)
{
    deliver(IngestServerFrame::SwapRuntime{m_workerID, runtime, environment, workspaceFiles, brief, handoffNote});
}

// Both limits are needed: 30 000 characters of three UTF-8 bytes each pass the length test but
// make 90 000 bytes, so they are refused.
void ExternalWorkerHandle::setPendingAutomationOutput(const QString& text)
{
    // Checked by length first: a UTF-16 unit is at least one UTF-8 byte.
    if (text.size() > kMaximumOutputBytes || text.toUtf8().size() > kMaximumOutputBytes)
        return;
    // Locked only after the conversion to UTF-8, so a concurrent take does not wait for it.
    const std::lock_guard lock(m_outputMutex);
    m_pendingOutput = text;
}

std::optional<QString> ExternalWorkerHandle::takePendingAutomationOutput()
{
    const std::lock_guard lock(m_outputMutex);
    // The exchange empties the optional itself; moving the string out alone would leave it
    // engaged, and a second take would return a value again.
    return std::exchange(m_pendingOutput, std::nullopt);
}

// With no `sendFrame` set the frame is dropped silently, and the caller gets no sign of it.
void ExternalWorkerHandle::deliver(IngestServerFrame::Value frame) const
{
    if (m_channels.sendFrame)
        m_channels.sendFrame(IngestServerFrame{std::move(frame)});
}

} // namespace quillmar::ingest
