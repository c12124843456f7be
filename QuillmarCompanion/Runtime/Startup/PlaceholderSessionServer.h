#pragma once
// The session server until the device link's own lands: a TCP listener on 127.0.0.1 that
// closes every connection it accepts. It advertises nothing, has no QUIC listener, binds no
// device and holds no TLS identity; the
// LAN listener comes with TLS and pairing. A port already in use leaves it unbound (the
// listen-port rule then tries again or lets the system choose); any other listen error is a
// start error. Main thread only.

#include "QuillmarCompanion/Runtime/Ports/ISessionServer.h"

#include <memory>

class QTcpServer;

namespace quillmar::runtime {

class PlaceholderSessionServer final : public DevicelessSessionServer {
public:
    PlaceholderSessionServer();
    ~PlaceholderSessionServer() override;

    QCoro::Task<void> start(QString machineName, quint16 port, bool advertise) override;
    std::optional<quint16> boundPort() const override;
    void stop() override;

private:
    std::unique_ptr<QTcpServer> m_server;
};

} // namespace quillmar::runtime
