#pragma once
// The field-session parts of this computer: the vision client chosen from the saved assistant
// settings and keys, a `FieldCoordinator` per session, the frame sampler reading the local
// media server's stream through ffmpeg, and the video ingest: a LiveKit ingress when the
// vault holds all three LiveKit credentials ("LIVEKIT_URL", "LIVEKIT_API_KEY",
// "LIVEKIT_API_SECRET", read afresh for every session), else the local media server (mediamtx,
// named by "companion.mediamtxPath" or found on the PATH).
//
// Main thread. The clock and the defaults outlive the parts.

#include "QuillmarCompanion/Runtime/Capture/IFieldSessionParts.h"

#include "QuillmarLLM/SettingsClientSelection.h"

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::runtime {

class ICredentialVault;

class FieldSessionParts final : public IFieldSessionParts {
public:
    struct Deps {
        const Clock& clock;
        const UserDefaults& defaults;
        llm::SettingsClientSelection::KeyReader readKey = llm::SettingsClientSelection::keychainReader();
        // The decoder the sampler runs.
        QString ffmpeg = QStringLiteral("ffmpeg");
        // Where the LiveKit credentials are read; none reads none.
        std::shared_ptr<ICredentialVault> vault = nullptr;
    };

    explicit FieldSessionParts(Deps deps);

    QCoro::Task<std::optional<FieldVision>> visionClient() override;
    std::shared_ptr<IFieldCoordinator> makeCoordinator(FieldCoordinatorSetup setup) override;
    QCoro::Task<std::shared_ptr<ILiveKitIngress>> makeLiveKitIngress() override;
    std::shared_ptr<IMentraIngestServer> makeMediaServer() override;
    std::shared_ptr<IMentraFrameSampler> makeFrameSampler(FrameCallback onFrame) override;

private:
    Deps m_deps;
};

} // namespace quillmar::runtime
