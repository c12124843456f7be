#pragma once
// The speech behind the "speech.stt" capability: the transcription service over the runtime's
// settings and clock, the engines' keys read from the user's keychain. No language hint is
// passed.

#include "QuillmarCompanion/Runtime/Gateways/IngressPorts.h"

#include <memory>

namespace quillmar {
class Clock;
class UserDefaults;
} // namespace quillmar

namespace quillmar::voice {
class SpeechTranscriptionService;
} // namespace quillmar::voice

namespace quillmar::runtime {

class SpeechTranscription final : public ISpeech {
public:
    // `defaults` and `clock` outlive it.
    SpeechTranscription(const UserDefaults& defaults, const Clock& clock);
    ~SpeechTranscription() override;

    QCoro::Task<Outcome> transcribe(std::shared_ptr<const paths::Descriptor> media, QString mediaName, QString prompt,
                                    RoutePolicy policy) override;

private:
    std::shared_ptr<const voice::SpeechTranscriptionService> m_service;
};

} // namespace quillmar::runtime
