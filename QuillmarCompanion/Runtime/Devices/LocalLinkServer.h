#pragma once
// The local session server as the runtime holds it: the WebSocket server over the pairing
// centre's trust store, with the link's replay guard and the marks file that keeps it across
// launches, and the TLS identity it pins. What the server hears goes to the device-link
// intake, the runtime's side of the link. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/ISessionServer.h"

#include "QuillmarNetworking/Transport/TransportIdentity.h"

#include <memory>
#include <optional>

namespace quillmar {
class Clock;
}

namespace quillmar::http {
class ConnectionBudget;
} // namespace quillmar::http

namespace quillmar::link {
class ReplayGuard;
}

namespace quillmar::transport {
class ReplayMarksFile;
class SessionServer;
} // namespace quillmar::transport

namespace quillmar::runtime {

class DeviceLinkIntake;
class DeviceLinkService;
class PairingCenter;

class LocalLinkServer final : public ISessionServer, public std::enable_shared_from_this<LocalLinkServer> {
public:
    struct Deps {
        PairingCenter& pairing;
        DeviceLinkService& devices;
        const Clock& clock;
        // The replay marks file ("device-replay-marks.json" in the data folder).
        QString marksPath;
        // The TLS identity the link pins; none: WebSocket only, no pin.
        std::optional<transport::TransportIdentity> identity;
        // The link's replay guard and marks file when another carrier (the relay uplink)
        // shares them; none: made here, the marks file at `marksPath`.
        std::shared_ptr<link::ReplayGuard> guard = nullptr;
        std::shared_ptr<transport::ReplayMarksFile> marks = nullptr;
        // The process's budget of descriptors that the sockets before their handshake count
        // against; none: only the link's own caps.
        std::shared_ptr<http::ConnectionBudget> budget = nullptr;
    };

    [[nodiscard]] static std::shared_ptr<LocalLinkServer> make(Deps deps);
    ~LocalLinkServer() override;

    [[nodiscard]] QCoro::Task<void> start(QString machineName, quint16 port, bool advertise) override;
    [[nodiscard]] std::optional<quint16> boundPort() const override;
    [[nodiscard]] std::optional<quint16> quicPort() const override;
    [[nodiscard]] bool isAdvertised() const override;
    void stop() override;
    [[nodiscard]] QCoro::Task<void> broadcast(link::Envelope envelope) override;
    [[nodiscard]] QCoro::Task<void> send(link::Envelope envelope, DeviceID device) override;
    [[nodiscard]] QCoro::Task<void> sendEncoded(link::EncodedEnvelope encoded, DeviceID device) override;
    [[nodiscard]] QCoro::Task<void> disconnect(DeviceID device) override;
    [[nodiscard]] QCoro::Task<void> stopQUIC() override;
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> spkiHash() override;
    [[nodiscard]] QList<DeviceID> connectedDevices() const override;

    [[nodiscard]] transport::SessionServer& server() const { return *m_server; }

private:
    LocalLinkServer(std::shared_ptr<link::ReplayGuard> guard, std::shared_ptr<transport::ReplayMarksFile> marks);

    std::shared_ptr<link::ReplayGuard> m_guard;
    std::shared_ptr<transport::ReplayMarksFile> m_marks;
    std::shared_ptr<DeviceLinkIntake> m_intake;
    std::unique_ptr<transport::SessionServer> m_server;
};

} // namespace quillmar::runtime
