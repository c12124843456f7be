#pragma once
// What the ingest gateway's and egress proxy's start-up and the sandbox switch reach: the two
// servers themselves, the speech transcription behind the "speech.stt" capability, and who a
// capability request comes from. Main thread only, unless a member says otherwise.

#include "models/Catalog/ModelRoute.h"
#include "models/Coding/TypedID.h"
#include "models/Foundation/RegularFile.h"
#include "models/Speech/SpeechTranscript.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quillmar::egress {
struct EgressPolicy;
struct PinnedEndpoint;
} // namespace quillmar::egress

namespace quillmar {
struct ApprovalRequest;
struct ChatMessage;
} // namespace quillmar
namespace quillmar::adapters {
class ExternalWorker;
} // namespace quillmar::adapters

namespace quillmar::runtime {

class IAdoptedSessions;

// What the ingest gateway calls back into the runtime with. Each member holds the runtime
// weakly: once the runtime is gone a call does nothing (a webhook is answered 503). A member
// left empty drops the call (a webhook is answered 503).
struct IngestCallbacks {
    using Handle = std::shared_ptr<adapters::ExternalWorker>;
    // A worker registered a session. `name` is the name the worker's ingest token was minted
    // for, never one the worker chose: registration hands it the launch notes (prompt,
    // inbox, automation, metadata) recorded under that name, so the gateway passes no other.
    // Called on the gateway's queue; the work runs on the main thread later.
    std::function<void(Handle handle, QString name)> onRuntimeRegistered;
    // A worker's permission request, evaluated with the handle as its adapter. Called on the
    // gateway's queue; the work runs on the main thread later.
    std::function<void(ApprovalRequest request, Handle handle)> onApprovalRequest;
    // A worker's chat message; the handle is not used. Called on the gateway's queue; the
    // work runs on the main thread later.
    std::function<void(ChatMessage message, Handle handle)> onChat;
    // A worker's session ended and these of its approval requests were answered as rejected
    // to it. Called on the gateway's queue; the work runs on the main thread later.
    std::function<void(WorkerID worker, QList<QUuid> requestIDs)> onApprovalsWithdrawn;
    // A post to an automation's webhook: the HTTP status code to answer. Called on the main
    // thread.
    std::function<QCoro::Task<int>(QString automationID, QString token, QByteArray body)> onAutomationWebhook;
};

// The worker that sent a capability request, as the ingest gateway knows it from the
// worker's own capability token, with the host folders of its files. A media path is read only
// inside one of these; the container paths "/app/inbox/…" and "/app/outbox/…" stand for the
// first two. An empty folder is none.
struct CapabilityRequester {
    QString workerName;
    QString inbox;
    QString outbox;
    QString staging;
};

// What an ingest token opens at the gateway.
struct IngestTokenGrant {
    enum class Kind {
        // The gateway's own token: registers only names no worker token is bound to.
        gateway,
        // A worker's ingest token: registers and posts frames for its name alone.
        worker,
        // A worker's capability token: the host capability route alone.
        capability,
    };
    Kind kind = Kind::gateway;
    // The worker the token was minted for; empty for the gateway's own token.
    QString workerName;

    [[nodiscard]] static IngestTokenGrant worker(QString name) { return {Kind::worker, std::move(name)}; }
    [[nodiscard]] static IngestTokenGrant capability(QString name) { return {Kind::capability, std::move(name)}; }
    friend bool operator==(const IngestTokenGrant&, const IngestTokenGrant&) = default;
};

// The ingest gateway for workers that run outside this process (in a box, on another host).
class IIngestGateway {
public:
    using HostCapability = std::function<QCoro::Task<QString>(QString body, CapabilityRequester requester)>;
    using ResolveWorkerID = std::function<std::optional<WorkerID>(const QString& workerName)>;

