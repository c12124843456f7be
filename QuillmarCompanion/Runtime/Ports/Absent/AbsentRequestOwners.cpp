#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentRequestOwners.h"

#include "protocol/Messages/Payload.h"

#include "models/Plugins/PluginInstallFailure.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

namespace {

template <typename T>
QCoro::Task<T> notedAnswer(AbsentNotice& notice, T answer)
{
    notice.note();
    co_return answer;
}

QCoro::Task<void> notedOnly(AbsentNotice& notice)
{
    notice.note();
    co_return;
}

} // namespace

AbsentSpawnLaunch::AbsentSpawnLaunch()
    : m_notice(QStringLiteral("spawn"), QStringLiteral("no worker started"), QStringLiteral("the launch paths"))
{
}

QCoro::Task<void> AbsentSpawnLaunch::startInstallEval(InstallEvalStart)
{
    return notedOnly(m_notice);
}

void AbsentSpawnLaunch::scheduleAttachmentExpiry(QString)
{
    m_notice.note();
}

QCoro::Task<RuntimePlace> AbsentSpawnLaunch::decidePlace(RuntimePreference preference)
{
    return notedAnswer(m_notice, RuntimePlace{.stated = std::move(preference)});
}

QCoro::Task<bool> AbsentSpawnLaunch::launchPhoneSpawn(PhoneSpawn, RuntimePlace)
{
    return notedAnswer(m_notice, false);
}

QCoro::Task<void> AbsentSpawnLaunch::spawnLocalWorker(LocalSpawn)
{
    return notedOnly(m_notice);
}

QCoro::Task<bool> AbsentSpawnLaunch::spawnRemoteWorker(RemoteSpawn)
{
    return notedAnswer(m_notice, false);
}

QCoro::Task<bool> AbsentSpawnLaunch::createCloudServer(CloudServerSpawn)
{
    return notedAnswer(m_notice, false);
}

AbsentAnswerSources::AbsentAnswerSources()
    : m_notice(QStringLiteral("device answers"), QStringLiteral("questions answered empty or not at all"),
               QStringLiteral("their sources"))
{
}

QCoro::Task<void> AbsentAnswerSources::handleSyncRequest(quint64, DeviceReply)
{
    return notedOnly(m_notice);
}

QCoro::Task<void> AbsentAnswerSources::replayTerminalProgress(DeviceReply)
{
    return notedOnly(m_notice);
}

QCoro::Task<std::optional<ScreenshotData>> AbsentAnswerSources::screenshotData(QString)
{
    return notedAnswer(m_notice, std::optional<ScreenshotData>());
}

QCoro::Task<QStringList> AbsentAnswerSources::credentialAvailability()
{
    return notedAnswer(m_notice, QStringList());
}

QCoro::Task<QList<KnowledgeStoreSummary>> AbsentAnswerSources::knowledgeStoreSummaries()
{
    return notedAnswer(m_notice, QList<KnowledgeStoreSummary>());
}

QCoro::Task<KnowledgeSnapshot> AbsentAnswerSources::knowledgeSnapshot(QString solutionID)
{
    // A solution's snapshot names no worker.
    return notedAnswer(m_notice, KnowledgeSnapshot{.workerID = WorkerID::random(), .pages = {},
                                                   .generatedAt = std::nullopt, .solutionID = std::move(solutionID)});
}

QCoro::Task<KnowledgeSnapshot> AbsentAnswerSources::workerKnowledgeSnapshot(WorkerID worker)
{
    return notedAnswer(m_notice, KnowledgeSnapshot{.workerID = worker, .pages = {}, .generatedAt = std::nullopt,
                                                   .solutionID = std::nullopt});
}

QCoro::Task<QList<SessionSearchHit>> AbsentAnswerSources::searchSessions(QString, qint64)
{
    return notedAnswer(m_notice, QList<SessionSearchHit>());
}

QCoro::Task<void> AbsentAnswerSources::answerSessionJournalRequest(Payload::SessionJournalRequestCase, DeviceID,
                                                                   DeviceReply)
{
    return notedOnly(m_notice);
}

QCoro::Task<void> AbsentAnswerSources::startContainerEngineIfNeeded()
{
    return notedOnly(m_notice);
}

QCoro::Task<void> AbsentAnswerSources::forwardPreviewRequest(PreviewRequest, DeviceReply, async::CancellationToken)
{
    return notedOnly(m_notice);
}

QCoro::Task<void> AbsentAnswerSources::answerDocumentPage(Payload::DocumentPageRequestCase, DeviceReply,
                                                          async::CancellationToken)
{
    return notedOnly(m_notice);
}

QCoro::Task<void> AbsentAnswerSources::answerOutboxFile(Payload::OutboxFileRequestCase, DeviceReply,
                                                        async::CancellationToken)
{
    return notedOnly(m_notice);
}

QCoro::Task<void> AbsentAnswerSources::answerSessionFile(Payload::SessionFileRequestCase, DeviceReply,
                                                         async::CancellationToken)
{
    return notedOnly(m_notice);
}

QCoro::Task<void> AbsentAnswerSources::forwardRunAction(RunActionRequest, DeviceReply, async::CancellationToken)
{
    return notedOnly(m_notice);
}

QString AbsentAnswerSources::pluginInstallFailureMessage(std::exception_ptr failure) const
{
    if (!failure)
        return kNoPluginInstaller;
    return quillmar::pluginInstallFailureMessage(failure);
}

QCoro::Task<std::optional<VoiceReply>> AbsentVoiceRouter::route(VoiceRequest)
{
    co_return std::nullopt;
}

} // namespace quillmar::runtime
