#pragma once
// The HTTP proxy boxed workers send their outbound connections through. Each request names
// its worker by the token in its proxy credentials; the worker's egress policy judges the
// host, its port and every address the host resolves to; the outcome is reported as an
// audit event; then the proxy refuses with a short plain-text reply, or connects to the
// vetted address (never to the name again) and joins the two connections with an
// `EgressTunnel`.
//
// Never an open relay: a request without a registered token is refused, tokens are looked up
// by their SHA-256 digest and never appear in a log line or an audit event. The listener binds
// one address (loopback or the sandbox host address), never every interface. Bounds: 10 s
// each for the head, the name resolution and the upstream connect; at most 512 connections
// at once, and 64 per token; connections still sending their head hold at most half of the
// places, the oldest giving way to a newcomer.
//
// Thread: every member may be called from any thread but the proxy's own. The proxy runs its
// listener, connections and tunnels on a thread of its own, and name resolution on a pool of
// its own (four at a time); `onAudit` is called on the proxy's thread.

#include "QuillmarCore/Egress/EgressPolicy.h"
#include "models/Foundation/Error.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::egressproxy {

class EgressResolver;

enum class EgressProxyErrorCode { invalidBindHost, cannotListen, alreadyStarted };

class EgressProxyError : public ErrorWithCode<EgressProxyErrorCode> {
public:
    using ErrorWithCode::ErrorWithCode;
};

class EgressProxy {
public:
    struct Registration {
        QString workerName;
        // None: only the metadata checks refuse.
        std::optional<egress::EgressPolicy> policy;
        // The ports the worker may reach on an allowed host.
        QList<int> allowedPorts = kDefaultAllowedPorts;
        // Endpoints granted one by one (`egress::PinnedEndpoint`): a request naming one's host
        // and port goes to its address alone, with no resolution, host lists, private-network
        // check or port list; the metadata checks still refuse.
        QList<egress::PinnedEndpoint> pinned = {};
    };

    struct AuditEvent {
        // "unknown" when the token matched no registration.
        QString workerName;
        // As parsed from the request, not normalised.
        QString host;
        bool allowed = false;
        // "ok" when allowed, otherwise the reply's body.
        QString reason;
    };
    using Audit = std::function<void(const AuditEvent& event)>;

    struct Options {
        std::shared_ptr<EgressResolver> resolver;
        // The tunnels' idle clock; the system's when unset.
        const Clock* clock = nullptr;
        std::chrono::milliseconds headLimit{10'000};
        std::chrono::milliseconds resolveLimit{10'000};
        std::chrono::milliseconds connectLimit{10'000};
        int maxConnections = 512;
        int maxConnectionsPerToken = 64;
    };

    static inline const QList<int> kDefaultAllowedPorts{80, 443};
    static constexpr QStringView kUnknownWorker = u"unknown";

    EgressProxy();
    explicit EgressProxy(Options options);
    // Closes every connection and tunnel.
    ~EgressProxy();
    EgressProxy(const EgressProxy&) = delete;
    EgressProxy& operator=(const EgressProxy&) = delete;

    // Set once, before `start`.
    void setOnAudit(Audit audit);
    // Listens on `host` (an address text; not one meaning every interface) on `preferredPort`,
    // or any free port without one (0 included); the port bound. Throws EgressProxyError when
    // the host is refused or the port cannot be bound (no other port is tried), and when the
    // proxy was started before.
    quint16 start(const QString& host, std::optional<quint16> preferredPort = std::nullopt);
    // Replaces any earlier registration of the token.
    void registerToken(const QString& token, Registration registration);
    void unregisterToken(const QString& token);
    // Stops listening and forgets every registration. Connections and tunnels already
    // established run on while this object lives; heads still being read are then refused,
    // their tokens being gone. A stopped proxy is not started again.
    void stop();
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] std::optional<quint16> port() const;

    class Core;

private:
    std::unique_ptr<Core> m_core;
};

} // namespace quillmar::egressproxy
