/*
 * Joins two sources: captures and the ingress fact consult the weakly held ingest, while the rest
 * goes to `m_rest`, which is dereferenced unchecked and so must not be null.
 */
#include "QuillmarCompanion/Runtime/Hub/ForwardedCaptureCentre.h"

#include "QuillmarCompanion/Runtime/Tasks/CaptureIngest.h"
#include "protocol/Messages/Payload.h"

namespace quillmar::runtime {

QCoro::Task<void> ForwardedCaptureCentre::handlePayload(Payload payload)
{
    return m_rest->handlePayload(std::move(payload));
}

QCoro::Task<std::optional<CaptureIngestResult>> ForwardedCaptureCentre::ingestCapture(BrowserCapture capture)
{
    // The local shared pointer lives in the coroutine's frame, so the ingest can't be destroyed
    // while the await below is suspended. That is why this member is a coroutine and its
    // neighbours are not.
    const std::shared_ptr<CaptureIngest> ingest = m_ingest.lock();
    if (!ingest)
        co_return std::nullopt;
    co_return co_await ingest->ingestCapture(std::move(capture));
}

void ForwardedCaptureCentre::observeLiveSessions(QObject* context, std::function<void()> changed)
{
    m_rest->observeLiveSessions(context, std::move(changed));
}

QCoro::Task<void> ForwardedCaptureCentre::endLiveSession(QUuid sessionID, QString reason)
{
    return m_rest->endLiveSession(sessionID, std::move(reason));
}

bool CaptureIngressFacts::captureIngressExists() const
{
    const std::shared_ptr<CaptureIngest> ingest = m_ingest.lock();
    // Either source is enough; `m_rest` is asked only when the ingest is gone or its ingress isn't
    // running.
    return (ingest && ingest->ingressRunning()) || m_rest->captureIngressExists();
}

} // namespace quillmar::runtime
