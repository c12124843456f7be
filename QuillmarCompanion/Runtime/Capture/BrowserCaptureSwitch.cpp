// The browser-capture switch of the capture outbox service: both roads of browser capture (the
// loopback capture server and the capture inbox for drop files) on or off together.

#include "QuillmarCompanion/Runtime/Capture/CaptureOutboxService.h"

#include "QuillmarCompanion/Runtime/Ports/IBroadcaster.h"
#include "QuillmarCompanion/Runtime/Ports/IStatusLine.h"
#include "QuillmarCompanion/Runtime/Stores/RuntimeStores.h"
#include "QuillmarCompanion/Runtime/Support/ServiceBasics.h"

#include "QuillmarCore/Async/NextSignal.h"
#include "QuillmarCore/Capture/CaptureReadiness.h"

#include <QScopeGuard>

namespace quillmar::runtime {

namespace {

// What the capture server and the inbox are given when the composition gave nothing: the
// answers of a runtime that is gone.
QCoro::Task<std::optional<CaptureIngestResult>> noCaptureIngest(BrowserCapture)
{
    co_return std::nullopt;
}

QList<CaptureCase> noCaptureCases()
{
    return {};
}

QCoro::Task<CaptureHandover> noCaptureHandOver(BrowserCapture)
{
    co_return CaptureHandover::deferred(QStringLiteral("the sessions are not available"));
}

// The case list's publication through a running server; nothing once it is dropped.
std::function<void(const QList<CaptureCase>&)> publishThrough(const std::shared_ptr<CaptureIngressServer>& server)
{
    return [weak = std::weak_ptr<CaptureIngressServer>(server)](const QList<CaptureCase>& cases) {
        if (const auto alive = weak.lock())
            alive->publishCases(cases);
    };
}

// The runtime facts with the capture ingress read from the capture service first.
class CaptureRuntimeFacts final : public IRuntimeFacts {
public:
    CaptureRuntimeFacts(CaptureOutboxService* capture, std::shared_ptr<IRuntimeFacts> rest)
        : m_capture(capture), m_rest(std::move(rest))
    {
    }

    std::optional<ContainerEngineStatus> containerEngine() const override { return m_rest->containerEngine(); }
    std::optional<bool> containerEngineRunning() const override { return m_rest->containerEngineRunning(); }
    std::optional<ContainerEngineStatus> dockerEngine() const override { return m_rest->dockerEngine(); }
    std::optional<bool> dockerEngineRunning() const override { return m_rest->dockerEngineRunning(); }
    bool hasDockerBesideAppleContainer() const override { return m_rest->hasDockerBesideAppleContainer(); }
    // The switch's server, or whatever else `rest` knows to take captures in its place.
    bool captureIngressExists() const override
    {
        return (m_capture && m_capture->captureIngress() != nullptr) || m_rest->captureIngressExists();
    }
    bool agentImageBuildInProgress() const override { return m_rest->agentImageBuildInProgress(); }
    bool cloudRuntimeConnected() const override { return m_rest->cloudRuntimeConnected(); }

private:
    QPointer<CaptureOutboxService> m_capture;
    std::shared_ptr<IRuntimeFacts> m_rest;
};

} // namespace

QCoro::Task<void> CaptureOutboxService::setBrowserCaptureEnabled(bool enabled)
{
    const QPointer<CaptureOutboxService> self(this);
    // One call at a time: a turn-off never runs into the middle of a turn-on's start.
    while (self && self->m_browserCaptureSwitching)
        co_await async::nextSignal(self.data(), &CaptureOutboxService::browserCaptureSwitchFinished);
    if (!self)
        co_return;
    m_browserCaptureSwitching = true;
    const auto finished = qScopeGuard([self] {
        if (!self)
            return;
        self->m_browserCaptureSwitching = false;
        Q_EMIT self->browserCaptureSwitchFinished();
    });
    if (enabled)
        co_await turnBrowserCaptureOn();
    else
        co_await turnBrowserCaptureOff();
}

QCoro::Task<void> CaptureOutboxService::turnBrowserCaptureOn()
{
    const QPointer<CaptureOutboxService> self(this);
    const QString appGroup = m_deps.captureIngressOptions.appGroup;
    CaptureReadiness::publish(true, QString(), appGroup);
    if (m_captureIngress)
        co_return;

    CaptureIngressServer::Cases cases = m_deps.captureCases ? m_deps.captureCases : CaptureIngressServer::Cases(&noCaptureCases);
    auto server = std::make_shared<CaptureIngressServer>(
        m_deps.captureIngest ? m_deps.captureIngest : CaptureIngressServer::Ingest(&noCaptureIngest), cases,
        m_deps.basics.defaults, m_deps.basics.clock, m_deps.captureIngressOptions);
    m_captureIngress = server;
    Q_EMIT captureIngressChanged();
    const std::optional<quint16> port = co_await server->start();
    if (!self)
        co_return;
    m_captureIngressPort.set(port);

    // The Safari handler sees a list at once, whether or not the server found a port.
    server->publishCases(cases());
    if (m_deps.captureIngressHook)
        m_deps.captureIngressHook(publishThrough(server));

    auto inbox = std::make_unique<SafariCaptureInbox>(
        appGroup, m_deps.captureHandOver ? m_deps.captureHandOver : SafariCaptureInbox::Handle(&noCaptureHandOver),
        m_deps.basics.clock);
    inbox->start();
    // A capture deferred because no session store was open yet waits in the drop folder; it is
    // handed over as soon as the store opens, not a minute later.
    if (m_deps.stores.isBound()) {
        RuntimeStores* stores = &*m_deps.stores;
        connect(stores, &RuntimeStores::sessionsChanged, inbox.get(), [stores, held = inbox.get()] {
            if (stores->sessions())
                held->launchReleaseHold();
        });
    }
    m_safariCaptureInbox = std::move(inbox);
    Q_EMIT safariCaptureInboxChanged();
    co_await sendRuntimeStatus();
}

QCoro::Task<void> CaptureOutboxService::turnBrowserCaptureOff()
{
    CaptureReadiness::publish(false, kBrowserCaptureOffSentence.toString(), m_deps.captureIngressOptions.appGroup);
    if (m_captureIngress) {
        if (m_deps.captureIngressHook)
            m_deps.captureIngressHook({});
        m_captureIngress->stop();
        m_captureIngress.reset();
        Q_EMIT captureIngressChanged();
    }
    m_captureIngressPort.set(std::nullopt);
    if (m_safariCaptureInbox) {
        // Drop files that arrive from now on wait in the folder for the next start.
        m_safariCaptureInbox->stop();
        m_safariCaptureInbox.reset();
        Q_EMIT safariCaptureInboxChanged();
    }
    co_await sendRuntimeStatus();
}

QCoro::Task<void> CaptureOutboxService::sendRuntimeStatus()
{
    MacRuntimeStatus status = m_deps.status->macRuntimeStatus();
    co_await m_deps.broadcaster->broadcastRuntimeStatus(std::move(status));
}

std::shared_ptr<IRuntimeFacts> CaptureOutboxService::runtimeFacts(std::shared_ptr<IRuntimeFacts> rest)
{
    return std::make_shared<CaptureRuntimeFacts>(this, std::move(rest));
}

} // namespace quillmar::runtime
