#pragma once
// What a paired device's spawn requests and questions reach where no owner is: the launch
// paths of a launch service given none, the answers no source forwards (the end of the
// answer sources' chain), and the voice router of answers wired without one. Each answers as
// the runtime treats a missing owner (the launch paths and answer sources logging their
// absence once): nothing started (so the phone hears of the failed start), no answer where the
// source is missing, empty lists where the answer is a list.

#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"
#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/ISpawnLaunch.h"

#include "models/Foundation/Error.h"

namespace quillmar::runtime {

class AbsentSpawnLaunch final : public ISpawnLaunch {
public:
    AbsentSpawnLaunch();
    QCoro::Task<void> startInstallEval(InstallEvalStart start) override;
    void scheduleAttachmentExpiry(QString workerName) override;
    // This Mac, as stated.
    QCoro::Task<RuntimePlace> decidePlace(RuntimePreference preference) override;
    QCoro::Task<bool> launchPhoneSpawn(PhoneSpawn spawn, RuntimePlace place) override;
    QCoro::Task<void> spawnLocalWorker(LocalSpawn spawn) override;
    QCoro::Task<bool> spawnRemoteWorker(RemoteSpawn spawn) override;
    QCoro::Task<bool> createCloudServer(CloudServerSpawn spawn) override;

private:
    AbsentNotice m_notice;
};

class AbsentAnswerSources final : public IAnswerSources {
public:
    AbsentAnswerSources();
    QCoro::Task<void> handleSyncRequest(quint64 lastOrdinal, DeviceReply reply) override;
    QCoro::Task<void> replayTerminalProgress(DeviceReply reply) override;
    QCoro::Task<std::optional<ScreenshotData>> screenshotData(QString reference) override;
    QCoro::Task<QStringList> credentialAvailability() override;
    QCoro::Task<QList<KnowledgeStoreSummary>> knowledgeStoreSummaries() override;
    QCoro::Task<KnowledgeSnapshot> knowledgeSnapshot(QString solutionID) override;
    QCoro::Task<KnowledgeSnapshot> workerKnowledgeSnapshot(WorkerID worker) override;
    QCoro::Task<QList<SessionSearchHit>> searchSessions(QString query, qint64 limit) override;
    QCoro::Task<void> answerSessionJournalRequest(SessionJournalRequestCase request, DeviceID device,
                                                  DeviceReply reply) override;
    QCoro::Task<void> startContainerEngineIfNeeded() override;
    QCoro::Task<void> forwardPreviewRequest(PreviewRequest request, DeviceReply reply,
                                            async::CancellationToken stop) override;
    QCoro::Task<void> answerDocumentPage(DocumentPageRequestCase request, DeviceReply reply,
                                         async::CancellationToken stop) override;
    QCoro::Task<void> answerOutboxFile(OutboxFileRequestCase request, DeviceReply reply,
                                       async::CancellationToken stop) override;
    QCoro::Task<void> answerSessionFile(SessionFileRequestCase request, DeviceReply reply,
                                        async::CancellationToken stop) override;
    QCoro::Task<void> forwardRunAction(RunActionRequest request, DeviceReply reply,
                                       async::CancellationToken stop) override;
    // The sentence below when no inspection was tried, else the failure's own.
    QString pluginInstallFailureMessage(std::exception_ptr failure) const override;

    static inline const QString kNoPluginInstaller =
        QStringLiteral("Plugins can\u2019t be installed on this computer yet. Nothing was installed.");

private:
    AbsentNotice m_notice;
};

// No voice router: no reply.
class AbsentVoiceRouter final : public IVoiceRouter {
public:
    QCoro::Task<std::optional<VoiceReply>> route(VoiceRequest request) override;
};

} // namespace quillmar::runtime
