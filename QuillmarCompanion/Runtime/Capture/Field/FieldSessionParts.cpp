#include "QuillmarCompanion/Runtime/Capture/Field/FieldSessionParts.h"

#include "QuillmarCompanion/Runtime/Capture/AbsentFieldIngest.h"
#include "QuillmarCompanion/Runtime/Capture/Field/FieldCoordinator.h"

#include "QuillmarCore/FieldSessions/MentraFrameSampler.h"

namespace quillmar::runtime {

namespace {

class SessionFrameSampler final : public IMentraFrameSampler {
public:
    SessionFrameSampler(const Clock& clock, IFieldSessionParts::FrameCallback onFrame, QString program)
        : m_sampler(
              clock,
              [onFrame = std::move(onFrame)](quint64 seq, QByteArray jpeg) {
                  if (onFrame)
                      onFrame(FieldFrame{seq, std::move(jpeg)});
              },
              std::move(program))
    {
    }
    void start(const QString& streamURL) override { m_sampler.start(streamURL); }
    void stop() override { m_sampler.stop(); }

private:
    field_sessions::MentraFrameSampler m_sampler;
};

} // namespace

FieldSessionParts::FieldSessionParts(Deps deps) : m_deps(std::move(deps)) {}

QCoro::Task<std::optional<FieldVision>> FieldSessionParts::visionClient()
{
    return FieldCoordinator::makeClient(m_deps.defaults, m_deps.readKey);
}

std::shared_ptr<IFieldCoordinator> FieldSessionParts::makeCoordinator(FieldCoordinatorSetup setup)
{
    return std::make_shared<FieldCoordinator>(std::move(setup), m_deps.clock);
}

std::shared_ptr<IMentraIngestServer> FieldSessionParts::makeMediaServer() { return AbsentFieldIngest::makeMediaServer(); }

std::shared_ptr<IMentraFrameSampler> FieldSessionParts::makeFrameSampler(FrameCallback onFrame)
{
    return std::make_shared<SessionFrameSampler>(m_deps.clock, std::move(onFrame), m_deps.ffmpeg);
}

} // namespace quillmar::runtime
