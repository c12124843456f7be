#pragma once
// The ingest gateway: the HTTP/1.1 server in the application for worker runtimes that run
// outside its process (in a box, on a runtime host, on the worker SDK). Through it a runtime
// registers a worker and posts its frames; the server frames the application sends it go out
// through the downstream a transport attaches to the worker's session. Two side doors share
// the listener: the host capability route and the automation webhook.
//
// Routes: POST /automation/webhook/<id> (no ingest token; the automation side checks the
// webhook token), then, each behind an accepted ingest token, POST /v1/ingest/register,
// POST /v1/ingest/frames?session=…, POST /v1/host/capability; anything else is 404 after the
// token check, so an unknown path without a token is 401. GET /v1/ingest/stream?session=…
// opens the session's event stream (a newer stream closes the one before). A WebSocket
// upgrade of GET /v1/ingest/ws carries one worker's frames both ways: it registers under the
// token rule of the register route with its upgrade's token, must do so within 30 seconds,
// and its session ends with it; at most 256 WebSockets are open, 4 on one token. Bodies are capped at 256 KiB by
// the core before any of them is read.
//
// Where it is stricter than a plain token set:
// - every token carries a grant: a worker's token registers and posts frames only for the
//   name it was minted for, a capability token opens the capability route alone (its worker
//   named to the capability callback), and the gateway's own token registers only names that
//   no worker token is bound to;
// - tokens and session tokens are kept and compared as SHA-256 digests and never logged;
// - a second registration under one worker ID ends the earlier session first (its approvals
//   rejected, its downstream closed, its stream finished, its token dropped), and an ending
//   only retires the session it belongs to;
// - approvals are keyed by worker and request ID, at most 32 wait per session, and a
//   decision settles only an entry of the deciding handle's own worker;
// - titles and details lose control characters and bidirectional overrides (U+FFFD), names
//   are at most 128 characters without a control character, and a batch is refused while
//   more than 10 000 of the worker's events wait to be read.
//
// Thread: the gateway lives on the thread that made it (in the runtime, the main thread):
// its routes, timers and callbacks run there, and a downstream is called there. A call from
// another thread hops there and waits, so callbacks and downstreams must never wait on
// another thread, and a callback must not destroy the gateway. Own it by the shared pointer
// `create` gives; handles hold it weakly.

#include "QuillmarCore/Http/HttpServer.h"
#include "adapters/Ingest/ExternalWorkerHandle.h"
#include "protocol/IngestFrames/IngestClientFrame.h"
#include "protocol/IngestFrames/IngestServerFrame.h"

#include <qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quillmar {
class Clock;
}

namespace quillmar::async {
class ClockTimer;
}

namespace quillmar::ingest {

class IngestWebSocketConnection;

// What an accepted token opens.
struct IngestTokenGrant {
    enum class Kind {
        // The gateway's own token: every route; registers names no worker token is bound to.
        gateway,
        // A worker's ingest token: registration and frames for its name, and the capability
        // route.
        worker,
        // A worker's capability token: the capability route only.
        capability,
    };
    Kind kind = Kind::gateway;
    // The worker the token was minted for; empty for the gateway's token.
    QString workerName;

    [[nodiscard]] static IngestTokenGrant gateway() { return {}; }
    [[nodiscard]] static IngestTokenGrant worker(QString name) { return {Kind::worker, std::move(name)}; }
    [[nodiscard]] static IngestTokenGrant capability(QString name) { return {Kind::capability, std::move(name)}; }
    friend bool operator==(const IngestTokenGrant&, const IngestTokenGrant&) = default;
};

// Where a session's server frames go: the event stream or WebSocket the worker attached.
// Called on the gateway's thread; it must not call back into the gateway from `send`.
class IngestDownstream {
public:
    virtual ~IngestDownstream() = default;
    virtual void send(const IngestServerFrame& frame) = 0;
    // Closes the connection it writes to; the gateway calls it once, when the session ends.
    virtual void close() = 0;
    // The same when the session ends because its token is no longer accepted; a transport
    // that can say why (a WebSocket's close code) says so.
    virtual void refuse() { close(); }
};

class ExternalRuntimeGateway final : public std::enable_shared_from_this<ExternalRuntimeGateway> {
    struct Passkey {};

public:
    // Where the listener binds. `any` is refused by the core: the gateway listens on
    // loopback or on one explicit address (a sandbox's host address), never on every network.
    struct BindHost {
        enum class Kind { address, loopback, any };
        Kind kind = Kind::loopback;
        QString address;

