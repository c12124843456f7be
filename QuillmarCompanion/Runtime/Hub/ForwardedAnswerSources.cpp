/*
 * Hands the device answers' requests to the owners held in `m_owners`, adding no state or logic of
 * its own between calls. The constructor refuses to finish while one of seven owners is null,
 * which is why the members below dereference them unchecked. The sandbox service is the exception:
 * it is held weakly, left out of that check and tested at each use. The plugin failure message
 * asks no owner; it is worked out here from the exception.
 */
#include "QuillmarCompanion/Runtime/Hub/ForwardedAnswerSources.h"

#include "QuillmarCompanion/Runtime/Sandbox/SandboxService.h"
#include "QuillmarCompanion/Runtime/Support/WiringError.h"

#include "models/Plugins/PluginInstallFailure.h"

#include <QStringList>

#include "protocol/Messages/Payload.h"

namespace quillmar::runtime {

namespace {

// Gives a task that completes without doing anything. The `co_return` makes this a coroutine, so
// an awaiting caller gets a real task and not an empty one.
QCoro::Task<void> nothingStarts()
{
    co_return;
}

} // namespace

ForwardedAnswerSources::ForwardedAnswerSources(Owners owners) : m_owners(std::move(owners))
{
    // The checks read `m_owners`, not the parameter, which has been moved from by now. `engines`
    // is not among them, since a null there has an answer of its own.
    QStringList missing;
    if (!m_owners.sync)
        missing.append(QStringLiteral("ForwardedAnswerSources.sync"));
    if (!m_owners.files)
        missing.append(QStringLiteral("ForwardedAnswerSources.files"));
    if (!m_owners.journal)
        missing.append(QStringLiteral("ForwardedAnswerSources.journal"));
    if (!m_owners.search)
        missing.append(QStringLiteral("ForwardedAnswerSources.search"));
    if (!m_owners.lookups)
        missing.append(QStringLiteral("ForwardedAnswerSources.lookups"));
    if (!m_owners.runActions)
        missing.append(QStringLiteral("ForwardedAnswerSources.runActions"));
    if (!m_owners.knowledge)
        missing.append(QStringLiteral("ForwardedAnswerSources.knowledge"));
    // Thrown only after every check has run, so one error names all the gaps: with `sync` and
    // `journal` null it carries "ForwardedAnswerSources.sync, ForwardedAnswerSources.journal".
    if (!missing.isEmpty())
        throw WiringError::unbound(missing.join(u", "));
}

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
    return m_owners.files->screenshotData(std::move(reference));
}

QCoro::Task<QStringList> ForwardedAnswerSources::credentialAvailability()
{
    return m_owners.lookups->credentialAvailability();
}

QCoro::Task<QList<KnowledgeStoreSummary>> ForwardedAnswerSources::knowledgeStoreSummaries()
{
    return m_owners.knowledge->knowledgeStoreSummaries();
}

QCoro::Task<KnowledgeSnapshot> ForwardedAnswerSources::knowledgeSnapshot(QString solutionID)
{
    return m_owners.knowledge->knowledgeSnapshot(std::move(solutionID));
}

// Answered by the files owner, unlike the two knowledge members above, which go to the knowledge
// stores.
QCoro::Task<KnowledgeSnapshot> ForwardedAnswerSources::workerKnowledgeSnapshot(WorkerID worker)
{
    return m_owners.files->workerKnowledgeSnapshot(worker);
}

QCoro::Task<QList<SessionSearchHit>> ForwardedAnswerSources::searchSessions(QString query, qint64 limit)
{
    return m_owners.search->searchSessions(std::move(query), limit);
}

QCoro::Task<void> ForwardedAnswerSources::answerSessionJournalRequest(Payload::SessionJournalRequestCase request,
                                                                      DeviceID device, DeviceReply reply)
{
    return m_owners.journal->answerSessionJournalRequest(std::move(request), device, std::move(reply));
}

QCoro::Task<void> ForwardedAnswerSources::startContainerEngineIfNeeded()
{
    // Plain returns on both paths: a `co_return` here would turn the whole member into a
    // coroutine, which could no longer return the service's task directly.
    if (m_owners.engines)
        return m_owners.engines->startContainerEngineIfNeeded();
    return nothingStarts();
}

// The token travels with the request, so a stop asked for by the caller reaches the owner doing
// the work; nothing here watches it.
QCoro::Task<void> ForwardedAnswerSources::forwardPreviewRequest(PreviewRequest request, DeviceReply reply,
                                                                async::CancellationToken stop)
{
    return m_owners.lookups->forwardPreviewRequest(std::move(request), std::move(reply), std::move(stop));
}

QCoro::Task<void> ForwardedAnswerSources::answerDocumentPage(Payload::DocumentPageRequestCase request,
                                                             DeviceReply reply, async::CancellationToken stop)
{
    return m_owners.files->answerDocumentPage(std::move(request), std::move(reply), std::move(stop));
}

QCoro::Task<void> ForwardedAnswerSources::answerOutboxFile(Payload::OutboxFileRequestCase request, DeviceReply reply,
                                                           async::CancellationToken stop)
{
    return m_owners.files->answerOutboxFile(std::move(request), std::move(reply), std::move(stop));
}

QCoro::Task<void> ForwardedAnswerSources::answerSessionFile(Payload::SessionFileRequestCase request,
                                                            DeviceReply reply, async::CancellationToken stop)
{
    return m_owners.files->answerSessionFile(std::move(request), std::move(reply), std::move(stop));
}

QCoro::Task<void> ForwardedAnswerSources::forwardRunAction(RunActionRequest request, DeviceReply reply,
                                                           async::CancellationToken stop)
{
    return m_owners.runActions->forwardRunAction(std::move(request), std::move(reply), std::move(stop));
}

QString ForwardedAnswerSources::pluginInstallFailureMessage(std::exception_ptr failure) const
{
    if (!failure)
        return kNoPluginInstaller;
    // The qualification is needed: inside this member the bare name finds the member itself, which
    // would call itself without end.
    return quillmar::pluginInstallFailureMessage(failure);
}

} // namespace quillmar::runtime
