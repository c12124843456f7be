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

#include "protocol/Messages/Payload.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

namespace quillmar::runtime {

class ISpawnRequests {
public:
    virtual ~ISpawnRequests() = default;

    virtual QCoro::Task<void> spawnWorker(Payload::SpawnWorkerCase request, DeviceID device) = 0;
    virtual QCoro::Task<void> spawnLocalWorker(Payload::SpawnLocalWorkerCase request, DeviceID device) = 0;
    virtual QCoro::Task<void> spawnRemoteWorker(Payload::SpawnRemoteWorkerCase request, DeviceID device) = 0;
    virtual QCoro::Task<void> createCloudServer(Payload::CreateCloudServerCase request, DeviceID device) = 0;
};

class IDeviceAnswers {
public:
    virtual ~IDeviceAnswers() = default;

    virtual QCoro::Task<void> voiceRequest(Payload::VoiceRequestCase request, DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> syncRequest(Payload::SyncRequestCase request, DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> screenshotRequest(Payload::ScreenshotRequestCase request, DeviceID device,
                                                DeviceReply reply) = 0;
    virtual QCoro::Task<void> knowledgeRequest(Payload::KnowledgeRequestCase request, DeviceID device,
                                               DeviceReply reply) = 0;
    virtual QCoro::Task<void> solutionKnowledgeRequest(Payload::SolutionKnowledgeRequestCase request,
                                                       DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> previewRequest(Payload::PreviewRequestMessageCase request, DeviceID device,
                                             DeviceReply reply) = 0;
    virtual QCoro::Task<void> documentPageRequest(Payload::DocumentPageRequestCase request, DeviceID device,
                                                  DeviceReply reply) = 0;
    virtual QCoro::Task<void> outboxFileRequest(Payload::OutboxFileRequestCase request, DeviceID device,
                                                DeviceReply reply) = 0;
    virtual QCoro::Task<void> sessionFileRequest(Payload::SessionFileRequestCase request, DeviceID device,
                                                 DeviceReply reply) = 0;
    virtual QCoro::Task<void> automationHistoryRequest(Payload::AutomationHistoryRequestCase request,
                                                       DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> taskRunHistoryRequest(Payload::TaskRunHistoryRequestCase request, DeviceID device,
                                                    DeviceReply reply) = 0;
    virtual QCoro::Task<void> sessionJournalRequest(Payload::SessionJournalRequestCase request, DeviceID device,
                                                    DeviceReply reply) = 0;
    virtual QCoro::Task<void> sessionSearchRequest(Payload::SessionSearchRequestCase request, DeviceID device,
                                                   DeviceReply reply) = 0;
    virtual QCoro::Task<void> pluginInstallRequest(Payload::PluginInstallRequestMessageCase request,
                                                   DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> runAction(Payload::RunActionCase request, DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> credentialAvailabilityRequest(Payload::CredentialAvailabilityRequestCase request,
                                                            DeviceID device, DeviceReply reply) = 0;
    virtual QCoro::Task<void> visionPinRequest(Payload::VisionPinRequestCase request, DeviceID device,
                                               DeviceReply reply) = 0;
    virtual QCoro::Task<void> knowledgeStoreRequest(Payload::KnowledgeStoreRequestCase request, DeviceID device,
                                                    DeviceReply reply) = 0;
    virtual QCoro::Task<void> runtimeStatusRequest(Payload::RuntimeStatusRequestCase request, DeviceID device,
                                                   DeviceReply reply) = 0;
};

} // namespace quillmar::runtime
