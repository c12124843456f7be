#pragma once
// The handlers the inbound router hands a paired device's requests to: the spawn requests,
// which answer nothing, and the questions answered to the sending device alone through the
// reply it came with.
//
// Every handler runs on the main thread and throws nothing. A question served by a task of
// its own (preview, document page, outbox file, session file, run action) returns once that
// task is started; the others return when their last answer has been sent, or at once when
// there is nothing to answer.

#include "QuillmarCompanion/Runtime/Ports/DeviceReply.h"

#include "protocol/Messages/PayloadFwd.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ISpawnRequests {
public:
    virtual ~ISpawnRequests() = default;

    virtual QCoro::Task<void> spawnWorker(SpawnWorkerCase request, DeviceID device) = 0;
    virtual QCoro::Task<void> spawnLocalWorker(SpawnLocalWorkerCase request, DeviceID device) = 0;
    virtual QCoro::Task<void> spawnRemoteWorker(SpawnRemoteWorkerCase request, DeviceID device) = 0;
    virtual QCoro::Task<void> createCloudServer(CreateCloudServerCase request, DeviceID device) = 0;
};

class IDeviceAnswers {
public:
    virtual ~IDeviceAnswers() = default;

    virtual QCoro::Task<void> voiceRequest(VoiceRequestCase request, DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> syncRequest(SyncRequestCase request, DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> screenshotRequest(ScreenshotRequestCase request, DeviceID device,
                                                DeviceReply reply) = 0;
    virtual QCoro::Task<void> knowledgeRequest(KnowledgeRequestCase request, DeviceID device,
                                               DeviceReply reply) = 0;
    virtual QCoro::Task<void> solutionKnowledgeRequest(SolutionKnowledgeRequestCase request,
                                                       DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> previewRequest(PreviewRequestMessageCase request, DeviceID device,
                                             DeviceReply reply) = 0;
    virtual QCoro::Task<void> documentPageRequest(DocumentPageRequestCase request, DeviceID device,
                                                  DeviceReply reply) = 0;
    virtual QCoro::Task<void> outboxFileRequest(OutboxFileRequestCase request, DeviceID device,
                                                DeviceReply reply) = 0;
    virtual QCoro::Task<void> sessionFileRequest(SessionFileRequestCase request, DeviceID device,
                                                 DeviceReply reply) = 0;
    virtual QCoro::Task<void> automationHistoryRequest(AutomationHistoryRequestCase request,
                                                       DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> taskRunHistoryRequest(TaskRunHistoryRequestCase request, DeviceID device,
                                                    DeviceReply reply) = 0;
    virtual QCoro::Task<void> sessionJournalRequest(SessionJournalRequestCase request, DeviceID device,
                                                    DeviceReply reply) = 0;
    virtual QCoro::Task<void> sessionSearchRequest(SessionSearchRequestCase request, DeviceID device,
                                                   DeviceReply reply) = 0;
    virtual QCoro::Task<void> pluginInstallRequest(PluginInstallRequestMessageCase request,
                                                   DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> runAction(RunActionCase request, DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> credentialAvailabilityRequest(CredentialAvailabilityRequestCase request,
                                                            DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> visionPinRequest(VisionPinRequestCase request, DeviceID device,
                                               DeviceReply reply) = 0;
    virtual QCoro::Task<void> knowledgeStoreRequest(KnowledgeStoreRequestCase request, DeviceID device,
                                                    DeviceReply reply) = 0;
    virtual QCoro::Task<void> runtimeStatusRequest(RuntimeStatusRequestCase request, DeviceID device,
                                                   DeviceReply reply) = 0;
};

} // namespace quillmar::runtime
