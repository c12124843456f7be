/*
 * Completes transcription with a default `Outcome`, whatever media, prompt or policy is given, and
 * adoption without doing anything.
 */
#include "QuillmarCompanion/Runtime/Gateways/AbsentSpeechAdoption.h"

namespace quillmar::runtime {

QCoro::Task<ISpeech::Outcome> AbsentSpeech::transcribe(QString mediaPath, QString prompt, RoutePolicy policy)
{
    Q_UNUSED(mediaPath);
    Q_UNUSED(prompt);
    Q_UNUSED(policy);
    co_return Outcome{};
}

QCoro::Task<void> AbsentAdoption::startWorkerAdoption()
{
    co_return;
}

} // namespace quillmar::runtime
