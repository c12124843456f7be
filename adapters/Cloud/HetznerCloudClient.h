#pragma once
// The cloud box provider for Hetzner Cloud over its REST API: create, read and delete a
// server, with the bearer token on every request.
//
// A Hetzner server has no firewall of its own, so every server this client creates gets a
// Hetzner Cloud Firewall made for it whose only inbound rule admits TCP port 22 from the one
// /32 the client was given; SSH is never open to the whole internet. The server names that
// firewall in its label "quillmar-door" and the firewall names the server in its label
// "quillmar-server". Deleting the server deletes the firewall afterwards, asked again with a
// growing pause while Hetzner still holds it applied; a firewall that outlives that throws
// `CloudDoorError` (the server is gone all the same), and deleting the gone server again
// finds the firewall by its label and tries once more. `destroy` returns only when both are
// gone. The client has no door, inspection or repair roles: the firewall lives and dies with
// its box.
//
// The token lives only in this value and in the Authorization header of each request: it
// is never logged, printed or part of an error text, and the HTTP client sends it only over
// https or to this computer (a base URL other than the default is for tests on loopback).
//
// An immutable value: every request may run from any task, several at a time; each copies
// what it needs, so it does not rely on this value outliving it.

#include "adapters/Cloud/CloudHostProvider.h"
#include "adapters/Cloud/PerformedReply.h"

#include <QUrl>

#include <functional>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::http {
struct HttpClientRequest;
}

namespace quillmar::cloud {

class HetznerCloudClient final : public CloudHostProvider {
public:
    // Performs a request instead of the HTTP client; may throw, and must be callable from
    // any task.
    using Performer = std::function<QCoro::Task<PerformedReply>(http::HttpClientRequest)>;

    // User data of this many UTF-8 bytes or more is refused (Hetzner's cap, not 32 KiB).
    static constexpr qsizetype kUserDataCap = 32000;
    // How often a server's firewall is asked to go once the server is deleted.
    static constexpr int kFirewallDeleteAttempts = 8;

    // "https://api.hetzner.cloud/v1".
    [[nodiscard]] static QUrl defaultBaseURL();

    // `sshSource`: the single IPv4 host ("203.0.113.7/32") a new server admits SSH from;
    // without one, `create` is refused (reading and deleting need none). `clock`: what the
    // pauses before a firewall is asked again sleep on (none: the system clock); it must
    // outlive every request.
    explicit HetznerCloudClient(QString token, std::optional<QString> sshSource = std::nullopt,
                                QUrl baseURL = defaultBaseURL(), Performer performer = {},
                                const Clock* clock = nullptr);

    [[nodiscard]] QString providerID() const override;
    [[nodiscard]] CloudHostSpec defaultSpec(const QString& name) const override;
    [[nodiscard]] QCoro::Task<CloudInstance> create(CloudHostSpec spec, QString userData) const override;
    [[nodiscard]] QCoro::Task<CloudInstance> describe(QString instanceID, QString region) const override;
    [[nodiscard]] QCoro::Task<> destroy(QString instanceID, QString region) const override;

    [[nodiscard]] const QUrl& baseURL() const noexcept { return m_connection.baseURL; }

    // What every request needs, copied into each one.
    struct Connection {
        QString token;
        QUrl baseURL;
        Performer performer;
    };

private:
    Connection m_connection;
    std::optional<QString> m_sshSource;
    const Clock* m_clock = nullptr;
};

} // namespace quillmar::cloud
