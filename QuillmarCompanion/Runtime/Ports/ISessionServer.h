#pragma once
// The local device session server as the runtime drives it: its listeners (TCP with
// WebSocket, and QUIC), the devices bound to it, and the TLS identity it pins.

#include "protocol/Link/Envelope.h"

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>

#include <optional>

namespace quillmar::runtime {

class ISessionServer {
public:
    virtual ~ISessionServer() = default;

    // Starts the listeners on the port (0: any), advertising them when asked; throws the
    // listener's error.
    [[nodiscard]] virtual QCoro::Task<void> start(QString machineName, quint16 port, bool advertise) = 0;
    // The TCP listener's port; none while it does not listen.
    [[nodiscard]] virtual QCoro::Task<std::optional<quint16>> boundPort() = 0;
    // The QUIC listener's UDP port; none when there is no QUIC listener.
    [[nodiscard]] virtual QCoro::Task<std::optional<quint16>> quicBoundPort() = 0;
    // Cancels the listeners and connections.
    [[nodiscard]] virtual QCoro::Task<void> stop() = 0;

    // Sends the envelope to every bound device; never throws, failures are logged.
    [[nodiscard]] virtual QCoro::Task<void> broadcast(link::Envelope envelope) = 0;
    // Sends the envelope to one device; throws when it has no connection or the send fails.
    [[nodiscard]] virtual QCoro::Task<void> send(link::Envelope envelope, DeviceID device) = 0;
    // Unbinds and closes the device's connection.
    [[nodiscard]] virtual QCoro::Task<void> disconnect(DeviceID device) = 0;
    // Stops the QUIC listener for the rest of the run.
    [[nodiscard]] virtual QCoro::Task<void> stopQUIC() = 0;
    // The SHA-256 of the TLS identity's public key; none without a TLS identity.
    [[nodiscard]] virtual QCoro::Task<std::optional<QByteArray>> spkiHash() = 0;
};

// The device-facing half of a server that binds no device and holds no TLS identity (the
// loopback placeholder used until the real server exists): a broadcast reaches nobody and
// says so, a send to a device fails with `notPaired`, and there is no QUIC listener.
class DevicelessSessionServer : public ISessionServer {
public:
    QCoro::Task<std::optional<quint16>> quicBoundPort() override;
    QCoro::Task<void> broadcast(link::Envelope envelope) override;
    QCoro::Task<void> send(link::Envelope envelope, DeviceID device) override;
    QCoro::Task<void> disconnect(DeviceID device) override;
    QCoro::Task<void> stopQUIC() override;
    QCoro::Task<std::optional<QByteArray>> spkiHash() override;
};

} // namespace quillmar::runtime
