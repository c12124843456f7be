#pragma once
// The handlers the inbound router hands a paired device's requests to: the spawn requests,
// which answer nothing, and the questions answered to the sending device alone through the
// reply it came with.
//
// Every handler runs on the main thread and throws nothing. A question served by a task of
// its own (preview, document page, outbox file, session file, run action) returns once that
// task is started; the others return when their last answer has been sent, or at once when
// there is nothing to answer.

#include "protocol/Messages/Payload.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <concepts>
#include <functional>
#include <type_traits>

namespace quillmar::runtime {

// Delivers one payload to the device that sent the message, over the link it came in on.
// Awaited before the next answer; throws nothing. Calling it gives no result; `send` also
// tells whether the payload left: an answer of many parts stops at the first that did not
// (the device is gone), rather than reading and failing the rest one by one. A reply made
// from a function that reports nothing counts every send as gone out.
class DeviceReply {
public:
    using Send = std::function<QCoro::Task<bool>(Payload)>;

    DeviceReply() = default;
    template <typename F>
        requires(!std::same_as<F, DeviceReply>) && std::same_as<std::invoke_result_t<F&, Payload>, QCoro::Task<bool>>
    DeviceReply(F send) : m_send(std::move(send)) // NOLINT: made from any reply function
    {
    }
    template <typename F>
        requires(!std::same_as<F, DeviceReply>) && std::same_as<std::invoke_result_t<F&, Payload>, QCoro::Task<void>>
    DeviceReply(F send) // NOLINT: made from any reply function
        : m_send([send = std::move(send)](Payload payload) mutable { return counted(send(std::move(payload))); })
    {
    }

    QCoro::Task<void> operator()(Payload payload) const { return dropped(m_send(std::move(payload))); }
    // False when the payload did not leave.
    [[nodiscard]] QCoro::Task<bool> send(Payload payload) const { return m_send(std::move(payload)); }
    explicit operator bool() const { return static_cast<bool>(m_send); }

private:
    static QCoro::Task<bool> counted(QCoro::Task<void> sending)
    {
        co_await std::move(sending);
        co_return true;
    }
    static QCoro::Task<void> dropped(QCoro::Task<bool> sending) { (void)co_await std::move(sending); }

    Send m_send;
};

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