        [[nodiscard]] static BindHost loopback() { return {}; }
        [[nodiscard]] static BindHost any() { return {Kind::any, {}}; }
        [[nodiscard]] static BindHost at(QString address) { return {Kind::address, std::move(address)}; }
    };

    using RuntimeRegistered = std::function<void(std::shared_ptr<ExternalWorkerHandle> handle, const QString& workerName)>;
    using ResolveWorkerID = std::function<std::optional<WorkerID>(const QString& workerName)>;
    using ApprovalRequested = std::function<void(const ApprovalRequest& request, std::shared_ptr<ExternalWorkerHandle> handle)>;
    using ChatReceived = std::function<void(const ChatMessage& message, std::shared_ptr<ExternalWorkerHandle> handle)>;
    // A session ended with these approvals of its worker waiting: each was answered `reject`
    // to the worker. Called on the gateway's thread.
    using ApprovalsWithdrawn = std::function<void(const WorkerID& workerID, const QList<QUuid>& requestIDs)>;
    // The status the webhook is answered with (202 accepted, 403, 404, 413, 415, 429, 503).
    using AutomationWebhook = std::function<QCoro::Task<int>(QString automationID, QString webhookToken, QByteArray body)>;
    // The reply body (JSON); `workerName` is the name the request's token was minted for,
    // empty for the gateway's own token.
    using HostCapability = std::function<QCoro::Task<QByteArray>(QByteArray body, QString workerName)>;

    // The SDK version this host speaks; a runtime declaring a newer one is refused.
    static constexpr qint64 kHostSDKVersion = 3;
    static constexpr qint64 kMaximumBodyBytes = 262'144;
    static constexpr int kMaximumPendingApprovals = 32;
    static constexpr double kMaximumApprovalSeconds = 86'400;
    static constexpr std::size_t kMaximumWaitingEvents = 10'000;
    static constexpr qsizetype kMaximumNameLength = 128;
    static constexpr qsizetype kMaximumWebSocketMessageBytes = 262'144;
    static constexpr qsizetype kMaximumWebSockets = 256;
    static constexpr qsizetype kMaximumWebSocketsPerToken = 4;
    static constexpr std::chrono::seconds kWebSocketRegistrationTime{30};

    // A gateway that accepts `token` with the gateway grant and expires approvals after
    // `approvalDeadline` unless a request sets its own.
    [[nodiscard]] static std::shared_ptr<ExternalRuntimeGateway> create(const QString& token,
                                                                        std::chrono::duration<double> approvalDeadline,
                                                                        const Clock& clock);
    ExternalRuntimeGateway(Passkey, const QString& token, std::chrono::duration<double> approvalDeadline,
                           const Clock& clock);
    ExternalRuntimeGateway(const ExternalRuntimeGateway&) = delete;
    ExternalRuntimeGateway& operator=(const ExternalRuntimeGateway&) = delete;
    ~ExternalRuntimeGateway();

    // Set once, before `start`.
    void setOnRuntimeRegistered(RuntimeRegistered callback) { m_onRuntimeRegistered = std::move(callback); }
    void setResolveWorkerID(ResolveWorkerID callback) { m_resolveWorkerID = std::move(callback); }
    void setOnApprovalRequest(ApprovalRequested callback) { m_onApprovalRequest = std::move(callback); }
    void setOnChat(ChatReceived callback) { m_onChat = std::move(callback); }
    void setOnApprovalsWithdrawn(ApprovalsWithdrawn callback) { m_onApprovalsWithdrawn = std::move(callback); }
    void setOnAutomationWebhook(AutomationWebhook callback) { m_onAutomationWebhook = std::move(callback); }
    void setOnHostCapability(HostCapability callback) { m_onHostCapability = std::move(callback); }

