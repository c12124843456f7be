#pragma once
// The field-session parts of this computer: the vision client chosen from the saved assistant
// settings and keys, a `FieldCoordinator` per session, and the frame sampler reading the local
// media server's stream through ffmpeg. The video ingest is not there yet: no LiveKit
// credentials are read and the media server's start fails (`AbsentFieldIngest`).
//
// Main thread. The clock and the defaults outlive the parts.

#include "QuillmarCompanion/Runtime/Capture/IFieldSessionParts.h"

#include "QuillmarLLM/SettingsClientSelection.h"

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

class FieldSessionParts final : public IFieldSessionParts {
public:
    struct Deps {
        const Clock& clock;
        const UserDefaults& defaults;
        llm::SettingsClientSelection::KeyReader readKey = llm::SettingsClientSelection::keychainReader();
        // The decoder the sampler runs.
        QString ffmpeg = QStringLiteral("ffmpeg");
    };

    explicit FieldSessionParts(Deps deps);

    QCoro::Task<std::optional<FieldVision>> visionClient() override;
    std::shared_ptr<IFieldCoordinator> makeCoordinator(FieldCoordinatorSetup setup) override;
    std::shared_ptr<ILiveKitIngress> makeLiveKitIngress() override { return nullptr; }
    std::shared_ptr<IMentraIngestServer> makeMediaServer() override;
    std::shared_ptr<IMentraFrameSampler> makeFrameSampler(FrameCallback onFrame) override;

private:
    Deps m_deps;
};

} // namespace quillmar::runtime
