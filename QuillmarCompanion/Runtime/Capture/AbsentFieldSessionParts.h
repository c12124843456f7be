#pragma once
// The field-session parts of a computer that has none yet: a coordinator that keeps the newest
// frame and gives no guidance (said once in the log), no LiveKit credentials, and a media
// server whose start fails with `kMediaServerMissing`. Main thread.

#include "QuillmarCompanion/Runtime/Capture/IFieldSessionParts.h"
#include "QuillmarCompanion/Runtime/Ports/Absent/AbsentNotice.h"

namespace quillmar {
class Clock;
}

namespace quillmar::runtime {

class AbsentFieldSessionParts final : public IFieldSessionParts {
public:
    static constexpr QStringView kMediaServerMissing = u"The media ingest server isn't available on this computer yet.";

    // The coordinators' start times come from `clock`, which outlives the parts.
    explicit AbsentFieldSessionParts(const Clock& clock);

    std::optional<FieldVision> visionClient() override { return std::nullopt; }
    std::shared_ptr<IFieldCoordinator> makeCoordinator(FieldCoordinatorSetup setup) override;
    std::shared_ptr<ILiveKitIngress> makeLiveKitIngress() override { return nullptr; }
    std::shared_ptr<IMentraIngestServer> makeMediaServer() override;
    std::shared_ptr<IMentraFrameSampler> makeFrameSampler(FrameCallback onFrame) override;

private:
    const Clock& m_clock;
    std::shared_ptr<AbsentNotice> m_notice;
};

} // namespace quillmar::runtime
