/*
 * Forwards each transcription to one voice service built over the given settings and clock, and
 * repacks the service's result as the port's outcome.
 */
#include "QuillmarCompanion/Runtime/Gateways/SpeechTranscription.h"

#include "QuillmarVoice/Transcription/SpeechTranscriptionService.h"

namespace quillmar::runtime {

// The service is given the addresses of `defaults` and `clock`, not copies. A running call holds
// the service past this object's end, so both must outlive such calls too.
SpeechTranscription::SpeechTranscription(const UserDefaults& defaults, const Clock& clock)
    : m_service(std::make_shared<voice::SpeechTranscriptionService>(
          voice::SpeechTranscriptionService::Deps{.defaults = &defaults, .clock = &clock}))
{
}

SpeechTranscription::~SpeechTranscription() = default;

QCoro::Task<ISpeech::Outcome> SpeechTranscription::transcribe(std::shared_ptr<const paths::Descriptor> media,
                                                              QString mediaName, QString prompt, RoutePolicy policy)
{
    // The service stays alive for the call even when this owner is let go meanwhile.
    const std::shared_ptr<const voice::SpeechTranscriptionService> service = m_service;
    voice::SpeechTranscriptionService::Outcome outcome =
        co_await service->transcribeOpened(std::move(media), std::move(mediaName), std::move(prompt), policy, std::nullopt);
    co_return Outcome{std::move(outcome.transcript), std::move(outcome.tried)};
}

} // namespace quillmar::runtime
