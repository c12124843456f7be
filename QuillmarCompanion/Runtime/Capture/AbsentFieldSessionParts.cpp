/*
 * Builds inert field-session parts: the coordinator stores frames without analysing them, the
 * media server refuses to start and the sampler does nothing. All coordinators from one factory
 * share its notice, so the log line is not repeated for each session.
 */
#include "QuillmarCompanion/Runtime/Capture/AbsentFieldSessionParts.h"

#include "models/Foundation/Clock.h"
#include "models/Foundation/Error.h"

namespace quillmar::runtime {

namespace {

enum class MediaServerErrorCode { missing };

class MediaServerError : public ErrorWithCode<MediaServerErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

// Keeps what the centre hands it; its start only says, once, that no guidance is given.
class FrameKeepingCoordinator final : public IFieldCoordinator {
public:
    // `setup` is owned by value, so the solution's id can be moved out of it.
    FrameKeepingCoordinator(FieldCoordinatorSetup setup, Date startedAt, std::shared_ptr<AbsentNotice> notice)
        : m_sessionID(setup.sessionID), m_solutionID(std::move(setup.solutionID)), m_startedAt(startedAt),
          m_notice(std::move(notice))
    {
    }

    QUuid sessionID() const override { return m_sessionID; }
    std::optional<QString> solutionID() const override { return m_solutionID; }
    int turns() const override { return 0; }
    Date startedAt() const override { return m_startedAt; }
    std::optional<FieldFrame> latestFrame() const override { return m_latest; }
    // Replaces the previous frame; no queue builds up.
    void setLatestFrame(FieldFrame frame) override { m_latest = std::move(frame); }
    void start() override { m_notice->note(); }
    void stop() override {}

private:
    QUuid m_sessionID;
    std::optional<QString> m_solutionID;
    Date m_startedAt;
    std::shared_ptr<AbsentNotice> m_notice;
    std::optional<FieldFrame> m_latest;
};

class MissingMediaServer final : public IMentraIngestServer {
public:
    QCoro::Task<MentraIngestEndpoint> start(CaptureSessionStart) override
    {
        throw MediaServerError(MediaServerErrorCode::missing,
                               AbsentFieldSessionParts::kMediaServerMissing.toString());
        // Unreachable, yet needed to make this a coroutine, so the error arrives when the task is
        // awaited.
        co_return MentraIngestEndpoint{};
    }
    QCoro::Task<void> stop() override { co_return; }
};

// Accepts start and stop in any order, as it holds no state.
class IdleFrameSampler final : public IMentraFrameSampler {
public:
    void start(const QString&) override {}
    void stop() override {}
};

} // namespace

AbsentFieldSessionParts::AbsentFieldSessionParts(const Clock& clock)
    : m_clock(clock),
      m_notice(std::make_shared<AbsentNotice>(QStringLiteral("field session"),
                                              QStringLiteral("frames kept, no vision guidance given"),
                                              QStringLiteral("the field coordinator")))
{
}

std::shared_ptr<IFieldCoordinator> AbsentFieldSessionParts::makeCoordinator(FieldCoordinatorSetup setup)
{
    // The start time is the moment of making, not that of the later `start()` call.
    return std::make_shared<FrameKeepingCoordinator>(std::move(setup), m_clock.now(), m_notice);
}

std::shared_ptr<IMentraIngestServer> AbsentFieldSessionParts::makeMediaServer()
{
    return std::make_shared<MissingMediaServer>();
}

// The callback is dropped here, so it is never called with a frame.
std::shared_ptr<IMentraFrameSampler> AbsentFieldSessionParts::makeFrameSampler(FrameCallback)
{
    return std::make_shared<IdleFrameSampler>();
}

} // namespace quillmar::runtime