    virtual ~IIngestGateway() = default;
    // A further token the gateway accepts from workers, opening what `grant` says.
    virtual void acceptToken(const QString& token, IngestTokenGrant grant) = 0;
    // The token refused from the next request on (also by a session it registered); nothing
    // when it is not accepted.
    virtual void revokeToken(const QString& token) = 0;
    // Whether the worker of this name has a live session at the gateway.
    [[nodiscard]] virtual bool hasLiveSession(const QString& workerName) const = 0;
    // The capability route's handler (called on the main thread) and the name lookup (called
    // on the gateway's own queue).
    virtual void setHostCapability(HostCapability handler) = 0;
    virtual void setResolveWorkerID(ResolveWorkerID resolve) = 0;
    // The runtime's side of registrations, approvals, chat and webhooks; set once by the
    // start-up, before `start`.
    virtual void setCallbacks(IngestCallbacks callbacks) = 0;
    // Listens on `host`, on `port` or any free port when none; the port obtained. Throws when
    // it cannot listen.
    [[nodiscard]] virtual QCoro::Task<quint16> start(std::optional<quint16> port, QString host) = 0;
    // Stops listening and ends its sessions; a stopped gateway is never started again.
    virtual void stop() = 0;
    // The sessions of workers that reach this computer over a relay channel; none when this
    // gateway cannot adopt workers.
    [[nodiscard]] virtual IAdoptedSessions* adoptedSessions() { return nullptr; }
};

class IIngestGateways {
public:
    virtual ~IIngestGateways() = default;
    // Whether this build has an ingest gateway at all; without one the start-up makes no
    // token and creates nothing.
    [[nodiscard]] virtual bool available() const { return true; }
    // A new gateway with the main token and its approval deadline; none when this build has
    // no ingest gateway.
    [[nodiscard]] virtual std::shared_ptr<IIngestGateway> create(const QString& token,
                                                                std::chrono::seconds approvalDeadline) = 0;
};

// One decision of the egress proxy on a sandboxed worker's outbound connection.
struct EgressAuditEvent {
    QString workerName;
    QString host;
    bool allowed = false;
    QString reason;
};

class IEgressProxy {
public:
    using Audit = std::function<void(const EgressAuditEvent& event)>;

    virtual ~IEgressProxy() = default;
    // Called on the proxy's own queue; it holds nothing of the runtime.
    virtual void setOnAudit(Audit audit) = 0;
    // Listens on `host`, on `preferred` when given (no other port is then tried), else any
    // free port; the port obtained. Throws when it cannot listen; a proxy whose start failed is
    // not started again.
    [[nodiscard]] virtual QCoro::Task<quint16> start(QString host, std::optional<quint16> preferred) = 0;
    // The worker's requests accepted with this token from now on, judged by `policy`, to the
    // ports 80 and 443, and to each of `pinned` alone at its address; an earlier registration
    // of the token is replaced. Any thread.
    virtual void registerWorker(const QString& token, const QString& workerName, const egress::EgressPolicy& policy,
                                const QList<egress::PinnedEndpoint>& pinned) = 0;
    // The token refused from now on; nothing when it is not registered. Any thread.
    virtual void unregisterWorker(const QString& token) = 0;
    // Stops listening and forgets every token; tunnels already open end when the proxy is
    // let go. A stopped proxy is never started again.
    virtual void stop() = 0;
};

class IEgressProxies {
public:
    virtual ~IEgressProxies() = default;
    // None when this build has no egress proxy.
    [[nodiscard]] virtual std::shared_ptr<IEgressProxy> create() = 0;
};

class ISpeech {
public:
    struct Outcome {
        // What the first engine that succeeded heard.
        std::optional<SpeechTranscript> transcript;
        // One text per engine that was tried without success.
        QStringList tried;
    };

    virtual ~ISpeech() = default;
    // The media file the caller opened and checked; only what its descriptor reads is decoded.
    // `mediaName` is what the lines call it.
    [[nodiscard]] virtual QCoro::Task<Outcome> transcribe(std::shared_ptr<const paths::Descriptor> media,
                                                          QString mediaName, QString prompt, RoutePolicy policy) = 0;
};

} // namespace quillmar::runtime
