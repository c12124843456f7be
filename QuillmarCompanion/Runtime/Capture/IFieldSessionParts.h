#pragma once
// What the capture centre builds a live field session from: the coordinator that guides the
// wearer from a vision model and holds the newest frame, the video ingest (a LiveKit ingress
// when its credentials are stored, else the local media server), and the frame sampler that
// reads the local server's stream back for the coordinator. One factory each; everything here
// lives on the main thread.

#include "protocol/Messages/CaptureMessages.h"

#include "QuillmarCore/FieldSessions/MentraIngestEndpoint.h"

#include "models/Coding/StringMap.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/Date.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quillmar::runtime {

class IUsageLedger;
// The vision-model client a coordinator asks for guidance (Field/FieldVisionClient.h).
class IFieldVisionClient;

// A frame of the session's camera: its sequence number and JPEG bytes.
struct FieldFrame {
    quint64 seq = 0;
    QByteArray jpeg;

    friend bool operator==(const FieldFrame&, const FieldFrame&) = default;
};

// The vision client and model chosen for live guidance.
struct FieldVision {
    std::shared_ptr<IFieldVisionClient> client;
    QString model;
};

// What a coordinator is made with. The callbacks are the centre's and do nothing once it is gone.
struct FieldCoordinatorSetup {
    QUuid sessionID;
    std::optional<QString> solutionID;
    QString provider;
    std::optional<QString> device;
    QSet<QString> capabilities;
    // None without a vision client; `model` is then empty.
    std::shared_ptr<IFieldVisionClient> visionClient;
    QString model;
    // Sends a guidance card to the paired devices.
    std::function<QCoro::Task<void>(CaptureGuidance)> guidance;
    // Sets the runtime's status line.
    std::function<void(QString)> status;
    // Called after `turns` moved.
    std::function<void()> turnsChanged;
    // Where the session's model usage is booked, under `usageWorkerID`.
    std::shared_ptr<IUsageLedger> ledger;
    std::optional<WorkerID> usageWorkerID;
};

// One live field session's guidance.
class IFieldCoordinator {
public:
    virtual ~IFieldCoordinator() = default;
    [[nodiscard]] virtual QUuid sessionID() const = 0;
    [[nodiscard]] virtual std::optional<QString> solutionID() const = 0;
    // The vision-model turns taken so far.
    [[nodiscard]] virtual int turns() const = 0;
    [[nodiscard]] virtual Date startedAt() const = 0;
    // The newest frame the centre kept; the centre replaces it only with a newer one.
    [[nodiscard]] virtual std::optional<FieldFrame> latestFrame() const = 0;
    virtual void setLatestFrame(FieldFrame frame) = 0;
    virtual void start() = 0;
    // Ends the guidance and closes the session's usage run.
    virtual void stop() = 0;
};

// Where a session's live video is published, and where this computer reads it back.
using field_sessions::MentraIngestEndpoint;

// An ingress on the LiveKit server for one session.
class ILiveKitIngress {
public:
    virtual ~ILiveKitIngress() = default;
    // Throws an error with a user-facing description when the server refuses.
    virtual QCoro::Task<MentraIngestEndpoint> start(CaptureSessionStart session) = 0;
    // The environment a watcher needs to join the session's room; throws before the room exists.
    [[nodiscard]] virtual StringMap workerEnvironment(const QString& identity,
                                                      const std::optional<QString>& visionModelID,
                                                      const std::optional<QString>& prompt) = 0;
    virtual QCoro::Task<void> deleteIngress() = 0;
};

// The local media server of one session.
class IMentraIngestServer {
public:
    virtual ~IMentraIngestServer() = default;
    // Throws an error with a user-facing description when the server cannot start.
    virtual QCoro::Task<MentraIngestEndpoint> start(CaptureSessionStart session) = 0;
    virtual QCoro::Task<void> stop() = 0;
};

// Samples frames of a stream and hands them to its frame callback.
class IMentraFrameSampler {
public:
    virtual ~IMentraFrameSampler() = default;
    virtual void start(const QString& streamURL) = 0;
    virtual void stop() = 0;
};

class IFieldSessionParts {
public:
    using FrameCallback = std::function<void(FieldFrame)>;

    virtual ~IFieldSessionParts() = default;
    // None when no usable provider and model are set up for live guidance; read afresh (the
    // stored key too) for every session.
    [[nodiscard]] virtual QCoro::Task<std::optional<FieldVision>> visionClient() = 0;
    [[nodiscard]] virtual std::shared_ptr<IFieldCoordinator> makeCoordinator(FieldCoordinatorSetup setup) = 0;
    // An ingress made with the stored LiveKit credentials; none unless they are stored (read
    // afresh for every session).
    [[nodiscard]] virtual QCoro::Task<std::shared_ptr<ILiveKitIngress>> makeLiveKitIngress() = 0;
    [[nodiscard]] virtual std::shared_ptr<IMentraIngestServer> makeMediaServer() = 0;
    [[nodiscard]] virtual std::shared_ptr<IMentraFrameSampler> makeFrameSampler(FrameCallback onFrame) = 0;
};

} // namespace quillmar::runtime
