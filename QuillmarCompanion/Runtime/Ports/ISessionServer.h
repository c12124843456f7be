#pragma once
// The device session server as the start-up and the device link drive it: started on a
// port, asked for the ports it bound, stopped; and the devices bound to it, reached one at a
// time or all together, with the TLS identity it pins. The transport identity it is made
// with is opaque here; its owner is the device link.

#include "models/Coding/TypedID.h"

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace quillmar::link {
struct Envelope;
struct EncodedEnvelope;
} // namespace quillmar::link

namespace quillmar::runtime {

// The stored TLS identity the server's QUIC listener presents.
class ITransportIdentity {
public:
    virtual ~ITransportIdentity() = default;
};

class ISessionServer {
public:
    virtual ~ISessionServer() = default;
    // Starts listening on `port` (0: the system chooses). A port already in use is not an
    // error: the server then reports no bound port. Any other failure throws
    // `quillmar::Error` with its description.
    [[nodiscard]] virtual QCoro::Task<void> start(QString machineName, quint16 port, bool advertise) = 0;
    // The bound TCP port; none before a successful start and after `stop`.
    [[nodiscard]] virtual std::optional<quint16> boundPort() const = 0;
    // The UDP port of the QUIC listener; none when there is no QUIC listener.
    [[nodiscard]] virtual std::optional<quint16> quicPort() const = 0;
    // Whether the machine's name and the listening port are advertised on the local network now.
    [[nodiscard]] virtual bool isAdvertised() const { return false; }
    virtual void stop() = 0;

    // Sends the envelope to every bound device; never throws, failures are logged.
    [[nodiscard]] virtual QCoro::Task<void> broadcast(link::Envelope envelope) = 0;
    // The devices bound to a connection now, in no order.
    [[nodiscard]] virtual QList<DeviceID> connectedDevices() const = 0;
    // Sends the envelope to one device; throws when it has no connection or the send fails.
    [[nodiscard]] virtual QCoro::Task<void> send(link::Envelope envelope, DeviceID device) = 0;
    // The same for an envelope already rendered; a server that frames it as it stands spares
    // the second rendering.
    [[nodiscard]] virtual QCoro::Task<void> sendEncoded(link::EncodedEnvelope encoded, DeviceID device);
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
    std::optional<quint16> quicPort() const override { return std::nullopt; }
    QList<DeviceID> connectedDevices() const override { return {}; }
    QCoro::Task<void> broadcast(link::Envelope envelope) override;
    QCoro::Task<void> send(link::Envelope envelope, DeviceID device) override;
    QCoro::Task<void> disconnect(DeviceID device) override;
    QCoro::Task<void> stopQUIC() override;
    QCoro::Task<std::optional<QByteArray>> spkiHash() override;
};

} // namespace quillmar::runtime
