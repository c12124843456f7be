#pragma once
// The one owner of `IAnswerSources` the device answers reach: each member goes on to the owner
// that answers it (the catch-up to the phone requests, the files to the phone's file requests,
// the journal to the supervisors, the search to the sessions, the lookups and previews to the
// phone forwards, the run actions to the capture outbox service, the engine start to the
// sandbox service, the knowledge to the solution knowledge store). Holds its owners for its own
// life; every one is needed (`WiringError` names one left out).

#include "QuillmarCompanion/Runtime/Capture/RunActionPorts.h"
#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IFileAnswers.h"
#include "QuillmarCompanion/Runtime/Ports/IKnowledgeStores.h"

#include <QPointer>

#include <memory>

namespace quillmar::runtime {

class SandboxService;

class ForwardedAnswerSources final : public IAnswerSources {
public:
    struct Owners {
        std::shared_ptr<ISyncAnswers> sync;
        // Screenshots, document pages, outbox and session files, worker knowledge.
        std::shared_ptr<IFileAnswers> files;
        // The journal, the search, and the credential names and preview forward.
        std::shared_ptr<IJournalAnswers> journal = nullptr;
        std::shared_ptr<ISessionSearch> search = nullptr;
        std::shared_ptr<IPhoneLookups> lookups = nullptr;
        // The phone's run actions.
        std::shared_ptr<IRunActions> runActions = nullptr;
        // The engine start when sandboxes are on. Once it is gone nothing starts.
        QPointer<SandboxService> engines;
        // The solution knowledge store's summaries and snapshots.
        std::shared_ptr<IKnowledgeStores> knowledge = nullptr;
    };

    // Throws `WiringError` when an owner is missing.
    explicit ForwardedAnswerSources(Owners owners);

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
    Owners m_owners;
};

} // namespace quillmar::runtime
