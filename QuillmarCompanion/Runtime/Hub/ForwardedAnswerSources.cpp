#include "QuillmarCompanion/Runtime/Hub/ForwardedAnswerSources.h"

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"

#include "protocol/Messages/Payload.h"

namespace quillmar::runtime {

// Each member returns its owner's task as it is: the owner is held here for as long as this
// forwarder lives, which the device answers keep until the runtime ends.

QCoro::Task<void> ForwardedAnswerSources::handleSyncRequest(quint64 lastOrdinal, DeviceReply reply)
{
    return m_owners.sync->handleSyncRequest(lastOrdinal, std::move(reply));
}

QCoro::Task<void> ForwardedAnswerSources::replayTerminalProgress(DeviceReply reply)
{
    return m_owners.sync->replayTerminalProgress(std::move(reply));
}

QCoro::Task<std::optional<ScreenshotData>> ForwardedAnswerSources::screenshotData(QString reference)
{
    if (m_owners.files)
        return m_owners.files->screenshotData(std::move(reference));
    return m_owners.rest->screenshotData(std::move(reference));
}

QCoro::Task<QStringList> ForwardedAnswerSources::credentialAvailability()
{
    if (m_owners.lookups)
        return m_owners.lookups->credentialAvailability();
    return m_owners.rest->credentialAvailability();
}

QCoro::Task<QList<KnowledgeStoreSummary>> ForwardedAnswerSources::knowledgeStoreSummaries()
{
    if (m_owners.knowledge)
        return m_owners.knowledge->knowledgeStoreSummaries();
    return m_owners.rest->knowledgeStoreSummaries();
}

QCoro::Task<KnowledgeSnapshot> ForwardedAnswerSources::knowledgeSnapshot(QString solutionID)
{
    if (m_owners.knowledge)
        return m_owners.knowledge->knowledgeSnapshot(std::move(solutionID));
    return m_owners.rest->knowledgeSnapshot(std::move(solutionID));
}

QCoro::Task<KnowledgeSnapshot> ForwardedAnswerSources::workerKnowledgeSnapshot(WorkerID worker)
{
    if (m_owners.files)
        return m_owners.files->workerKnowledgeSnapshot(worker);
    return m_owners.rest->workerKnowledgeSnapshot(worker);
}

QCoro::Task<QList<SessionSearchHit>> ForwardedAnswerSources::searchSessions(QString query, qint64 limit)
{
    if (m_owners.search)
        return m_owners.search->searchSessions(std::move(query), limit);
    return m_owners.rest->searchSessions(std::move(query), limit);
}

QCoro::Task<void> ForwardedAnswerSources::answerSessionJournalRequest(Payload::SessionJournalRequestCase request,
                                                                      DeviceID device, DeviceReply reply)
{
    if (m_owners.journal)
        return m_owners.journal->answerSessionJournalRequest(std::move(request), device, std::move(reply));
    return m_owners.rest->answerSessionJournalRequest(std::move(request), device, std::move(reply));
}

QCoro::Task<void> ForwardedAnswerSources::startContainerEngineIfNeeded()
{
    if (m_owners.engines)
        return m_owners.engines->startContainerEngineIfNeeded();
    return m_owners.rest->startContainerEngineIfNeeded();
}

QCoro::Task<void> ForwardedAnswerSources::forwardPreviewRequest(PreviewRequest request, DeviceReply reply,
                                                                async::CancellationToken stop)
{
    if (m_owners.lookups)
        return m_owners.lookups->forwardPreviewRequest(std::move(request), std::move(reply), std::move(stop));
    return m_owners.rest->forwardPreviewRequest(std::move(request), std::move(reply), std::move(stop));
}

QCoro::Task<void> ForwardedAnswerSources::answerDocumentPage(Payload::DocumentPageRequestCase request,
                                                             DeviceReply reply, async::CancellationToken stop)
{
    if (m_owners.files)
        return m_owners.files->answerDocumentPage(std::move(request), std::move(reply), std::move(stop));
    return m_owners.rest->answerDocumentPage(std::move(request), std::move(reply), std::move(stop));
}

QCoro::Task<void> ForwardedAnswerSources::answerOutboxFile(Payload::OutboxFileRequestCase request, DeviceReply reply,
                                                           async::CancellationToken stop)
{
    if (m_owners.files)
        return m_owners.files->answerOutboxFile(std::move(request), std::move(reply), std::move(stop));
    return m_owners.rest->answerOutboxFile(std::move(request), std::move(reply), std::move(stop));
}

QCoro::Task<void> ForwardedAnswerSources::answerSessionFile(Payload::SessionFileRequestCase request,
                                                            DeviceReply reply, async::CancellationToken stop)
{
    if (m_owners.files)
        return m_owners.files->answerSessionFile(std::move(request), std::move(reply), std::move(stop));
    return m_owners.rest->answerSessionFile(std::move(request), std::move(reply), std::move(stop));
}

QCoro::Task<void> ForwardedAnswerSources::forwardRunAction(RunActionRequest request, DeviceReply reply,
                                                           async::CancellationToken stop)
{
    if (m_owners.runActions)
        return m_owners.runActions->forwardRunAction(std::move(request), std::move(reply), std::move(stop));
    return m_owners.rest->forwardRunAction(std::move(request), std::move(reply), std::move(stop));
}

QString ForwardedAnswerSources::pluginInstallFailureMessage(std::exception_ptr failure) const
{
    return m_owners.rest->pluginInstallFailureMessage(std::move(failure));
}

} // namespace quillmar::runtime