    // Accepts `token` with `grant` (a token accepted again takes the new grant).
    void acceptToken(const QString& token, IngestTokenGrant grant);
    // Refuses `token` from the next request on, closes the WebSockets opened with it and ends
    // the sessions it registered (their streams closed); an unknown token is ignored.
    void revokeToken(const QString& token);
    [[nodiscard]] bool acceptsToken(const QString& token) const;

    // Listens on `host`, on `preferredPort` or a free port; the port obtained. Throws
    // `http::HttpServerError` when it cannot listen, and once stopped.
    quint16 start(std::optional<quint16> preferredPort, const BindHost& host);
    // Stops listening and ends every session without sending decisions; the tokens stay.
    void stop();
    [[nodiscard]] std::optional<quint16> port() const;

    // For the transports: the session of `workerID` sends its server frames to `downstream`
    // from now on; false (and nothing attached) when the worker has no live session.
    bool attachDownstream(const WorkerID& workerID, std::shared_ptr<IngestDownstream> downstream);
    // Detaches `downstream` when it is still the session's; nothing is closed.
    void detachDownstream(const WorkerID& workerID, const IngestDownstream* downstream);
    // Whether the worker has a live session.
    [[nodiscard]] bool isLive(const WorkerID& workerID) const;

    // Workers that reach the application over a relay channel instead of HTTP: adopted, they
    // become ordinary sessions whose server frames go to the channel's callback. The
    // receipt is checked by worker ID and session token whenever it is presented.
    struct AdoptedSession {
        WorkerID workerID;
        QString sessionToken;
        QString workerName;
        QUILLMAR_RECORD_FIELDS(AdoptedSession, workerID, sessionToken, workerName)
    };
    struct AdoptionFailure {
        enum class Kind { rejected };
        Kind kind = Kind::rejected;
        // The `error` frame that explains the refusal.
        IngestServerFrame frame;
    };
    // Called on the gateway's thread, also when an approval expires; it must not wait on
    // another thread.
    using AdoptedDownstream = std::function<void(const IngestServerFrame& frame)>;

    // Registers `workerName` as HTTP registration does (its name rules, the SDK version, its
    // worker ID reused, an earlier session of the worker ended first); `downstream` is sent
    // `registered` before this returns.
    [[nodiscard]] std::variant<AdoptedSession, AdoptionFailure> adoptWorker(const QString& workerName,
                                                                           const RuntimeManifest& manifest,
                                                                           AdoptedDownstream downstream);
    // Performs one frame of an adopted session; the answer to send back over the channel,
    // none when there is nothing to answer.
    [[nodiscard]] std::optional<IngestServerFrame> ingestAdoptedFrame(const IngestClientFrame& frame,
                                                                      const AdoptedSession& adopted);
    // Ends the session of `adopted`; a receipt whose session is gone or whose token does not
    // match does nothing.
    void releaseAdoptedSession(const AdoptedSession& adopted);

private:
    struct Session {
        WorkerID workerID;
        QByteArray tokenDigest;
        // The ingest token it registered with (none for an adopted session): revoking the
        // token ends the session.
        QByteArray grantDigest;
        QString workerName;
        std::shared_ptr<ExternalWorkerHandle> handle;
        bool live = true;
        std::shared_ptr<IngestDownstream> downstream;
        // Server frames sent while no transport is attached (before the worker's first stream
        // opens, or while it reopens one), handed to the next one in order.
        QList<IngestServerFrame> undelivered;
        bool undeliveredOverflowLogged = false;
    };
    // Waiting approvals, by worker and request.
    using ApprovalKey = std::pair<QUuid, QUuid>;
    struct PendingApproval {
        std::unique_ptr<async::ClockTimer> deadline;
    };
    struct Refusal;
    // An open WebSocket: the grant and token of its upgrade, and whether it has registered.
    struct WebSocketEntry {
        std::shared_ptr<IngestWebSocketConnection> connection;
        IngestTokenGrant grant;
        QByteArray tokenDigest;
        std::shared_ptr<async::ClockTimer> registrationDeadline;
    };
    struct WebSocketBinding {
        WorkerID workerID;
        std::weak_ptr<Session> session;
    };

    void installRoutes();
    void onOwnThread(const std::function<void()>& work) const;

