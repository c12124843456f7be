#pragma once
// The device session server as the start-up and the device link drive it: started on a
// port, asked for the ports it bound, stopped. The transport identity it is made with is
// opaque here; its owner is the device link.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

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
    virtual void stop() = 0;
};

} // namespace quillmar::runtime
