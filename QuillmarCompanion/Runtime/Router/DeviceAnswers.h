#pragma once
// The questions a paired device asks, answered to that device alone through the reply its
// message came with, never by broadcast. Several answers to one question are sent in order,
// each awaited before the next. A question whose source is missing gets no answer, except the
// run history of a task, which is answered empty for an unknown task and for a task of
// another device's session alike.
//
// The preview, document page, outbox file, session file and run-action questions are served
// by tasks of their own: the handler returns before their first answer. Those tasks belong to
// the runtime's launched tasks (its stop cancels and awaits them) and reach this object only
// through a guard, so nothing is answered once the runtime is gone or stopping.
//
// Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IAnswerSources.h"
#include "QuillmarCompanion/Runtime/Ports/IDeviceRequests.h"
#include "QuillmarCompanion/Runtime/Support/LateBound.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Async/CancellationToken.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace quillmar::async {
class LaunchedTasks;
} // namespace quillmar::async

namespace quillmar::runtime {

class RuntimeStores;
class StatusService;

class DeviceAnswers final : public QObject, public IDeviceAnswers {
    Q_OBJECT
public:
    struct Deps {
        ServiceBasics basics;
        LateBound<StatusService> status{QStringLiteral("DeviceAnswers.status")};
        LateBound<RuntimeStores> stores{QStringLiteral("DeviceAnswers.stores")};
        LateBound<IAnswerSources> sources{QStringLiteral("DeviceAnswers.sources")};
        LateBound<IVoiceRouter> voiceRouter{QStringLiteral("DeviceAnswers.voiceRouter")};
        LateBound<ISkillPackCenter> skillPacks{QStringLiteral("DeviceAnswers.skillPacks")};
        LateBound<IAutomationHistory> automation{QStringLiteral("DeviceAnswers.automation")};
        // Where the tasks of their own are launched; cancelled and awaited by the stop.
        LateBound<async::LaunchedTasks> tasks{QStringLiteral("DeviceAnswers.tasks")};
    };

    explicit DeviceAnswers(Deps deps, QObject* parent = nullptr);

    [[nodiscard]] Deps& ports() { return m_deps; }
    [[nodiscard]] QStringList unboundPorts() const;

    // The page size of a run-history request: the limit, at least 1 and at most 25.
    [[nodiscard]] static qint64 runHistoryPageSize(qint64 limit);

    QCoro::Task<void> voiceRequest(VoiceRequestCase request, DeviceID device, DeviceReply reply) override;
    QCoro::Task<void> syncRequest(SyncRequestCase request, DeviceID device, DeviceReply reply) override;
    QCoro::Task<void> screenshotRequest(ScreenshotRequestCase request, DeviceID device,
                                        DeviceReply reply) override;
    QCoro::Task<void> knowledgeRequest(KnowledgeRequestCase request, DeviceID device,
                                       DeviceReply reply) override;
    QCoro::Task<void> solutionKnowledgeRequest(SolutionKnowledgeRequestCase request, DeviceID device,
                                               DeviceReply reply) override;
    QCoro::Task<void> previewRequest(PreviewRequestMessageCase request, DeviceID device,
                                     DeviceReply reply) override;
    QCoro::Task<void> documentPageRequest(DocumentPageRequestCase request, DeviceID device,
                                          DeviceReply reply) override;
    QCoro::Task<void> outboxFileRequest(OutboxFileRequestCase request, DeviceID device,
                                        DeviceReply reply) override;
    QCoro::Task<void> sessionFileRequest(SessionFileRequestCase request, DeviceID device,
                                         DeviceReply reply) override;
    QCoro::Task<void> automationHistoryRequest(AutomationHistoryRequestCase request, DeviceID device,
                                               DeviceReply reply) override;
    QCoro::Task<void> taskRunHistoryRequest(TaskRunHistoryRequestCase request, DeviceID device,
                                            DeviceReply reply) override;
    QCoro::Task<void> sessionJournalRequest(SessionJournalRequestCase request, DeviceID device,
                                            DeviceReply reply) override;
    QCoro::Task<void> sessionSearchRequest(SessionSearchRequestCase request, DeviceID device,
                                           DeviceReply reply) override;
    QCoro::Task<void> pluginInstallRequest(PluginInstallRequestMessageCase request, DeviceID device,
                                           DeviceReply reply) override;
    QCoro::Task<void> runAction(RunActionCase request, DeviceID device, DeviceReply reply) override;
    QCoro::Task<void> credentialAvailabilityRequest(CredentialAvailabilityRequestCase request,
                                                    DeviceID device, DeviceReply reply) override;
    QCoro::Task<void> visionPinRequest(VisionPinRequestCase request, DeviceID device,
                                       DeviceReply reply) override;
    QCoro::Task<void> knowledgeStoreRequest(KnowledgeStoreRequestCase request, DeviceID device,
                                            DeviceReply reply) override;
    QCoro::Task<void> runtimeStatusRequest(RuntimeStatusRequestCase request, DeviceID device,
                                           DeviceReply reply) override;

private:
    // One question served by a task of its own: the source's operation given the guarded
    // reply and the stop.
    using OwnAnswer = std::function<QCoro::Task<void>(IAnswerSources&, DeviceReply, async::CancellationToken)>;
    template <typename Request>
    using OwnOperation = QCoro::Task<void> (IAnswerSources::*)(Request, DeviceReply, async::CancellationToken);
    template <typename Request>
    void launchOwnAnswer(QString name, OwnOperation<Request> operation, Request request, DeviceReply reply);
    [[nodiscard]] static QCoro::Task<void> runOwnAnswer(QPointer<DeviceAnswers> self, OwnAnswer answer,
                                                        DeviceReply reply, async::CancellationToken stop);

    Deps m_deps;
};

} // namespace quillmar::runtime
