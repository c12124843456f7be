/*
 * Gives each ingress port its empty answer: a null gateway, a default speech outcome and an
 * adoption that finishes at once.
 */
#include "QuillmarCompanion/Runtime/Gateways/AbsentIngress.h"

namespace quillmar::runtime {

std::shared_ptr<IIngestGateway> AbsentIngestGateways::create(const QString& token, std::chrono::seconds approvalDeadline)
{
    Q_UNUSED(token);
    Q_UNUSED(approvalDeadline);
    return nullptr;
}

QCoro::Task<ISpeech::Outcome> AbsentSpeech::transcribe(QString mediaPath, QString prompt, RoutePolicy policy)
{
    Q_UNUSED(mediaPath);
    Q_UNUSED(prompt);
    Q_UNUSED(policy);
    co_return Outcome{};
}

QCoro::Task<void> AbsentAdoption::startWorkerAdoption()
{
    // The bare `co_return` makes this a coroutine, so callers still get a task.
    co_return;
}

} // namespace quillmar::runtime