    // Routes.
    void handleRegister(const http::HttpRequest& request, const http::HttpResponder& responder);
    void handleFrames(const http::HttpRequest& request, const http::HttpResponder& responder);
    void handleStream(const http::HttpRequest& request, const http::HttpResponder& responder);
    void handleWebSocket(const http::HttpRequest& request, const http::HttpResponder& responder);
    void webSocketMessage(const std::shared_ptr<IngestWebSocketConnection>& webSocket, const QByteArray& message);
    void webSocketClosed(const IngestWebSocketConnection* webSocket);
    // Lets go of a WebSocket this side closed.
    void forgetWebSocket(const IngestWebSocketConnection* webSocket);
    void handleCapability(const http::HttpRequest& request, const http::HttpResponder& responder);
    void handleWebhook(const http::HttpRequest& request, const http::HttpResponder& responder);
    void handleUnknown(const http::HttpRequest& request, const http::HttpResponder& responder);

    [[nodiscard]] std::optional<IngestTokenGrant> grantOf(QByteArrayView token) const;
    [[nodiscard]] bool nameBoundToWorkerToken(const QString& workerName) const;
    [[nodiscard]] bool grantCovers(const IngestTokenGrant& grant, const QString& workerName) const;

    // Sessions.
    [[nodiscard]] std::variant<std::shared_ptr<Session>, IngestServerFrame> makeSession(const QString& workerName,
                                                                                       const RuntimeManifest& manifest);
    // The first frame the session may not send, in order.
    [[nodiscard]] std::optional<Refusal> check(const QList<IngestClientFrame>& batch, const Session& session) const;
    // A batch whose events the worker's stream cannot take now.
    [[nodiscard]] std::optional<Refusal> backlog(const QList<IngestClientFrame>& batch, const Session& session) const;
    // Both checks for one frame that comes by another way than the frames route.
    [[nodiscard]] std::optional<Refusal> checkOne(const IngestClientFrame& frame, const Session& session) const;
    void dispatch(const IngestClientFrame& frame, const std::shared_ptr<Session>& session);
    void requestApproval(const IngestClientFrame::RequestApproval& frame, const std::shared_ptr<Session>& session);
    void expire(const ApprovalKey& key);
    void resolve(const WorkerID& workerID, const ApprovalDecision& decision);
    enum class Ending { finished, refused };
    void retire(const std::shared_ptr<Session>& session, Ending ending = Ending::finished);
    void sendTo(const WorkerID& workerID, const IngestServerFrame& frame);
    // Makes `downstream` the session's transport and hands it what was held meanwhile.
    static void attachTo(Session& session, std::shared_ptr<IngestDownstream> downstream);
    [[nodiscard]] std::shared_ptr<Session> liveSession(const WorkerID& workerID) const;
    // The live session of `adopted`, by worker ID and session token.
    [[nodiscard]] std::shared_ptr<Session> adoptedSession(const AdoptedSession& adopted) const;
    // The live session named by the one "session" item of a request target's query.
    [[nodiscard]] std::shared_ptr<Session> sessionOfTarget(const QByteArray& target) const;

    const Clock& m_clock;
    const std::chrono::duration<double> m_approvalDeadline;
    std::unique_ptr<http::HttpServer> m_server;
    // Lives on the gateway's thread; calls from elsewhere are queued to it. Shared with the
    // handles' channels, which outlive the gateway.
    std::shared_ptr<QObject> m_threadContext;
    bool m_stopped = false;

    QHash<QByteArray, IngestTokenGrant> m_acceptedTokens;
    QHash<WorkerID, std::shared_ptr<Session>> m_sessions;
    QHash<QByteArray, WorkerID> m_sessionByToken;
    std::map<ApprovalKey, PendingApproval> m_pending;
    QHash<const IngestWebSocketConnection*, WebSocketEntry> m_wsConnections;
    QHash<const IngestWebSocketConnection*, WebSocketBinding> m_wsBindings;

    RuntimeRegistered m_onRuntimeRegistered;
    ResolveWorkerID m_resolveWorkerID;
    ApprovalRequested m_onApprovalRequest;
    ChatReceived m_onChat;
    ApprovalsWithdrawn m_onApprovalsWithdrawn;
    AutomationWebhook m_onAutomationWebhook;
    HostCapability m_onHostCapability;
};

} // namespace quillmar::ingest
