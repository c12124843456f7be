// The capture centre's live field sessions: the start (coordinator, video ingest, watcher,
// frame sampler and the publish addresses sent to the phone), the frames, and the teardown
// from either side.

#include "QuillmarCompanion/Runtime/Capture/CaptureCenter.h"

#include "QuillmarCompanion/Runtime/Ports/ILiveVisionWatcher.h"

#include "protocol/Messages/Payload.h"

#include "models/Coding/Uuid.h"
#include "models/Foundation/Error.h"

#include <QPointer>

namespace quillmar::runtime {

namespace {

const QString kNoWatcher = QStringLiteral("A job asked to watch, but this computer has no way to start the watcher.");

// A frame replaces the coordinator's when it has none or an older one; phone frames and
// sampled frames share this one rule.
void keepNewer(IFieldCoordinator& coordinator, FieldFrame frame)
{
    const std::optional<FieldFrame> latest = coordinator.latestFrame();
    if (latest && latest->seq >= frame.seq)
        return;
    coordinator.setLatestFrame(std::move(frame));
}

QCoro::Task<void> sendThrough(std::function<QCoro::Task<void>(Payload)> send, Payload payload)
{
    if (send)
        co_await send(std::move(payload));
}

} // namespace

bool CaptureCenter::isCurrent(const QUuid& sessionID, const std::shared_ptr<IFieldCoordinator>& coordinator) const
{
    return m_liveSessions.value(sessionID) == coordinator;
}

void CaptureCenter::keepFrame(const QUuid& sessionID, FieldFrame frame)
{
    if (const std::shared_ptr<IFieldCoordinator> coordinator = m_liveSessions.value(sessionID))
        keepNewer(*coordinator, std::move(frame));
}

QCoro::Task<void> CaptureCenter::startSession(CaptureSessionStart start)
{
    const QPointer<CaptureCenter> self(this);
    const QUuid sessionID = start.sessionID;
    const std::shared_ptr<IFieldSessionParts> parts = m_parts;
    const quint64 startNumber = ++m_startCount;
    m_startingSessions.insert(sessionID, startNumber);
    const std::optional<FieldVision> vision = co_await parts->visionClient();
    if (!self || self->m_startingSessions.value(sessionID) != startNumber)
        co_return;
    m_startingSessions.remove(sessionID);
    // A start that repeats a live session ends what the earlier start began first, so that no
    // coordinator, server or ingress is left running unowned.
    while (m_liveSessions.contains(sessionID)) {
        co_await teardown(sessionID);
        if (!self)
            co_return;
    }

    FieldCoordinatorSetup setup;
    setup.sessionID = sessionID;
    setup.solutionID = start.solutionID;
    setup.provider = start.provider;
    setup.device = start.device;
    setup.capabilities = QSet<QString>(start.capabilities.cbegin(), start.capabilities.cend());
    if (vision) {
        setup.visionClient = vision->client;
        setup.model = vision->model;
    }
    setup.guidance = [self](CaptureGuidance guidance) {
        return sendThrough(self ? self->m_hooks.sendPayload : nullptr,
                           Payload(Payload::CaptureGuidanceMessageCase{._0 = std::move(guidance)}));
    };
    setup.status = [self](QString text) {
        if (self)
            self->status(text);
    };
    setup.turnsChanged = [self] {
        if (self)
            Q_EMIT self->liveSessionsChanged();
    };
    setup.ledger = m_hooks.usageLedger ? m_hooks.usageLedger() : nullptr;
    setup.usageWorkerID = WorkerID(sessionID);
    const std::shared_ptr<IFieldCoordinator> coordinator = m_parts->makeCoordinator(std::move(setup));
    m_liveSessions.insert(sessionID, coordinator);
    coordinator->start();
    Q_EMIT liveSessionsChanged();

    if (!start.capabilities.contains(QStringLiteral("stream"), Qt::CaseSensitive))
        co_return;

    // The LiveKit ingress when its credentials are stored, else the local media server.
    const std::shared_ptr<ILiveKitIngress> ingress = co_await parts->makeLiveKitIngress();
    if (!self || !self->isCurrent(sessionID, coordinator))
        co_return;
    const std::shared_ptr<IMentraIngestServer> server = ingress ? nullptr : parts->makeMediaServer();
    MentraIngestEndpoint endpoint;
    QString failure;
    try {
        if (ingress)
            endpoint = co_await ingress->start(start);
        else
            endpoint = co_await server->start(start);
    } catch (...) {
        failure = describeFailure(std::current_exception());
    }
    if (!failure.isEmpty()) {
        if (self)
            self->status(u"Couldn't start the video ingest: " + failure);
        co_return;
    }
    // Ended (or started again) while the ingest was starting: the session is over, and the
    // ingest it got too late is stopped here, as its teardown would have.
    if (!self || !self->isCurrent(sessionID, coordinator)) {
        if (server)
            co_await server->stop();
        else
            co_await ingress->deleteIngress();
        co_return;
    }
    if (ingress)
        m_liveKitIngresses.insert(sessionID, ingress);
    else
        m_ingests.insert(sessionID, server);

    if (ingress && start.workSessionID && start.jobID) {
        co_await startWatcher(start, ingress, coordinator);
        if (!self || !self->isCurrent(sessionID, coordinator))
            co_return;
    }

    if (endpoint.hlsRead) {
        const std::weak_ptr<IFieldCoordinator> weak = coordinator;
        const std::shared_ptr<IMentraFrameSampler> sampler = m_parts->makeFrameSampler([weak](FieldFrame frame) {
            if (const std::shared_ptr<IFieldCoordinator> held = weak.lock())
                keepNewer(*held, std::move(frame));
        });
        sampler->start(*endpoint.hlsRead);
        m_samplers.insert(sessionID, sampler);
    }

    // Made before the wait: this compiler destroys the temporaries of a message built inside
    // one twice.
    Payload ingestMessage(Payload::CaptureIngestMessageCase{._0 = CaptureIngest{sessionID, endpoint.whip, endpoint.rtmp}});
    co_await sendThrough(m_hooks.sendPayload, std::move(ingestMessage));
}

QCoro::Task<void> CaptureCenter::startWatcher(CaptureSessionStart start, std::shared_ptr<ILiveKitIngress> ingress,
                                              std::shared_ptr<IFieldCoordinator> coordinator)
{
    const QPointer<CaptureCenter> self(this);
    if (!m_hooks.spawnWatcher) {
        status(kNoWatcher);
        co_return;
    }
    std::optional<SolutionJob> job;
    if (m_hooks.resolveJob) {
        const auto resolveJob = m_hooks.resolveJob;
        job = co_await resolveJob(start.solutionID, *start.jobID);
        if (!self || !self->isCurrent(start.sessionID, coordinator))
            co_return;
    }
    const QString identity = kWatcherPrefix + uuidText(start.sessionID).first(8);
    StringMap environment;
    try {
        environment = ingress->workerEnvironment(identity, job ? job->visionModelID : std::nullopt,
                                                 job ? job->prompt : std::nullopt);
    } catch (...) {
        status(u"Couldn't start the watcher for this session: " + describeFailure(std::current_exception()));
        co_return;
    }
    const std::shared_ptr<ILiveVisionWatcher> watcher = m_hooks.spawnWatcher;
    co_await watcher->startLiveVisionWatcher(*start.workSessionID,
                                             start.runtimePreference.value_or(RuntimePreference::automatic()),
                                             std::move(environment));
}

QCoro::Task<void> CaptureCenter::teardown(QUuid sessionID)
{
    // Everything is taken out before the first wait, so a message meanwhile finds the session gone.
    m_startingSessions.remove(sessionID);
    const std::shared_ptr<IFieldCoordinator> coordinator = m_liveSessions.take(sessionID);
    const std::shared_ptr<IMentraFrameSampler> sampler = m_samplers.take(sessionID);
    const std::shared_ptr<IMentraIngestServer> server = m_ingests.take(sessionID);
    const std::shared_ptr<ILiveKitIngress> ingress = m_liveKitIngresses.take(sessionID);
    if (coordinator) {
        coordinator->stop();
        Q_EMIT liveSessionsChanged();
    }
    if (sampler)
        sampler->stop();
    if (server)
        co_await server->stop();
    if (ingress)
        co_await ingress->deleteIngress();
}

QCoro::Task<void> CaptureCenter::endSession(QUuid sessionID, QString reason)
{
    const QPointer<CaptureCenter> self(this);
    co_await teardown(sessionID);
    if (!self)
        co_return;
    Payload endMessage(Payload::CaptureSessionEndCase{.sessionID = sessionID, .reason = std::move(reason)});
    co_await sendThrough(m_hooks.sendPayload, std::move(endMessage));
}

QCoro::Task<void> CaptureCenter::endLiveSession(QUuid sessionID, QString reason)
{
    return endSession(sessionID, std::move(reason));
}

} // namespace quillmar::runtime
