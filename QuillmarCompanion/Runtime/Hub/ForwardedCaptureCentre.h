#pragma once
// The capture centre as the runtime composes it: a browser capture is filed by the capture
// ingest while that lives; media transfers, automation events, capture sessions and frames go
// to the centre it was made with (`rest`, the device capture centre). Beside it, the runtime
// facts with the capture ingress present exactly while the ingest has a capture ingress server
// hooked in, every other fact from `rest`. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/IInboundCentres.h"
#include "QuillmarCompanion/Runtime/Ports/IRuntimeFacts.h"

#include <memory>

namespace quillmar::runtime {

class CaptureIngest;

class ForwardedCaptureCentre final : public ICaptureCentre {
public:
    ForwardedCaptureCentre(std::weak_ptr<CaptureIngest> ingest, std::shared_ptr<ICaptureCentre> rest)
        : m_ingest(std::move(ingest)), m_rest(std::move(rest))
    {
    }

    QCoro::Task<void> handlePayload(Payload payload) override;
    // None once the ingest is gone, as without a session store.
    QCoro::Task<std::optional<CaptureIngestResult>> ingestCapture(BrowserCapture capture) override;
    QList<LiveFieldSession> liveSessions() const override { return m_rest->liveSessions(); }
    void observeLiveSessions(QObject* context, std::function<void()> changed) override;
    QCoro::Task<void> endLiveSession(QUuid sessionID, QString reason) override;

private:
    std::weak_ptr<CaptureIngest> m_ingest;
    std::shared_ptr<ICaptureCentre> m_rest;
};

class CaptureIngressFacts final : public IRuntimeFacts {
public:
    CaptureIngressFacts(std::weak_ptr<CaptureIngest> ingest, std::shared_ptr<IRuntimeFacts> rest)
        : m_ingest(std::move(ingest)), m_rest(std::move(rest))
    {
    }

    std::optional<ContainerEngineStatus> containerEngine() const override { return m_rest->containerEngine(); }
    std::optional<bool> containerEngineRunning() const override { return m_rest->containerEngineRunning(); }
    std::optional<ContainerEngineStatus> dockerEngine() const override { return m_rest->dockerEngine(); }
    std::optional<bool> dockerEngineRunning() const override { return m_rest->dockerEngineRunning(); }
    bool hasDockerBesideAppleContainer() const override { return m_rest->hasDockerBesideAppleContainer(); }
    bool captureIngressExists() const override;
    bool agentImageBuildInProgress() const override { return m_rest->agentImageBuildInProgress(); }
    bool cloudRuntimeConnected() const override { return m_rest->cloudRuntimeConnected(); }

private:
    std::weak_ptr<CaptureIngest> m_ingest;
    std::shared_ptr<IRuntimeFacts> m_rest;
};

} // namespace quillmar::runtime
